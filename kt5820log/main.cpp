// kt5820log: logs a sensor's readings to a CSV file without a window, through the same
// evaluation session as the evaluation program.

#include "board/BoardLibrary.h"
#include "common/Version.h"
#include "core/HeadlessRun.h"
#include "core/Session.h"
#include "kt5820log/MetricsServer.h"
#include "kt5820log/Options.h"
#include "kt5820log/Progress.h"
#include "kt5820log/Service.h"
#include "kt5820log/Summary.h"

#include <QCoreApplication>
#include <QDir>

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

// Set only by the signal handlers; Session and HeadlessRun both poll it through their stop
// predicates.
volatile std::sig_atomic_t stopRequested = 0;

// Does nothing but set the flag, which is all a handler may do here; the run notices it at its
// next check.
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

// Every plain message goes out at error severity.
void Print(const QString& text) {
    cli::PrintMessage(cli::Severity::Error, text);
}

// A Windows console shows text in its own code page (850 or 437), not in the ANSI code page
// that the program's texts are written in ("°C"), and shows the progress line's escape
// sequence only when asked to.
void PrepareConsole() {
#if defined(Q_OS_WIN)
    // Makes the console decode output in the ANSI code page the texts use.
    SetConsoleOutputCP(GetACP());
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when standard error is not a console (redirected), and then the mode is
    // left alone.
    if (GetConsoleMode(console, &mode))
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
}

// Whether the reader of the standard output has gone (a pipe whose reading end is closed).
bool StandardOutputClosed() {
#if defined(Q_OS_WIN)
    return false;
#else
    // A zero timeout makes poll return at once. POLLERR or POLLHUP on standard output means the
    // pipe's reader has closed.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

// Maps how the run ended to the command's exit status.
int ExitStatus(RunEnd end) {
    switch (end) {
    case RunEnd::Done:
        return cli::kExitDone;
    case RunEnd::BoardFailure:
        return cli::kExitBoardFailure;
    case RunEnd::FileFailure:
        return cli::kExitFileFailure;
    }
    // Reached only for a value outside the listed enumerators.
    return cli::kExitDone;
}

// Flushes every C stream and then calls _Exit, which skips destructors and atexit handlers. The
// process therefore ends from inside a slot, without returning to the event loop.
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

    // A parse error ends with the usage status, before any board is touched.
    const cli::ParsedOptions parsed = cli::ParseOptions(QCoreApplication::arguments());
    const cli::Options& options = parsed.options;
    if (!parsed.error.isEmpty()) {
        Print(parsed.error);
        std::fprintf(stderr, "Try 'kt5820log --help' for more.\n");
        return cli::kExitUsage;
    }
    // When both are given, help wins over version.
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? parsed.help
                                           : QStringLiteral("kt5820log %1\n").arg(kProgramVersion)),
                   stdout);
        return cli::kExitDone;
    }

    // Summary mode reads a saved file and returns before signal handlers, the board library or the
    // metrics are set up.
    if (!options.summarize.isEmpty()) {
        const cli::LogSummary summary = cli::SummarizeLogFile(options.summarize);
        // A log that cannot be read ends with kExitNoLog. Notes are only printed, and the summary
        // still goes out.
        if (!summary.read.ok()) {
            Print(QStringLiteral("%1: %2.").arg(options.summarize, summary.read.error));
            return cli::kExitNoLog;
        }
        for (const QString& note : summary.read.notes)
            Print(QStringLiteral("%1: %2.").arg(options.summarize, note));
        // JSON bytes are written as they are; the text form is converted to the local 8-bit
        // encoding.
        const QByteArray out = options.json
                                   ? cli::SummaryJson(options.summarize, summary)
                                   : cli::SummaryText(options.summarize, summary).toLocal8Bit();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        return cli::kExitDone;
    }

    // Handlers are installed only for a logging run. Interrupt and terminate both ask for an
    // orderly stop.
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
    // SIGHUP only sets the reopen flag, which the ticks and waits below act on.
    std::signal(SIGHUP, RequestReopen);
#endif

    const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    // A folder that cannot be chosen is a usage error; a library that fails to load is a board
    // failure.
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
    // A bad address or a failed listen ends with kExitNoListen. The first snapshot is published
    // before any reading arrives.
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

    // The session gets the same stop predicate as the run, so a signal is seen wherever the loop
    // waits.
    Session session(load.library, SessionSetup{.boardFolder = choice.folder,
                                               .wallClock = options.wallClock,
                                               .keepHistory = false,
                                               .stopRequested = [] { return stopRequested != 0; }});
    // A run of a given length ends at this line; 0: no end of its own.
    const uint64_t lineLimit = options.count ? *options.count
                               : options.durationMs
                                   ? cli::LinesInDuration(*options.durationMs, options.intervalMs)
                                   : 0;
    // The lineLimit above prefers --count to a duration, which is turned into a number of lines at
    // the chosen interval. reconnectMs is empty when no reconnect time was given.
    HeadlessRun run(
        session,
        HeadlessPlan{.device = options.device,
                     .log = LogPlan{.fileName = options.output,
                                    .toStandardOutput = options.output == cli::kStandardOutputName,
                                    .intervalMs = options.intervalMs,
                                    .lineLimit = lineLimit},
                     .reconnectMs = options.reconnectSeconds
                                        ? std::optional(*options.reconnectSeconds * 1000)
                                        : std::nullopt,
                     .outputClosed = StandardOutputClosed},
        [] { return stopRequested != 0; });

    // Each attempt to open the board is shown on the progress line.
    QObject::connect(&session, &Session::attemptCounted,
                     [&progress](int attempt) { progress.Attempt(attempt); });
    // The progress line is closed first, so that a message does not land in the middle of it.
    const auto printFailure = [&progress](const QString& message, const QString& detail,
                                          cli::Severity severity = cli::Severity::Error) {
        progress.Finish();
        cli::PrintMessage(severity, message, detail);
    };
    // A board failure ends the process at once with its own status, through End, instead of
    // returning through the event loop.
    QObject::connect(&run, &HeadlessRun::boardFailed,
                     [&](const QString& message, const QString& detail) {
                         printFailure(message, detail);
                         End(cli::kExitBoardFailure);
                     });
    // A file failure is only printed here and does not end the process in this slot.
    QObject::connect(&run, &HeadlessRun::fileFailed, [&](const QString& message) {
        progress.Finish();
        Print(message);
    });
    // Each reading updates the snapshot; it is published at the next tick.
    QObject::connect(&session, &Session::readingTaken, [&](const Reading& reading) {
        snapshot.reading = reading;
        snapshot.readAtMs = metrics::MonotonicMs();
    });
    // What systemd's status shows: the sensor, the file and its lines.
    cli::ServiceNotifier notifier;
    const QString sensor = QString::fromLatin1(TypeOf(options.device).name);
    const QString file = cli::OutputText(options.output);
    // The status says "board away" whenever the snapshot is marked disconnected.
    const auto status = [&] {
        return cli::ServiceStatusText(sensor, snapshot.instance, file, session.Log().LinesWritten,
                                      !snapshot.connected);
    };
    // changed is true for a loss or a return of the board, which bypasses the status throttle. The
    // lines count is refreshed before the metrics snapshot is published.
    const auto publish = [&](bool changed = false) {
        notifier.Status(status(), run.ElapsedMs(), changed);
        if (service) {
            snapshot.linesWritten = session.Log().LinesWritten;
            service->Publish(snapshot);
        }
    };
    // The flag is cleared before the reopen, so a SIGHUP that arrives during it is kept for the
    // next call.
    const auto reopenIfAsked = [&] {
        if (reopenRequested) {
            reopenRequested = 0;
            session.ReopenLogFile();
        }
    };
    // On each tick a reopen comes first, so the published status and progress follow the file as
    // it now is.
    QObject::connect(&run, &HeadlessRun::ticked, [&] {
        reopenIfAsked();
        publish();
        progress.Show(run.ElapsedMs(), session.Log().LinesWritten, session.Latest().temperature);
    });
    // A requested reopen is also handled on the run's waiting signal, not only on ticks.
    QObject::connect(&run, &HeadlessRun::waiting, reopenIfAsked);
    // The retry period is shown in whole seconds: 2500 ms shows as 2.
    QObject::connect(&run, &HeadlessRun::boardLost,
                     [&](const QString& message, const QString& detail, int retryMs) {
                         printFailure(message, detail, cli::Severity::Warning);
                         cli::PrintMessage(cli::Severity::Warning,
                                           QStringLiteral("The board is away: opening it "
                                                          "again every %1 s.")
                                               .arg(retryMs / 1000));
                         // Marked away before publishing, so that the urgent status says the board
                         // is away.
                         snapshot.connected = false;
                         publish(true);
                     });
    QObject::connect(&run, &HeadlessRun::stillAway,
                     [&](const QString& message, const QString& detail) {
                         printFailure(QStringLiteral("Still away: %1").arg(message), detail,
                                      cli::Severity::Warning);
                     });
    // The time away is shown with one decimal: 12345 ms shows as "12.3".
    QObject::connect(&run, &HeadlessRun::boardBack, [&](uint64_t count, int64_t awayMs) {
        cli::PrintMessage(cli::Severity::Notice,
                          QStringLiteral("The board is back after %1 s: logging goes on.")
                              .arg(awayMs / 1000.0, 0, 'f', 1));
        snapshot.connected = true;
        snapshot.reconnects = count;
        publish(true);
    });
    // STOPPING=1 goes out before the exit. The closing summary appears only for a normal end.
    QObject::connect(&run, &HeadlessRun::ended, [&](RunEnd end) {
        notifier.Stopping();
        progress.Finish();
        if (end == RunEnd::Done) {
            const LoggerState log = session.Log();
            progress.Note(cli::ClosingText(options.output, log.LinesWritten, log.LastLineWritten,
                                           options.intervalMs, run.Reconnects()));
        }
        QCoreApplication::exit(ExitStatus(end));
    });

    // Begin returns an end when the run cannot start; its status is returned without entering the
    // event loop.
    if (const std::optional<RunEnd> end = run.Begin())
        return ExitStatus(*end);
    progress.Note(cli::StartText(sensor, snapshot.instance, options.output, options.intervalMs));
    // Marked connected before READY=1, so the first status has no "board away".
    snapshot.connected = true;
    notifier.Ready(status());
    // exec returns the status that the ended slot passes to exit().
    return QCoreApplication::exec();
}
