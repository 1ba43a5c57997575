// The data logger: the exact bytes of the log file, the logging button's start and stop, and
// what happens when the file can't be written.

#include "logger/DataLogger.h"
#include "logger/LogFile.h"
#include "sensor/SensorModel.h"
#include "ui/LogButton.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#if !defined(Q_OS_WIN)
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace kt;

namespace {

const QByteArray kHeaderKT5820 = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                                 "C,T High \xB0"
                                 "C,T Low \xB0"
                                 "C\r\n";
const QByteArray kHeaderKT5821 = "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                 "C\r\n";

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool RunningAsRoot() {
#if defined(Q_OS_WIN)
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// A logger with a fresh sensor table, a temporary folder as the program's folder, and the
// logging button as the window has it, with a dialog and messages that answer from fields and
// record what the window would be told. Each line is written of the selected type's latest
// reading, as the session hands it over.
struct Rig {
    QTemporaryDir dir;
    Sensors sensors;
    Reading latest;
    QString fileToChoose; // what the file dialog returns; empty is a cancel
    QString intervalText = QStringLiteral("250");
    QStringList foldersAsked;
    QStringList switches; // "on" and "off" as logging went on and off
    QStringList reports;
    DataLogger logger;

    Rig()
        : logger(LoggerHooks{
              [this](bool active) { switches << (active ? "on" : "off"); },
              [this](const QString& message) { reports << message; },
              {},
          }) {
        sensors.Identify();
        sensors.SelectedDevice = Device::KT5820;
        SetKT5820(23.25f, 30, -10);
        sensors.KT5821().Temperature = 21.5f;
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    LoggerState& State() { return logger.state; }

    void SetKT5820(float temperature, int16_t tHigh, int16_t tLow) {
        sensors.KT5820().Temperature = temperature;
        sensors.KT5820().THigh = tHigh;
        sensors.KT5820().TLow = tLow;
    }
    void SetSelectedTemperature(float temperature) { sensors.Selected().Temperature = temperature; }

    void Click() {
        latest = sensors.Latest();
        if (logger.state.LoggingActive) {
            logger.StopLogging();
            return;
        }
        const auto chooseFile = [this](const QString& folder) {
            foldersAsked << folder;
            return fileToChoose;
        };
        const auto tell = [this](const QString& message) { reports << message; };
        if (const std::optional<LogPlan> plan =
                LogPlanFromButton(intervalText, dir.path(), chooseFile, tell))
            logger.StartLogging(*plan, latest.device);
    }
    void WriteLine() {
        latest = sensors.Latest();
        logger.WriteLine(latest);
    }
    // Clicks the logging button while logging is off, the dialog answering `file`.
    bool Start(const QString& file) {
        fileToChoose = file;
        Click();
        return logger.state.LoggingActive;
    }
};

// The message the user gets when a line could not be written.
QString StopMessage(const QString& file, const QString& reason) {
    return QStringLiteral("Logging stopped: the log file %1 could not be written (%2).")
        .arg(QDir::toNativeSeparators(file), reason);
}

#if defined(Q_OS_WIN)
// Whether a handle on the file at `path` is open that may write to it: a handle of this process
// or any other. An open that lets nobody else write fails while such a handle is open.
bool HeldOpenForWriting(const QString& path) {
    HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(file);
    return false;
}
#else
// Whether this process holds a descriptor on the file at `path` that it may write through.
bool HeldOpenForWriting(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd.fileName());
        if (!info.open(QIODevice::ReadOnly))
            return true;
        static const QRegularExpression flags(QStringLiteral("flags:\\s*([0-7]+)"));
        const int mode =
            flags.match(QString::fromLatin1(info.readAll())).captured(1).toInt(nullptr, 8);
        if ((mode & O_ACCMODE) != O_RDONLY)
            return true;
    }
    return false;
}
#endif

#if !defined(Q_OS_WIN)
// While it lives, this thread meets file permissions as any user does, root included: root
// gives up CAP_DAC_OVERRIDE from its effective capabilities, and takes it back at the end (it
// stays permitted). Without it, a read-only file is read-only for root too.
class PermissionsApply {
  public:
    PermissionsApply() {
        if (!RunningAsRoot())
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~PermissionsApply() {
        if (!dropped_)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

    // Whether they do: false when root could not give up its right.
    bool applies() const { return !RunningAsRoot() || dropped_; }

  private:
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Lets files of this process grow to `bytes` at most while it lives: a write beyond that gets
// only as far as the limit, and the next fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};
#else
// Windows refuses to write to a file with the read-only flag, whoever asks; Wine keeps the flag
// as the file's Unix permissions, which root writes through. Whether they apply is tried on a
// file of its own.
class PermissionsApply {
  public:
    bool applies() const {
        QTemporaryDir dir;
        const QString probe = dir.filePath(QStringLiteral("probe"));
        WriteFile(probe, "x");
        QFile::setPermissions(probe, QFile::ReadOwner);
        QFile file(probe);
        const bool refused = !file.open(QIODevice::Append);
        file.close();
        QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner);
        return refused;
    }
};
#endif

// The system's reasons, as the program passes them on: C library texts on Linux, the
// system's error texts on Windows without their full stop, as the message puts its own ")"
// after them (a file name that is a folder, or a read-only file, can't be opened for writing
// there, which Windows calls access denied).
#if defined(Q_OS_WIN)
const QString kIsAFolder = qt_error_string(ERROR_ACCESS_DENIED).chopped(1);
const QString kNoSuchFolder = qt_error_string(ERROR_PATH_NOT_FOUND).chopped(1);
const QString kReadOnly = kIsAFolder;
#else
const QString kIsAFolder = QStringLiteral("Is a directory");
const QString kNoSuchFolder = QStringLiteral("No such file or directory");
const QString kReadOnly = QStringLiteral("Permission denied");
#endif

// Wine removes a deleted file only when its last handle closes, and the run's lock holds one
// (Windows itself removes the name at once since its POSIX deletes).
const char* const kDeletedWhileOpen =
    "Wine keeps a deleted file while the run's lock holds it open";

// Windows has no /dev/full and no limit of a file's size for one process.
bool LinuxOnlyCase(bool linuxOnly) {
#if defined(Q_OS_WIN)
    return linuxOnly;
#else
    Q_UNUSED(linuxOnly);
    return false;
#endif
}

#if !defined(Q_OS_WIN)
// A file system that tells of a failure only when a file is closed (a network file system, a
// quota): while armed, closing a descriptor that is open for appending, as a log line's is,
// fails with EDQUOT after the descriptor is closed, as the system does. The program's close()
// comes here: a definition in the test program goes before the C library's.
std::atomic<bool> closeOfAppendsFails{false};

struct CloseFailure {
    CloseFailure() { closeOfAppendsFails = true; }
    ~CloseFailure() { closeOfAppendsFails = false; }
};
#endif

} // namespace

#if !defined(Q_OS_WIN)
extern "C" int close(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const int result = static_cast<int>(::syscall(SYS_close, fd));
    if (result == 0 && closeOfAppendsFails && flags >= 0 && (flags & O_APPEND) != 0) {
        errno = EDQUOT;
        return -1;
    }
    return result;
}
#endif

class TestLogger : public QObject {
    Q_OBJECT

  private slots:
    void dataLine_data();
    void dataLine();
    void wholeRun_data();
    void wholeRun();
    void laterRunsAppendAfterOldContent();
    void typeSwitchChangesLayoutWithoutHeader();

    void startThenStop();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void intervalText_data();
    void intervalText();
    void intervalOutOfRangeWritesNothing_data();
    void intervalOutOfRangeWritesNothing();
    void namesUsedAsTyped_data();
    void namesUsedAsTyped();

    void headerFailureLeavesLoggingOffAndSaysWhy_data();
    void headerFailureLeavesLoggingOffAndSaysWhy();
    void lineFailureStopsLoggingAndKeepsLines_data();
    void lineFailureStopsLoggingAndKeepsLines();
    void loggingStartsAgainAfterFailure();
    void fileNotHeldOpenBetweenLines();
    void lineAppendedOnlyToAFileThatIsThere();
    void fileOpenForALineCanBeMovedOrDeleted();
    void fileChangedMidRun_data();
    void fileChangedMidRun();
    void reopenLeavesTheRunsFileAlone();
    void oneRunPerFile();
    void lockFollowsTheFile();
    void fileTakenByAnotherRunStopsLogging();
    void wallClockField_data();
    void wallClockField();
    void wallClockText();
    void dialogFolder();
};

void TestLogger::dataLine_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<float>("temperature"); // of the selected type
    QTest::addColumn<int>("tHigh");
    QTest::addColumn<int>("tLow");
    QTest::addColumn<QByteArray>("line");

    // The time: count times interval, in seconds, without a sign space.
    QTest::newRow("first line") << 1 << 0ULL << 250 << 23.25f << 30 << -10
                                << QByteArray("0, 23.25, 30,-10,\r\n");
    QTest::newRow("second line, 250 ms")
        << 1 << 1ULL << 250 << 23.25f << 30 << -10 << QByteArray(".25, 23.25, 30,-10,\r\n");
    QTest::newRow("third line, 250 ms")
        << 1 << 2ULL << 250 << 23.25f << 30 << -10 << QByteArray(".5, 23.25, 30,-10,\r\n");
    QTest::newRow("fourth line, 500 ms")
        << 1 << 3ULL << 500 << .75f << -10 << 30 << QByteArray("1.5, .75,-10, 30,\r\n");
    QTest::newRow("interval -5 ms")
        << 1 << 1ULL << -5 << -5.5f << 0 << 0 << QByteArray("-.005,-5.5, 0, 0,\r\n");
    QTest::newRow("3 x 100 ms is .3")
        << 2 << 3ULL << 100 << 20.f << 0 << 0 << QByteArray(".3, 20,\r\n");
    QTest::newRow("a day at 250 ms")
        << 2 << 345600ULL << 250 << 20.f << 0 << 0 << QByteArray("86400, 20,\r\n");
    QTest::newRow("a billion lines at 32767 ms")
        << 2 << 1000000000ULL << 32767 << 20.f << 0 << 0 << QByteArray("32767000000, 20,\r\n");

    // The temperature, rounded to 3 places with halves to even, then at most 7 digits.
    QTest::newRow("KT5821 line") << 2 << 1ULL << 1000 << 23.25f << 0 << 0
                                 << QByteArray("1, 23.25,\r\n");
    QTest::newRow("KT5821 negative")
        << 2 << 0ULL << 250 << -5.5f << 0 << 0 << QByteArray("0,-5.5,\r\n");
    QTest::newRow("zero") << 2 << 0ULL << 250 << 0.f << 0 << 0 << QByteArray("0, 0,\r\n");
    QTest::newRow("float .1 without its binary tail")
        << 2 << 0ULL << 250 << .1f << 0 << 0 << QByteArray("0, .1,\r\n");
    QTest::newRow(".0625 half to even, down")
        << 2 << 0ULL << 250 << .0625f << 0 << 0 << QByteArray("0, .062,\r\n");
    QTest::newRow(".1875 half to even, up")
        << 2 << 0ULL << 250 << .1875f << 0 << 0 << QByteArray("0, .188,\r\n");
    QTest::newRow("125.0625 half to even")
        << 2 << 0ULL << 250 << 125.0625f << 0 << 0 << QByteArray("0, 125.062,\r\n");
    QTest::newRow("-.0625 half to even")
        << 2 << 0ULL << 250 << -.0625f << 0 << 0 << QByteArray("0,-.062,\r\n");
    // The float nearest .0005 lies above it, so it is no half and rounds up.
    QTest::newRow("float .0005 is above the half")
        << 2 << 0ULL << 250 << .0005f << 0 << 0 << QByteArray("0, .001,\r\n");
    QTest::newRow("rounds to zero from below")
        << 2 << 0ULL << 250 << -.0004f << 0 << 0 << QByteArray("0, 0,\r\n");
    // The reading is a float: its text never shows more than 7 significant digits.
    QTest::newRow("more than seven digits")
        << 2 << 0ULL << 250 << 12345.678f << 0 << 0 << QByteArray("0, 12345.68,\r\n");
    QTest::newRow("seven digits") << 2 << 0ULL << 250 << 1234.567f << 0 << 0
                                  << QByteArray("0, 1234.567,\r\n");

    // THIGH and TLOW with their sign space.
    QTest::newRow("limits at the ends")
        << 1 << 0ULL << 250 << 20.f << 32767 << -32768 << QByteArray("0, 20, 32767,-32768,\r\n");

    QTest::newRow("neither type") << 0 << 0ULL << 250 << 20.f << 0 << 0 << QByteArray();
    QTest::newRow("type 3") << 3 << 0ULL << 250 << 20.f << 0 << 0 << QByteArray();
}

void TestLogger::dataLine() {
    QFETCH(int, device);
    QFETCH(qulonglong, count);
    QFETCH(int, intervalMs);
    QFETCH(float, temperature);
    QFETCH(int, tHigh);
    QFETCH(int, tLow);
    QFETCH(QByteArray, line);

    // The other type's record holds different readings, which must not show.
    Sensors sensors;
    sensors.SelectedDevice = static_cast<Device>(device);
    sensors.KT5820() = {0x4A, "KT5820", 99.f, 99, 99};
    sensors.KT5821() = {0x49, "KT5821", 99.f, 99, 99};
    SensorRecord& selected = device == int(Device::KT5820) ? sensors.KT5820() : sensors.KT5821();
    selected.Temperature = temperature;
    selected.THigh = static_cast<int16_t>(tHigh);
    selected.TLow = static_cast<int16_t>(tLow);

    QCOMPARE(LogDataLine(sensors.Latest(), count, static_cast<int16_t>(intervalMs)), line);
}

void TestLogger::wholeRun_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QList<float>>("temperatures"); // one per line, limits 30 and -10
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("KT5820, 250 ms") << 1 << "250" << QList<float>{23.25f, 23.5f, .75f, -5.5f, 100.f}
                                    << kHeaderKT5820 + "0, 23.25, 30,-10,\r\n"
                                                       ".25, 23.5, 30,-10,\r\n"
                                                       ".5, .75, 30,-10,\r\n"
                                                       ".75,-5.5, 30,-10,\r\n"
                                                       "1, 100, 30,-10,\r\n";
    QTest::newRow("KT5821, 1000 ms") << 2 << "1000" << QList<float>{23.25f, -5.5f, .75f}
                                     << kHeaderKT5821 + "0, 23.25,\r\n"
                                                        "1,-5.5,\r\n"
                                                        "2, .75,\r\n";
    QTest::newRow("KT5820, -5 ms") << 1 << "-5" << QList<float>{23.25f, 23.25f, 23.25f}
                                   << kHeaderKT5820 + "0, 23.25, 30,-10,\r\n"
                                                      "-.005, 23.25, 30,-10,\r\n"
                                                      "-.01, 23.25, 30,-10,\r\n";
    QTest::newRow("KT5821, no interval") << 2 << "abc" << QList<float>{1.f, 2.f}
                                         << kHeaderKT5821 + "0, 1,\r\n"
                                                            "0, 2,\r\n";
}

void TestLogger::wholeRun() {
    QFETCH(int, device);
    QFETCH(QString, interval);
    QFETCH(QList<float>, temperatures);
    QFETCH(QByteArray, file);

    Rig rig;
    rig.sensors.SelectedDevice = static_cast<Device>(device);
    rig.intervalText = interval;
    QVERIFY(rig.Start(rig.Path("log.csv")));
    for (float temperature : temperatures) {
        rig.SetSelectedTemperature(temperature);
        rig.WriteLine();
    }

    QCOMPARE(ReadFile(rig.Path("log.csv")), file);
    QCOMPARE(rig.State().LogSampleCount, static_cast<uint64_t>(temperatures.size()));
    QCOMPARE(rig.State().LinesWritten, static_cast<uint64_t>(temperatures.size()));
}

void TestLogger::laterRunsAppendAfterOldContent() {
    Rig rig;
    const QString path = rig.Path("log.csv");
    const QByteArray old = "someone's notes, no line end";
    WriteFile(path, old);

    QVERIFY(rig.Start(path));
    rig.WriteLine();
    rig.WriteLine();
    rig.Click();
    QVERIFY(!rig.State().LoggingActive);

    // The next run asks again, gets its own header and starts its time at 0.
    rig.sensors.SelectedDevice = Device::KT5821;
    rig.intervalText = "500";
    QVERIFY(rig.Start(path));
    rig.WriteLine();
    rig.WriteLine();

    QCOMPARE(rig.foldersAsked.size(), 2);
    QCOMPARE(ReadFile(path), old + kHeaderKT5820 +
                                 "0, 23.25, 30,-10,\r\n"
                                 ".25, 23.25, 30,-10,\r\n" +
                                 kHeaderKT5821 +
                                 "0, 21.5,\r\n"
                                 ".5, 21.5,\r\n");
}

void TestLogger::typeSwitchChangesLayoutWithoutHeader() {
    Rig rig;
    QVERIFY(rig.Start(rig.Path("log.csv")));
    rig.WriteLine();
    rig.sensors.SelectedDevice = Device::KT5821;
    rig.WriteLine();
    rig.WriteLine();
    rig.sensors.SelectedDevice = Device::KT5820;
    rig.WriteLine();

    QCOMPARE(ReadFile(rig.Path("log.csv")), kHeaderKT5820 + "0, 23.25, 30,-10,\r\n"
                                                            ".25, 21.5,\r\n"
                                                            ".5, 21.5,\r\n"
                                                            ".75, 23.25, 30,-10,\r\n");
}

void TestLogger::startThenStop() {
    Rig rig;
    const QString path = rig.Path("log.csv");
    rig.State().LogSampleCount = 7;
    rig.intervalText = "1000";

    rig.fileToChoose = path;
    rig.Click();
    QCOMPARE(rig.foldersAsked, QStringList{rig.dir.path()});
    QCOMPARE(rig.switches, QStringList{"on"});
    QVERIFY(rig.State().LoggingActive);
    QCOMPARE(rig.State().LogFileName, path);
    QCOMPARE(rig.State().LogSampleCount, uint64_t{0});
    QCOMPARE(rig.State().LogIntervalMs, 1000);
    QCOMPARE(ReadFile(path), kHeaderKT5820);

    rig.WriteLine();
    rig.WriteLine();
    const QByteArray written = ReadFile(path);

    // Stopping asks nothing, writes nothing and keeps the count.
    rig.Click();
    QCOMPARE(rig.foldersAsked.size(), 1);
    QCOMPARE(rig.switches, (QStringList{"on", "off"}));
    QVERIFY(!rig.State().LoggingActive);
    QCOMPARE(rig.State().LogSampleCount, uint64_t{2});
    QCOMPARE(rig.State().LogFileName, path);
    QCOMPARE(ReadFile(path), written);
    QVERIFY(rig.reports.isEmpty());
}

void TestLogger::cancelledDialogChangesNothing_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancelled") << QString();
    QTest::newRow("empty name") << QString("");
}

void TestLogger::cancelledDialogChangesNothing() {
    QFETCH(QString, answer);
    Rig rig;
    rig.State() = {false, rig.Path("earlier.csv"), 5, 250};

    rig.intervalText = "1000";
    rig.fileToChoose = answer;
    rig.Click();

    QCOMPARE(rig.foldersAsked.size(), 1);
    QVERIFY(!rig.State().LoggingActive);
    QCOMPARE(rig.State().LogFileName, rig.Path("earlier.csv"));
    QCOMPARE(rig.State().LogSampleCount, uint64_t{5});
    QCOMPARE(rig.State().LogIntervalMs, 250);
    QVERIFY(rig.switches.isEmpty());
    QVERIFY(QDir(rig.dir.path()).isEmpty());
}

void TestLogger::intervalText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("intervalMs");

    QTest::newRow("plain") << "250" << 250;
    QTest::newRow("with unit") << "250ms" << 250;
    QTest::newRow("spaces anywhere") << "  2 5 0 " << 250;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("half to even, down") << "250.5" << 250;
    QTest::newRow("half to even, up") << "251.5" << 252;
    QTest::newRow("exponent") << "1e3" << 1000;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("comma ends the number") << "2,5" << 2;
    QTest::newRow("non-ASCII ends the number") << QString::fromUtf8("12\u00BD5") << 12;
    QTest::newRow("full-width digits are no number") << QString::fromUtf8("\uFF12\uFF15") << 0;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("smallest") << "-32768" << -32768;
    QTest::newRow("rounds to the smallest") << "-32768.5" << -32768;
    QTest::newRow("rounds to the largest") << "32767.4" << 32767;
}

void TestLogger::intervalText() {
    QFETCH(QString, text);
    QFETCH(int, intervalMs);
    Rig rig;
    rig.intervalText = text;
    QVERIFY(rig.Start(rig.Path("log.csv")));
    QCOMPARE(rig.State().LogIntervalMs, intervalMs);
}

void TestLogger::intervalOutOfRangeWritesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // the text as the message quotes it
    QTest::newRow("99999") << "99999"
                           << "99999";
    QTest::newRow("-40000") << "-40000"
                            << "-40000";
    QTest::newRow("rounds above the largest") << "32767.5"
                                              << "32767.5";
    QTest::newRow("rounds below the smallest") << "-32768.6"
                                               << "-32768.6";
    QTest::newRow("exponent") << "1e5"
                              << "1e5";
    QTest::newRow("a thousand digits") << QString(1000, '9') << QString(40, '9') + "...";
    QTest::newRow("huge exponent") << "1e99999"
                                   << "1e99999";
}

void TestLogger::intervalOutOfRangeWritesNothing() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Rig rig;
    rig.State().LogIntervalMs = 250;
    rig.intervalText = text;

    // The user isn't asked for a file that then couldn't be used, and learns the range.
    QVERIFY(!rig.Start(rig.Path("log.csv")));
    QVERIFY(rig.foldersAsked.isEmpty());
    QVERIFY(!QFileInfo::exists(rig.Path("log.csv")));
    QVERIFY(rig.switches.isEmpty());
    QCOMPARE(rig.reports, QStringList{"The logging interval \"" + shown +
                                      "\" is out of range: it must be a number of "
                                      "milliseconds from -32768 to 32767."});
    QCOMPARE(rig.State().LogIntervalMs, 250);
}

void TestLogger::namesUsedAsTyped_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("no extension") << "mylog";
    QTest::newRow("spaces") << "my log file.csv";
    QTest::newRow("non-ASCII letters")
        << QString::fromUtf8("log \u00e4 \u00e9 \u00fc \u6e2c\u8a66.csv");
}

// The name chosen is the file's name, as it stands: no extension added, any letters.
void TestLogger::namesUsedAsTyped() {
    QFETCH(QString, name);
    Rig rig;
    QVERIFY(rig.Start(rig.Path(name)));
    rig.WriteLine();
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList{name});
    QCOMPARE(ReadFile(rig.Path(name)), kHeaderKT5820 + "0, 23.25, 30,-10,\r\n");
}

enum class Obstacle { DevFull, Folder, MissingFolder, ReadOnlyFile };

void TestLogger::headerFailureLeavesLoggingOffAndSaysWhy_data() {
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("medium full") << Obstacle::DevFull << "No space left on device";
    QTest::newRow("name taken by a folder") << Obstacle::Folder << kIsAFolder;
    QTest::newRow("folder missing") << Obstacle::MissingFolder << kNoSuchFolder;
    QTest::newRow("read-only file") << Obstacle::ReadOnlyFile << kReadOnly;
}

void TestLogger::headerFailureLeavesLoggingOffAndSaysWhy() {
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);
    if (LinuxOnlyCase(obstacle == Obstacle::DevFull))
        QSKIP("Windows has no /dev/full");
    Rig rig;
    QString path = rig.Path("log.csv");
    const QByteArray old = "old lines\r\n";
    switch (obstacle) {
    case Obstacle::DevFull:
        path = "/dev/full";
        break;
    case Obstacle::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Obstacle::MissingFolder:
        path = rig.Path("gone/log.csv");
        break;
    case Obstacle::ReadOnlyFile:
        WriteFile(path, old);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        break;
    }
    rig.State().LogIntervalMs = 250;
    rig.State().LogSampleCount = 3;
    rig.intervalText = "1000";

    {
        const PermissionsApply permissions;
        if (!permissions.applies())
            QSKIP("root writes to read-only files, and this process can't give up that right");
        QVERIFY(!rig.Start(path));
    }
    QVERIFY(rig.switches.isEmpty());
    QCOMPARE(rig.reports, QStringList{QStringLiteral("Logging did not start: the log file %1 "
                                                     "could not be written (%2).")
                                          .arg(QDir::toNativeSeparators(path), reason)});
    QCOMPARE(rig.State().LogIntervalMs, 250);
    QCOMPARE(rig.State().LogSampleCount, uint64_t{3});
    if (obstacle == Obstacle::Folder)
        QVERIFY(QDir(path).isEmpty());
    if (obstacle == Obstacle::MissingFolder)
        QVERIFY(!QFileInfo::exists(rig.Path("gone")));
    if (obstacle == Obstacle::ReadOnlyFile)
        QCOMPARE(ReadFile(path), old);
}

enum class Breakage {
    DevFull,
    FolderRemoved,
    NameTakenByFolder,
    ReadOnlyFile,
    FillsMidLine,
    FailsOnClose
};

void TestLogger::lineFailureStopsLoggingAndKeepsLines_data() {
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("medium full") << Breakage::DevFull << "No space left on device";
    QTest::newRow("folder removed") << Breakage::FolderRemoved << kNoSuchFolder;
    QTest::newRow("name taken by a folder") << Breakage::NameTakenByFolder << kIsAFolder;
    QTest::newRow("made read-only") << Breakage::ReadOnlyFile << kReadOnly;
    QTest::newRow("full in the middle of a line") << Breakage::FillsMidLine << "File too large";
    QTest::newRow("fails on close") << Breakage::FailsOnClose << "Disk quota exceeded";
}

void TestLogger::lineFailureStopsLoggingAndKeepsLines() {
    QFETCH(Breakage, breakage);
    QFETCH(QString, reason);
    if (LinuxOnlyCase(breakage == Breakage::DevFull || breakage == Breakage::FillsMidLine ||
                      breakage == Breakage::FailsOnClose))
        QSKIP("Windows has no /dev/full, no file size limit and no close() of the test's own");

    Rig rig;
    QVERIFY(QDir(rig.dir.path()).mkdir("run"));
    const QString path = rig.Path("run/log.csv");
    QVERIFY(rig.Start(path));
    rig.WriteLine();
    rig.WriteLine();
    const QByteArray written = kHeaderKT5820 + "0, 23.25, 30,-10,\r\n"
                                               ".25, 23.25, 30,-10,\r\n";
    QCOMPARE(ReadFile(path), written);

    // Where the earlier lines are to be found after the breakage, if anywhere.
    QString kept = path;
    switch (breakage) {
    case Breakage::DevFull:
        rig.State().LogFileName = "/dev/full";
        break;
    case Breakage::FolderRemoved:
        if (!QDir(rig.Path("run")).removeRecursively() && LinuxOnlyCase(true))
            QSKIP("the run's lock keeps its file open, and Wine (as Windows before its POSIX "
                  "deletes) removes neither the file nor its folder while it is open");
        QVERIFY(!QFileInfo::exists(rig.Path("run")));
        kept.clear();
        break;
    case Breakage::NameTakenByFolder:
        kept = rig.Path("aside.csv");
        QVERIFY(QFile::rename(path, kept));
        QVERIFY(QDir().mkdir(path));
        break;
    case Breakage::ReadOnlyFile:
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        break;
    case Breakage::FillsMidLine:
        break;
    case Breakage::FailsOnClose: // the line went out, whether it reached the disk is unknown
        kept.clear();
        break;
    }
    {
        const PermissionsApply permissions;
        if (!permissions.applies())
            QSKIP("root writes to read-only files, and this process can't give up that right");
#if !defined(Q_OS_WIN)
        std::optional<FileSizeLimit> limit;
        if (breakage == Breakage::FillsMidLine) // room for a few bytes of the next line only
            limit.emplace(static_cast<rlim_t>(written.size() + 5));
        std::optional<CloseFailure> closeFails;
        if (breakage == Breakage::FailsOnClose)
            closeFails.emplace();
#endif
        rig.WriteLine();
    }

    QVERIFY(!rig.State().LoggingActive);
    QCOMPARE(rig.switches.last(), QString("off"));
    QCOMPARE(rig.reports, QStringList{StopMessage(rig.State().LogFileName, reason)});
    QCOMPARE(rig.State().LogSampleCount, uint64_t{2});
    QCOMPARE(rig.State().LinesWritten, uint64_t{2});
    if (!kept.isEmpty())
        QCOMPARE(ReadFile(kept), written);
}

void TestLogger::loggingStartsAgainAfterFailure() {
    if (LinuxOnlyCase(true))
        QSKIP("Windows has no /dev/full");
    Rig rig;
    QVERIFY(rig.Start(rig.Path("first.csv")));
    rig.State().LogFileName = "/dev/full";
    rig.WriteLine();
    QVERIFY(!rig.State().LoggingActive);

    QVERIFY(rig.Start(rig.Path("second.csv")));
    rig.WriteLine();
    QCOMPARE(ReadFile(rig.Path("second.csv")), kHeaderKT5820 + "0, 23.25, 30,-10,\r\n");
    QCOMPARE(rig.switches, (QStringList{"on", "off", "on"}));
    QCOMPARE(rig.reports.size(), 1);
}

// Between lines the file is closed: only the run's lock holds it, read-only.
void TestLogger::lineAppendedOnlyToAFileThatIsThere() {
    // A run's file moved away or deleted between the look at its name and the open for a line
    // is not made afresh holding that bare line (the line then goes to a new file under a
    // header block); any other failure is told as it is.
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    std::optional<QString> failure = QStringLiteral("left over");
    QVERIFY(!AppendToExistingFile(path, "0, 20,\r\n", failure));
    QVERIFY(!failure);
    QVERIFY(!QFileInfo::exists(path));

    QVERIFY(!AppendToFile(path, "head\r\n"));
    QVERIFY(AppendToExistingFile(path, "0, 20,\r\n", failure));
    QVERIFY(!failure);
    QCOMPARE(ReadFile(path), QByteArray("head\r\n0, 20,\r\n"));

    const QString folder = dir.filePath("folder");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(AppendToExistingFile(folder, "0, 20,\r\n", failure));
    QVERIFY(failure);
}

// A user may move the log file away or delete it while a line is being written, as between
// lines: the line's opening of the file shares it for that (Windows refuses to move or delete
// a file that is open without such sharing).
void TestLogger::fileOpenForALineCanBeMovedOrDeleted() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    const QString aside = dir.filePath("aside.csv");
    const AppendHandle opened = OpenForAppending(path, true);
    QVERIFY2(opened.fd >= 0, qPrintable(opened.reason));
    QFile line;
    QVERIFY(line.open(opened.fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    QVERIFY(QFile::rename(path, aside));
    QCOMPARE(line.write("0, 20,\r\n"), qint64(8));
    QVERIFY(line.flush());
    QCOMPARE(ReadFile(aside), QByteArray("0, 20,\r\n"));
    QVERIFY(QFile::remove(aside));
    line.close();
    QVERIFY(!QFileInfo::exists(aside));
    QVERIFY(!QFileInfo::exists(path));
}

void TestLogger::fileNotHeldOpenBetweenLines() {
    Rig rig;
    const QString path = rig.Path("log.csv");
    QVERIFY(rig.Start(path));
    QVERIFY(!HeldOpenForWriting(path));
    rig.WriteLine();
    QVERIFY(!HeldOpenForWriting(path));

    // Another program may take the file away between lines; the next line starts a new one.
    QVERIFY(QFile::remove(path));
    if (QFileInfo::exists(path) && LinuxOnlyCase(true))
        QSKIP(kDeletedWhileOpen);
    rig.WriteLine();
    QVERIFY(rig.State().LoggingActive);
    QCOMPARE(ReadFile(path), kHeaderKT5820 + ".25, 23.25, 30,-10,\r\n");
}

enum class Change { Moved, Deleted, ReplacedByEmptyFile, ReplacedByOtherLines };

void TestLogger::fileChangedMidRun_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("device");        // the sensor type of the moment
    QTest::addColumn<QByteArray>("before"); // what the file at the name holds after the change
    QTest::addColumn<bool>("reopened");     // the file taken up again at once (log rotation)
    const int kt5820 = int(Device::KT5820);
    const int kt5821 = int(Device::KT5821);
    QTest::newRow("moved away") << Change::Moved << kt5820 << QByteArray() << false;
    QTest::newRow("moved away, the KT5821 selected since")
        << Change::Moved << kt5821 << QByteArray() << false;
    QTest::newRow("deleted") << Change::Deleted << kt5820 << QByteArray() << false;
    QTest::newRow("deleted, the KT5821 selected since")
        << Change::Deleted << kt5821 << QByteArray() << false;
    QTest::newRow("replaced by an empty file (rotated)")
        << Change::ReplacedByEmptyFile << kt5820 << QByteArray() << false;
    QTest::newRow("replaced by a file with lines")
        << Change::ReplacedByOtherLines << kt5820 << QByteArray("other,\r\n") << false;
    QTest::newRow("moved away, reopened") << Change::Moved << kt5820 << QByteArray() << true;
    QTest::newRow("moved away, the KT5821 selected since, reopened")
        << Change::Moved << kt5821 << QByteArray() << true;
    QTest::newRow("deleted, reopened") << Change::Deleted << kt5820 << QByteArray() << true;
    QTest::newRow("replaced by an empty file (rotated), reopened")
        << Change::ReplacedByEmptyFile << kt5820 << QByteArray() << true;
    QTest::newRow("replaced by a file with lines, reopened")
        << Change::ReplacedByOtherLines << kt5820 << QByteArray("other,\r\n") << true;
}

// The log file is no longer the one the run began: the next line goes to the file that has
// the name now (made afresh when there is none), after a header block for the sensor type of
// the moment; the lines after it follow without one. A file that is there is only appended
// to, and a file moved away keeps what it had. Taken up again at once (as a log rotation asks),
// the file at the name gets its header block then, and the lines follow it.
void TestLogger::fileChangedMidRun() {
    QFETCH(Change, change);
    QFETCH(int, device);
    QFETCH(QByteArray, before);
    QFETCH(bool, reopened);
    Rig rig;
    const QString path = rig.Path("log.csv");
    const QString aside = rig.Path("aside.csv");
    QVERIFY(rig.Start(path));
    rig.WriteLine();
    switch (change) {
    case Change::Moved:
        QVERIFY(QFile::rename(path, aside));
        break;
    case Change::Deleted:
        QVERIFY(QFile::remove(path));
        if (QFileInfo::exists(path) && LinuxOnlyCase(true))
            QSKIP(kDeletedWhileOpen);
        break;
    case Change::ReplacedByEmptyFile:
    case Change::ReplacedByOtherLines:
        QVERIFY(QFile::rename(path, aside));
        WriteFile(path, before);
        break;
    }
    rig.sensors.SelectedDevice = static_cast<Device>(device);
    const bool kt5820 = device == int(Device::KT5820);
    if (reopened) {
        rig.logger.ReopenLogFile(rig.sensors.SelectedDevice);
        QCOMPARE(ReadFile(path), before + (kt5820 ? kHeaderKT5820 : kHeaderKT5821));
        // The file at the name is the run's now: nothing more.
        rig.logger.ReopenLogFile(rig.sensors.SelectedDevice);
    }
    rig.WriteLine();
    rig.WriteLine();

    QVERIFY(rig.State().LoggingActive);
    QVERIFY(rig.reports.isEmpty());
    QCOMPARE(ReadFile(path), before + (kt5820 ? kHeaderKT5820 + ".25, 23.25, 30,-10,\r\n"
                                                                ".5, 23.25, 30,-10,\r\n"
                                              : kHeaderKT5821 + ".25, 21.5,\r\n"
                                                                ".5, 21.5,\r\n"));
    if (change != Change::Deleted)
        QCOMPARE(ReadFile(aside), kHeaderKT5820 + "0, 23.25, 30,-10,\r\n");
}

// Taking the file up again while it is still the run's, or while logging is off, writes
// nothing: a log rotation that left the file in place costs no header block.
void TestLogger::reopenLeavesTheRunsFileAlone() {
    Rig rig;
    const QString path = rig.Path("log.csv");
    rig.logger.ReopenLogFile(Device::KT5820);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(rig.Start(path));
    rig.WriteLine();
    rig.logger.ReopenLogFile(Device::KT5820);
    rig.WriteLine();
    QCOMPARE(ReadFile(path), kHeaderKT5820 + "0, 23.25, 30,-10,\r\n.25, 23.25, 30,-10,\r\n");
    rig.Click(); // off
    QVERIFY(QFile::remove(path));
    rig.logger.ReopenLogFile(Device::KT5820);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(rig.reports.isEmpty());
}

// One run at a time logs into a file: a second start on it is refused before anything is
// written, with a message naming the file; another file, or the same one once the first
// run has ended, can be logged into.
void TestLogger::oneRunPerFile() {
    Rig first;
    Rig second;
    const QString path = first.Path("log.csv");
    QVERIFY(first.Start(path));
    first.WriteLine();
    const QByteArray written = ReadFile(path);

    second.sensors.SelectedDevice = Device::KT5821;
    QVERIFY(!second.Start(path));
    QVERIFY(second.switches.isEmpty());
    QCOMPARE(second.reports, QStringList{QStringLiteral("Logging did not start: another run is "
                                                        "logging into the log file %1.")
                                             .arg(QDir::toNativeSeparators(path))});
    QCOMPARE(ReadFile(path), written);

    // The first run goes on as before; the second logs into a file of its own.
    first.WriteLine();
    QCOMPARE(ReadFile(path), written + ".25, 23.25, 30,-10,\r\n");
    QVERIFY(second.Start(second.Path("own.csv")));
    second.Click();

    // Once the first run has stopped, the file is free.
    first.Click();
    QVERIFY(second.Start(path));
    second.WriteLine();
    QCOMPARE(ReadFile(path), written + ".25, 23.25, 30,-10,\r\n" + kHeaderKT5821 + "0, 21.5,\r\n");
}

// A run whose file was moved away takes its lock over to the new file: the file moved away is
// free for another run, and the new one is not.
void TestLogger::lockFollowsTheFile() {
    Rig run;
    const QString path = run.Path("log.csv");
    const QString aside = run.Path("aside.csv");
    QVERIFY(run.Start(path));
    run.WriteLine();
    QVERIFY(QFile::rename(path, aside));
    run.WriteLine();

    Rig other;
    QVERIFY(!other.Start(path));
    QCOMPARE(other.reports.size(), 1);
    QVERIFY(other.Start(aside));
}

// When the file at the name is held by another run by the time a line is due (it started
// there after the file was moved away), this run stops and says so; the other run's file
// gets nothing from it.
void TestLogger::fileTakenByAnotherRunStopsLogging() {
    Rig run;
    const QString path = run.Path("log.csv");
    QVERIFY(run.Start(path));
    run.WriteLine();
    QVERIFY(QFile::rename(path, run.Path("aside.csv")));

    Rig other;
    other.sensors.SelectedDevice = Device::KT5821;
    QVERIFY(other.Start(path));
    run.WriteLine();

    QVERIFY(!run.State().LoggingActive);
    QCOMPARE(run.switches, (QStringList{"on", "off"}));
    QCOMPARE(run.reports, QStringList{QStringLiteral("Logging stopped: another run is logging "
                                                     "into the log file %1.")
                                          .arg(QDir::toNativeSeparators(path))});
    QCOMPARE(ReadFile(path), kHeaderKT5821);
}

void TestLogger::wallClockField_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("KT5820") << int(Device::KT5820)
                            << QByteArray("\r\nKT5820 Log File,\r\n\r\n"
                                          "Time,Temp \xB0"
                                          "C,T High \xB0"
                                          "C,T Low \xB0"
                                          "C,Date Time\r\n"
                                          "0, 23.25, 30,-10,2026-12-13T09:00:00.000+01:00,\r\n"
                                          ".5, 23.25, 30,-10,2026-12-13T09:00:00.000+01:00,\r\n");
    QTest::newRow("KT5821") << int(Device::KT5821)
                            << QByteArray("\r\nKT5821 Log File,\r\n\r\n"
                                          "Time,Temp \xB0"
                                          "C,Date Time\r\n"
                                          "0, 21.5,2026-12-13T09:00:00.000+01:00,\r\n"
                                          ".5, 21.5,2026-12-13T09:00:00.000+01:00,\r\n");
}

// With a wall clock, each line ends in one more field, and so does the column line.
void TestLogger::wallClockField() {
    QFETCH(int, device);
    QFETCH(QByteArray, bytes);
    Sensors sensors;
    sensors.Identify();
    sensors.SelectedDevice = static_cast<Device>(device);
    sensors.KT5820().Temperature = 23.25f;
    sensors.KT5820().THigh = 30;
    sensors.KT5820().TLow = -10;
    sensors.KT5821().Temperature = 21.5f;
    QTemporaryDir dir;
    const Reading latest = sensors.Latest();
    DataLogger logger(
        LoggerHooks{{}, {}, [] { return QStringLiteral("2026-12-13T09:00:00.000+01:00"); }});
    const QString path = dir.filePath("log.csv");
    QVERIFY(logger.StartLogging(LogPlan{.fileName = path, .intervalMs = 500}, latest.device));
    logger.WriteLine(latest);
    logger.WriteLine(latest);
    QCOMPARE(ReadFile(path), bytes);
}

void TestLogger::wallClockText() {
    const QString text = WallClockText();
    static const QRegularExpression iso(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z)$"));
    QVERIFY2(iso.match(text).hasMatch(), qPrintable(text));
    QVERIFY(
        qAbs(QDateTime::fromString(text, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTime())) <
        60);
}

// The dialog opens in the program's folder when files can be made there, else in the user's
// documents folder (or home).
void TestLogger::dialogFolder() {
    QTemporaryDir program;
    QCOMPARE(LogDialogFolder(program.path()), program.path());

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString elsewhere = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    QCOMPARE(LogDialogFolder(program.filePath("not there")), elsewhere);
    // A folder that can't be written. (Windows has no such permission bits: the read-only
    // flag of a folder doesn't keep files from being made in it.)
    if (!RunningAsRoot() && !LinuxOnlyCase(true)) {
        QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
        QCOMPARE(LogDialogFolder(program.path()), elsewhere);
        QVERIFY(QFile::setPermissions(program.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The logging button asks in that folder.
    Rig rig;
    QVERIFY(rig.Start(rig.Path("log.csv")));
    QCOMPARE(rig.foldersAsked, QStringList{rig.dir.path()});
}

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
