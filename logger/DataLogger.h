#pragma once
// The data logger: the log file's format, the writing of its lines, and starting and
// stopping logging. Nothing here touches a widget: the window reaches in through the hooks.

#include "sensor/SensorModel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kt {

// The bytes of a log file. Windows-1252 text ("°" is the byte 0xB0), CR LF line ends.
// The four-line header block written at each start of logging, for the selected type.
QByteArray LogHeaderBlock(int16_t selectedDevice);
// One data line of the latest readings for the selected type; `sampleCount` lines came before
// it in this logging run, so its time is `sampleCount` times `intervalMs` in seconds. The
// temperature is rounded to 3 places. Empty for a selection that is neither 1 (KT5820) nor 2
// (KT5821); the header block, by contrast, counts anything but 1 as the KT5821.
QByteArray LogDataLine(const Sensors& sensors, uint64_t sampleCount, int16_t intervalMs);

// The logging interval in milliseconds from the text of the interval box, read leniently
// ("250ms" is 250, "abc" and "" are 0) and rounded half to even ("250.5" is 250). Empty when
// the value doesn't fit an int16_t, so that logging can't start with it.
std::optional<int16_t> ReadLogInterval(const QString& text);

// The logger's state; one per run of the program.
struct LoggerState {
    bool LoggingActive = false;
    QString LogFileName;
    // The file channel taken at the last start; always 1, since the file is never held open.
    int16_t LogFileNumber = 0;
    // Data lines written since logging last started; kept when logging stops.
    uint64_t LogSampleCount = 0;
    int16_t LogIntervalMs = 0;
};

// What the logging control needs from the window.
struct LoggerHooks {
    // Asks the user for the log file, starting in `folder` with the filter "Log Files
    // (*.csv)"; returns the chosen full path, or an empty text when cancelled.
    std::function<QString(const QString& folder)> chooseFileName;
    // The text of the logging interval box.
    std::function<QString()> intervalText;
    // The caption of the logging button.
    std::function<void(const QString& caption)> setCaption;
    // Tells the user that logging stopped because a line could not be written.
    std::function<void(const QString& message)> reportStop;
};

inline constexpr char kLogDataCaption[] = "Log Data";
inline constexpr char kStopLoggingCaption[] = "Stop Logging...";

class DataLogger {
  public:
    DataLogger(const Sensors& sensors, QString programFolder, LoggerHooks hooks);

    // The logging button: stops logging when on; when off, asks for the file, appends the
    // header block, takes the interval from the interval box and starts logging. Nothing is
    // said to the user: an interval out of range ends the click before the file is asked for,
    // and a header that can't be written leaves logging off and the caption as it was.
    void cmdLogData_Click();

    // Appends one data line for the selected type and counts it. The file is opened and
    // closed for each line. If the line can't be written, logging stops, the caption returns
    // to "Log Data" and the user is told which file failed and why; the lines already written
    // stay as they are.
    void WriteLogLine();

    LoggerState state;

  private:
    void StopLogging();
    void SetCaption(const QString& caption);

    const Sensors& sensors_;
    QString programFolder_;
    LoggerHooks hooks_;
};

} // namespace kt
