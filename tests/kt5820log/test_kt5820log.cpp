// The logging command: its options, and the built command on the simulated board: the file's
// bytes, signals, bad input and the exit statuses.

#include "kt5820log/Options.h"
#include "kt5820log/Progress.h"
#include "kt5820log/Service.h"
#include "logger/DataLogger.h"
#include "sensor/SensorModel.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>
#if defined(Q_OS_WIN)
#include <windows.h>
#endif
#if defined(Q_OS_LINUX)
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace kt;
using namespace kt::cli;

namespace {

// The simulated board at a fixed temperature, converting at each read so that every reading
// is that temperature from the first on.
QProcessEnvironment SimulatedBoard(const QByteArray& temperature) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KT_SIM_TEMPERATURE", temperature);
    env.insert("KT_SIM_CONVERSION_MS", "0");
    return env;
}

struct Run {
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QString errors;
    QByteArray output; // what it wrote to standard output
};

// Waits for a started command to end (killing it after a minute) and takes its results.
Run Finish(QProcess& process) {
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.exit = process.exitStatus();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
#if defined(Q_OS_WIN)
    run.errors.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // the console's line ends
#endif
    run.output = process.readAllStandardOutput();
    return run;
}

// The system's reason for a file in a folder that isn't there (on Windows without its full
// stop, as the messages add their own).
#if defined(Q_OS_WIN)
const QString kNoSuchFolder = qt_error_string(ERROR_PATH_NOT_FOUND).chopped(1);
#else
const QString kNoSuchFolder = QStringLiteral("No such file or directory");
#endif

// Whether a case names one of Linux's devices (/dev/full, /dev/stdout), which Windows lacks.
bool LinuxDevice(const QString& name) {
#if defined(Q_OS_WIN)
    return name.contains(QStringLiteral("/dev/"));
#else
    Q_UNUSED(name);
    return false;
#endif
}

Run RunCommand(const QStringList& arguments,
               const QProcessEnvironment& env = SimulatedBoard("21.5"),
               const QString& folder = QString()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(KT_LOG_COMMAND), arguments);
    return Finish(process);
}

// A run that logs until it is stopped, started in the background.
void StartLongRun(QProcess& process, const QString& path) {
    process.setProcessEnvironment(SimulatedBoard("21.5"));
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--interval", "10", "--quiet", "--output", path});
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line of a log file is whole: it ends in CR LF, and data lines in a comma before it.
bool AllLinesWhole(const QByteArray& bytes) {
    if (!bytes.endsWith("\r\n"))
        return false;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the last line end
    for (const QByteArray& line : lines) {
        if (!line.endsWith('\r'))
            return false;
        const QByteArray text = line.chopped(1);
        if (!text.isEmpty() && (std::isdigit(text[0]) || text[0] == '.') && !text.endsWith(','))
            return false;
    }
    return true;
}

const QByteArray kKT5821Header = "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                 "C\r\n";

// The data lines of a log file's bytes (after its header lines), without their CR LF.
QList<QByteArray> DataLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty() && (std::isdigit(line[0]) || line[0] == '.'))
            lines << line.chopped(1);
    return lines;
}

// Starts the command logging the simulated KT5821 at 21.5 °C every 50 ms into `path`, for
// `count` lines; true once its first five lines are in the file.
bool StartRunOfKT5821(QProcess& process, const QString& path, int count) {
    process.setProcessEnvironment(SimulatedBoard("21.5"));
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--device", "kt5821", "--interval", "50", "--count", QString::number(count),
                   "--quiet", "--output", path});
    if (!process.waitForStarted())
        return false;
    const QDeadlineTimer deadline(20000);
    while (DataLines(ReadFile(path)).size() < 5 && !deadline.hasExpired())
        QTest::qWait(20);
    return DataLines(ReadFile(path)).size() >= 5;
}

double TimeOf(const QByteArray& line) {
    return line.left(line.indexOf(',')).toDouble();
}

#if defined(Q_OS_LINUX)
// A datagram socket in place of systemd's notification socket, bound to `name`: a path, or an
// abstract name when it starts with '@'.
class NotifySocket {
  public:
    explicit NotifySocket(const QByteArray& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                   static_cast<size_t>(name.size()) +
                                                   (name.startsWith('@') ? 0 : 1));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Bound() const { return fd_ >= 0; }
    // The datagrams received so far, oldest first.
    QList<QByteArray> Take() {
        QList<QByteArray> messages;
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0)
            messages << QByteArray(buffer, size);
        return messages;
    }

  private:
    int fd_ = -1;
};

// A socket name of this test's own in the abstract namespace.
QByteArray AbstractSocketName(const char* what) {
    return QByteArray("@kt5820log-test-") + what + "-" + QByteArray::number(::getpid());
}
#endif

} // namespace

class TestLogCommand : public QObject {
    Q_OBJECT
  private slots:
    void options_data();
    void options();
    void durations_data();
    void durations();
    void statusText();
    void sameBytesAsTheWindow_data();
    void sameBytesAsTheWindow();
    void wallClockField();
    void appendsToAnExistingFile();
    void stopsOnSignalsWithWholeLines_data();
    void stopsOnSignalsWithWholeLines();
    void badInput_data();
    void badInput();
    void boardFailure();
    void standardStreams_data();
    void standardStreams();
    void closingLine_data();
    void closingLine();
    void fileMovedOrDeletedMidRun_data();
    void fileMovedOrDeletedMidRun();
    void oneRunPerFile();
    void clockChanges();
    void boardSettingsThatCanNeverWork_data();
    void boardSettingsThatCanNeverWork();
    void reconnectOption_data();
    void reconnectOption();
    void failureMidRun_data();
    void failureMidRun();
    void stopWhileTheBoardIsOpenedAgain();
    void closedStandardOutput();
    void metricsAddressAtStart_data();
    void metricsAddressAtStart();
    void boardHostKilledMidRun();
    void reopensOnHangUp_data();
    void reopensOnHangUp();
    void messagesForTheJournal_data();
    void messagesForTheJournal();
    void serviceStatusText();
    void serviceNotifications_data();
    void serviceNotifications();
    void statusAtMostEveryFewSeconds();
    void runsAsASystemdService();
};

void TestLogCommand::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // a part of it; empty when the line is good
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("device");

    const QStringList out{"--output", "log.csv"};
    QTest::newRow("defaults") << out << "" << 250 << int(Device::KT5820);
    QTest::newRow("kt5821, 10 ms") << out + QStringList{"--device", "kt5821", "--interval", "10"}
                                   << "" << 10 << int(Device::KT5821);
    QTest::newRow("bare number, milliseconds")
        << out + QStringList{"--interval", "5000"} << "" << 5000 << 1;
    QTest::newRow("no output") << QStringList{} << "--output FILE" << 0 << 0;
    QTest::newRow("interval too short")
        << out + QStringList{"--interval", "9"} << "from 10 ms to 24 h" << 0 << 0;
    QTest::newRow("interval in ms") << out + QStringList{"--interval", "250ms"} << "" << 250 << 1;
    QTest::newRow("interval in seconds") << out + QStringList{"--interval=10s"} << "" << 10000 << 1;
    QTest::newRow("interval in minutes")
        << out + QStringList{"--interval", "5m"} << "" << 300000 << 1;
    QTest::newRow("interval in hours")
        << out + QStringList{"--interval", "1h"} << "" << 3600000 << 1;
    QTest::newRow("a day") << out + QStringList{"--interval", "24h"} << "" << 86400000 << 1;
    QTest::newRow("a day in ms") << out + QStringList{"--interval", "86400000"} << "" << 86400000
                                 << 1;
    QTest::newRow("more than a day")
        << out + QStringList{"--interval", "25h"} << "from 10 ms to 24 h" << 0 << 0;
    QTest::newRow("more than a day in ms")
        << out + QStringList{"--interval", "86400001"} << "from 10 ms to 24 h" << 0 << 0;
    QTest::newRow("too short in ms")
        << out + QStringList{"--interval", "9ms"} << "from 10 ms" << 0 << 0;
    QTest::newRow("zero seconds") << out + QStringList{"--interval", "0s"} << "from 10 ms" << 0
                                  << 0;
    QTest::newRow("interval not whole")
        << out + QStringList{"--interval", "250.5"} << "whole number" << 0 << 0;
    QTest::newRow("interval with a fraction and a unit")
        << out + QStringList{"--interval", "1.5s"} << "whole number" << 0 << 0;
    QTest::newRow("interval in days")
        << out + QStringList{"--interval", "1d"} << "whole number" << 0 << 0;
    QTest::newRow("interval with a space before the unit")
        << out + QStringList{"--interval", "10 s"} << "whole number" << 0 << 0;
    QTest::newRow("interval negative")
        << out + QStringList{"--interval", "-5"} << "from 10 ms" << 0 << 0;
    QTest::newRow("interval huge")
        << out + QStringList{"--interval", QString(30, '9')} << "from 10" << 0 << 0;
    QTest::newRow("unknown device")
        << out + QStringList{"--device", "KT5820"} << "kt5820 or kt5821" << 0 << 0;
    QTest::newRow("both stops") << out + QStringList{"--count", "3", "--duration", "1m"}
                                << "not both" << 0 << 0;
    QTest::newRow("count zero") << out + QStringList{"--count", "0"} << "count" << 0 << 0;
    QTest::newRow("count not a number") << out + QStringList{"--count", "x"} << "count" << 0 << 0;
    QTest::newRow("bad duration") << out + QStringList{"--duration", "1y"} << "duration" << 0 << 0;
    QTest::newRow("unknown option, as typed")
        << out + QStringList{"--frobnicate"} << "Unknown option '--frobnicate'." << 0 << 0;
    QTest::newRow("unknown option with a value, as typed")
        << out + QStringList{"--colour=red"} << "Unknown option '--colour'." << 0 << 0;
    QTest::newRow("unknown short option, as typed")
        << out + QStringList{"-x"} << "Unknown option '-x'." << 0 << 0;
    QTest::newRow("output twice") << QStringList{"--output", "a.csv", "--output=b.csv"}
                                  << "--output is given 2 times: give it once." << 0 << 0;
    QTest::newRow("interval twice: the last holds")
        << out + QStringList{"--interval", "10", "--interval", "20"} << "" << 20
        << int(Device::KT5820);
    QTest::newRow("a value after =")
        << QStringList{"--output=log.csv", "--device=kt5821"} << "" << 250 << int(Device::KT5821);
    QTest::newRow("an output named like an option")
        << QStringList{"--output", "--reconnect"} << "" << 250 << 1;
    QTest::newRow("stray argument") << out + QStringList{"extra"} << "Unexpected" << 0 << 0;
    QTest::newRow("empty name") << out + QStringList{"--name", " "} << "The name \" \"" << 0 << 0;
    QTest::newRow("metrics on a short IPv4 form")
        << out + QStringList{"--metrics", "1.2.3:80"} << "metrics address" << 0 << 0;
    QTest::newRow("metrics without an address")
        << out + QStringList{"--metrics"} << "Missing value after '--metrics'" << 0 << 0;
}

void TestLogCommand::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, interval);
    QFETCH(int, device);
    const ParsedOptions parsed = ParseOptions(QStringList{"kt5820log"} + arguments);
    if (!error.isEmpty()) {
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(int(parsed.options.intervalMs), interval);
    QCOMPARE(int(parsed.options.device), device);
    QCOMPARE(parsed.options.output, arguments.contains("--reconnect") ? "--reconnect" : "log.csv");
    QVERIFY(!parsed.options.reconnectSeconds);
}

void TestLogCommand::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::addColumn<int>("interval");
    QTest::addColumn<qint64>("lines");
    QTest::newRow("seconds") << "90s" << qint64(90000) << 250 << qint64(360);
    QTest::newRow("no unit") << "45" << qint64(45000) << 1000 << qint64(45);
    QTest::newRow("minutes") << "30m" << qint64(1800000) << 5000 << qint64(360);
    QTest::newRow("hours") << "12h" << qint64(43200000) << 10 << qint64(4320000);
    QTest::newRow("days") << "2d" << qint64(172800000) << 1000 << qint64(172800);
    QTest::newRow("not a whole interval") << "1s" << qint64(1000) << 300 << qint64(4);
    QTest::newRow("zero") << "0s" << qint64(-1) << 250 << qint64(0);
    QTest::newRow("fraction") << "1.5h" << qint64(-1) << 250 << qint64(0);
    QTest::newRow("unknown unit") << "3w" << qint64(-1) << 250 << qint64(0);
    QTest::newRow("negative") << "-5s" << qint64(-1) << 250 << qint64(0);
    QTest::newRow("empty") << "" << qint64(-1) << 250 << qint64(0);
}

void TestLogCommand::durations() {
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QFETCH(int, interval);
    QFETCH(qint64, lines);
    const std::optional<int64_t> parsed = ParseDuration(text);
    QCOMPARE(parsed.has_value(), ms >= 0);
    if (!parsed)
        return;
    QCOMPARE(*parsed, ms);
    QCOMPARE(LinesInDuration(*parsed, int16_t(interval)), uint64_t(lines));
}

void TestLogCommand::statusText() {
    QCOMPARE(Progress::StatusText(83450, 332, 25.25f), QString("00:01:23  332 lines  25.25 °C"));
    QCOMPARE(Progress::StatusText(90061000, 0, -0.5f), QString("25:01:01  0 lines  -.5 °C"));
    QCOMPARE(Progress::StatusText(1000, 1, 20.f), QString("00:00:01  1 line  20 °C"));
}

void TestLogCommand::sameBytesAsTheWindow_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("kt5820") << "kt5820"
                            << QByteArray("\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                                          "C,T High \xB0"
                                          "C,T Low \xB0"
                                          "C\r\n"
                                          "0,-5.25, 30, 10,\r\n"
                                          ".25,-5.25, 30, 10,\r\n"
                                          ".5,-5.25, 30, 10,\r\n"
                                          ".75,-5.25, 30, 10,\r\n"
                                          "1,-5.25, 30, 10,\r\n"
                                          "1.25,-5.25, 30, 10,\r\n");
    QTest::newRow("kt5821") << "kt5821"
                            << QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                          "C\r\n"
                                          "0,-5.25,\r\n"
                                          ".25,-5.25,\r\n"
                                          ".5,-5.25,\r\n"
                                          ".75,-5.25,\r\n"
                                          "1,-5.25,\r\n"
                                          "1.25,-5.25,\r\n");
}

// The command's file holds exactly the bytes written out here by hand, and exactly what the
// window's logger writes for the same readings and interval.
void TestLogCommand::sameBytesAsTheWindow() {
    QFETCH(QString, device);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const Run run = RunCommand({"--board", "sim", "--device", device, "--interval", "250",
                                "--count", "6", "--quiet", "--output", path},
                               SimulatedBoard("-5.25"));
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.status, kExitDone);
    QCOMPARE(ReadFile(path), expected);

    Sensors sensors;
    sensors.Identify();
    sensors.SelectedDevice = device == "kt5820" ? Device::KT5820 : Device::KT5821;
    sensors.Selected().Temperature = -5.25f;
    sensors.KT5820().THigh = 30; // the simulated chips' power-on limits
    sensors.KT5820().TLow = 10;
    const Reading latest = sensors.Latest();
    DataLogger window{LoggerHooks{}};
    const QString windowPath = dir.filePath("window.csv");
    QVERIFY(window.StartLogging(LogPlan{.fileName = windowPath, .intervalMs = 250}, latest.device));
    for (int line = 0; line < 6; ++line)
        window.WriteLine(latest);
    QCOMPARE(ReadFile(path), ReadFile(windowPath));
}

void TestLogCommand::wallClockField() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const Run run = RunCommand({"--device", "kt5821", "--interval", "10", "--count", "3",
                                "--wall-clock", "--quiet", "--output", path});
    QCOMPARE(run.status, kExitDone);
    const QList<QByteArray> lines = ReadFile(path).split('\n');
    QCOMPARE(lines.size(), 8); // 4 header lines, 3 data lines, the empty rest
    QCOMPARE(lines[3], QByteArray("Time,Temp \xB0"
                                  "C,Date Time\r"));
    static const QRegularExpression line(QStringLiteral(
        "^(0|\\.01|\\.02), "
        "21\\.5,\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z),\\r$"));
    for (int i = 4; i < 7; ++i)
        QVERIFY2(line.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
}

void TestLogCommand::appendsToAnExistingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("earlier run\r\n");
    file.close();
    QCOMPARE(RunCommand({"--device", "kt5821", "--count", "1", "--quiet", "--output", path}).status,
             kExitDone);
    QCOMPARE(ReadFile(path), QByteArray("earlier run\r\n\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                        "C\r\n0, 21.5,\r\n"));
}

void TestLogCommand::stopsOnSignalsWithWholeLines_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status"); // -1: killed
    QTest::newRow("SIGINT") << int(SIGINT) << kExitDone;
    QTest::newRow("SIGTERM") << int(SIGTERM) << kExitDone;
#if defined(SIGKILL)
    QTest::newRow("SIGKILL") << int(SIGKILL) << -1;
#endif
}

// Stopped in the middle of a run at the shortest interval, the file ends in a whole line.
void TestLogCommand::stopsOnSignalsWithWholeLines() {
    QFETCH(int, signal);
    QFETCH(int, status);
#if defined(Q_OS_WIN)
    Q_UNUSED(signal);
    QSKIP("Windows sends a console program no signals from another process");
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QProcess process;
    process.setProcessEnvironment(SimulatedBoard("21.5"));
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--interval", "10", "--quiet", "--output", path});
    QVERIFY(process.waitForStarted());
    // Well into the run: several hundred lines written.
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(path).count('\n') > 300, 30000);
#if !defined(Q_OS_WIN)
    ::kill(static_cast<pid_t>(process.processId()), signal);
#endif
    QVERIFY(process.waitForFinished(10000));
    if (status < 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
    }
    const QByteArray bytes = ReadFile(path);
    QVERIFY(AllLinesWhole(bytes));
    // The lines count on one interval at a time to the last.
    const QList<QByteArray> lines = bytes.split('\n');
    const QByteArray last = lines[lines.size() - 2];
    QCOMPARE(last.left(last.indexOf(',')).toDouble(), (lines.size() - 6) * 0.01);
}

void TestLogCommand::badInput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no output") << QStringList{} << kExitUsage << "No log file";
    QTest::newRow("bad interval") << QStringList{"--interval", "1", "--output", "@"} << kExitUsage
                                  << "from 10 ms to 24 h";
    QTest::newRow("output twice") << QStringList{"--output", "@/a.csv", "--output", "@/b.csv"}
                                  << kExitUsage
                                  << "kt5820log: --output is given 2 times: give it once.";
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "--output", "@"} << kExitUsage
                                    << "kt5820log: Unknown option '--frobnicate'.";
    QTest::newRow("unknown board") << QStringList{"--board", "nope", "--output", "@"} << kExitUsage
                                   << "There is no board \"nope\". Installed boards:";
    QTest::newRow("malformed board name")
        << QStringList{"--board", "../sim", "--output", "@"} << kExitUsage << "not a board name";
    QTest::newRow("medium full") << QStringList{"--output", "/dev/full"} << kExitFileFailure
                                 << "/dev/full could not be written (No space left on device)";
    QTest::newRow("a folder") << QStringList{"--output", "@/folder"} << kExitFileFailure
                              << "folder could not be written";
    QTest::newRow("missing folder") << QStringList{"--output", "@/gone/run.csv"} << kExitFileFailure
                                    << "run.csv could not be written (" + kNoSuchFolder + ")";
}

void TestLogCommand::badInput() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (LinuxDevice(arguments.join(' ')))
        QSKIP("Windows has no /dev/full");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    arguments.replaceInStrings("@", dir.path());
    const Run run = RunCommand(arguments + QStringList{"--count", "2"});
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, status);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(QDir(dir.filePath("folder")).isEmpty());
}

// The board's own message, as the window shows it, with the board library's reason.
void TestLogCommand::boardFailure() {
    QTemporaryDir dir;
    QProcessEnvironment env = SimulatedBoard("21.5");
    env.insert("KT_SIM_FAIL_FIRMWARE", "1");
    const Run run = RunCommand({"--quiet", "--output", dir.filePath("run.csv")}, env);
    QCOMPARE(run.status, kExitBoardFailure);
    QVERIFY2(run.errors.contains("Firmware failed to download - Check USB connections\n  "
                                 "firmware download failed as asked (KT_SIM_FAIL_FIRMWARE)"),
             qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(dir.filePath("run.csv")));
}

void TestLogCommand::standardStreams_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("log"); // what goes to standard output
    QTest::addColumn<QString>("errors"); // all that goes to standard error
    const QByteArray log = kKT5821Header + "0, 21.5,\r\n.25, 21.5,\r\n";
    QTest::newRow("-") << "-" << kExitDone << log << "";
    QTest::newRow("/dev/stdout") << "/dev/stdout" << kExitDone << log << "";
    QTest::newRow("/dev/full") << "/dev/full" << kExitFileFailure << QByteArray()
                               << "kt5820log: Logging did not start: the log file /dev/full could "
                                  "not be written (No space left on device).\n";
}

// The log on standard output carries the log's bytes and nothing else; "-" makes no file.
// Standard error has the command's own words only, none of the library's.
void TestLogCommand::standardStreams() {
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QByteArray, log);
    QFETCH(QString, errors);
    if (LinuxDevice(output))
        QSKIP("Windows has no /dev/stdout and no /dev/full");
    QTemporaryDir dir;
    const Run run =
        RunCommand({"--device", "kt5821", "--count", "2", "--quiet", "--output", output},
                   SimulatedBoard("21.5"), dir.path());
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.errors, errors);
    QCOMPARE(run.status, status);
    QCOMPARE(run.output, log);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestLogCommand::closingLine_data() {
    QTest::addColumn<QString>("output"); // "@" stands for the folder of the run
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QByteArray>("log"); // what goes to standard output
    QTest::newRow("one line") << "@/run.csv"
                              << "1"
                              << "@/run.csv: 1 line, the last at 0 s\n"
                              << QByteArray();
    QTest::newRow("three lines") << "@/run.csv"
                                 << "3"
                                 << "@/run.csv: 3 lines, the last at 0.5 s\n"
                                 << QByteArray();
    QTest::newRow("standard output") << "-"
                                     << "2"
                                     << "standard output: 2 lines, the last at 0.25 s\n"
                                     << kKT5821Header + "0, 21.5,\r\n.25, 21.5,\r\n";
}

// The last line on standard error names the file and its lines. The progress and closing
// lines stay off standard output, which carries the log's bytes when it is the log.
void TestLogCommand::closingLine() {
    QFETCH(QString, output);
    QFETCH(QString, count);
    QFETCH(QString, closing);
    QFETCH(QByteArray, log);
    QTemporaryDir dir;
    output.replace("@", dir.path());
    closing = QDir::toNativeSeparators(closing.replace("@", dir.path()));
    const Run run = RunCommand({"--device", "kt5821", "--count", count, "--output", output});
    QCOMPARE(run.status, kExitDone);
    QVERIFY2(run.errors.endsWith(closing), qPrintable(run.errors));
    QCOMPARE(run.output, log);
}

void TestLogCommand::fileMovedOrDeletedMidRun_data() {
    QTest::addColumn<bool>("moved"); // else deleted
    QTest::newRow("moved away") << true;
    QTest::newRow("deleted") << false;
}

// The log file is moved away or deleted while the command logs: it makes the file anew with a
// header block, and the lines go on there with the times running on, none lost. A file moved
// away keeps its lines, whole.
void TestLogCommand::fileMovedOrDeletedMidRun() {
    QFETCH(bool, moved);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const QString aside = dir.filePath("aside.csv");
    QProcess process;
    QVERIFY(StartRunOfKT5821(process, path, 40));
    QVERIFY(moved ? QFile::rename(path, aside) : QFile::remove(path));
    const Run run = Finish(process);
#if defined(Q_OS_WIN)
    if (!moved && run.status == kExitDone && !QFileInfo::exists(path))
        QSKIP("Wine removes a deleted file only when the run's lock lets it go, with the lines "
              "written since (Windows itself removes the name at once since its POSIX deletes)");
#endif
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.status, kExitDone);

    const QByteArray bytes = ReadFile(path);
    QVERIFY2(bytes.startsWith(kKT5821Header), bytes.left(80).constData());
    QCOMPARE(bytes.count("Log File"), 1);
    QVERIFY(AllLinesWhole(bytes));
    const QList<QByteArray> lines = DataLines(bytes);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(TimeOf(lines.last()), 39 * 0.05);
    if (!moved)
        return;
    const QByteArray before = ReadFile(aside);
    QVERIFY(before.startsWith(kKT5821Header));
    QVERIFY(AllLinesWhole(before));
    const QList<QByteArray> earlier = DataLines(before);
    QCOMPARE(earlier.size() + lines.size(), 40);
    QCOMPARE(TimeOf(earlier.last()) + 0.05, TimeOf(lines.first()));
}

// One run at a time logs into a file: a second start on it is refused before it writes
// anything, naming the file; a run into another file goes ahead beside it; and once the first
// run is killed, the kernel has let its lock go and the file can be logged into again.
void TestLogCommand::oneRunPerFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QProcess first;
    StartLongRun(first, path);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(DataLines(ReadFile(path)).size() >= 3, 20000);

    const Run refused = RunCommand({"--device", "kt5821", "--count", "2", "--output", path});
    QCOMPARE(refused.status, kExitFileFailure);
    QVERIFY2(refused.errors.contains("kt5820log: Logging did not start: another run is logging "
                                     "into the log file " +
                                     QDir::toNativeSeparators(path) + ".\n"),
             qPrintable(refused.errors));
    QVERIFY(!refused.errors.contains("line"));
    const Run beside =
        RunCommand({"--count", "2", "--quiet", "--output", dir.filePath("other.csv")});
    QCOMPARE(beside.status, kExitDone);

    first.kill(); // SIGKILL on Linux, TerminateProcess on Windows
    QVERIFY(first.waitForFinished(10000));
    const QByteArray killed = ReadFile(path);
    QVERIFY(!killed.contains("KT5821"));
    QCOMPARE(killed.count("Log File"), 1);

    const Run after =
        RunCommand({"--device", "kt5821", "--count", "2", "--quiet", "--output", path});
    QCOMPARE(after.errors, QString());
    QCOMPARE(after.status, kExitDone);
    QCOMPARE(ReadFile(path), killed + kKT5821Header + "0, 21.5,\r\n.25, 21.5,\r\n");
}

// The time of day jumps an hour at a change to or from summer time; the time column and the
// run's length keep to the real time that passes. The command runs under libfaketime, from
// two seconds before the change in Europe/Berlin for four seconds, at 1000 ms with the wall
// clock: every line comes at its time on the real clock (its wall-clock field, which carries
// the offset from UTC, tells when that was), and the run holds the four lines of its duration.
// FAKETIME_DONT_FAKE_MONOTONIC keeps the kernel's monotonic clock as it is: a time zone's change
// moves the local time of day only, never the monotonic clock, and without the setting
// libfaketime would move that clock to the faked date too.
void TestLogCommand::clockChanges() {
    const QString library = QStringLiteral(KT_FAKETIME_LIBRARY);
    if (library.isEmpty())
        QSKIP("libfaketime was not found when the tests were built (Debian package libfaketime)");
    struct Change {
        const char* name;
        const char* start; // UTC
        const char* offsetBefore;
        const char* offsetAfter;
    };
    const Change changes[] = {{"summer time begins", "2026-03-29T00:59:58Z", "+01:00", "+02:00"},
                              {"summer time ends", "2026-10-25T00:59:58Z", "+02:00", "+01:00"}};
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const Change& change : changes) { // side by side, to keep the test short
        QProcessEnvironment env = SimulatedBoard("21.5");
        env.insert("TZ", "Europe/Berlin");
        env.insert("LD_PRELOAD", library);
        env.insert("FAKETIME_FMT", "%s");
        env.insert("FAKETIME",
                   "@" + QString::number(
                             QDateTime::fromString(change.start, Qt::ISODate).toSecsSinceEpoch()));
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // Under AddressSanitizer, libfaketime comes before its runtime in the library list.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        auto& run = runs.emplace_back(std::make_unique<QProcess>());
        run->setProcessEnvironment(env);
        run->start(QStringLiteral(KT_LOG_COMMAND),
                   {"--board", "sim", "--device", "kt5821", "--interval", "1000", "--duration",
                    "4s", "--wall-clock", "--quiet", "--output", dir.filePath(change.name)});
    }
    // A line is never early, and late by a tick at most; a busy machine may hold a tick back
    // a little more, which is still far from the hour that a bent time column is off by.
    constexpr double kLateAtMost = 0.05 + 0.2;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Change& change = changes[i];
        const Run run = Finish(*runs[i]);
        QVERIFY2(run.status == kExitDone && run.errors.isEmpty(),
                 qPrintable(QStringLiteral("%1: status %2, %3")
                                .arg(change.name)
                                .arg(run.status)
                                .arg(run.errors)));
        const QList<QByteArray> lines = DataLines(ReadFile(dir.filePath(change.name)));
        QCOMPARE(lines.size(), 4);
        QList<QDateTime> written;
        for (const QByteArray& line : lines)
            written << QDateTime::fromString(QString::fromLatin1(line.split(',')[2]),
                                             Qt::ISODateWithMs);
        // The run did cross the change.
        QVERIFY2(lines.first().endsWith(QByteArray(change.offsetBefore) + ","),
                 lines.first().constData());
        QVERIFY2(lines.last().endsWith(QByteArray(change.offsetAfter) + ","),
                 lines.last().constData());
        for (qsizetype k = 0; k < lines.size(); ++k) {
            QCOMPARE(TimeOf(lines[k]), double(k));
            const double late = written.first().msecsTo(written[k]) / 1000.0 - double(k);
            QVERIFY2(late >= -0.002 && late <= kLateAtMost,
                     qPrintable(QStringLiteral("%1: line %2 came %3 s late")
                                    .arg(change.name)
                                    .arg(k)
                                    .arg(late)));
        }
    }
}

void TestLogCommand::boardSettingsThatCanNeverWork_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("reason");

    QTest::newRow("an I2C bus setting that is no bus")
        << "i2c" << QStringList{"KT_I2C_BUS=foo"}
        << "KT_I2C_BUS=\"foo\": names no I2C bus; give its number, i2c-N or /dev/i2c-N";
    QTest::newRow("an I2C bus that does not exist")
        << "i2c" << QStringList{"KT_I2C_BUS=/dev/i2c-no-such-bus"}
        << "/dev/i2c-no-such-bus: no such adapter";
    QTest::newRow("a USB board without IDs")
        << "usb" << QStringList() << "no board configured: write the board's USB IDs";
}

// A board library whose settings can never work fails the firmware step with its reason,
// without the bus-enable attempts and their 4 seconds.
void TestLogCommand::boardSettingsThatCanNeverWork() {
    QFETCH(QString, board);
    QFETCH(QStringList, variables);
    QFETCH(QString, reason);

    const QString library =
        QStringLiteral(KT_LOG_COMMAND_DIR "/boards/%1/libUSBFunctions.so").arg(board);
    if (!QFileInfo::exists(library))
        QSKIP("this build has no such board library");
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith(QLatin1String("KT_")))
            env.remove(name);
    }
    // No settings file of the user's; a system's may be there, but sets no IDs that work here.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    for (const QString& variable : variables)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    // Not quiet: the attempts would be told.
    const Run run = RunCommand({"--board", board, "--output", dir.filePath("run.csv")}, env);
    QCOMPARE(run.status, kExitBoardFailure);
    QVERIFY2(
        run.errors.contains("Firmware failed to download - Check USB connections\n  " + reason),
        qPrintable(run.errors));
    QVERIFY2(!run.errors.contains("attempt"), qPrintable(run.errors));
    QVERIFY2(!run.errors.contains("Initial Connection Failed"), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(dir.filePath("run.csv")));
}

void TestLogCommand::reconnectOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("seconds"); // 0: none; -1: refused
    QTest::newRow("not given") << QStringList{} << 0;
    QTest::newRow("alone") << QStringList{"--reconnect"} << 5;
    QTest::newRow("alone, before another option")
        << QStringList{"--reconnect", "--interval", "100"} << 5;
    QTest::newRow("with seconds") << QStringList{"--reconnect=30"} << 30;
    QTest::newRow("a day") << QStringList{"--reconnect=86400"} << 86400;
    QTest::newRow("zero") << QStringList{"--reconnect=0"} << -1;
    QTest::newRow("over a day") << QStringList{"--reconnect=86401"} << -1;
    QTest::newRow("not whole") << QStringList{"--reconnect=2.5"} << -1;
    QTest::newRow("with a unit") << QStringList{"--reconnect=5s"} << -1;
    QTest::newRow("empty") << QStringList{"--reconnect="} << -1;
    // The seconds after an "=" or as the next word, as every option's value.
    QTest::newRow("seconds as a word") << QStringList{"--reconnect", "10"} << 10;
    QTest::newRow("seconds as a word, before another option")
        << QStringList{"--reconnect", "10", "--interval", "100"} << 10;
    QTest::newRow("a bad word") << QStringList{"--reconnect", "ten"} << -1;
    QTest::newRow("last, alone") << QStringList{"--interval", "100", "--reconnect"} << 5;
    QTest::newRow("after the end of options")
        << QStringList{"--", "--reconnect"} << -1; // an argument, not the option
    QTest::newRow("twice: the last holds") << QStringList{"--reconnect", "--reconnect=3"} << 3;
}

void TestLogCommand::reconnectOption() {
    QFETCH(QStringList, arguments);
    QFETCH(int, seconds);
    const ParsedOptions parsed =
        ParseOptions(QStringList{"kt5820log", "--output", "log.csv"} + arguments);
    if (seconds < 0) {
        QVERIFY(!parsed.error.isEmpty());
        return;
    }
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(parsed.options.reconnectSeconds.value_or(0), seconds);
}

void TestLogCommand::failureMidRun_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("variable"); // of the simulated board, NAME=VALUE
    QTest::addColumn<QString>("reason");   // the board library's, after the message
    const QString failing = "KT_SIM_FAIL_TRANSFER=5";
    const QString failed = "request 0xDC failed as asked";
    QTest::newRow("without --reconnect: the run ends") << false << failing << failed;
    QTest::newRow("with --reconnect: the run goes on") << true << failing << failed;
    // Unplugged after a second for a second and a half, then back without its firmware.
    QTest::newRow("unplugged and back, with --reconnect")
        << true << "KT_SIM_AWAY=1 1.5"
        << "request 0xDC: the board is gone, unplugged as asked (KT_SIM_AWAY)";
}

// The board fails in the middle of a run (the simulated board fails its 5th transfer after
// each firmware download: half a second of reads of the KT5821; or it is unplugged for a while).
// Without --reconnect the run ends with the failure's message and status; with it, the board is
// opened again and the run goes on in the same file: one header, whole lines, and a time column
// that jumps over the time the board was away.
void TestLogCommand::failureMidRun() {
    QFETCH(bool, reconnect);
    QFETCH(QString, variable);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QProcessEnvironment env = SimulatedBoard("21.5");
    env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QStringList arguments{"--device",   "kt5821", "--interval", "100",
                          "--duration", "4s",     "--output",   path};
    if (reconnect)
        arguments << "--reconnect=1";
    const Run run = RunCommand(arguments, env);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QVERIFY2(run.errors.contains("Communications Interrupted - Check USB connections\n  " + reason),
             qPrintable(run.errors));
    const QByteArray bytes = ReadFile(path);
    QVERIFY(bytes.startsWith(kKT5821Header));
    QCOMPARE(bytes.count("Log File"), 1);
    QVERIFY(AllLinesWhole(bytes));
    const QList<QByteArray> lines = DataLines(bytes);
    QVERIFY(!lines.isEmpty());
    for (const QByteArray& line : lines)
        QCOMPARE(line.mid(line.indexOf(',')), QByteArray(", 21.5,"));
    if (!reconnect) {
        QCOMPARE(run.status, kExitBoardFailure);
        QVERIFY(!run.errors.contains("reconnect"));
        QVERIFY(TimeOf(lines.last()) < 3.5);
        return;
    }
    QCOMPARE(run.status, kExitDone);
    QVERIFY2(run.errors.contains("The board is away: opening it again every 1 s."),
             qPrintable(run.errors));
    QVERIFY2(run.errors.contains("The board is back after "), qPrintable(run.errors));
    // Each gap is at least the second between two attempts; elsewhere the lines follow on.
    int gaps = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const double step = TimeOf(lines[i]) - TimeOf(lines[i - 1]);
        QVERIFY2(step > 0.099, lines[i].constData());
        if (step > 0.101) {
            QVERIFY2(step >= 0.9, lines[i].constData());
            ++gaps;
        }
    }
    QVERIFY(gaps >= 1);
    QVERIFY(TimeOf(lines.last()) < 4);
    // The closing line counts the lines written and the board's returns: one per gap, and one
    // more when the run ended just after a return, before a line.
    static const QRegularExpression closing(QStringLiteral("run.csv: (\\d+) lines, the last at "
                                                           "([0-9.]+) s, (\\d+) reconnects?\n"));
    const QRegularExpressionMatch match = closing.match(run.errors);
    QVERIFY2(match.hasMatch(), qPrintable(run.errors));
    QCOMPARE(match.captured(1).toLongLong(), lines.size());
    QCOMPARE(match.captured(2).toDouble(), TimeOf(lines.last()));
    const int reconnects = match.captured(3).toInt();
    QVERIFY2(reconnects == gaps || reconnects == gaps + 1, qPrintable(run.errors));
}

// SIGTERM while the board is away and being opened again (its bus enable fails 19 times after
// each firmware download, so an opening takes 20 attempts 200 ms apart): the opening ends within
// the board call under way, nothing is written after the signal, and the closing line names the
// file's own lines and last time. The simulated board's trace tells the calls after the signal.
void TestLogCommand::stopWhileTheBoardIsOpenedAgain() {
#if defined(Q_OS_WIN)
    QSKIP("Windows sends a console program no signals from another process");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const QString trace = dir.filePath("trace.txt");
    QProcessEnvironment env = SimulatedBoard("21.5");
    env.insert("KT_SIM_FAIL_BUS_ENABLES", "19");
    env.insert("KT_SIM_FAIL_TRANSFER", "5");
    env.insert("KT_SIM_TRACE", trace);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--device", "kt5821", "--interval", "100", "--reconnect=1", "--output", path});
    QVERIFY(process.waitForStarted());
    // The tenth attempt of the second opening: ten more to go, two seconds of them.
    QString errors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += QString::fromLocal8Bit(process.readAllStandardError()),
         errors.contains("The board is away") && errors.count("attempt 10 of 20") == 2),
        60000);
    const QByteArray written = ReadFile(path);
    const qsizetype calls = ReadFile(trace).count('\n');
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const Run run = Finish(process);
    errors += run.errors;
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, kExitDone);
    QVERIFY2(!errors.contains("The board is back"), qPrintable(errors));
    // The call under way, and one that may have begun between the count and the signal.
    const qsizetype callsAfter = ReadFile(trace).count('\n') - calls;
    QVERIFY2(callsAfter <= 2, qPrintable(QString::number(callsAfter)));
    QCOMPARE(ReadFile(path), written);
    const QList<QByteArray> lines = DataLines(written);
    QVERIFY(!lines.isEmpty());
    static const QRegularExpression closing(
        QStringLiteral("run.csv: (\\d+) lines?, the last at ([0-9.]+) s, 0 reconnects\n$"));
    const QRegularExpressionMatch match = closing.match(errors);
    QVERIFY2(match.hasMatch(), qPrintable(errors));
    QCOMPARE(match.captured(1).toLongLong(), lines.size());
    QCOMPARE(match.captured(2).toDouble(), TimeOf(lines.last()));
#endif
}

// The log on standard output into a reader that goes away (| head): the run ends as a stop
// does, with status 0 and the closing line on standard error, not killed by SIGPIPE.
void TestLogCommand::closedStandardOutput() {
#if defined(Q_OS_WIN)
    QSKIP("Windows has no SIGPIPE");
#else
    QProcess pipeline;
    pipeline.setProcessEnvironment(SimulatedBoard("21.5"));
    // The command's own status, not head's.
    pipeline.start("bash",
                   {"-c", "\"$0\" \"$@\" | head -n 8 >/dev/null; exit ${PIPESTATUS[0]}",
                    KT_LOG_COMMAND, "--device", "kt5821", "--interval", "10", "--output", "-"});
    const Run run = Finish(pipeline);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, kExitDone);
    QVERIFY2(!run.errors.contains("could not be written"), qPrintable(run.errors));
    static const QRegularExpression closing(
        QStringLiteral("\nstandard output: (\\d+) lines, the last at ([0-9.]+) s\n$"));
    const QRegularExpressionMatch match = closing.match(run.errors);
    QVERIFY2(match.hasMatch(), qPrintable(run.errors));
    // head took 4 lines of the header and 4 data lines; the pipe's buffer may have held more.
    QVERIFY(match.captured(1).toInt() >= 4);
    QCOMPARE(match.captured(2).toDouble(), (match.captured(1).toInt() - 1) * 0.01);
#endif
}

void TestLogCommand::metricsAddressAtStart_data() {
    // HOST stands for this machine's name. (A port that is taken: test_metrics_e2e.)
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the start of a line on standard error
    // Not (yet) an address of this machine, as at boot before the network is up.
    QTest::newRow("not there") << "192.0.2.1:9101" << kExitNoListen
                               << "kt5820log: Can't serve the metrics on 192.0.2.1:9101: ";
    QTest::newRow("a name") << "HOST:0" << kExitDone << "";
    QTest::newRow("a short form") << "127.1:9101" << kExitUsage
                                  << "kt5820log: The metrics address \"127.1:9101\" can't be used";
}

// A metrics address that can't be listened on at the start ends the run with a status of its
// own, which the service unit starts again after, and a message that names the address and
// the reason; a command line that can't be used is told apart (status 2).
void TestLogCommand::metricsAddressAtStart() {
    QFETCH(QString, address);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (address.contains("HOST")) {
        const QString host = QHostInfo::localHostName();
        if (QHostInfo::fromName(host).addresses().isEmpty())
            QSKIP("this machine's name has no address here");
        address.replace("HOST", host);
    }
    QTemporaryDir dir;
    const Run run = RunCommand({"--device", "kt5821", "--count", "1", "--metrics", address,
                                "--output", dir.filePath("run.csv")});
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, status);
    if (status == kExitDone) {
        QVERIFY2(run.errors.contains(QRegularExpression("Metrics at http://\\S+:[1-9]")),
                 qPrintable(run.errors));
        return;
    }
    const QString line = ('\n' + run.errors).section('\n' + message, 1).section('\n', 0, 0);
    QVERIFY2(!line.isEmpty(), qPrintable(run.errors)); // the reason follows
    QVERIFY2(run.errors.startsWith(message) || run.errors.contains('\n' + message),
             qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(dir.filePath("run.csv")));
}

// The board library in the board host: the host killed in the middle of a run is the failure
// of a transfer, with how the host ended; --reconnect starts a new host and logging goes on.
void TestLogCommand::boardHostKilledMidRun() {
#if defined(Q_OS_WIN)
    QSKIP("the Windows build's host is killed in the Windows tests (tests/windows/)");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QProcessEnvironment env = SimulatedBoard("21.5");
    env.insert("KT_BOARD_HOST", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--device", "kt5821", "--interval", "50", "--reconnect=1", "--output", path});
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return DataLines(ReadFile(path)).size() >= 3; }, 30000));
    // The host: the command's one child process.
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(process.processId());
    const QList<QByteArray> pids = ReadFile(children).trimmed().split(' ');
    QCOMPARE(pids.size(), 1);
    QVERIFY(::kill(pids.first().toInt(), SIGKILL) == 0);
    const qsizetype before = DataLines(ReadFile(path)).size();
    QVERIFY(QTest::qWaitFor([&] { return DataLines(ReadFile(path)).size() >= before + 3; }, 30000));
    process.terminate();
    const Run run = Finish(process);
    QCOMPARE(run.status, kExitDone);
    QVERIFY2(run.errors.contains("runs in the board host kt5820boardhost (as asked)"),
             qPrintable(run.errors));
    QVERIFY2(run.errors.contains("Communications Interrupted - Check USB connections\n  The "
                                 "board host kt5820boardhost ended during VendorIORequest: "
                                 "killed by signal 9 (Killed)."),
             qPrintable(run.errors));
    QVERIFY2(run.errors.contains("The board is back after "), qPrintable(run.errors));
    const QByteArray bytes = ReadFile(path);
    QCOMPARE(bytes.count("Log File"), 1);
    QVERIFY(AllLinesWhole(bytes));
#endif
}

QTEST_GUILESS_MAIN(TestLogCommand)
#include "test_kt5820log.moc"

void TestLogCommand::reopensOnHangUp_data() {
    QTest::addColumn<bool>("rotated"); // the file renamed before the signal, as logrotate does
    QTest::newRow("renamed, then SIGHUP") << true;
    QTest::newRow("SIGHUP, the file in place") << false;
}

// SIGHUP takes the log file up again (log rotation): a file renamed before it has a new file
// in its place at once, starting with its header block, and the run goes on there; together
// the two files hold every line of the run once, in order. With the file left in place the
// signal changes nothing. Either way the run goes on to its end.
void TestLogCommand::reopensOnHangUp() {
    QFETCH(bool, rotated);
#if defined(Q_OS_WIN)
    Q_UNUSED(rotated);
    QSKIP("Windows has no SIGHUP");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const QString rotatedPath = dir.filePath("run.csv.1");
    QProcess process;
    QVERIFY(StartRunOfKT5821(process, path, 60));
    if (rotated)
        QVERIFY(QFile::rename(path, rotatedPath));
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    if (rotated) // the header comes with the signal, not only with the next line
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(path).startsWith(kKT5821Header), 10000);
    const Run run = Finish(process);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, kExitDone);
    QCOMPARE(run.errors, QString());

    const QByteArray bytes = ReadFile(path);
    QVERIFY2(bytes.startsWith(kKT5821Header), bytes.left(80).constData());
    QCOMPARE(bytes.count("Log File"), 1);
    QVERIFY(AllLinesWhole(bytes));
    QList<QByteArray> lines;
    if (rotated) {
        const QByteArray before = ReadFile(rotatedPath);
        QVERIFY(before.startsWith(kKT5821Header));
        QCOMPARE(before.count("Log File"), 1);
        QVERIFY(AllLinesWhole(before));
        lines = DataLines(before);
        QVERIFY(lines.size() >= 5);
    }
    lines += DataLines(bytes);
    QCOMPARE(lines.size(), 60);
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], QByteArray::number(i * 0.05).replace("0.", ".") + ", 21.5,");
#endif
}

void TestLogCommand::messagesForTheJournal_data() {
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("text");
    const QString message = "Communications Interrupted - Check USB connections";
    const QString detail = "request 0xDC failed";
    const int error = int(Severity::Error);
    QTest::newRow("terminal") << error << detail << false
                              << "kt5820log: " + message + "\n  " + detail;
    QTest::newRow("terminal, no detail") << error << "" << false << "kt5820log: " + message;
    QTest::newRow("journal: one line, its priority first")
        << error << detail << true << "<3>" + message + ": " + detail;
    QTest::newRow("journal, a warning")
        << int(Severity::Warning) << detail << true << "<4>" + message + ": " + detail;
    QTest::newRow("journal, a notice, no detail")
        << int(Severity::Notice) << "" << true << "<5>" + message;
}

// On a terminal a message names the command and puts the board library's reason under it; in
// the journal, which names the command itself, it is one line that journalctl filters by its
// priority.
void TestLogCommand::messagesForTheJournal() {
    QFETCH(int, severity);
    QFETCH(QString, detail);
    QFETCH(bool, journal);
    QFETCH(QString, text);
    QCOMPARE(MessageText(static_cast<Severity>(severity),
                         "Communications Interrupted - Check USB connections", detail, journal),
             text);
}

void TestLogCommand::serviceStatusText() {
    QCOMPARE(ServiceStatusText("KT5820", "sim:0x4A", "/var/log/kt5820log/x.csv", 1234),
             "KT5820 on sim:0x4A → /var/log/kt5820log/x.csv, 1234 lines");
    QCOMPARE(ServiceStatusText("KT5821", "chamber-a", "standard output", 1, true),
             "KT5821 on chamber-a → standard output, 1 line; board away, reconnecting");
    // A file named relative to the working folder is named in full.
    QCOMPARE(OutputText("run.csv"), QDir::toNativeSeparators(QDir::current().filePath("run.csv")));
    QCOMPARE(OutputText("-"), "standard output");
    QCOMPARE(StartText("KT5820", "sim:0x4A", "-", 250),
             "Logging the KT5820 on sim:0x4A to standard output every 250 ms");
    QCOMPARE(StartText("KT5820", "sim:0x4A", "-", 3600000),
             "Logging the KT5820 on sim:0x4A to standard output every 3600 s");
}

void TestLogCommand::serviceNotifications_data() {
    QTest::addColumn<QByteArray>("name"); // "%" stands for the test's folder
    QTest::addColumn<bool>("sent");
    QTest::newRow("a path") << QByteArray("%/notify") << true;
    QTest::newRow("an abstract name") << QByteArray("@") << true;
    QTest::newRow("no name: nothing") << QByteArray() << false;
    QTest::newRow("a path that is no socket") << QByteArray("%/none") << false;
    QTest::newRow("a name too long for a socket address") << QByteArray(200, 'x') << false;
}

// A notification goes as one datagram to the socket by its name, a path or an abstract name.
void TestLogCommand::serviceNotifications() {
    QFETCH(QByteArray, name);
    QFETCH(bool, sent);
#if !defined(Q_OS_LINUX)
    Q_UNUSED(name);
    Q_UNUSED(sent);
    QSKIP("systemd's notifications are Linux's");
#else
    QTemporaryDir dir;
    name.replace("%", QFile::encodeName(dir.path()));
    if (name == "@")
        name = AbstractSocketName("send");
    NotifySocket socket(sent ? name : QFile::encodeName(dir.filePath("notify")));
    QVERIFY(socket.Bound());
    QCOMPARE(SendServiceNotification(name, "READY=1\nSTATUS=x → y"), sent);
    QCOMPARE(socket.Take(),
             sent ? QList<QByteArray>{"READY=1\nSTATUS=x → y"} : QList<QByteArray>{});
#endif
}

// The status goes to systemd when it changes, but not more often than every few seconds,
// except when the board goes away or comes back; without $NOTIFY_SOCKET nothing is sent.
void TestLogCommand::statusAtMostEveryFewSeconds() {
#if !defined(Q_OS_LINUX)
    QSKIP("systemd's notifications are Linux's");
#else
    const QByteArray name = AbstractSocketName("status");
    NotifySocket socket(name);
    QVERIFY(socket.Bound());
    ServiceNotifier notifier(name);
    notifier.Ready("0 lines");
    notifier.Status("0 lines", 10); // unchanged
    notifier.Status("1 line", 20);  // the first change goes at once
    notifier.Status("2 lines", 20 + kServiceStatusEveryMs - 1);
    notifier.Status("away", 30, true); // urgent
    notifier.Status("3 lines", 20 + kServiceStatusEveryMs);
    notifier.Status("4 lines", 30 + kServiceStatusEveryMs);
    notifier.Stopping();
    QCOMPARE(socket.Take(), (QList<QByteArray>{"READY=1\nSTATUS=0 lines", "STATUS=1 line",
                                               "STATUS=away", "STATUS=4 lines", "STOPPING=1"}));
    ServiceNotifier silent(QByteArray{});
    silent.Ready("x");
    silent.Stopping();
    QCOMPARE(socket.Take(), QList<QByteArray>{});
#endif
}

// Started as systemd starts a service of Type=notify ($NOTIFY_SOCKET, and the standard error a
// stream to the journal named by $JOURNAL_STREAM), the command tells READY=1 once logging runs,
// with a status naming the sensor, the board and the file; while the board is away the status
// says so; STOPPING=1 comes last, at the stop. In the journal each message is one line, with
// the priority systemd reads from its start, and none is indented or names the command.
void TestLogCommand::runsAsASystemdService() {
#if !defined(Q_OS_LINUX)
    QSKIP("systemd is Linux's");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    const QString journal = dir.filePath("journal");
    QVERIFY(QFile(journal).open(QIODevice::WriteOnly));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(journal).constData(), &info), 0);
    const QByteArray name = AbstractSocketName("run");
    NotifySocket socket(name);
    QVERIFY(socket.Bound());
    QProcessEnvironment env = SimulatedBoard("21.5");
    env.insert("NOTIFY_SOCKET", QString::fromLatin1(name));
    env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    env.insert("KT_SIM_AWAY", "1 1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(journal, QIODevice::Append);
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--board", "sim", "--interval", "100", "--duration", "5s", "--reconnect", "1",
                   "--output", path});
    const Run run = Finish(process);
    QCOMPARE(run.status, kExitDone);

    const QList<QByteArray> messages = socket.Take();
    QVERIFY(messages.size() >= 4);
    const QByteArray status = "STATUS=KT5820 on sim:0x4A → " + QFile::encodeName(path) + ", ";
    QCOMPARE(messages.first(), "READY=1\n" + status + "0 lines");
    QCOMPARE(messages.last(), QByteArray("STOPPING=1"));
    const QList<QByteArray> between = messages.mid(1, messages.size() - 2);
    for (const QByteArray& message : between)
        QVERIFY2(message.startsWith(status), message.constData());
    const auto away = [](const QByteArray& m) { return m.endsWith("; board away, reconnecting"); };
    const auto awayAt = std::find_if(between.begin(), between.end(), away);
    QVERIFY2(awayAt != between.end(), messages.join('|').constData());
    // Back: the next status counts lines again, with no word of the board away.
    QVERIFY2(awayAt + 1 != between.end() && !away(*(awayAt + 1)), messages.join('|').constData());

    const QString lines = QString::fromUtf8(ReadFile(journal));
    const QString start = "Logging the KT5820 on sim:0x4A to " + path + " every 100 ms\n";
    QVERIFY2(lines.contains("\n" + start), qPrintable(lines));
    QVERIFY2(lines.contains("\n<4>Communications Interrupted - Check USB connections: request "
                            "0xDC: the board is gone, unplugged as asked (KT_SIM_AWAY)\n"
                            "<4>The board is away: opening it again every 1 s.\n"),
             qPrintable(lines));
    QVERIFY2(lines.contains(QRegularExpression("\n<5>The board is back after [0-9.]+ s: logging "
                                               "goes on.\n")),
             qPrintable(lines));
    QVERIFY2(
        lines.contains(QRegularExpression("\n" + QRegularExpression::escape(path) +
                                          ": \\d+ lines, the last at [0-9.]+ s, 1 reconnect\n$")),
        qPrintable(lines));
    QVERIFY2(!lines.contains("kt5820log:") && !lines.contains("\n "), qPrintable(lines));
#endif
}
