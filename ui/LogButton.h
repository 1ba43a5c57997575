#pragma once
// What a click on the logging button asks of the logger while logging is off. QtCore only, so
// that it is tested without a window.

#include "logger/DataLogger.h"

#include <QString>

#include <functional>
#include <optional>

namespace kt {

// The plan of the run that the click starts: the interval from the text of the interval box
// (ReadLogInterval), then the file that `chooseFile` asks the user for, starting in
// LogDialogFolder(logFolder). Empty when the interval is out of range, which `tell` tells
// before any file is asked for (the dialog is modal, so the text can't change while the user
// picks the file), or when the dialog is cancelled.
std::optional<LogPlan> LogPlanFromButton(const QString& intervalText, const QString& logFolder,
                                         const std::function<QString(const QString&)>& chooseFile,
                                         const std::function<void(const QString&)>& tell);

} // namespace kt
