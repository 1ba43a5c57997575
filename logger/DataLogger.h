#pragma once
// The data logger: the log file's format, the writing of its lines, and starting and
// stopping logging. Nothing here touches a widget: the window reaches in through the hooks.

#include "logger/LogFile.h"
#include "sensor/Reading.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kt {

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

// The logging interval in milliseconds from the text of the interval box, read leniently
// ("250ms" is 250, "abc" and "" are 0) and rounded half to even ("250.5" is 250). Empty when
// the value doesn't fit an int16_t, so that logging can't start with it.
std::optional<int16_t> ReadLogInterval(const QString& text);

// The folder the log file dialog opens in: the program's own folder, or the user's documents
// folder when the program's folder can't be written to (an installed program).
QString LogDialogFolder(const QString& programFolder);

// The local date and time of now in ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-13T14:05:09.250+01:00": the wall-clock field of a log line.
QString WallClockText();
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

// What the logging control needs from the window.
struct LoggerHooks {
    // Asks the user for the log file, starting in `folder` with the filter "Log Files
    // (*.csv)"; returns the chosen full path, or an empty text when cancelled.
    std::function<QString(const QString& folder)> chooseFileName;
    // Logging went on or off.
    std::function<void(bool active)> loggingChanged;
    // Tells the user why logging could not start, or why it stopped.
    std::function<void(const QString& message)> tell;
    // The text of the wall-clock field; when set, every line and header block has one.
    std::function<QString()> wallClock;
};

class DataLogger {
  public:
    // `latest` is the latest reading of the selected sensor type, kept up to date by its owner:
    // its type chooses the header block, and each line is written from it.
    DataLogger(const Reading& latest, QString programFolder, LoggerHooks hooks);

    // The logging button: stops logging when on; when off, takes the interval from the text
    // of the interval box, asks for the file and starts logging. An interval out of range is
    // told before the file is asked for.
    void cmdLogData_Click(const QString& intervalText);

    // Starts a logging run: takes the lock on `fileName` for the run, appends the header
    // block for the selected type to it and switches logging on at `intervalMs`. When another
    // run holds the file, nothing is written; when the header can't be written the user is
    // told which file and why. Either way logging stays off and false comes back.
    bool StartLogging(const QString& fileName, int32_t intervalMs);

    // Appends one data line of the latest reading and counts it. The file is opened and
    // closed for each line. When the file is no longer the one the run began (moved away,
    // deleted or replaced), the lock goes over to the file now at its name, made afresh when
    // there is none, and the line comes after a header block for the selected type. If the
    // line can't be written, or another run holds the file, logging stops, the caption
    // returns to "Log Data" and the user is told which file failed and why; the lines already
    // written stay as they are.
    void WriteLogLine();

    // From now on the lines go to the standard output instead of a file: the file name of a
    // start is not used, and there is no lock. For the logging command's "--output -".
    void LogToStandardOutput() { toStandardOutput_ = true; }

    // Takes up the log file's name again at once, as a log rotation asks (the logging
    // command's SIGHUP): when the file at the name is no longer the one the run writes (moved
    // away, deleted or replaced), it goes the way of WriteLogLine, with the header block
    // written now and the next line after it. Nothing happens otherwise, nor while logging is
    // off or goes to the standard output.
    void ReopenLogFile();

    // Switches logging off; the file and the count of lines stay as they are.
    void StopLogging();

    // Logging stops by itself once the line numbered `limit` would come next, so that a run
    // holds lines 0 to limit - 1. Without a call there is no limit.
    void StopAtLine(uint64_t limit) { lineLimit_ = limit; }

    LoggerState state;

  private:
    // Moves the lock to the file now at the log's name and appends the header block, then
    // `line`; false when that failed, and logging has stopped and the user been told.
    bool TakeUpFileName(const QByteArray& line);
    void StopOnFailure(const QString& reason);
    void Tell(const QString& message);
    QString WallClock() const;
    QByteArray HeaderBlock() const;
    std::optional<QString> Write(const QString& fileName, const QByteArray& bytes) const;
    // What the user is told when the file can't be used: `what` happened, and why.
    QString FileMessage(const QString& what, const QString& fileName,
                        const LogFileLock::Result& result) const;

    const Reading& latest_;
    QString programFolder_;
    LoggerHooks hooks_;
    uint64_t lineLimit_ = UINT64_MAX;
    bool toStandardOutput_ = false;
    // Held from the start of a run to its end.
    LogFileLock lock_;
};

} // namespace kt
