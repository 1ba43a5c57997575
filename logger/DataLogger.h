#pragma once
// The data logger: the log file's format, the writing of its lines, and starting and
// stopping logging. Nothing here touches a widget: the window reaches in through the hooks.

#include "common/Clock.h"
#include "logger/LogFile.h"
#include "sensor/Reading.h"
#include "sensor/SensorTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>

namespace kt {

// The header block's own lines for each sensor type, in the order of kSensorTypes: its title
// line and its column line, Windows-1252 bytes without the line end ("°" is the byte 0xB0).
struct LogHeaderForm {
    const char* title;
    const char* columns;
};
inline constexpr LogHeaderForm kLogHeaderForms[] = {
    {"KT5820 Log File,", "Time,Temp \xB0"
                         "C,T High \xB0"
                         "C,T Low \xB0"
                         "C"},
    {"KT5821 Log File,", "Time,Temp \xB0"
                         "C"},
};
static_assert(std::size(kLogHeaderForms) == std::size(kSensorTypes));
constexpr const LogHeaderForm& LogHeaderFormOf(Device device) {
    return kLogHeaderForms[TypeIndex(device)];
}

// The bytes of a log file. Windows-1252 text ("°" is the byte 0xB0), CR LF line ends.
// The four-line header block written at each start of logging, for the type `device` (anything
// but the KT5820 counts as the KT5821). With `wallClockField`, the column line ends with one
// more field of that name.
QByteArray LogHeaderBlock(Device selectedDevice, const QString& wallClockField = {});
// One data line of a reading: its time, its temperature rounded to 3 places, and the limits
// where the reading has them. `sampleCount` lines came before it in this logging run, so its
// time is `sampleCount` times `intervalMs` in seconds. Empty for a reading of no sensor type
// (None before one is selected, or a value that names none). A `wallClock` text goes in as one more
// field before the line end.
QByteArray LogDataLine(const Reading& reading, uint64_t sampleCount, int32_t intervalMs,
                       const QString& wallClock = {});

// The logging interval until a start of logging takes one: the window's first interval and
// the logging command's default.
inline constexpr int16_t kDefaultLogIntervalMs = 250;

// The logging interval in milliseconds from the text of the interval box, read leniently
// ("250ms" is 250, "abc" and "" are 0) and rounded half to even ("250.5" is 250). Empty when
// the value doesn't fit an int16_t, so that logging can't start with it.
std::optional<int16_t> ReadLogInterval(const QString& text);

// The folder the log file dialog opens in: the program's own folder, or the user's documents
// folder when the program's folder can't be written to (an installed program).
QString LogDialogFolder(const QString& programFolder);

// The local date and time of now in ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-13T14:05:09.250+01:00": the wall-clock field of a log line.
QString WallClockText(const Clock& clock = SystemClock());
inline constexpr char kWallClockField[] = "Date Time";

// The logger's state; one per run of the program.
struct LoggerState {
    bool LoggingActive = false;
    QString LogFileName;
    // The number of the next data line of this logging run, whose time is this number times
    // the interval; kept when logging stops. It counts the lines written, unless lines long
    // overdue were left out (see the polling tick).
    uint64_t LogSampleCount = 0;
    // The window's interval is a 16-bit number (ReadLogInterval); the logging command's
    // reaches a day.
    int32_t LogIntervalMs = 0;
    // The data lines this logging run has written.
    uint64_t LinesWritten = 0;
    // The number of the last of them (its time is this number times the interval); 0 before
    // the first. LogSampleCount - 1 may lie beyond it, once lines long overdue were left out.
    uint64_t LastLineWritten = 0;
};

// Where a logging run's lines go, how often, and for how long.
struct LogPlan {
    // The log file; not used when the lines go to the standard output.
    QString fileName;
    bool toStandardOutput = false;
    int32_t intervalMs = kDefaultLogIntervalMs;
    // Logging stops by itself once the line numbered `lineLimit` would come next, so that the
    // run holds lines 0 to lineLimit - 1. 0: no limit.
    uint64_t lineLimit = 0;
};

// What the logger tells its owner.
struct LoggerHooks {
    // Logging went on or off.
    std::function<void(bool active)> loggingChanged;
    // Tells the user why logging could not start, or why it stopped.
    std::function<void(const QString& message)> tell;
    // The text of the wall-clock field; when set, every line and header block has one.
    std::function<QString()> wallClock;
};

class DataLogger {
  public:
    explicit DataLogger(LoggerHooks hooks);

    // Starts a logging run as `plan` says: takes the lock on the file for the run, appends
    // the header block for the sensor type `device` to it and switches logging on. When
    // another run holds the file, nothing is written; when the header can't be written the
    // user is told which file and why. Either way logging stays off and false comes back.
    // The standard output has no lock, and a file name is not used then.
    bool StartLogging(const LogPlan& plan, Device device);

    // Appends one data line of `reading`, a reading of the selected type, and counts it. The
    // file is opened and closed for each line. When the file is no longer the one the run
    // began (moved away, deleted or replaced), the lock goes over to the file now at its name,
    // made afresh when there is none, and the line comes after a header block for the
    // reading's type. If the line can't be written, or another run holds the file, logging
    // stops, the caption returns to "Log Data" and the user is told which file failed and
    // why; the lines already written stay as they are.
    void WriteLine(const Reading& reading);

    // Takes up the log file's name again at once, as a log rotation asks (the logging
    // command's SIGHUP): when the file at the name is no longer the one the run writes (moved
    // away, deleted or replaced), it goes the way of WriteLine, with the header block for the
    // selected type `device` written now and the next line after it. Nothing happens
    // otherwise, nor while logging is off or goes to the standard output.
    void ReopenLogFile(Device device);

    // Switches logging off; the file and the count of lines stay as they are.
    void StopLogging();

    LoggerState state;

  private:
    // Moves the lock to the file now at the log's name and appends the header block for
    // `device`, then `line`; false when that failed, and logging has stopped and the user been
    // told.
    bool TakeUpFileName(Device device, const QByteArray& line);
    void StopOnFailure(const QString& reason);
    void Tell(const QString& message);
    QString WallClock() const;
    QByteArray HeaderBlock(Device device) const;
    std::optional<QString> Write(const QString& fileName, const QByteArray& bytes) const;
    // What the user is told when the file can't be used: `what` happened, and why.
    QString FileMessage(const QString& what, const QString& fileName,
                        const LogFileLock::Result& result) const;

    LoggerHooks hooks_;
    uint64_t lineLimit_ = UINT64_MAX;
    bool toStandardOutput_ = false;
    // Held from the start of a run to its end.
    LogFileLock lock_;
};

} // namespace kt
