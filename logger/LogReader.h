#pragma once
// Reading a saved log file back: its runs and their readings, from bytes as they come, in
// memory that does not grow with the file (a log of several GB is read as a stream).
//
// A log file (logger/DataLogger.h) is Windows-1252 text with CR LF line ends. Each start of
// logging appends a header block, which starts a run: an empty line, the title ("KT5820 Log
// File,"), an empty line and the column line, ending in ",Date Time" when the lines carry the
// wall clock. A data line is "time, temperature," for a KT5821 and "time, temperature, THIGH,
// TLOW," for a KT5820, then the wall-clock field where the run has one. The type can change
// while logging goes on, so a run can hold lines of both forms: each line counts as a reading
// of the type whose form it has.
//
// What can't be used is told, never fatal unless nothing of the file can be read:
// - a file that starts with anything but a header block is no log, and an empty file has no
//   runs: both are errors;
// - a last line without its line end (a file cut short, or one that a logger is still writing)
//   is left out, and said so;
// - a line with a damaged number (or one out of range: a time beyond a thousand years, a
//   temperature beyond a million degrees), or of neither form, is left out and told (the first few by
//   line number, then how many);
// - lines of the other type's form inside a run are taken as readings of that type, and told;
// - a file written as UTF-8 (the degree sign as two bytes) is read all the same, and told.
// QtCore only.

#include "sensor/SensorTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace kt {

// One data line of a log.
struct LogRecord {
    int run = 0;      // from 1, in the file's order
    int64_t line = 0; // the line's number in the file, from 1
    Device device = Device::None;
    double seconds = 0; // the time column: seconds since the run's start
    float temperature = 0;
    float tHigh = 0; // for a KT5820's line
    float tLow = 0;
    // The wall-clock field, in milliseconds since the epoch, where the line has one.
    std::optional<int64_t> wallClockMs;
};

// The start of a run: its header block.
struct LogRun {
    int number = 0;               // from 1
    int64_t line = 0;             // the title line's number
    Device device = Device::None; // the type of its header block
    bool wallClock = false;       // its column line has the "Date Time" field
};

struct LogReadResult {
    // Why nothing could be read; empty when the file was read (perhaps with notes).
    QString error;
    // What was left out or read in an unexpected way, one sentence each.
    QStringList notes;
    int runs = 0;
    int64_t readings = 0;
    int64_t lines = 0; // whole lines read
    bool ok() const { return error.isEmpty(); }
};

class LogReader {
  public:
    struct Sink {
        std::function<void(const LogRun&)> run;
        std::function<void(const LogRecord&)> record;
    };
    explicit LogReader(Sink sink) : sink_(std::move(sink)) {}

    // The next bytes of the file.
    void Feed(QByteArrayView bytes);
    // The end of the file: what is read, and why what was left out.
    LogReadResult Finish();
    // Whether the rest of the file can be left unread: it is no log.
    bool Stopped() const { return !result_.ok(); }

  private:
    void TakeLine(QByteArrayView line);
    void TakeData(QByteArrayView line);
    void Note(const QString& note);
    void Damaged(const QString& why);
    static QString tr(const char* text);

    Sink sink_;
    QByteArray pending_; // the start of a line whose end has not come yet
    LogReadResult result_;
    int64_t lineNumber_ = 0;
    bool anyText_ = false; // a line other than empty ones has come
    bool utf8Noted_ = false;
    LogRun run_;
    bool runTold_ = false; // the sink has had run_
    // Lines left out, and how many of them are told by number.
    int64_t damaged_ = 0;
    // Lines of the type other than the header's, per run; told once per run.
    int64_t otherForm_ = 0;
    int64_t otherFormFirst_ = 0;
    void TellOtherForm();
};

// Reads a log from `device`, in pieces of a megabyte.
LogReadResult ReadLog(QIODevice& device, const LogReader::Sink& sink);
// Reads the log file at `path`; an error naming the file when it can't be opened.
LogReadResult ReadLogFile(const QString& path, const LogReader::Sink& sink);

// The milliseconds since the epoch of an ISO 8601 date and time with its offset from UTC
// ("2026-12-13T14:05:09.250+01:00", "…Z"; the milliseconds may be left out); none for
// anything else.
std::optional<int64_t> ParseWallClock(QByteArrayView text);

// The text of a time of a log as ISO 8601 with milliseconds, in UTC ("2026-12-13T13:05:09.250Z").
QString IsoTimeText(int64_t msSinceEpoch);

} // namespace kt
