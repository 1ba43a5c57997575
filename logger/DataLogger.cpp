#include "logger/DataLogger.h"

#include "common/NumberText.h"
#include "logger/LogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <string>

namespace kt {
namespace {

constexpr char kLineEnd[] = "\r\n";

// The time of a line: the nominal seconds since logging started, not a clock reading, without
// the sign space of the number text ("0", ".25", "1.5", "-.005").
std::string TimeText(uint64_t sampleCount, int32_t intervalMs) {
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

} // namespace

QByteArray LogHeaderBlock(Device device, const QString& wallClockField) {
    const LogHeaderForm& form = LogHeaderFormOf(device);
    QByteArray block;
    block += kLineEnd;
    block += QByteArray(form.title) + kLineEnd;
    block += kLineEnd;
    block += form.columns;
    if (!wallClockField.isEmpty())
        block += "," + wallClockField.toLatin1();
    return block + kLineEnd;
}

QByteArray LogDataLine(const Reading& reading, uint64_t sampleCount, int32_t intervalMs,
                       const QString& wallClock) {
    if (!IsSensorType(reading.device))
        return {};
    std::string line =
        TimeText(sampleCount, intervalMs) + "," + TemperatureText(reading.temperature) + ",";
    if (reading.alerts)
        line += LimitText(reading.alerts->tHigh) + "," + LimitText(reading.alerts->tLow) + ",";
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

namespace {

// Whether files can be made in the folder. On Windows "writable" tells only the read-only
// flag, not who may write there (an installed program's folder under Program Files is not
// the user's), so a file is made there and removed at once.
bool CanMakeFilesIn(const QString& path) {
    const QFileInfo folder(path);
#if defined(Q_OS_WIN)
    QTemporaryFile probe(folder.absoluteFilePath() + QStringLiteral("/XXXXXX.tmp"));
    return folder.isDir() && probe.open();
#else
    return folder.isDir() && folder.isWritable();
#endif
}

} // namespace

QString LogDialogFolder(const QString& programFolder) {
    if (CanMakeFilesIn(programFolder))
        return programFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString WallClockText(const Clock& clock) {
    const int64_t now = clock.WallMs();
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, clock.LocalOffsetSeconds(now))
        .toString(Qt::ISODateWithMs);
}

DataLogger::DataLogger(LoggerHooks hooks) : hooks_(std::move(hooks)) {}

bool DataLogger::StartLogging(const LogPlan& plan, Device device) {
    toStandardOutput_ = plan.toStandardOutput;
    lineLimit_ = plan.lineLimit > 0 ? plan.lineLimit : UINT64_MAX;
    const QString& fileName = plan.fileName;
    // The lock comes first, so that a file that another run holds gets nothing written.
    if (!toStandardOutput_) {
        const LogFileLock::Result lock = lock_.Lock(fileName);
        if (lock.outcome != LogFileLock::Outcome::Locked) {
            Tell(FileMessage(QStringLiteral("Logging did not start"), fileName, lock));
            return false;
        }
    }
    if (const std::optional<QString> reason = Write(fileName, HeaderBlock(device))) {
        lock_.Release();
        Tell(FileMessage(QStringLiteral("Logging did not start"), fileName,
                         {LogFileLock::Outcome::Failed, *reason}));
        return false;
    }
    state.LogFileName = fileName;
    state.LogSampleCount = 0;
    state.LinesWritten = 0;
    state.LastLineWritten = 0;
    state.LogIntervalMs = plan.intervalMs;
    state.LoggingActive = true;
    if (hooks_.loggingChanged)
        hooks_.loggingChanged(true);
    return true;
}

void DataLogger::WriteLine(const Reading& reading) {
    if (state.LogSampleCount >= lineLimit_) {
        StopLogging();
        return;
    }
    const QByteArray line =
        LogDataLine(reading, state.LogSampleCount, state.LogIntervalMs, WallClock());
    // The line goes to the file this run locked only if that file still has the name when it
    // is opened; one moved away or deleted between the look and the open is not made afresh
    // with a bare line, but goes the way below.
    std::optional<QString> failure;
    bool written = false;
    if (toStandardOutput_) {
        failure = WriteToStandardOutput(line);
        written = true;
    } else if (lock_.IsOn(state.LogFileName)) {
        written = AppendToExistingFile(state.LogFileName, line, failure);
    }
    if (!written) {
        if (!TakeUpFileName(reading.device, line))
            return;
    } else if (failure) {
        StopOnFailure(*failure);
        return;
    }
    ++state.LinesWritten;
    state.LastLineWritten = state.LogSampleCount;
    if (++state.LogSampleCount >= lineLimit_)
        StopLogging();
}

void DataLogger::ReopenLogFile(Device device) {
    if (state.LoggingActive && !toStandardOutput_ && !lock_.IsOn(state.LogFileName))
        TakeUpFileName(device, {});
}

bool DataLogger::TakeUpFileName(Device device, const QByteArray& line) {
    // The file is no longer the one this run began (moved away, deleted, replaced): the lock
    // goes over to the file that has the name now, made afresh when there is none, and a
    // header block tells what the lines under it are.
    const LogFileLock::Result lock = lock_.Lock(state.LogFileName);
    if (lock.outcome != LogFileLock::Outcome::Locked) {
        StopLogging();
        Tell(FileMessage(QStringLiteral("Logging stopped"), state.LogFileName, lock));
        return false;
    }
    if (const std::optional<QString> reason =
            AppendToFile(state.LogFileName, HeaderBlock(device) + line)) {
        StopOnFailure(*reason);
        return false;
    }
    return true;
}

void DataLogger::StopOnFailure(const QString& reason) {
    // The lines written so far stay as they are; logging ends as if the button had been
    // clicked, and the user learns why.
    StopLogging();
    Tell(FileMessage(QStringLiteral("Logging stopped"), state.LogFileName,
                     {LogFileLock::Outcome::Failed, reason}));
}

void DataLogger::StopLogging() {
    lock_.Release();
    state.LoggingActive = false;
    if (hooks_.loggingChanged)
        hooks_.loggingChanged(false);
}

QByteArray DataLogger::HeaderBlock(Device device) const {
    const QString field = hooks_.wallClock ? QString::fromLatin1(kWallClockField) : QString();
    return LogHeaderBlock(device, field);
}

std::optional<QString> DataLogger::Write(const QString& fileName, const QByteArray& bytes) const {
    return toStandardOutput_ ? WriteToStandardOutput(bytes) : AppendToFile(fileName, bytes);
}

QString DataLogger::FileMessage(const QString& what, const QString& fileName,
                                const LogFileLock::Result& result) const {
    const QString target =
        toStandardOutput_
            ? QStringLiteral("the standard output")
            : QStringLiteral("the log file %1").arg(QDir::toNativeSeparators(fileName));
    if (result.outcome == LogFileLock::Outcome::HeldByAnother)
        return QStringLiteral("%1: another run is logging into %2.").arg(what, target);
    return QStringLiteral("%1: %2 could not be written (%3).").arg(what, target, result.reason);
}

void DataLogger::Tell(const QString& message) {
    if (hooks_.tell)
        hooks_.tell(message);
}

QString DataLogger::WallClock() const {
    return hooks_.wallClock ? hooks_.wallClock() : QString();
}

} // namespace kt
