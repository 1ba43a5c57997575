#include "logger/DataLogger.h"

#include "common/NumberText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <string>

namespace kt {
namespace {

constexpr char kLineEnd[] = "\r\n";
// "°" in Windows-1252. Kept apart from the letter after it: "\xB0C" would be one escape.
constexpr char kDegree[] = "\xB0";

// The time of a line: the nominal seconds since logging started, not a clock reading, without
// the sign space of the number text ("0", ".25", "1.5", "-.005").
std::string TimeText(uint64_t sampleCount, int16_t intervalMs) {
    const double seconds = static_cast<double>(sampleCount) * intervalMs / 1000;
    std::string text = FormatDouble(seconds);
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A temperature rounded to 3 places, with its sign space (" 23.25", " .062", "-5.5").
// A float times 1000 is exact in double (24 + 10 bits of mantissa), so the rounding works on
// the reading's own value and an exact half such as 0.0625 goes to the even neighbour (.062).
// The rounded number goes back to float before it is written, because the reading holds only
// a float's 7 significant digits: a float 0.1 gives " .1", and the text never shows digits the
// reading does not have. A reading that rounds to zero from below gives " 0", not "-0".
std::string TemperatureText(float temperature) {
    const double rounded = RoundHalfEven(static_cast<double>(temperature), 3);
    return FormatSingle(static_cast<float>(rounded));
}

std::string LimitText(int16_t degrees) {
    return FormatSingle(static_cast<float>(degrees));
}

// Appends `bytes` to the file at `path`, creating the file if it is missing, and closes it
// again. Returns the reason when that failed. The file's earlier content is never touched:
// writes only ever go to its end. If a write got only part of the bytes out (a medium that
// filled up halfway), that part is cut off again, so that the file still ends after its last
// whole line; this is left alone if anyone else wrote to the file meanwhile.
std::optional<QString> AppendToFile(const QString& path, const QByteArray& bytes) {
    // Unbuffered: each write goes straight to the system, and its failure is seen at once
    // with the system's reason, not later at close time.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return file.errorString();
    const qint64 sizeBefore = file.size();
    qint64 written = 0;
    while (written < bytes.size()) {
        // A short write is followed by another for the rest, which then reports the reason.
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            const QString reason = file.errorString();
            if (written > 0 && file.size() == sizeBefore + written)
                file.resize(sizeBefore);
            return reason;
        }
        written += count;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return std::nullopt;
}

} // namespace

QByteArray LogHeaderBlock(Device selectedDevice, const QString& wallClockField) {
    QByteArray block;
    block += kLineEnd;
    if (selectedDevice == Device::KT5820) {
        block += QByteArray("KT5820 Log File,") + kLineEnd;
        block += kLineEnd;
        block +=
            QByteArray("Time,Temp ") + kDegree + "C,T High " + kDegree + "C,T Low " + kDegree + "C";
    } else {
        block += QByteArray("KT5821 Log File,") + kLineEnd;
        block += kLineEnd;
        block += QByteArray("Time,Temp ") + kDegree + "C";
    }
    if (!wallClockField.isEmpty())
        block += "," + wallClockField.toLatin1();
    return block + kLineEnd;
}

QByteArray LogDataLine(const Sensors& sensors, uint64_t sampleCount, int16_t intervalMs,
                       const QString& wallClock) {
    std::string line;
    if (sensors.SelectedDevice == Device::KT5820) {
        const SensorRecord& kt5820 = sensors.KT5820();
        line = TimeText(sampleCount, intervalMs) + "," + TemperatureText(kt5820.Temperature) + "," +
               LimitText(kt5820.THigh) + "," + LimitText(kt5820.TLow) + ",";
    } else if (sensors.SelectedDevice == Device::KT5821) {
        line = TimeText(sampleCount, intervalMs) + "," +
               TemperatureText(sensors.KT5821().Temperature) + ",";
    } else {
        return {};
    }
    QByteArray bytes = QByteArray::fromStdString(line);
    if (!wallClock.isEmpty())
        bytes += wallClock.toLatin1() + ",";
    return bytes + kLineEnd;
}

std::optional<int16_t> ReadLogInterval(const QString& text) {
    // Characters beyond ASCII become bytes that can't continue a number, so they end it.
    const QByteArray bytes = text.toUtf8();
    const double value =
        RoundHalfEven(ReadNumberLeniently(std::string_view(bytes.constData(), bytes.size())));
    // Written so that a NaN fails too; an infinity (a thousand digits) is out of range.
    if (!(value >= INT16_MIN && value <= INT16_MAX))
        return std::nullopt;
    return static_cast<int16_t>(value);
}

QString LogDialogFolder(const QString& programFolder) {
    const QFileInfo folder(programFolder);
    if (folder.isDir() && folder.isWritable())
        return programFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString WallClockText() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

DataLogger::DataLogger(const Sensors& sensors, QString programFolder, LoggerHooks hooks)
    : sensors_(sensors), programFolder_(std::move(programFolder)), hooks_(std::move(hooks)) {}

void DataLogger::cmdLogData_Click() {
    if (state.LoggingActive) {
        StopLogging();
        return;
    }

    // The interval is read and checked first: a value that doesn't fit the interval would
    // make the start fail after the file had been asked for and its header written. The
    // dialog is modal, so the text can't change while the user picks the file.
    const QString intervalText = hooks_.intervalText ? hooks_.intervalText() : QString();
    const std::optional<int16_t> intervalMs = ReadLogInterval(intervalText);
    if (!intervalMs) {
        Tell(QStringLiteral("The logging interval \"%1\" is out of range: it must be a number "
                            "of milliseconds from %2 to %3.")
                 .arg(intervalText.left(40) + (intervalText.size() > 40 ? "..." : ""))
                 .arg(INT16_MIN)
                 .arg(INT16_MAX));
        return;
    }

    const QString fileName =
        hooks_.chooseFileName ? hooks_.chooseFileName(LogDialogFolder(programFolder_)) : QString();
    if (fileName.isEmpty())
        return;
    StartLogging(fileName, *intervalMs);
}

bool DataLogger::StartLogging(const QString& fileName, int16_t intervalMs) {
    const QString field = hooks_.wallClock ? QString::fromLatin1(kWallClockField) : QString();
    if (const std::optional<QString> reason =
            AppendToFile(fileName, LogHeaderBlock(sensors_.SelectedDevice, field))) {
        Tell(QStringLiteral("Logging did not start: the log file %1 could not be written (%2).")
                 .arg(QDir::toNativeSeparators(fileName), *reason));
        return false;
    }
    state.LogFileName = fileName;
    state.LogSampleCount = 0;
    state.LogIntervalMs = intervalMs;
    state.LoggingActive = true;
    if (hooks_.loggingChanged)
        hooks_.loggingChanged(true);
    return true;
}

void DataLogger::WriteLogLine() {
    if (state.LogSampleCount >= lineLimit_) {
        StopLogging();
        return;
    }
    const QByteArray line =
        LogDataLine(sensors_, state.LogSampleCount, state.LogIntervalMs, WallClock());
    if (const std::optional<QString> reason = AppendToFile(state.LogFileName, line)) {
        // The lines written so far stay as they are; logging ends as if the button had been
        // clicked, and the user learns why.
        StopLogging();
        Tell(QStringLiteral("Logging stopped: the log file %1 could not be written (%2).")
                 .arg(QDir::toNativeSeparators(state.LogFileName), *reason));
        return;
    }
    if (++state.LogSampleCount >= lineLimit_)
        StopLogging();
}

void DataLogger::StopLogging() {
    state.LoggingActive = false;
    if (hooks_.loggingChanged)
        hooks_.loggingChanged(false);
}

void DataLogger::Tell(const QString& message) {
    if (hooks_.tell)
        hooks_.tell(message);
}

QString DataLogger::WallClock() const {
    return hooks_.wallClock ? hooks_.wallClock() : QString();
}

} // namespace kt
