// kt5820log: logs a sensor's readings to a CSV file without a window, through the same board
// link, read cycle, polling tick and log file writer as the evaluation program.

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "core/Poller.h"
#include "kt5820log/MetricsServer.h"
#include "kt5820log/Options.h"
#include "kt5820log/Progress.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace kt;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
    stopRequested = 1;
}

void Print(const QString& text) {
    std::fprintf(stderr, "kt5820log: %s\n", qPrintable(text));
}

// The selected sensor's latest values, as one reading.
Reading LatestReading(const Sensors& sensors) {
    const SensorRecord& record = sensors.Selected();
    Reading reading{QDateTime::currentMSecsSinceEpoch(), SystemSecondsSinceMidnight(),
                    sensors.SelectedDevice, record.Temperature, std::nullopt};
    if (sensors.KT5820Selected())
        reading.alerts = Reading::Alerts{record.THigh, record.TLow, record.THighFlag,
                                         record.TLowFlag, record.AlertFlag};
    return reading;
}

[[noreturn]] void End(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kt5820log"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KT_VERSION));

    const cli::ParsedOptions parsed = cli::ParseOptions(QCoreApplication::arguments());
    const cli::Options& options = parsed.options;
    if (!parsed.error.isEmpty()) {
        Print(parsed.error);
        std::fprintf(stderr, "Try 'kt5820log --help' for more.\n");
        return cli::kExitUsage;
    }
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? parsed.help
                                           : QStringLiteral("kt5820log %1\n").arg(KT_VERSION)),
                   stdout);
        return cli::kExitDone;
    }

    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const BoardFolderChoice choice = ChooseBoardFolder(programFolder, options.board);
    if (!choice.error.isEmpty()) {
        Print(choice.error);
        return cli::kExitUsage;
    }
    const BoardLibraryLoad load = LoadBoardLibrary(choice.folder);
    if (!load.error.isEmpty()) {
        Print(load.error);
        return cli::kExitBoardFailure;
    }

    cli::Progress progress(options.quiet);
    if (load.library.Description)
        progress.Note(load.library.Description());

    // The metrics answer from the snapshot that each tick leaves.
    metrics::Snapshot snapshot;
    snapshot.board = metrics::BoardLabel(options.board);
    if (load.library.Description)
        snapshot.description = load.library.Description();
    std::optional<metrics::MetricsService> service;
    if (options.metrics) {
        service.emplace();
        QString error;
        if (!service->Start(*options.metrics, &error)) {
            Print(error);
            return cli::kExitUsage;
        }
        service->Publish(snapshot);
        progress.Note(QStringLiteral("Metrics at http://%1/metrics")
                          .arg(metrics::AddressText(options.metrics->host, service->Port())));
    }
    BoardLink board(load.library,
                    BoardHooks{SystemSecondsSinceMidnight,
                               [&progress](int16_t, const QString& message, const QString& detail) {
                                   progress.Finish();
                                   Print(message);
                                   if (!detail.isEmpty())
                                       std::fprintf(stderr, "  %s\n", qPrintable(detail));
                                   End(cli::kExitBoardFailure);
                               },
                               [] {}, [&progress](int attempt) { progress.Attempt(attempt); }});
    board.Open(choice.folder);
    if (stopRequested)
        return cli::kExitDone;

    Sensors sensors;
    sensors.Identify();
    sensors.SelectedDevice = options.device;
    bool fileFailed = false;
    DataLogger logger(sensors, programFolder,
                      LoggerHooks{{},
                                  {},
                                  {},
                                  [&](const QString& message) {
                                      fileFailed = true;
                                      progress.Finish();
                                      Print(message);
                                  },
                                  options.wallClock ? std::function<QString()>(WallClockText)
                                                    : std::function<QString()>()});
    if (options.output == cli::kStandardOutputName)
        logger.LogToStandardOutput();
    if (options.count)
        logger.StopAtLine(*options.count);
    if (options.durationMs)
        logger.StopAtLine(cli::LinesInDuration(*options.durationMs, options.intervalMs));
    if (!logger.StartLogging(options.output, options.intervalMs))
        return cli::kExitFileFailure;

    snapshot.connected = true;
    Poller poller(board, sensors, logger, SystemSecondsSinceMidnight, SystemMonotonicSeconds, [&] {
        snapshot.reading = LatestReading(sensors);
        snapshot.readAtMs = metrics::MonotonicMs();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.setInterval(kPollIntervalMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!stopRequested)
            poller.Tick();
        if (service) {
            snapshot.linesWritten = logger.state.LogSampleCount;
            service->Publish(snapshot);
        }
        progress.Show(elapsed.elapsed(), logger.state.LogSampleCount,
                      sensors.Selected().Temperature);
        if (stopRequested || !logger.state.LoggingActive) {
            progress.Finish();
            if (!fileFailed)
                progress.Note(cli::ClosingText(options.output, logger.state.LogSampleCount,
                                               options.intervalMs));
            QCoreApplication::exit(fileFailed ? cli::kExitFileFailure : cli::kExitDone);
        }
    });
    tick.start();
    return QCoreApplication::exec();
}
