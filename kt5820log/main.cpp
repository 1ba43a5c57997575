// kt5820log: logs a sensor's readings to a CSV file without a window, through the same
// evaluation session as the evaluation program.

#include "board/BoardLibrary.h"
#include "common/Version.h"
#include "core/Reconnector.h"
#include "core/Session.h"
#include "kt5820log/MetricsServer.h"
#include "kt5820log/Options.h"
#include "kt5820log/Progress.h"
#include "kt5820log/Service.h"
#include "kt5820log/Summary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#if defined(Q_OS_WIN)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

using namespace kt;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
    stopRequested = 1;
}

// SIGHUP: a log rotation has moved the file away; it is taken up again at the next tick.
volatile std::sig_atomic_t reopenRequested = 0;

#if defined(SIGHUP)
extern "C" void RequestReopen(int) {
    reopenRequested = 1;
}
#endif

void Print(const QString& text) {
    cli::PrintMessage(cli::Severity::Error, text);
}

// A Windows console shows text in its own code page (850 or 437), not in the ANSI code page
// that the program's texts are written in ("°C"), and shows the progress line's escape
// sequence only when asked to.
void PrepareConsole() {
#if defined(Q_OS_WIN)
    SetConsoleOutputCP(GetACP());
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode))
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
}

// Whether the reader of the standard output has gone (a pipe whose reading end is closed).
bool StandardOutputClosed() {
#if defined(Q_OS_WIN)
    return false;
#else
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

[[noreturn]] void End(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kt5820log"));
    PrepareConsole();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));

    const cli::ParsedOptions parsed = cli::ParseOptions(QCoreApplication::arguments());
    const cli::Options& options = parsed.options;
    if (!parsed.error.isEmpty()) {
        Print(parsed.error);
        std::fprintf(stderr, "Try 'kt5820log --help' for more.\n");
        return cli::kExitUsage;
    }
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? parsed.help
                                           : QStringLiteral("kt5820log %1\n").arg(kProgramVersion)),
                   stdout);
        return cli::kExitDone;
    }

    if (!options.summarize.isEmpty()) {
        const cli::LogSummary summary = cli::SummarizeLogFile(options.summarize);
        if (!summary.read.ok()) {
            Print(QStringLiteral("%1: %2.").arg(options.summarize, summary.read.error));
            return cli::kExitNoLog;
        }
        for (const QString& note : summary.read.notes)
            Print(QStringLiteral("%1: %2.").arg(options.summarize, note));
        const QByteArray out = options.json
                                   ? cli::SummaryJson(options.summarize, summary)
                                   : cli::SummaryText(options.summarize, summary).toLocal8Bit();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        return cli::kExitDone;
    }

    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
#if defined(SIGPIPE)
    // A closed standard output (--output - | head) fails the write, which ends the run as a
    // stop does (below), instead of killing the command.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGBREAK)
    std::signal(SIGBREAK, RequestStop); // Ctrl+Break in a Windows console
#endif
#if defined(SIGHUP)
    std::signal(SIGHUP, RequestReopen);
#endif

    const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const BoardFolderChoice choice = ChooseBoardFolder(programFolder, options.board);
    if (!choice.error.isEmpty()) {
        Print(choice.error);
        return cli::kExitUsage;
    }
    BoardLibraryOptions host;
    host.host = options.boardHost;
    const BoardLibraryLoad load = LoadBoardLibrary(choice.folder, host);
    if (!load.error.isEmpty()) {
        Print(load.error);
        return cli::kExitBoardFailure;
    }

    cli::Progress progress(options.quiet);
    if (!load.note.isEmpty())
        progress.Note(load.note);
    if (load.library.Description)
        progress.Note(load.library.Description());

    // The metrics answer from the snapshot that each tick leaves.
    metrics::Snapshot snapshot;
    snapshot.board = metrics::BoardLabel(options.board);
    snapshot.instance = metrics::InstanceLabel(options.name, snapshot.board, options.device);
    snapshot.version = QString::fromLatin1(kProgramVersion);
    if (load.library.Description)
        snapshot.description = load.library.Description();
    std::optional<metrics::MetricsService> service;
    if (options.metrics) {
        service.emplace();
        QString error;
        const std::optional<metrics::ListenAddress> address =
            metrics::ResolveListenAddress(*options.metrics, &error);
        if (!address || !service->Start(*address, &error)) {
            Print(error);
            return cli::kExitNoListen;
        }
        service->Publish(snapshot);
        progress.Note(QStringLiteral("Metrics at http://%1/metrics")
                          .arg(metrics::AddressText(address->host, service->Port())));
    }

    bool fileFailed = false;
    Session session(SessionSetup{.library = load.library,
                                 .boardFolder = choice.folder,
                                 .wallClock = options.wallClock
                                                  ? std::function<QString()>(WallClockText)
                                                  : std::function<QString()>(),
                                 .keepHistory = false,
                                 .stopRequested = [] { return stopRequested != 0; }});
    QObject::connect(&session, &Session::attemptCounted,
                     [&progress](int attempt) { progress.Attempt(attempt); });
    const auto printFailure = [&progress](const QString& message, const QString& detail,
                                          cli::Severity severity = cli::Severity::Error) {
        progress.Finish();
        cli::PrintMessage(severity, message, detail);
    };
    // With --reconnect, failures once logging runs are the reconnector's.
    std::unique_ptr<Reconnector> reconnector;
    QObject::connect(&session, &Session::failed,
                     [&](int, const QString& message, const QString& detail) {
                         if (reconnector)
                             return;
                         printFailure(message, detail);
                         End(cli::kExitBoardFailure);
                     });
    QObject::connect(&session, &Session::told, [&](const QString& message) {
        if (options.output == cli::kStandardOutputName && StandardOutputClosed())
            return; // logging has stopped: the run ends at this tick with its closing line
        fileFailed = true;
        progress.Finish();
        Print(message);
    });
    QObject::connect(&session, &Session::readingTaken, [&](const Reading& reading) {
        snapshot.reading = reading;
        snapshot.readAtMs = metrics::MonotonicMs();
    });
    // A failure has ended the run already; what is left is a stop.
    if (!session.Open() || stopRequested)
        return cli::kExitDone;

    // A run of a given length ends at this line; 0: no end of its own.
    const uint64_t lineLimit = options.count ? *options.count
                               : options.durationMs
                                   ? cli::LinesInDuration(*options.durationMs, options.intervalMs)
                                   : 0;
    if (!session.Start(options.device))
        return cli::kExitDone; // stopped
    if (!session.StartLogging(
            LogPlan{.fileName = options.output,
                    .toStandardOutput = options.output == cli::kStandardOutputName,
                    .intervalMs = options.intervalMs,
                    .lineLimit = lineLimit}))
        return cli::kExitFileFailure;

    // What systemd's status shows: the sensor, the file and its lines.
    cli::ServiceNotifier notifier;
    const QString sensor = QString::fromLatin1(session.SelectedType().name);
    const QString file = cli::OutputText(options.output);
    const auto status = [&] {
        return cli::ServiceStatusText(sensor, snapshot.instance, file, session.Log().LinesWritten,
                                      !snapshot.connected);
    };
    progress.Note(cli::StartText(sensor, snapshot.instance, options.output, options.intervalMs));
    snapshot.connected = true;
    notifier.Ready(status());
    QElapsedTimer elapsed;
    elapsed.start();
    const auto publish = [&](bool changed = false) {
        notifier.Status(status(), elapsed.elapsed(), changed);
        if (service) {
            snapshot.linesWritten = session.Log().LinesWritten;
            service->Publish(snapshot);
        }
    };
    const auto reopenIfAsked = [&] {
        if (reopenRequested) {
            reopenRequested = 0;
            session.ReopenLogFile();
        }
    };
    bool finished = false;
    const auto finish = [&] {
        if (finished)
            return;
        finished = true;
        notifier.Stopping();
        session.StopPolling();
        if (reconnector)
            reconnector->RetryTimer().stop();
        progress.Finish();
        if (!fileFailed)
            progress.Note(
                cli::ClosingText(options.output, session.Log().LinesWritten,
                                 session.Log().LastLineWritten, options.intervalMs,
                                 reconnector ? std::optional(reconnector->Count()) : std::nullopt));
        QCoreApplication::exit(fileFailed ? cli::kExitFileFailure : cli::kExitDone);
    };
    QObject::connect(&session, &Session::ticked, [&] {
        reopenIfAsked();
        const LoggerState log = session.Log();
        publish();
        progress.Show(elapsed.elapsed(), log.LinesWritten, session.Latest().temperature);
        if (stopRequested || !log.LoggingActive)
            finish();
    });
    // A stop ends the tick or the opening of the board under way, and the run with it.
    QObject::connect(&session, &Session::stopped, finish);

    // Ticks stop while the board is away; a stop asked for then, or the end of a run of a
    // given length, is seen by this watch, which runs only then.
    QTimer watch;
    watch.setInterval(kPollIntervalMs);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        reopenIfAsked();
        if (stopRequested ||
            (lineLimit > 0 &&
             elapsed.elapsed() >= static_cast<int64_t>(lineLimit) * options.intervalMs))
            finish();
    });
    if (options.reconnectSeconds) {
        const int seconds = *options.reconnectSeconds;
        reconnector = std::make_unique<Reconnector>(session, seconds * 1000);
        QObject::connect(reconnector.get(), &Reconnector::boardLost,
                         [&, seconds](const QString& message, const QString& detail) {
                             printFailure(message, detail, cli::Severity::Warning);
                             cli::PrintMessage(cli::Severity::Warning,
                                               QStringLiteral("The board is away: opening it "
                                                              "again every %1 s.")
                                                   .arg(seconds));
                             snapshot.connected = false;
                             publish(true);
                             watch.start();
                         });
        QObject::connect(reconnector.get(), &Reconnector::stillAway,
                         [&](const QString& message, const QString& detail) {
                             printFailure(QStringLiteral("Still away: %1").arg(message), detail,
                                          cli::Severity::Warning);
                         });
        QObject::connect(reconnector.get(), &Reconnector::boardBack,
                         [&](uint64_t count, int64_t awayMs) {
                             cli::PrintMessage(cli::Severity::Notice,
                                               QStringLiteral("The board is back after %1 s: "
                                                              "logging goes on.")
                                                   .arg(awayMs / 1000.0, 0, 'f', 1));
                             watch.stop();
                             snapshot.connected = true;
                             snapshot.reconnects = count;
                             publish(true);
                         });
    }
    return QCoreApplication::exec();
}
