// The USB board library through real libusb and the kernel's USB stack, in the VM, against an
// emulated board (kt_board_gadget on dummy_hcd). The library is loaded from boards/usb/ beside
// this test, as `--board usb` loads it beside the program, and driven through its exports and
// the board link: the firmware download checked byte for byte by the board, the
// re-enumeration (also of a board that leaves during the write that starts its CPU), a board
// that already runs its firmware, one without an interface, the IDs from the settings files,
// files and settings that fail before anything is sent, transfers matching the chip model, and
// a stall, a short read, a timeout and an unplug in the middle of a run. With a second emulated
// board on the second UDC: two runs of kt5820log at once, each choosing its board by place or
// serial number, and the refusal of several boards without a choice. And a board that leaves
// the bus in the middle of a run and comes back.

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "board/UsbFunctions.h"
#include "boards/hex/IntelHex.h"
#include "sensor/Registers.h"
#include "simboard/Board.h"
#include "simboard/Settings.h"
#include "support/FakeBoard.h"
#include "vm/usb/GadgetProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <set>
#include <unistd.h>

using namespace kt;

namespace {

const QString kLoaderId = QStringLiteral("1234:0a20");
// The running board's product ID is 0x0001, the only one usblcd takes (kernelDriverIsDetached).
const QString kBoardId = QStringLiteral("1234:0001");
// The emulated board's answers take this long at most under emulation; only a hang guard.
constexpr int kGadgetAnswerMs = test::GadgetProcess::kAnswerMs;

const char* const kUsbVariables[] = {"KT_USB_LOADER_ID", "KT_USB_BOARD_ID", "KT_USB_RESET_REGISTER",
                                     "KT_USB_CHUNK_BYTES", "KT_USB_WAIT_MS"};

// The first board's serial number (while it runs its firmware) is the emulated board's default;
// the second board's and its temperature set it apart.
const QString kFirstSerial = QStringLiteral("KT5820-0001");
const QString kSecondSerial = QStringLiteral("KT5820-0002");
const QString kSecondTemperature = QStringLiteral("21.75");

// The system's settings file, where the library under test reads it.
const QString kSystemSettingsFile =
    QStringLiteral(KT_SYSTEM_CONFIG_DIR "/kt5820eval/usb-board.conf");

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the library writes to stderr while `call` runs.
template <typename Call> QByteArray StderrOf(Call call) {
    QTemporaryFile file;
    if (!file.open())
        return "(no temporary file)";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

// An Intel HEX record of `type` at `offset` with `data`.
QByteArray Record(int type, int offset, const QByteArray& data) {
    QByteArray record;
    record.append(char(data.size()))
        .append(char(offset >> 8))
        .append(char(offset & 0xFF))
        .append(char(type))
        .append(data);
    int sum = 0;
    for (const char c : record)
        sum += static_cast<uint8_t>(c);
    record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + record.toHex().toUpper() + "\r\n";
}

QByteArray Bytes(int count, int seed) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char((seed + i * 7) & 0xFF));
    return bytes;
}

// The number of distinct addresses a firmware file fills.
int BytesIn(const QString& path) {
    const firmware::HexImage image = firmware::ReadHexFile(QFile::encodeName(path).constData());
    std::set<uint32_t> addresses;
    for (const firmware::HexData& data : image.data)
        for (size_t i = 0; i < data.bytes.size(); ++i)
            addresses.insert(data.address + static_cast<uint32_t>(i));
    return static_cast<int>(addresses.size());
}

// Where the device with the USB IDs `id` ("vvvv:pppp") and `serial` (empty for none) is on the
// bus, as sysfs names it ("1-1"); empty when none is there.
QString PlaceOf(const QString& id, const QString& serial) {
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    const auto read = [&](const QString& device, const char* attribute) {
        QFile file(devices.filePath(device) + QLatin1Char('/') + QLatin1String(attribute));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                              : QString();
    };
    for (const QString& name :
         devices.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (read(name, "idVendor") + ':' + read(name, "idProduct") == id &&
            read(name, "serial") == serial)
            return name;
    }
    return {};
}

// The lines of a log file, and those of its readings (four fields, each ended by a comma).
struct LogLines {
    QList<QByteArray> all;
    QList<QByteArray> readings;
    explicit LogLines(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        all = file.readAll().split('\n');
        for (const QByteArray& line : all) {
            if (line.count(',') == 4)
                readings << line;
        }
    }
};

double TimeOf(const QByteArray& line) {
    return line.left(line.indexOf(',')).toDouble();
}

// Waits for a kt5820log run to end, and checks its status and that its standard error tells
// `messages` in this order.
void ExpectEnd(QProcess& run, int exitCode, const QStringList& messages) {
    QVERIFY(run.waitForFinished(kGadgetAnswerMs));
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == exitCode,
             qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode()).arg(errors)));
    qsizetype at = 0;
    for (const QString& message : messages) {
        at = errors.indexOf(message, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" not in: %2").arg(message, errors)));
    }
}

} // namespace

class UsbBoardVmTest : public QObject {
    Q_OBJECT

    QString folder_;   // boards/usb beside this test, as `--board usb` finds it
    QString firmware_; // the firmware file beside the library
    QTemporaryDir temp_;
    BoardLibrary library_;
    test::GadgetProcess gadget_;

    QString Gadget(const QString& command) { return gadget_.Command(command); }
    QString Replug(const QString& command) { return gadget_.Replug(command); }
    QString Event(const QString& start) { return gadget_.Event(start); }

    // A second board beside the first, on the second UDC, while a test needs it.
    test::GadgetProcess second_;

    // Starts the second board, running its firmware, with its own serial number and
    // temperature; its answer.
    QString StartSecondBoard() {
        const QStringList udcs =
            QDir(QStringLiteral("/sys/class/udc"))
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        if (udcs.size() < 2)
            return QStringLiteral("(one UDC: is dummy_hcd loaded with num=2?)");
        return second_.Start({QStringLiteral("--loader"), kLoaderId, QStringLiteral("--board"),
                              kBoardId, QStringLiteral("--firmware"), firmware_,
                              QStringLiteral("--udc"), udcs[1], QStringLiteral("--serial"),
                              kSecondSerial, QStringLiteral("--running")},
                             temp_.filePath(QStringLiteral("second-gadget.log")),
                             {QStringLiteral("KT_SIM_TEMPERATURE=") + kSecondTemperature});
    }

    // kt5820log beside this test.
    static QString LogProgram() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/kt5820log");
    }

    // Starts kt5820log on the USB board, logging into `log` every 100 ms, with `environment`
    // (NAME=value) over this test's and `options` after the others.
    static void StartLog(QProcess& run, const QString& log, const QStringList& environment,
                         const QStringList& options) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : environment)
            variables.insert(variable.section(QLatin1Char('='), 0, 0),
                             variable.section(QLatin1Char('='), 1));
        run.setProcessEnvironment(variables);
        run.start(LogProgram(),
                  QStringList{QStringLiteral("--board"), QStringLiteral("usb"),
                              QStringLiteral("--output"), log, QStringLiteral("--interval"),
                              QStringLiteral("100"), QStringLiteral("--quiet")} +
                      options);
    }

    int16_t Load(const QString& path) {
        return library_.LoadFirmWare(QFile::encodeName(path).constData());
    }

    int16_t Request(int16_t code, int32_t value, int32_t index, int16_t direction, int16_t length,
                    uint8_t* buffer) {
        return library_.VendorIORequest(code, value, index, direction, length, buffer);
    }

    int16_t BusEnable() {
        uint8_t zero = 0;
        return Request(usb::kBusEnable, usb::kBusEnableValue, usb::kBusEnableIndex,
                       usb::kDirectionOut, 0, &zero);
    }

    // A board that runs its firmware, found by the library, with its bus enabled.
    bool RunningBoard() {
        return Replug(QStringLiteral("running")) == "ok running " + kBoardId &&
               Load(firmware_) == 0 && BusEnable() == 0;
    }

    void SetIds() {
        qputenv("KT_USB_LOADER_ID", kLoaderId.toLatin1());
        qputenv("KT_USB_BOARD_ID", kBoardId.toLatin1());
    }

    QString WriteFile(const QString& name, const QByteArray& content) {
        const QString path = temp_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return {};
        return path;
    }

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void openLikeTheProgram();
    void firmwareDownload_data();
    void firmwareDownload();
    void wrongImageNeverComesBack();
    void boardThatRunsAlready_data();
    void boardThatRunsAlready();
    void boardWithoutInterfaces();
    void idsFromSettingsFiles_data();
    void idsFromSettingsFiles();
    void failsBeforeAnythingIsSent_data();
    void failsBeforeAnythingIsSent();
    void missingFirmwareBehindALink();
    void noBoard();
    void withoutPermission();
    void kernelDriverIsDetached();
    void transfersMatchTheChipModel();
    void negativeByteThroughTheBoardLink();
    void failuresInTheMiddleOfARun_data();
    void failuresInTheMiddleOfARun();
    void headlessLoggingCommand_data();
    void headlessLoggingCommand();
    void twoBoardsTwoRuns_data();
    void twoBoardsTwoRuns();
    void severalBoardsWithoutAChoice_data();
    void severalBoardsWithoutAChoice();
    void boardLeavesTheBus_data();
    void boardLeavesTheBus();
};

void UsbBoardVmTest::initTestCase() {
    QVERIFY(temp_.isValid());
    const BoardFolderChoice choice =
        ChooseBoardFolder(QCoreApplication::applicationDirPath(), QStringLiteral("usb"));
    QVERIFY2(choice.error.isEmpty(), qPrintable(choice.error));
    folder_ = choice.folder;
    firmware_ = FirmwarePathFor(folder_);
    QVERIFY2(QFile::exists(firmware_), qPrintable(firmware_));
    const BoardLibraryLoad load = LoadBoardLibrary(folder_);
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    library_ = load.library;
    QVERIFY(library_.Description && library_.LastError);

    // The chips' readings are fixed, and each two-byte temperature read converts once, so
    // that the emulated board and a model in this test give the same bytes.
    qputenv("KT_SIM_TEMPERATURE", "25.25");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    qunsetenv("KT_SIM_TRACE");

    QCOMPARE(gadget_.Start({QStringLiteral("--loader"), kLoaderId, QStringLiteral("--board"),
                            kBoardId, QStringLiteral("--firmware"), firmware_},
                           temp_.filePath(QStringLiteral("gadget.log"))),
             "ok loader " + kLoaderId);
}

void UsbBoardVmTest::init() {
    for (const char* name : kUsbVariables)
        qunsetenv(name);
    SetIds();
    // A board that does not come back is given up quickly; the emulated one comes back in
    // well under a second.
    qputenv("KT_USB_WAIT_MS", "3000");
    QCOMPARE(Gadget(QStringLiteral("stall none")), "ok stall none");
    QCOMPARE(Gadget(QStringLiteral("short none")), "ok short none");
    QCOMPARE(Gadget(QStringLiteral("hold none")), "ok hold none");
    QCOMPARE(Gadget(QStringLiteral("disconnect-after none")), "ok disconnect-after none");
    QCOMPARE(Gadget(QStringLiteral("leave-on-release off")), "ok leave-on-release off");
    qunsetenv("XDG_CONFIG_HOME");
    QFile::remove(kSystemSettingsFile);
}

void UsbBoardVmTest::cleanup() {
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "the emulated board's log, last lines:\n" << gadget_.LogTail();
        if (second_.Running())
            qWarning().noquote() << "the second board's log, last lines:\n" << second_.LogTail();
    }
    second_.Quit();
}

void UsbBoardVmTest::cleanupTestCase() {
    gadget_.Quit();
}

// `--board usb`: the board link opens the library's board as the program does, with the
// firmware file beside the library, and reads the sensor.
void UsbBoardVmTest::openLikeTheProgram() {
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    BoardLink link(library_, BoardHooks{SystemSecondsSinceMidnight});
    try {
        link.Open(folder_);
        const auto word = link.ReadRegisterWord(kKT5820Address, reg::kTemperature);
        QCOMPARE(DecodeTemperature(word[0], word[1]), 25.25f);
    } catch (const BoardFailure& fatal) {
        QFAIL(qPrintable(QStringLiteral("fatal %1: %2").arg(fatal.code).arg(fatal.detail)));
    }
    const QString report = Event(QStringLiteral("event firmware"));
    QVERIFY2(
        report.startsWith(QStringLiteral("event firmware ok %1 bytes").arg(BytesIn(firmware_))),
        qPrintable(report));
}

void UsbBoardVmTest::firmwareDownload_data() {
    QTest::addColumn<QString>("image"); // "ours" for the file beside the library
    QTest::addColumn<QByteArray>("chunkBytes");
    QTest::addColumn<int>("largestWrite");
    QTest::addColumn<bool>("leavesOnRelease"); // gone before the write that starts it is through

    QTest::newRow("our firmware, merged records") << "ours" << QByteArray() << 47 << false;
    QTest::newRow("our firmware, one byte per write") << "ours" << QByteArray("1") << 1 << false;
    QTest::newRow("bases, gaps, order and overlap, 16 bytes per write")
        << "mixed" << QByteArray("16") << 16 << false;
    QTest::newRow("bases, gaps, order and overlap, in one go")
        << "mixed" << QByteArray("4096") << 3 * 255 << false;
    QTest::newRow("our firmware, the board leaving as its CPU starts")
        << "ours" << QByteArray() << 47 << true;
}

void UsbBoardVmTest::firmwareDownload() {
    QFETCH(QString, image);
    QFETCH(QByteArray, chunkBytes);
    QFETCH(int, largestWrite);
    QFETCH(bool, leavesOnRelease);

    QString path = firmware_;
    if (image == "mixed") {
        // Full records that continue each other, a segment base, a linear base, a gap, a
        // record below an earlier one, and a record over part of an earlier one.
        path = WriteFile(
            QStringLiteral("mixed.hex"),
            Record(0, 0x0000, Bytes(255, 1)) + Record(0, 0x00FF, Bytes(255, 2)) +
                Record(0, 0x01FE, Bytes(255, 3)) + Record(2, 0, QByteArray("\x01\x00", 2)) +
                Record(0, 0x0010, Bytes(40, 4)) + Record(4, 0, QByteArray(2, 0)) +
                Record(0, 0x3000, Bytes(16, 5)) + Record(0, 0x2000, Bytes(9, 6)) +
                Record(0, 0x0100, Bytes(16, 7)) + Record(5, 0, Bytes(4, 0)) + Record(1, 0, {}));
        QVERIFY(!path.isEmpty());
    }
    QCOMPARE(Replug(QStringLiteral("loader ") + path), "ok loader " + kLoaderId);
    if (!chunkBytes.isEmpty())
        qputenv("KT_USB_CHUNK_BYTES", chunkBytes);
    if (leavesOnRelease)
        QCOMPARE(Gadget(QStringLiteral("leave-on-release on")), "ok leave-on-release on");

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(Load(path), int16_t(0));
    // For the record only: the download and the board's return, under emulation.
    qInfo("download and re-enumeration: %lld ms", static_cast<long long>(timer.elapsed()));
    // The board found every byte of the file in its RAM, and nothing else.
    const QString report = Event(QStringLiteral("event firmware"));
    QVERIFY2(report.startsWith(QStringLiteral("event firmware ok %1 bytes").arg(BytesIn(path))),
             qPrintable(report));
    QVERIFY2(report.endsWith(QStringLiteral("largest %1").arg(largestWrite)), qPrintable(report));
    // It came back with the running IDs, and the library talks to it there.
    QCOMPARE(Event(QStringLiteral("event running")), "event running " + kBoardId);
    QVERIFY2(library_.Description().startsWith("USB evaluation board " + kBoardId + " on bus "),
             qPrintable(library_.Description()));
    QCOMPARE(BusEnable(), int16_t(0));
    QVERIFY(library_.LastError().isEmpty());
}

void UsbBoardVmTest::wrongImageNeverComesBack() {
    // The board expects our firmware; the library downloads a well-formed file with one
    // byte changed. The board refuses to start, and the library waits for it in vain.
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    const QString other = WriteFile(QStringLiteral("other.hex"),
                                    Record(0, 0x0000, "\x02\x01\x01") + Record(1, 0, {}));
    qputenv("KT_USB_WAIT_MS", "1000");
    int16_t result = 0;
    const QByteArray printed = StderrOf([&] { result = Load(other); });
    QVERIFY(result < 0);
    QVERIFY2(Event(QStringLiteral("event firmware")).startsWith("event firmware refused: "),
             qPrintable(gadget_.Events().join('\n')));
    const QString error = library_.LastError();
    QVERIFY2(error.startsWith("no device " + kBoardId + " within 1000 ms"), qPrintable(error));
    QCOMPARE(printed, "USB board: " + error.toUtf8() + '\n');
    uint8_t zero = 0;
    QVERIFY(BusEnable() != 0);
    QVERIFY(Request(usb::kReadWord, kKT5820Address, 0, 1, 2, &zero) != 0);
}

void UsbBoardVmTest::boardThatRunsAlready_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("with its firmware file") << "ours";
    QTest::newRow("without a firmware file") << "missing";
}

void UsbBoardVmTest::boardThatRunsAlready() {
    QFETCH(QString, file);
    QCOMPARE(Replug(QStringLiteral("running")), "ok running " + kBoardId);
    QCOMPARE(Load(file == "ours" ? firmware_ : temp_.filePath(QStringLiteral("none.hex"))),
             int16_t(0));
    // Nothing was downloaded: the running board saw no request yet.
    QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
    QCOMPARE(BusEnable(), int16_t(0));
    QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 1");
}

// A board that the host left unconfigured has no interface 0 to claim; it still takes vendor
// requests on its control pipe, and the library uses it so.
void UsbBoardVmTest::boardWithoutInterfaces() {
    QCOMPARE(Replug(QStringLiteral("running")), "ok running " + kBoardId);
    const QString vendor = kBoardId.section(QLatin1Char(':'), 0, 0);
    const QString product = kBoardId.section(QLatin1Char(':'), 1, 1);
    QString device;
    for (const QString& entry : QDir(QStringLiteral("/sys/bus/usb/devices"))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto attribute = [&](const char* name) {
            QFile file(
                QStringLiteral("/sys/bus/usb/devices/%1/%2").arg(entry, QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                                  : QString();
        };
        if (attribute("idVendor") == vendor && attribute("idProduct") == product)
            device = entry;
    }
    QVERIFY2(!device.isEmpty(), "the running board is not in /sys/bus/usb/devices");
    QFile configuration(QStringLiteral("/sys/bus/usb/devices/%1/bConfigurationValue").arg(device));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    QVERIFY(configuration.write("0\n") == 2);
    configuration.close();

    int16_t result = -100;
    const QByteArray printed = StderrOf([&] { result = Load(firmware_); });
    QVERIFY2(result == 0,
             qPrintable(QStringLiteral("%1: %2").arg(result).arg(library_.LastError())));
    QCOMPARE(printed, QByteArray());
    QCOMPARE(BusEnable(), int16_t(0));
    uint8_t word[2] = {0xEE, 0xEE};
    QCOMPARE(Request(usb::kReadWord, kKT5820Address, reg::kTemperature, 1, 2, word), int16_t(0));
    QCOMPARE(DecodeTemperature(word[0], word[1]), 25.25f);
}

void UsbBoardVmTest::idsFromSettingsFiles_data() {
    QTest::addColumn<bool>("system");  // in the system's file, else in the user's
    QTest::addColumn<bool>("command"); // through kt5820log, else the library's exports
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error"); // after the file's path

    const QByteArray ids = "# the emulated board\nKT_USB_LOADER_ID = " + kLoaderId.toLatin1() +
                           "\nKT_USB_BOARD_ID=" + kBoardId.toLatin1() + "\n";
    QTest::newRow("the user's file") << false << false << ids << 0 << QString();
    QTest::newRow("the system's file") << true << false << ids << 0 << QString();
    QTest::newRow("the system's file, for the logging command")
        << true << true << ids << 0 << QString();
    QTest::newRow("a line that can't be used")
        << false << false << ids + "KT_USB_WAIT=100\n"
        << -1 << ", line 4: KT_USB_WAIT is no setting of this board";
}

// The board's IDs from a settings file alone, as a program started from the menu has them.
void UsbBoardVmTest::idsFromSettingsFiles() {
    QFETCH(bool, system);
    QFETCH(bool, command);
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QString, error);

    qunsetenv("KT_USB_LOADER_ID");
    qunsetenv("KT_USB_BOARD_ID");
    const QString config = temp_.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString file =
        system ? kSystemSettingsFile : config + QStringLiteral("/kt5820eval/usb-board.conf");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile::remove(config + QStringLiteral("/kt5820eval/usb-board.conf"));
    {
        QFile settings(file);
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(settings.write(content), content.size());
    }
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);

    if (command) {
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/kt5820log");
        if (!QFile::exists(program))
            QSKIP("kt5820log is not part of this build");
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        run.setProcessEnvironment(environment);
        run.start(program,
                  {QStringLiteral("--board"), QStringLiteral("usb"), QStringLiteral("--output"),
                   temp_.filePath(QStringLiteral("ids.csv")), QStringLiteral("--count"),
                   QStringLiteral("1"), QStringLiteral("--quiet")});
        QVERIFY(run.waitForFinished(kGadgetAnswerMs));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 run.readAllStandardError().constData());
    } else {
        int16_t got = -100;
        const QByteArray printed = StderrOf([&] { got = Load(firmware_); });
        QCOMPARE(int(got), result);
        if (result != 0) {
            QVERIFY2(library_.LastError().startsWith(file + error),
                     qPrintable(library_.LastError()));
            QCOMPARE(printed, "USB board: " + library_.LastError().toUtf8() + '\n');
            QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
            return;
        }
        QCOMPARE(BusEnable(), int16_t(0));
    }
    QVERIFY(Event(QStringLiteral("event firmware")).startsWith("event firmware ok"));
}

void UsbBoardVmTest::failsBeforeAnythingIsSent_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");

    const QByteArray good = Record(0, 0x0000, QByteArray("\x02\x01\x00", 3));
    const QByteArray end = Record(1, 0, {});
    QTest::newRow("a bad checksum") << good + ":03000000020100FB\r\n" + end << QStringList() << -3
                                    << "firmware file %1, line 2: checksum FB";
    QTest::newRow("no end record")
        << good << QStringList() << -3 << "firmware file %1, no end-of-file record";
    QTest::newRow("beyond the loader's reach")
        << good + Record(0, 0xFFFF, "\x01\x02") + end << QStringList() << -3
        << "firmware file %1, line 2: data at 0xFFFF lies beyond the 64 KiB";
    QTest::newRow("over the CPU's control register")
        << good + Record(0, 0x7F90, "\x01\x02\x03\x04") + end
        << QStringList{"KT_USB_RESET_REGISTER=0x7F92"} << -3
        << "firmware file %1, line 2: data over the CPU's control register 0x7F92";
    QTest::newRow("no file") << QByteArray() << QStringList() << -2
                             << "firmware file %1: No such file or directory";
    QTest::newRow("no IDs at all")
        << good + end << QStringList{"KT_USB_LOADER_ID=", "KT_USB_BOARD_ID="} << -1
        << "no board configured: write the board's USB IDs";
    QTest::newRow("no running IDs")
        << good + end << QStringList{"KT_USB_BOARD_ID="} << -1 << "KT_USB_BOARD_ID is not set";
    QTest::newRow("no loader IDs, no running board")
        << good + end << QStringList{"KT_USB_LOADER_ID="} << -4
        << "no device " + kBoardId + " (the running board), and KT_USB_LOADER_ID is not set";
    QTest::newRow("an ID that does not parse")
        << good + end << QStringList{"KT_USB_LOADER_ID=12345678"} << -1
        << "KT_USB_LOADER_ID=12345678: not a USB ID";
    QTest::newRow("the same IDs twice") << good + end << QStringList{"KT_USB_BOARD_ID=1234:0A20"}
                                        << -1 << "KT_USB_BOARD_ID=1234:0a20: the same as";
    QTest::newRow("a chunk size out of range")
        << good + end << QStringList{"KT_USB_CHUNK_BYTES=5000"} << -1
        << "KT_USB_CHUNK_BYTES=5000: not a byte count";
}

void UsbBoardVmTest::failsBeforeAnythingIsSent() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, variables);
    QFETCH(int, result);
    QFETCH(QString, error);

#ifdef KT_USB_BUILD_HAS_IDS
    // An empty variable means the build's default IDs, and this build has some.
    for (const QString& variable : variables) {
        if (variable.endsWith(QLatin1Char('=')))
            QSKIP("this build has default IDs (KT_USB_LOADER_ID, KT_USB_BOARD_ID)");
    }
#endif
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    for (const QString& variable : variables)
        qputenv(qPrintable(variable.section(QLatin1Char('='), 0, 0)),
                variable.section(QLatin1Char('='), 1).toUtf8());
    const QString path = content.isEmpty() ? temp_.filePath(QStringLiteral("missing.hex"))
                                           : WriteFile(QStringLiteral("bad.hex"), content);
    int16_t got = 0;
    const QByteArray printed = StderrOf([&] { got = Load(path); });
    QCOMPARE(int(got), result);
    const QString expected = error.contains(QLatin1String("%1")) ? error.arg(path) : error;
    QVERIFY2(library_.LastError().startsWith(expected), qPrintable(library_.LastError()));
    // One line on stderr, the same reason.
    QCOMPARE(printed, "USB board: " + library_.LastError().toUtf8() + '\n');
    // The board saw nothing, and a request now fails without reaching it.
    QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
    QVERIFY(BusEnable() != 0);
    QVERIFY2(library_.LastError().contains("before the board was found"),
             qPrintable(library_.LastError()));
    QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
}

// An install's firmware entry links to a file that the administrator puts in place; while it
// is missing, the message names the place at the end of the links.
void UsbBoardVmTest::missingFirmwareBehindALink() {
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    const QString entry = temp_.filePath(QStringLiteral("KT5820FW.Hex"));
    const QString target = temp_.filePath(QStringLiteral("share/kt5820eval/KT5820FW.Hex"));
    QFile::remove(entry);
    QVERIFY(QFile::link(target, entry));
    QCOMPARE(Load(entry), int16_t(-2));
    QCOMPARE(library_.LastError(),
             "firmware file " + entry + ": No such file or directory; it is a link to " + target +
                 ": put the board's firmware file (it comes with the board) there, into the "
                 "folder " +
                 QFileInfo(target).path() + " (which does not exist yet: make it first)");
    QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
}

void UsbBoardVmTest::noBoard() {
    QCOMPARE(Replug(QStringLiteral("unplug")), "ok unplugged");
    QCOMPARE(Load(firmware_), int16_t(-4));
    QCOMPARE(library_.LastError(), "no device " + kLoaderId +
                                       " (the board before its firmware runs) or " + kBoardId +
                                       " (the board running it)");
    // Before the board is found, the description names the IDs it is looked for by.
    QCOMPARE(library_.Description(),
             "USB evaluation board " + kBoardId + " (loader " + kLoaderId + ")");
}

// A user without access to the board's device node: one line that names the udev rule.
void UsbBoardVmTest::withoutPermission() {
    QCOMPARE(Replug(QStringLiteral("running")), "ok running " + kBoardId);
    QProcess child;
    child.setChildProcessModifier([] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
    });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--load-firmware"), folder_, firmware_});
    QVERIFY(child.waitForFinished(kGadgetAnswerMs));
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(out.startsWith("result -5\n"), out.constData());
    const QByteArray rule = QFile::encodeName(folder_) + "/70-kt5820-usb.rules";
    QVERIFY2(err.count('\n') == 1 && err.endsWith('\n'), err.constData());
    QVERIFY2(err.startsWith("USB board: USB device " + kBoardId.toLatin1() +
                            " (the running board) on bus "),
             err.constData());
    QVERIFY2(err.contains("can't be opened: LIBUSB_ERROR_ACCESS; no permission: install the udev "
                          "rule " +
                          rule + " (with the board's IDs in it) into /etc/udev/rules.d/"),
             err.constData());
    QVERIFY(QFile::exists(QFile::decodeName(rule)));
}

// The board's interface held by a kernel driver: usblcd, told the board's IDs, takes an
// interface with a bulk endpoint each way (of a product 0x0001), and the library must detach
// it to claim the board.
void UsbBoardVmTest::kernelDriverIsDetached() {
    const QString driver = QStringLiteral("/sys/bus/usb/drivers/usblcd");
    const auto bound = [&] {
        return QDir(driver).entryList({QStringLiteral("*:*")}, QDir::AllEntries | QDir::System);
    };
    const auto tell = [&](const char* file) {
        QFile control(driver + QLatin1Char('/') + QLatin1String(file));
        return control.open(QIODevice::WriteOnly) &&
               control.write(kBoardId.toLatin1().replace(':', ' ') + '\n') > 0;
    };
    QVERIFY2(QFileInfo::exists(driver), "usblcd is not loaded");
    QCOMPARE(Replug(QStringLiteral("running")), "ok running " + kBoardId);
    // The driver takes the interface as soon as both are there; the interface may appear a
    // moment after the host configured the board.
    QVERIFY(tell("new_id"));
    QStringList held;
    QTRY_VERIFY_WITH_TIMEOUT(!(held = bound()).isEmpty(), kGadgetAnswerMs);
    QVERIFY(tell("remove_id"));
    QCOMPARE(held.size(), 1);

    QCOMPARE(Load(firmware_), int16_t(0));
    QCOMPARE(BusEnable(), int16_t(0));
    QVERIFY2(!bound().contains(held.front()), qPrintable(bound().join(' ')));
}

void UsbBoardVmTest::transfersMatchTheChipModel() {
    struct Step {
        const char* what;
        int16_t code;
        int32_t value;
        int32_t index;
        int16_t direction;
        int16_t length;
        bool ok;
    };
    // In order: each step sees the state the earlier ones left.
    const Step steps[] = {
        {"a read before the bus enable", 0xDC, 0x4A, 0, 1, 2, false},
        {"bus enable", 0xDD, 0x30, 0x33, 0, 0, true},
        {"KT5820 temperature", 0xDC, 0x4A, 0, 1, 2, true},
        {"KT5821 temperature", 0xDC, 0x49, 0, 1, 2, true},
        {"KT5820 configuration", 0xDE, 0x4A, 1, 1, 1, true},
        {"KT5820 configuration := 0x06", 0xDE, 0x4A, 0x0601, 0, 0, true},
        {"KT5820 configuration, written", 0xDE, 0x4A, 1, 1, 1, true},
        {"KT5820 THIGH := 20", 0xDE, 0x4A, 20 * 256 + 2, 0, 0, true},
        {"KT5820 TLOW := -40", 0xDE, 0x4A, -40 * 256 + 3, 0, 0, true},
        {"KT5820 TLOW", 0xDE, 0x4A, 3, 1, 1, true},
        {"KT5820 TLOW as a word", 0xDC, 0x4A, 3, 1, 2, true},
        {"KT5820 temperature with the flags of the new limits", 0xDC, 0x4A, 0, 1, 2, true},
        {"KT5820 temperature, high byte", 0xDE, 0x4A, 0, 1, 1, true},
        {"an address beyond 16 bits reaches the board as its low bits", 0xDC, 0x1004A, 0, 1, 2,
         true},
        {"no chip at 0x48", 0xDC, 0x48, 0, 1, 2, false},
        {"no register 4", 0xDE, 0x4A, 4, 1, 1, false},
        {"the KT5821 has no THIGH", 0xDE, 0x49, 2, 1, 1, false},
        {"the temperature register is read-only", 0xDE, 0x4A, 0x1900, 0, 0, false},
        {"a read whose index is more than a register", 0xDE, 0x4A, 0x0101, 1, 1, false},
        {"an unknown request", 0xD0, 0x4A, 0, 1, 2, false},
        {"a word read of one byte", 0xDC, 0x4A, 0, 1, 1, false},
        {"the bus enable with another value", 0xDD, 0x31, 0x33, 0, 0, false},
        {"KT5821 configuration := 0x80 with a negative index", 0xDE, 0x49,
         static_cast<int16_t>(0x8001), 0, 0, true},
        {"KT5821 configuration, written", 0xDE, 0x49, 1, 1, 1, true},
    };

    QCOMPARE(Replug(QStringLiteral("running")), "ok running " + kBoardId);
    QCOMPARE(Load(firmware_), int16_t(0));
    // The same chips in this process, powered up at the same time.
    sim::Board model([] { return SteadyMs(); }, sim::SettingsFromEnvironment);
    QCOMPARE(model.LoadFirmWare(QFile::encodeName(firmware_).constData()), int16_t(0));

    QElapsedTimer timer;
    timer.start();
    for (const Step& step : steps) {
        uint8_t overUsb[2] = {0xEE, 0xEE};
        uint8_t fromModel[2] = {0xEE, 0xEE};
        const int16_t usbResult =
            Request(step.code, step.value, step.index, step.direction, step.length, overUsb);
        // The model sees what the wire carries: 16 bits of value and index.
        const int16_t modelResult =
            model.VendorIORequest(step.code, step.value & 0xFFFF, step.index & 0xFFFF,
                                  step.direction, step.length, fromModel);
        QVERIFY2((usbResult == 0) == step.ok, qPrintable(QStringLiteral("%1: %2 (%3)")
                                                             .arg(QLatin1String(step.what))
                                                             .arg(usbResult)
                                                             .arg(library_.LastError())));
        QVERIFY2((modelResult == 0) == step.ok, step.what);
        if (step.ok && step.direction == 1) {
            QVERIFY2(
                std::memcmp(overUsb, fromModel, sizeof overUsb) == 0,
                qPrintable(QStringLiteral("%1: %2 over USB, %3 from the model")
                               .arg(QLatin1String(step.what))
                               .arg(QByteArray(reinterpret_cast<char*>(overUsb), 2).toHex())
                               .arg(QByteArray(reinterpret_cast<char*>(fromModel), 2).toHex())));
        }
        if (!step.ok) {
            // A refused request is a stall, and leaves the buffer as it was.
            QVERIFY2(library_.LastError().contains("LIBUSB_ERROR_PIPE"),
                     qPrintable(library_.LastError()));
            QCOMPARE(overUsb[0], uint8_t(0xEE));
        }
    }
    // For the record only: the mean time of a request through libusb and the gadget.
    qInfo("%zu requests, %.1f ms each", std::size(steps),
          double(timer.elapsed()) / double(std::size(steps)));
}

// A limit below zero travels as a negative index whose low 16 bits carry the byte.
void UsbBoardVmTest::negativeByteThroughTheBoardLink() {
    QVERIFY(RunningBoard());
    BoardLink link(library_, BoardHooks{SystemSecondsSinceMidnight});
    try {
        link.WriteRegisterByte(kKT5820Address, reg::kTLow, -40);
        QCOMPARE(link.ReadRegisterByte(kKT5820Address, reg::kTLow), uint8_t(0xD8));
        link.WriteRegisterByte(kKT5820Address, reg::kTHigh, -1);
        QCOMPARE(link.ReadRegisterByte(kKT5820Address, reg::kTHigh), uint8_t(0xFF));
        link.WriteRegisterByte(kKT5820Address, reg::kTHigh, 300);
        QCOMPARE(link.ReadRegisterByte(kKT5820Address, reg::kTHigh), uint8_t(0xFF));
    } catch (const BoardFailure& fatal) {
        QFAIL(qPrintable(QStringLiteral("fatal %1: %2").arg(fatal.code).arg(fatal.detail)));
    }
}

void UsbBoardVmTest::failuresInTheMiddleOfARun_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("recovers");
    QTest::addColumn<bool>("byteRead"); // the configuration's byte, else the temperature's word

    QTest::newRow("a stall") << "stall 0xDC" << 4 << "the board refused it (LIBUSB_ERROR_PIPE)"
                             << true << false;
    QTest::newRow("a short read") << "short 0xDC" << 3 << "1 of 2 bytes" << true << false;
    QTest::newRow("a one-byte read answered with no byte")
        << "short 0xDE" << 3 << "0 of 1 bytes" << true << true;
    QTest::newRow("no answer") << "hold 0xDC" << 5
                               << "no answer within 1000 ms (LIBUSB_ERROR_TIMEOUT)" << true
                               << false;
    QTest::newRow("unplugged while the request is in flight")
        << "disconnect-after 0" << 6 << "the board " + kBoardId + " is gone" << false << false;
    QTest::newRow("unplugged between requests")
        << "unplug" << 6 << "the board " + kBoardId + " is gone" << false << false;
}

void UsbBoardVmTest::failuresInTheMiddleOfARun() {
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, recovers);
    QFETCH(bool, byteRead);

    const auto read = [&](BoardLink& link) {
        if (byteRead)
            link.ReadRegisterByte(kKT5820Address, reg::kConfiguration);
        else
            link.ReadRegisterWord(kKT5820Address, reg::kTemperature);
    };
    // The same read straight through the export: its status.
    const auto request = [&](uint8_t* data) {
        return byteRead
                   ? Request(usb::kByteTransfer, kKT5820Address, reg::kConfiguration, 1, 1, data)
                   : Request(usb::kReadWord, kKT5820Address, reg::kTemperature, 1, 2, data);
    };

    QVERIFY(RunningBoard());
    BoardLink link(library_, BoardHooks{SystemSecondsSinceMidnight});
    try {
        read(link);
    } catch (const BoardFailure& fatal) {
        QFAIL(qPrintable(QStringLiteral("fatal %1: %2").arg(fatal.code).arg(fatal.detail)));
    }
    QVERIFY(Gadget(command).startsWith(QLatin1String("ok")));

    // The board link ends the program with its code 3 and the library's reason.
    QElapsedTimer timer;
    timer.start();
    int code = -100;
    QString detail;
    try {
        read(link);
    } catch (const BoardFailure& fatal) {
        code = fatal.code;
        detail = fatal.detail;
    }
    qInfo("the failed transfer returned after %lld ms", static_cast<long long>(timer.elapsed()));
    QCOMPARE(code, int(fatal::kCommunications));
    QVERIFY2(detail.contains(error), qPrintable(detail));

    // The same request straight through the export: its status, and then the board's state.
    uint8_t word[2] = {0xEE, 0xEE};
    if (recovers) {
        QCOMPARE(int(request(word)), status);
        QCOMPARE(word[0], uint8_t(0xEE));
        QVERIFY(Gadget(command.section(QLatin1Char(' '), 0, 0) + " none").startsWith("ok"));
        QCOMPARE(request(word), int16_t(0));
        if (!byteRead)
            QCOMPARE(DecodeTemperature(word[0], word[1]), 25.25f);
    } else {
        // Gone for good: every later request fails at once, the same way.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(int(request(word)), status);
        QCOMPARE(BusEnable(), int16_t(status));
        QCOMPARE(word[0], uint8_t(0xEE));
    }
}

// kt5820log beside this test, with `--board usb`: the whole road from the command line to the
// emulated board and into the log file.
void UsbBoardVmTest::headlessLoggingCommand_data() {
    QTest::addColumn<QString>("board");   // the gadget's command before the run
    QTest::addColumn<QString>("command"); // a failure to arm once it is there, or empty
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("messages"); // what stderr tells, in order

    QTest::newRow("a download, then four lines") << "loader"
                                                 << "" << 0 << QStringList();
    QTest::newRow("a board that runs already") << "running"
                                               << "" << 0 << QStringList();
    QTest::newRow("no board") << "unplug"
                              << "" << 3
                              << QStringList{"Firmware failed to download - Check USB connections",
                                             "no device " + kLoaderId +
                                                 " (the board before its firmware runs)"};
    QTest::newRow("the board unplugged in the middle of the run")
        << "running"
        << "disconnect-after 6" << 3
        << QStringList{"Communications Interrupted - Check USB connections",
                       "the board " + kBoardId + " is gone"};
}

void UsbBoardVmTest::headlessLoggingCommand() {
    QFETCH(QString, board);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/kt5820log");
    if (!QFile::exists(program))
        QSKIP("kt5820log is not part of this build");
    const QString answer = Replug(board == "loader" ? "loader " + firmware_ : board);
    QVERIFY2(answer.startsWith(QLatin1String("ok")), qPrintable(answer));
    if (!command.isEmpty())
        QVERIFY(Gadget(command).startsWith(QLatin1String("ok")));

    const QString log = temp_.filePath(QStringLiteral("log-%1.csv").arg(QTest::currentDataTag()));
    QProcess run;
    run.start(program,
              {QStringLiteral("--board"), QStringLiteral("usb"), QStringLiteral("--output"), log,
               QStringLiteral("--count"), QStringLiteral("4"), QStringLiteral("--interval"),
               QStringLiteral("100"), QStringLiteral("--quiet")});
    ExpectEnd(run, exitCode, messages);
    if (QTest::currentTestFailed())
        return;
    if (exitCode != 0)
        return;

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4 + 4 + 1);
    QCOMPARE(lines[1], QByteArray("KT5820 Log File,\r"));
    for (int i = 4; i < 8; ++i)
        QVERIFY2(lines[i].endsWith(", 25.25, 30, 10,\r"), lines[i].constData());
    if (board == "loader")
        QVERIFY(Event(QStringLiteral("event firmware ok")).startsWith("event firmware ok"));
}

void UsbBoardVmTest::twoBoardsTwoRuns_data() {
    // How each run chooses: "place" or "serial". The first board is the loader (without a
    // serial number until its firmware runs), the second runs its firmware already.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("the loader by place, the running board by serial number") << "place"
                                                                             << "serial";
    QTest::newRow("the loader by the serial number it will have, the running board by place")
        << "serial"
        << "place";
}

// Two boards with the same IDs at once, two runs of kt5820log, each logging its own board; the
// first takes its firmware while the other board runs beside it.
void UsbBoardVmTest::twoBoardsTwoRuns() {
    QFETCH(QString, first);
    QFETCH(QString, second);

    if (!QFile::exists(LogProgram()))
        QSKIP("kt5820log is not part of this build");
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    QCOMPARE(StartSecondBoard(), "ok running " + kBoardId);
    const QString places[] = {PlaceOf(kLoaderId, {}), PlaceOf(kBoardId, kSecondSerial)};
    QVERIFY2(!places[0].isEmpty() && !places[1].isEmpty() && places[0] != places[1],
             qPrintable(places[0] + " and " + places[1]));

    const QString serials[] = {kFirstSerial, kSecondSerial};
    const QString how[] = {first, second};
    const QByteArray readings[] = {", 25.25, 30, 10,\r",
                                   ", " + kSecondTemperature.toLatin1() + ", 30, 10,\r"};
    QProcess runs[2];
    QString selects[2];
    QString logs[2];
    for (int i = 0; i < 2; ++i) {
        selects[i] = how[i] == "place" ? places[i] : QStringLiteral("serial:") + serials[i];
        logs[i] = temp_.filePath(QStringLiteral("board-%1-%2.csv").arg(i + 1).arg(how[i]));
        StartLog(runs[i], logs[i], {QStringLiteral("KT_USB_SELECT=") + selects[i]},
                 {QStringLiteral("--count"), QStringLiteral("8")});
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(runs[i].waitForFinished(kGadgetAnswerMs));
        const QByteArray errors = runs[i].readAllStandardError();
        QVERIFY2(runs[i].exitStatus() == QProcess::NormalExit && runs[i].exitCode() == 0,
                 qPrintable(QStringLiteral("KT_USB_SELECT=%1: exit %2: %3")
                                .arg(selects[i])
                                .arg(runs[i].exitCode())
                                .arg(QString::fromUtf8(errors))));
        const LogLines lines(logs[i]);
        QCOMPARE(lines.readings.size(), 8);
        for (const QByteArray& line : lines.readings)
            QVERIFY2(line.endsWith(readings[i]), line.constData());
    }
    // The first board took its firmware and runs it where it was, with its serial number.
    QVERIFY(Event(QStringLiteral("event firmware")).startsWith("event firmware ok"));
    QCOMPARE(PlaceOf(kBoardId, kFirstSerial), places[0]);
}

void UsbBoardVmTest::severalBoardsWithoutAChoice_data() {
    QTest::addColumn<QString>("firstAs");      // the first board: loader or running
    QTest::addColumn<QString>("select");       // %1 the first board's place
    QTest::addColumn<QStringList>("messages"); // %1 and %2: the boards' places
    QTest::addColumn<bool>("firmwareSent");    // the first board took its firmware

    const QString firstRunning = "%1 (running, serial " + kFirstSerial + ")";
    const QString secondRunning = "%2 (running, serial " + kSecondSerial + ")";
    QTest::newRow("no choice") << "running" << QString()
                               << QStringList{"several boards with the configured IDs: ",
                                              firstRunning, secondRunning,
                                              "choose one by its place on the bus or its serial "
                                              "number, as KT_USB_SELECT="}
                               << false;
    QTest::newRow("no choice, one of them before its firmware runs")
        << "loader" << QString()
        << QStringList{"several boards with the configured IDs: ",
                       "%1 (before its firmware runs, no serial number)", secondRunning}
        << false;
    QTest::newRow("a serial number that no board has")
        << "running"
        << "serial:KT5820-0009"
        << QStringList{"KT_USB_SELECT=serial:KT5820-0009 matches no board; there are ",
                       firstRunning, secondRunning}
        << false;
    QTest::newRow("a place where no board is")
        << "running"
        << "%1.4"
        << QStringList{"KT_USB_SELECT=%1.4 matches no board; there are ", firstRunning,
                       secondRunning}
        << false;
    // The loader can't tell its serial number before it runs the firmware.
    QTest::newRow("a serial number that the loader turns out not to have")
        << "loader"
        << "serial:KT5820-0009"
        << QStringList{"KT_USB_SELECT=serial:KT5820-0009: the board that took the firmware runs "
                       "as " +
                       firstRunning}
        << true;
}

// Two boards, and a choice that picks neither: the run is refused, naming both, and nothing is
// sent to either board (unless the chosen serial number can only be learnt from the firmware).
void UsbBoardVmTest::severalBoardsWithoutAChoice() {
    QFETCH(QString, firstAs);
    QFETCH(QString, select);
    QFETCH(QStringList, messages);
    QFETCH(bool, firmwareSent);

    if (!QFile::exists(LogProgram()))
        QSKIP("kt5820log is not part of this build");
    const QString answer =
        Replug(firstAs == "loader" ? QStringLiteral("loader ") + firmware_ : firstAs);
    QVERIFY2(answer.startsWith("ok " + firstAs), qPrintable(answer));
    QCOMPARE(StartSecondBoard(), "ok running " + kBoardId);
    const QString first =
        firstAs == "loader" ? PlaceOf(kLoaderId, {}) : PlaceOf(kBoardId, kFirstSerial);
    const QString second = PlaceOf(kBoardId, kSecondSerial);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    QProcess run;
    StartLog(
        run, temp_.filePath(QStringLiteral("refused.csv")),
        {QStringLiteral("KT_USB_SELECT=") + QString(select).replace(QLatin1String("%1"), first)},
        {QStringLiteral("--count"), QStringLiteral("1")});
    QVERIFY(run.waitForFinished(kGadgetAnswerMs));
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 3, qPrintable(errors));
    for (QString message :
         QStringList{"Firmware failed to download - Check USB connections"} + messages) {
        message.replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second);
        QVERIFY2(errors.contains(message),
                 qPrintable(QStringLiteral("\"%1\" not in: %2").arg(message, errors)));
    }
    if (firmwareSent)
        QVERIFY(Event(QStringLiteral("event firmware")).startsWith("event firmware ok"));
    else
        QCOMPARE(Gadget(QStringLiteral("requests")), "ok requests 0");
    QCOMPARE(second_.Command(QStringLiteral("requests")), "ok requests 0");
}

void UsbBoardVmTest::boardLeavesTheBus_data() {
    QTest::addColumn<int>("afterMs");         // when it leaves, from its second reading on
    QTest::addColumn<int>("awayMs");          // how long it is away
    QTest::addColumn<QString>("backAs");      // loader (its firmware lost) or running
    QTest::addColumn<QStringList>("options"); // kt5820log's, beyond the board and the file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("messages"); // what stderr tells, in order

    const QStringList interrupted{"Communications Interrupted - Check USB connections",
                                  "the board " + kBoardId + " is gone"};
    QTest::newRow("pulled out, plugged in again")
        << 300 << 1500 << "loader" << QStringList() << 3 << interrupted;
    QTest::newRow("gone for a moment, its firmware kept")
        << 0 << 300 << "running" << QStringList() << 3 << interrupted;
    // With --reconnect the run goes on once the board is back (the last --count holds).
    const QStringList reconnect{"--reconnect=1", "--count", "60"};
    const QStringList reconnected =
        interrupted +
        QStringList{"The board is away: opening it again every 1 s.", "The board is back after "};
    QTest::newRow("pulled out, plugged in again, --reconnect")
        << 300 << 1500 << "loader" << reconnect << 0 << reconnected;
    QTest::newRow("gone for a moment, its firmware kept, --reconnect")
        << 0 << 300 << "running" << reconnect << 0 << reconnected;
}

// The board leaves the bus in the middle of a run of kt5820log and comes back. Without
// --reconnect the run ends with its failure and status at the first failed transfer; the lines
// logged before stay, whole. With it, the run opens the board again once it is back and logs
// on in the same file: one header, whole lines, and a time column that jumps over the time the
// board was away. The board is back afterwards and takes its firmware again.
void UsbBoardVmTest::boardLeavesTheBus() {
    QFETCH(int, afterMs);
    QFETCH(int, awayMs);
    QFETCH(QString, backAs);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);

    if (!QFile::exists(LogProgram()))
        QSKIP("kt5820log is not part of this build");
    QCOMPARE(Replug(QStringLiteral("loader ") + firmware_), "ok loader " + kLoaderId);
    const QString log = temp_.filePath(QStringLiteral("away-%1.csv").arg(QTest::currentDataTag()));
    QProcess run;
    StartLog(run, log, {}, QStringList{QStringLiteral("--count"), QStringLiteral("200")} + options);
    QTRY_VERIFY_WITH_TIMEOUT(
        LogLines(log).readings.size() >= 2 || run.state() == QProcess::NotRunning, kGadgetAnswerMs);
    QCOMPARE(Gadget(QStringLiteral("away %1 %2 %3").arg(afterMs).arg(awayMs).arg(backAs)),
             QStringLiteral("ok away %1 %2 %3").arg(afterMs).arg(awayMs).arg(backAs));
    QVERIFY(Event(QStringLiteral("event left")).startsWith("event left after"));
    const QString back = backAs == "loader" ? kLoaderId : kBoardId;
    QCOMPARE(Event(QStringLiteral("event back")), "event back " + back);
    if (exitCode == 0) {
        // For the record only: from the board's return to the first line after the gap.
        QElapsedTimer sinceBack;
        sinceBack.start();
        const auto lineAfterTheGap = [&log] {
            const LogLines lines(log);
            for (qsizetype i = 1; i < lines.readings.size(); ++i)
                if (TimeOf(lines.readings[i]) - TimeOf(lines.readings[i - 1]) > 0.101)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lineAfterTheGap(), kGadgetAnswerMs);
        qInfo("from the board's return to the next line: %lld ms",
              static_cast<long long>(sinceBack.elapsed()));
    }

    ExpectEnd(run, exitCode, messages);
    if (QTest::currentTestFailed())
        return;
    // Whole lines only, one header, the readings of the board before it left.
    const LogLines lines(log);
    QVERIFY(lines.readings.size() >= 2);
    QCOMPARE(lines.all.last(), QByteArray());
    for (qsizetype i = 0; i + 1 < lines.all.size(); ++i)
        QVERIFY2(lines.all[i].endsWith('\r'), lines.all[i].constData());
    QCOMPARE(lines.all.count(QByteArray("KT5820 Log File,\r")), 1);
    for (const QByteArray& line : lines.readings)
        QVERIFY2(line.endsWith(", 25.25, 30, 10,\r"), line.constData());
    if (exitCode == 0) {
        // One jump of the time column, at least the time the board was away; elsewhere the
        // lines follow each other at the interval.
        int gaps = 0;
        for (qsizetype i = 1; i < lines.readings.size(); ++i) {
            const double step = TimeOf(lines.readings[i]) - TimeOf(lines.readings[i - 1]);
            QVERIFY2(step > 0.099, lines.readings[i].constData());
            if (step > 0.101) {
                QVERIFY2(step >= awayMs / 1000.0, lines.readings[i].constData());
                ++gaps;
            }
        }
        QCOMPARE(gaps, 1);
        QCOMPARE(TimeOf(lines.readings.last()), 5.9);
    }

    // It is back, as the test bed said.
    QCOMPARE(Load(firmware_), int16_t(0));
    QCOMPARE(BusEnable(), int16_t(0));
}

// In a child process started by the permission test: one download as another user.
static int LoadOnce(const char* folder, const char* firmwareFile) {
    const BoardLibraryLoad load = LoadBoardLibrary(QString::fromLocal8Bit(folder));
    if (!load.error.isEmpty()) {
        std::printf("load failed: %s\n", qPrintable(load.error));
        return 1;
    }
    const int16_t result = load.library.LoadFirmWare(firmwareFile);
    std::printf("result %d\nerror %s\n", result, qPrintable(load.library.LastError()));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--load-firmware") == 0)
        return LoadOnce(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    UsbBoardVmTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_vm_usb.moc"
