/*
 * Builds and prints what the logging command tells on standard error. Progress fixes its mode
 * once, in its constructor. On a terminal, Write redraws one status line in place and lineOpen_
 * records that the line is left open, so Note and Finish end it before other text. Elsewhere, Show
 * prints a plain line every minute, or every hour into the journal. The free functions build the
 * start, closing, line-count and message texts. PrintMessage writes a message in the journal's
 * form when standard error is the journal.
 */
#include "kt5820log/Progress.h"

#include "board/BoardLink.h"
#include "common/NumberText.h"
#include "kt5820log/Options.h"
#include "kt5820log/Service.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace kt::cli {

// A negative argument means the system is asked: isatty for a terminal, StandardErrorIsJournal for
// the journal. 0 or 1 forces the choice.
Progress::Progress(bool quiet, int interactive, int journal)
    : quiet_(quiet), interactive_(interactive < 0 ? ::isatty(STDERR_FILENO) == 1 : interactive),
      plainEveryMs_((journal < 0 ? StandardErrorIsJournal() : journal != 0)
                        ? kJournalProgressEveryMs
                        : kPlainProgressEveryMs) {}

QString Progress::StatusText(int64_t elapsedMs, uint64_t lines, float temperature) {
    const int64_t seconds = elapsedMs / 1000;
    // Hours are not wrapped: 83000 ms gives 00:01:23, and 100 hours gives 100:00:00.
    return QStringLiteral("%1:%2:%3  %4  %5 °C")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(LinesText(lines), QString::fromStdString(FormatSingle(temperature)).trimmed());
}

QString LinesText(uint64_t lines) {
    return lines == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lines);
}

QString ClosingText(const QString& output, uint64_t lines, uint64_t lastLine, int32_t intervalMs,
                    std::optional<uint64_t> reconnects) {
    const QString name = output == kStandardOutputName ? QStringLiteral("standard output")
                                                       : QDir::toNativeSeparators(output);
    const double last = lines > 0 ? static_cast<double>(lastLine) * intervalMs / 1000.0 : 0.0;
    QString text = QStringLiteral("%1: %2, the last at %3 s").arg(name, LinesText(lines)).arg(last);
    if (reconnects)
        text +=
            QStringLiteral(", %1 reconnect%2").arg(*reconnects).arg(*reconnects == 1 ? "" : "s");
    return text;
}

QString MessageText(Severity severity, const QString& message, const QString& detail,
                    bool journal) {
    if (journal)
        return QStringLiteral("<%1>%2").arg(static_cast<int>(severity)).arg(message) +
               (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    return QStringLiteral("kt5820log: ") + message +
           (detail.isEmpty() ? QString() : QStringLiteral("\n  ") + detail);
}

void PrintMessage(Severity severity, const QString& message, const QString& detail) {
    // Asked once, on the first message, and kept for the rest of the run.
    static const bool journal = StandardErrorIsJournal();
    std::fprintf(stderr, "%s\n", qPrintable(MessageText(severity, message, detail, journal)));
}

QString OutputText(const QString& output) {
    return output == kStandardOutputName
               ? QStringLiteral("standard output")
               : QDir::toNativeSeparators(QFileInfo(output).absoluteFilePath());
}

QString StartText(const QString& sensor, const QString& instance, const QString& output,
                  int32_t intervalMs) {
    // Whole seconds are shown in s: 2000 ms gives "2 s", while 2500 ms gives "2500 ms".
    const QString every = intervalMs % 1000 != 0 ? QStringLiteral("%1 ms").arg(intervalMs)
                                                 : QStringLiteral("%1 s").arg(intervalMs / 1000);
    return QStringLiteral("Logging the %1 on %2 to %3 every %4")
        .arg(sensor, instance, OutputText(output), every);
}

void Progress::Note(const QString& text) {
    if (quiet_)
        return;
    // Ends an open status line first, so the note starts on a line of its own.
    Finish();
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void Progress::Attempt(int attempt) {
    if (quiet_ || attempt == 1)
        return;
    const QString text =
        QStringLiteral("Connecting: attempt %1 of %2").arg(attempt).arg(kBusEnableAttempts);
    // On a terminal, each attempt from the second overwrites the status line. Elsewhere only the
    // attempt at half of kBusEnableAttempts, rounded down, gets a line.
    if (interactive_)
        Write(text);
    else if (attempt == kBusEnableAttempts / 2)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

void Progress::Show(int64_t elapsedMs, uint64_t lines, float temperature) {
    if (quiet_)
        return;
    if (interactive_) {
        // lastShownMs_ starts at -1000, so the first call, at 0 ms, is shown.
        if (elapsedMs - lastShownMs_ < 200) // a few times a second is enough to watch
            return;
        lastShownMs_ = elapsedMs;
        Write(StatusText(elapsedMs, lines, temperature));
    } else if (elapsedMs >= nextPlainMs_) {
        nextPlainMs_ = elapsedMs + plainEveryMs_;
        std::fprintf(stderr, "%s\n", qPrintable(StatusText(elapsedMs, lines, temperature)));
    }
}

void Progress::Finish() {
    if (lineOpen_)
        std::fputs("\n", stderr);
    lineOpen_ = false;
}

void Progress::Write(const QString& text) {
    // Back to the line's start, the text, and the rest of the old text cleared.
    std::fprintf(stderr, "\r%s\033[K", qPrintable(text));
    // The text ends in no newline, so it is flushed to appear now.
    std::fflush(stderr);
    // Marks the cursor as left at the status line's end, so Finish adds the newline.
    lineOpen_ = true;
}

} // namespace kt::cli
