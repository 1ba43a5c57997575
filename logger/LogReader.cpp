/*
 * Reads a log back from its bytes: LogReader::Feed takes the bytes in pieces of any size and
 * splits them into lines, TakeLine sorts each line into a title that opens a run, a column line,
 * or a data line that TakeData parses into a LogRecord for the sink. A line that can't be read is
 * left out with a note, but before the first title any such line makes the whole read fail, after
 * which Feed takes nothing more. ReadLog drives a reader over a QIODevice in 1 MiB reads and ends
 * with Finish, which adds the closing notes and the error for a file with no run.
 */
#include "logger/LogReader.h"

#include "common/SystemReason.h"
#include "logger/DataLogger.h"

#include <QDateTime>
#include <QFile>

#include <array>
#include <charconv>
#include <cmath>

namespace kt {
namespace {

// A line longer than this is no log's line: it is left out without being kept in memory.
constexpr qsizetype kLongestLine = 4096;
// Lines left out that are told by their number; the rest are counted.
constexpr int64_t kToldLines = 5;
// A data line may have up to this many comma-separated fields; one more and the line is damaged.
constexpr int kMaxFields = 8;
// The largest time column (a thousand years) and temperature or limit taken as a number.
constexpr double kLongestSeconds = 3.2e10;
constexpr double kLargestValue = 1e6;

// Only spaces are taken off, so a tab beside a number makes it damaged.
QByteArrayView Trimmed(QByteArrayView text) {
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

// A number as the log writes it (" 23.25", "-.5", "0"): no exponent, no infinity, no blanks
// inside.
std::optional<double> ParseNumber(QByteArrayView field) {
    // The character scan comes first because std::from_chars would also take an exponent, "inf" or
    // "nan"; it rejects "1e5", "+5" and "--1", and from_chars then rejects "1.2.3", which the scan
    // lets through, by stopping at the second dot.
    const QByteArrayView text = Trimmed(field);
    if (text.isEmpty())
        return std::nullopt;
    bool digit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c == '.' || (c == '-' && i == 0)))
            return std::nullopt;
    }
    if (!digit)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A title counts with or without its trailing comma, so both "KT5820 Log File," and "KT5820 Log
// File" open a KT5820 run.
std::optional<Device> TitleDevice(QByteArrayView line) {
    for (const SensorType& type : kSensorTypes) {
        const QByteArrayView title(LogHeaderFormOf(type.device).title); // "KT5820 Log File,"
        if (line == title || line == title.chopped(1))
            return type.device;
    }
    return std::nullopt;
}

// The days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is made to start in March so that a leap day is the last day of its year; an era is
    // 400 years of 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. Example 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A message shows at most 60 bytes of the line, then an ellipsis.
QString LineText(QByteArrayView line) {
    // Shown in a message: Windows-1252 is Latin-1 but for a few signs, which a message can do
    // without.
    QString text = QString::fromLatin1(line.first(std::min<qsizetype>(line.size(), 60)));
    if (line.size() > 60)
        text += QStringLiteral("…");
    return text;
}

} // namespace

// The fields sit at fixed places, so each part needs its full number of digits; the date and time
// may be split by 'T' or a space, and second 60 is let through for a leap second.
std::optional<int64_t> ParseWallClock(QByteArrayView text) {
    text = Trimmed(text);
    // YYYY-MM-DDTHH:MM:SS[.fff](Z|+HH:MM|-HH:MM)
    const auto digits = [&](qsizetype at, int n) -> int {
        if (at + n > text.size())
            return -1;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return -1;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const auto at = [&](qsizetype i, char c) { return i < text.size() && text[i] == c; };
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || !at(4, '-') || !at(7, '-') ||
        !(at(10, 'T') || at(10, ' ')) || !at(13, ':') || !at(16, ':'))
        return std::nullopt;
    qsizetype i = 19;
    int ms = 0;
    // Only three places of the fraction count: scale goes 100, 10, 1 and then 0, so ".5" is 500 ms
    // and ".2509" is 250 ms.
    if (at(i, '.')) {
        ++i;
        int scale = 100;
        const qsizetype start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ms += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at(i, 'Z')) {
        ++i;
    } else if (at(i, '+') || at(i, '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        const int oh = digits(i + 1, 2), om = digits(i + 4, 2);
        if (oh < 0 || om < 0 || !at(i + 3, ':'))
            return std::nullopt;
        // The offset is taken away to reach UTC: "14:05:09.250+01:00" becomes 13:05:09.250 UTC; i
        // moves past the sign, two digits, the colon and two digits.
        offsetMinutes = sign * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                            second - offsetMinutes * 60;
    return seconds * 1000 + ms;
}

// Always written in UTC, whatever the offset of the text it was read from.
QString IsoTimeText(int64_t msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Every line counts in lineNumber_, empty ones too, so the numbers in notes are the file's own
// line numbers.
void LogReader::Feed(QByteArrayView bytes) {
    while (!bytes.isEmpty() && result_.ok()) {
        const qsizetype end = bytes.indexOf('\n');
        // A line without its LF yet waits in pending_; once it would pass kLongestLine, its bytes
        // are dropped for kLongestLine + 1 'x's, which mark it as too long without holding it, and
        // the second test keeps that marker from being made again for each later piece.
        if (end < 0) {
            // Kept for the next piece, unless the line is already too long for a log's.
            if (pending_.size() + bytes.size() <= kLongestLine)
                pending_ += bytes;
            else if (pending_.size() <= kLongestLine)
                pending_ = QByteArray(kLongestLine + 1, 'x');
            return;
        }
        QByteArrayView line = bytes.first(end);
        if (!pending_.isEmpty()) {
            if (pending_.size() + line.size() <= kLongestLine)
                pending_ += line;
            else
                pending_ = QByteArray(kLongestLine + 1, 'x');
            // `line` now views pending_, which is cleared only after TakeLine is done with it.
            line = pending_;
        }
        ++lineNumber_;
        ++result_.lines;
        if (line.size() > kLongestLine)
            Damaged(tr("line %1 is too long for a log's line").arg(lineNumber_));
        else
            TakeLine(line.endsWith('\r') ? line.chopped(1) : line);
        pending_.clear();
        bytes = bytes.sliced(end + 1);
    }
}

// The texts are only turned into QString; nothing is translated.
QString LogReader::tr(const char* text) {
    return QString::fromUtf8(text);
}

void LogReader::Note(const QString& note) {
    result_.notes << note;
}

// Before the first title any damaged line sets the error, which ends the read; after it the first
// kToldLines are told by their number and the rest only counted, for Finish to total.
void LogReader::Damaged(const QString& why) {
    if (!anyText_) {
        result_.error = tr("it is not a log file: its first line is no log's header (%1)").arg(why);
        return;
    }
    if (++damaged_ <= kToldLines)
        Note(why + tr(": left out"));
}

// Called at each new title and at Finish, so that each note covers one run and the count starts
// again at 0.
void LogReader::TellOtherForm() {
    if (otherForm_ > 0)
        Note(tr("run %1 (%2) has %3 line(s) of the other sensor type's form, from line %4 (the "
                "type was changed while logging): read as that type's readings")
                 .arg(run_.number)
                 .arg(QString::fromLatin1(TypeOf(run_.device).name))
                 .arg(otherForm_)
                 .arg(otherFormFirst_));
    otherForm_ = 0;
}

void LogReader::TakeLine(QByteArrayView line) {
    if (line.isEmpty())
        return;
    if (const std::optional<Device> device = TitleDevice(line)) {
        TellOtherForm();
        anyText_ = true;
        // A new run is given to the sink only at its first reading (runTold_), so a title with no
        // data after it never reaches the sink.
        run_ = LogRun{++result_.runs, lineNumber_, *device, false};
        runTold_ = false;
        return;
    }
    if (line.startsWith("Time,")) {
        if (!anyText_) {
            Damaged(tr("a column line without the title before it"));
            return;
        }
        if (line.contains("\xC2\xB0") && !utf8Noted_) {
            utf8Noted_ = true;
            Note(tr("the file is UTF-8 text (the degree sign as two bytes), not the log's "
                    "Windows-1252: read all the same"));
        }
        // The column line alone decides whether this run's lines carry a wall-clock field.
        run_.wallClock = line.endsWith(",Date Time");
        return;
    }
    TakeData(line);
}

void LogReader::TakeData(QByteArrayView line) {
    if (!anyText_) {
        Damaged(tr("\"%1\"").arg(LineText(line)));
        return;
    }
    std::array<QByteArrayView, kMaxFields> fields;
    int n = 0;
    for (QByteArrayView rest = line;;) {
        const qsizetype comma = rest.indexOf(',');
        // The count is checked before each field is stored: eight fields are read, a ninth makes
        // the line damaged.
        if (n == kMaxFields) {
            Damaged(tr("line %1 has too many fields").arg(lineNumber_));
            return;
        }
        fields[static_cast<size_t>(n++)] = comma < 0 ? rest : rest.first(comma);
        if (comma < 0)
            break;
        rest = rest.sliced(comma + 1);
    }
    // The line ends with a comma: an empty field after it.
    if (n > 0 && Trimmed(fields[static_cast<size_t>(n - 1)]).isEmpty())
        --n;
    LogRecord r;
    r.run = run_.number;
    r.line = lineNumber_;
    // A last field that is no number must be a wall-clock time; once taken, it no longer counts
    // among the fields.
    if (n > 0 && !ParseNumber(fields[static_cast<size_t>(n - 1)])) {
        r.wallClockMs = ParseWallClock(fields[static_cast<size_t>(n - 1)]);
        if (!r.wallClockMs) {
            Damaged(tr("line %1 has a damaged number or date \"%2\"")
                        .arg(lineNumber_)
                        .arg(LineText(Trimmed(fields[static_cast<size_t>(n - 1)]))));
            return;
        }
        --n;
    }
    // Two values are the KT5821's time and temperature, four the KT5820's time, temperature and
    // both limits; any other count is damaged.
    if (n != 2 && n != 4) {
        Damaged(tr("line %1 \"%2\" has neither a KT5820's nor a KT5821's form")
                    .arg(lineNumber_)
                    .arg(LineText(line)));
        return;
    }
    double values[4] = {};
    for (int i = 0; i < n; ++i) {
        const std::optional<double> v = ParseNumber(fields[static_cast<size_t>(i)]);
        if (!v) {
            Damaged(tr("line %1 has a damaged number \"%2\"")
                        .arg(lineNumber_)
                        .arg(LineText(Trimmed(fields[static_cast<size_t>(i)]))));
            return;
        }
        // Beyond any sensor's range or any run's length: a damaged number, which the
        // arithmetic of times and temperatures is spared.
        if (std::abs(*v) > (i == 0 ? kLongestSeconds : kLargestValue)) {
            Damaged(tr("line %1 has a number out of range \"%2\"")
                        .arg(lineNumber_)
                        .arg(LineText(Trimmed(fields[static_cast<size_t>(i)]))));
            return;
        }
        values[i] = *v;
    }
    // The type comes from the line's form, not from the run's title; a KT5821 line keeps its
    // limits at 0.
    r.device = n == 4 ? Device::KT5820 : Device::KT5821;
    r.seconds = values[0];
    r.temperature = static_cast<float>(values[1]);
    r.tHigh = static_cast<float>(values[2]);
    r.tLow = static_cast<float>(values[3]);
    // Lines that don't match the run's title are counted, and the first one's number kept, for
    // TellOtherForm.
    if (r.device != run_.device && otherForm_++ == 0)
        otherFormFirst_ = lineNumber_;
    if (!runTold_) {
        runTold_ = true;
        if (sink_.run)
            sink_.run(run_);
    }
    ++result_.readings;
    if (sink_.record)
        sink_.record(r);
}

// A read that already failed comes back as it is, without the closing notes.
LogReadResult LogReader::Finish() {
    if (!result_.ok())
        return result_;
    TellOtherForm();
    if (damaged_ > kToldLines)
        Note(tr("%1 more damaged line(s) left out").arg(damaged_ - kToldLines));
    // Text left with no line end is never read as a line; a lone CR left over, or only spaces, is
    // not reported.
    if (result_.runs > 0 && !Trimmed(pending_).isEmpty() && pending_ != "\r")
        Note(tr("the last line (%1) has no line end: the file was cut short or is still being "
                "written; read up to the line before it")
                 .arg(lineNumber_ + 1));
    if (result_.runs == 0)
        result_.error = lineNumber_ == 0 && pending_.isEmpty()
                            ? tr("the file is empty: it holds no log")
                            : tr("it is not a log file: it has no log's header");
    return result_;
}

// A read error returns only the error: the counts and notes gathered so far are dropped, though
// the sink has already had the records before it.
LogReadResult ReadLog(QIODevice& device, const LogReader::Sink& sink) {
    LogReader reader(sink);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device.read(buffer.data(), buffer.size());
        if (n < 0) {
            LogReadResult failed;
            failed.error = SystemReason(device.errorString());
            return failed;
        }
        if (n == 0)
            break;
        reader.Feed(QByteArrayView(buffer.constData(), n));
        if (reader.Stopped())
            break;
    }
    return reader.Finish();
}

// The open error is worded to follow the file's name in a message.
LogReadResult ReadLogFile(const QString& path, const LogReader::Sink& sink) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogReadResult failed;
        failed.error = QStringLiteral("it can't be read: %1").arg(SystemReason(file.errorString()));
        return failed;
    }
    return ReadLog(file, sink);
}

} // namespace kt
