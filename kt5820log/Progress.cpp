#include "kt5820log/Progress.h"

#include "board/BoardLink.h"
#include "common/NumberText.h"
#include "kt5820log/Options.h"

#include <QDir>

#include <cstdio>
#include <unistd.h>

namespace kt::cli {

Progress::Progress(bool quiet, int interactive)
    : quiet_(quiet), interactive_(interactive < 0 ? ::isatty(STDERR_FILENO) == 1 : interactive) {}

QString Progress::StatusText(int64_t elapsedMs, uint64_t lines, float temperature) {
    const int64_t seconds = elapsedMs / 1000;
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

void Progress::Note(const QString& text) {
    if (quiet_)
        return;
    Finish();
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void Progress::Attempt(int attempt) {
    if (quiet_ || attempt == 1)
        return;
    const QString text =
        QStringLiteral("Connecting: attempt %1 of %2").arg(attempt).arg(kBusEnableAttempts);
    if (interactive_)
        Write(text);
    else if (attempt == kBusEnableAttempts / 2)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

void Progress::Show(int64_t elapsedMs, uint64_t lines, float temperature) {
    if (quiet_)
        return;
    if (interactive_) {
        if (elapsedMs - lastShownMs_ < 200) // a few times a second is enough to watch
            return;
        lastShownMs_ = elapsedMs;
        Write(StatusText(elapsedMs, lines, temperature));
    } else if (elapsedMs >= nextPlainMs_) {
        nextPlainMs_ = elapsedMs + kPlainProgressEveryMs;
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
    std::fflush(stderr);
    lineOpen_ = true;
}

} // namespace kt::cli
