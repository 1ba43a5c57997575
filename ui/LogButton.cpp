/*
 * Turns the interval box's text and a chosen file into a LogPlan, checking the interval before any
 * dialog opens.
 */
#include "ui/LogButton.h"

#include <cstdint>

namespace kt {

std::optional<LogPlan> LogPlanFromButton(const QString& intervalText, const QString& logFolder,
                                         const std::function<QString(const QString&)>& chooseFile,
                                         const std::function<void(const QString&)>& tell) {
    const std::optional<int16_t> intervalMs = ReadLogInterval(intervalText);
    if (!intervalMs) {
        // Input is cut to 40 characters plus "...", and the bounds printed are those of int16_t.
        tell(QStringLiteral("The logging interval \"%1\" is out of range: it must be a number "
                            "of milliseconds from %2 to %3.")
                 .arg(intervalText.left(40) + (intervalText.size() > 40 ? "..." : ""))
                 .arg(INT16_MIN)
                 .arg(INT16_MAX));
        return std::nullopt;
    }
    const QString fileName = chooseFile(LogDialogFolder(logFolder));
    // An empty name is how the chooser reports a cancelled dialog.
    if (fileName.isEmpty())
        return std::nullopt;
    return LogPlan{.fileName = fileName, .intervalMs = *intervalMs};
}

} // namespace kt
