// kt5820log: logs a sensor's readings to a CSV file without a window, through the same
// evaluation session as the evaluation program.

#include "board/BoardLibrary.h"
#include "core/Session.h"
#include "kt5820log/MetricsServer.h"
#include "kt5820log/Options.h"
#include "kt5820log/Progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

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

    bool fileFailed = false;
    Session session(SessionSetup{.library = load.library,
                                 .boardFolder = choice.folder,
                                 .programFolder = programFolder,
                                 .wallClock = options.wallClock
                                                  ? std::function<QString()>(WallClockText)
                                                  : std::function<QString()>()});
    QObject::connect(&session, &Session::attemptCounted,
                     [&progress](int attempt) { progress.Attempt(attempt); });
    QObject::connect(&session, &Session::failed,
                     [&progress](int, const QString& message, const QString& detail) {
                         progress.Finish();
                         Print(message);
                         if (!detail.isEmpty())
                             std::fprintf(stderr, "  %s\n", qPrintable(detail));
                         End(cli::kExitBoardFailure);
                     });
    QObject::connect(&session, &Session::told, [&](const QString& message) {
        fileFailed = true;
        progress.Finish();
        Print(message);
    });
    QObject::connect(&session, &Session::readingTaken, [&](const Reading& reading) {
        snapshot.reading = reading;
        snapshot.readAtMs = metrics::MonotonicMs();
    });
    if (!session.Open())
        return cli::kExitBoardFailure;
    if (stopRequested)
        return cli::kExitDone;

    DataLogger& logger = session.Logger();
    if (options.output == cli::kStandardOutputName)
        logger.LogToStandardOutput();
    if (options.count)
        logger.StopAtLine(*options.count);
    if (options.durationMs)
        logger.StopAtLine(cli::LinesInDuration(*options.durationMs, options.intervalMs));
    session.Start(options.device);
    if (!session.StartLogging(options.output, options.intervalMs))
        return cli::kExitFileFailure;

    snapshot.connected = true;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&session, &Session::ticked, [&] {
        const LoggerState& log = session.Log();
        if (service) {
            snapshot.linesWritten = log.LogSampleCount;
            service->Publish(snapshot);
        }
        progress.Show(elapsed.elapsed(), log.LogSampleCount, session.Latest().temperature);
        if (stopRequested || !log.LoggingActive) {
            session.Timer().stop();
            progress.Finish();
            if (!fileFailed)
                progress.Note(
                    cli::ClosingText(options.output, log.LogSampleCount, options.intervalMs));
            QCoreApplication::exit(fileFailed ? cli::kExitFileFailure : cli::kExitDone);
        }
    });
    return QCoreApplication::exec();
}
