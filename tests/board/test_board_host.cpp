// The road to a board library through the board host: the same answers as the library gives
// in the program's own process, every byte of the transfer buffer both ways, each fault as the
// failure of the call with its reason, and the host's refusal of a malformed message.

#include "board/BoardHost.h"
#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "board/HostProtocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace kt;

namespace {

BoardLibraryLoad Load(const QString& folder, bool host, const QString& hostFolder = HOST_DIR) {
    BoardLibraryOptions options;
    options.host = host;
    options.hostFolder = hostFolder;
    return LoadBoardLibrary(folder, options);
}

struct Call {
    int16_t code;
    int32_t value;
    int32_t index;
    int16_t direction;
    int16_t length;
};

// What a call gave: its result, the buffer's bytes after it, and the library's last error.
struct Answer {
    int result;
    QByteArray buffer;
    QString lastError;
    bool operator==(const Answer&) const = default;
};

Answer Ask(BoardLibrary& library, const Call& call, QByteArray buffer = {}) {
    buffer.resize(std::max<int>(call.length, 1), '\x5A');
    const int result =
        library.VendorIORequest(call.code, call.value, call.index, call.direction, call.length,
                                reinterpret_cast<uint8_t*>(buffer.data()));
    return {result, buffer, library.LastError ? library.LastError() : QString()};
}

} // namespace

class TestBoardHost : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void sameAnswersAsInTheProgram();
    void bufferBothWays_data();
    void bufferBothWays();
    void faults_data();
    void faults();
    void hostEndedMidCall();
    void libraryPrintsToStandardOutput();
    void hostRefusesMalformedMessages_data();
    void hostRefusesMalformedMessages();
    void processEndText_data();
    void processEndText();
};

void TestBoardHost::initTestCase() {
    // The simulated board at a fixed temperature, converting at once, in both processes.
    qputenv("KT_SIM_TEMPERATURE", "23.75");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    qunsetenv(kBoardHostVariable);
}

// The simulated board answers the same through the host as in the program's own process: the
// firmware, the bus, every register, a device that isn't there and its reason.
void TestBoardHost::sameAnswersAsInTheProgram() {
    BoardLibraryLoad direct = Load(SIM_BOARD_DIR, false);
    BoardLibraryLoad hosted = Load(SIM_BOARD_DIR, true);
    QVERIFY2(direct.error.isEmpty(), qPrintable(direct.error));
    QVERIFY2(hosted.error.isEmpty(), qPrintable(hosted.error));
    QVERIFY(direct.note.isEmpty());
    QVERIFY2(hosted.note.contains("runs in the board host kt5820boardhost"),
             qPrintable(hosted.note));
    QCOMPARE(hosted.library.Description(), direct.library.Description());

    const Call calls[] = {
        {0xDC, 0x4A, 0, 1, 2},    // before the firmware: fails
        {0xDD, 0x30, 0x33, 0, 0}, // the bus, before the firmware
        {0x00, 0, 0, 0, 0},       // the firmware comes here
        {0xDD, 0x30, 0x33, 0, 0}, {0xDC, 0x4A, 0, 1, 2},
        {0xDE, 0x4A, 1, 1, 1},    {0xDE, 0x4A, 0x5A01, 0, 0}, // a write to the configuration
        {0xDE, 0x4A, 1, 1, 1},    {0xDE, 0x4A, -10237, 0, 0}, // -40 into TLOW
        {0xDC, 0x4A, 3, 1, 2},    {0xDC, 0x49, 0, 1, 2},
        {0xDC, 0x22, 0, 1, 2}, // no device there
    };
    const QByteArray firmware = QFile::encodeName(FirmwarePathFor(SIM_BOARD_DIR));
    for (const Call& call : calls) {
        if (call.code == 0) {
            QCOMPARE(hosted.library.LoadFirmWare(firmware.constData()),
                     direct.library.LoadFirmWare(firmware.constData()));
            continue;
        }
        const Answer want = Ask(direct.library, call);
        const Answer got = Ask(hosted.library, call);
        QVERIFY2(got == want,
                 qPrintable(QStringLiteral("%1 %2 %3: %4 [%5] \"%6\", not %7 [%8] \"%9\"")
                                .arg(call.code, 0, 16)
                                .arg(call.value, 0, 16)
                                .arg(call.index)
                                .arg(got.result)
                                .arg(QString::fromLatin1(got.buffer.toHex()))
                                .arg(got.lastError)
                                .arg(want.result)
                                .arg(QString::fromLatin1(want.buffer.toHex()))
                                .arg(want.lastError)));
    }
}

void TestBoardHost::bufferBothWays_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("result");      // the sum of the bytes that reached the library
    QTest::addColumn<QByteArray>("back"); // the buffer after the call
    QTest::newRow("in, two bytes")
        << 1 << 2 << QByteArray("\x01\x02", 2) << 3 << QByteArray("\x40\x41", 2);
    QTest::newRow("in, one byte of 255")
        << 1 << 1 << QByteArray("\xFF") << 255 << QByteArray("\x40");
    QTest::newRow("out, three bytes left as they are")
        << 0 << 3 << QByteArray("\x00\x80\x7F", 3) << 255 << QByteArray("\x00\x80\x7F", 3);
    QTest::newRow("out, no data: the byte beyond the length untouched")
        << 0 << 0 << QByteArray("\x33") << 0 << QByteArray("\x33");
    QTest::newRow("in, a negative length: nothing goes either way")
        << 1 << -1 << QByteArray("\x44") << 0 << QByteArray("\x44");
    QByteArray long65(65, '\0');
    QByteArray back65(65, '\0');
    int sum = 0;
    for (int i = 0; i < 65; ++i) {
        long65[i] = char(i * 3);
        sum += uint8_t(i * 3);
        back65[i] = char(0x40 + i);
    }
    QTest::newRow("in, the program's whole buffer") << 1 << 65 << long65 << sum << back65;
}

// The echo board's result is the sum of the bytes that reached it; what it hands back is the
// request value plus the byte's place.
void TestBoardHost::bufferBothWays() {
    QFETCH(int, direction);
    QFETCH(int, length);
    QFETCH(QByteArray, sent);
    QFETCH(int, result);
    QFETCH(QByteArray, back);
    BoardLibraryLoad hosted = Load(ECHO_BOARD_DIR, true);
    QVERIFY2(hosted.error.isEmpty(), qPrintable(hosted.error));
    const QByteArray path = "/some/where/KT5820FW.Hex";
    QCOMPARE(int(hosted.library.LoadFirmWare(path.constData())), int(path.size()));
    QByteArray buffer = sent;
    QCOMPARE(int(hosted.library.VendorIORequest(0xDC, 0x40, 0, int16_t(direction), int16_t(length),
                                                reinterpret_cast<uint8_t*>(buffer.data()))),
             result);
    QCOMPARE(buffer.toHex(), back.toHex());
    QCOMPARE(hosted.library.Description(), "Echo board");
    QCOMPARE(hosted.library.LastError(), "the echo board's last error");
}

void TestBoardHost::faults_data() {
    QTest::addColumn<QString>("library"); // the board's folder; "junk": a file that is none
    QTest::addColumn<QString>("hostFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no host") << ECHO_BOARD_DIR << "missing"
                             << "could not be started";
    QTest::newRow("a library without VendorIORequest")
        << PARTIAL_BOARD_DIR << HOST_DIR << "could not use the board library";
    QTest::newRow("a library that is none")
        << "junk" << HOST_DIR << "could not use the board library";
}

// A host that can't be started or a library it can't use fail the firmware download (negative)
// and every transfer, with the reason as the library's last error; the program goes on.
void TestBoardHost::faults() {
    QFETCH(QString, library);
    QFETCH(QString, hostFolder);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    if (library == "junk") {
        QFile file(QDir(scratch.path()).filePath(BoardLibraryFileName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A PE header of this machine's kind, and nothing of a library after it.
        QByteArray image(0x40, '\0');
        image[0] = 'M';
        image[1] = 'Z';
        image[0x3C] = 0x40;
        image += QByteArray("PE\0\0", 4);
        image += sizeof(void*) == 8 ? QByteArray("\x64\x86", 2) : QByteArray("\x4C\x01", 2);
        image += QByteArray(200, '\0');
        file.write(image);
        library = scratch.path();
    }
    if (hostFolder == "missing")
        hostFolder = scratch.filePath("no-such-folder");
    BoardLibraryLoad hosted = Load(library, true, hostFolder);
    QVERIFY2(hosted.error.isEmpty(), qPrintable(hosted.error));
    QCOMPARE(hosted.library.Description(), QString());
    QVERIFY(hosted.library.LoadFirmWare("x") < 0);
    QVERIFY2(hosted.library.LastError().contains(reason), qPrintable(hosted.library.LastError()));
    uint8_t data[2] = {};
    QVERIFY(hosted.library.VendorIORequest(0xDC, 0x4A, 0, 1, 2, data) != 0);
    QVERIFY2(hosted.library.LastError().contains(reason), qPrintable(hosted.library.LastError()));
    if (library == PARTIAL_BOARD_DIR)
        QVERIFY2(hosted.library.LastError().contains("no function VendorIORequest"),
                 qPrintable(hosted.library.LastError()));
}

// A library that crashes its host fails that call, with how the host ended; the next call
// starts a new host, which answers.
void TestBoardHost::hostEndedMidCall() {
    BoardLibraryLoad hosted = Load(ECHO_BOARD_DIR, true);
    QVERIFY2(hosted.error.isEmpty(), qPrintable(hosted.error));
    uint8_t data[2] = {1, 2};
    QCOMPARE(int(hosted.library.VendorIORequest(0xDC, 0, 0, 1, 2, data)), 3);
    QVERIFY(hosted.library.VendorIORequest(0x77, 0, 0, 1, 2, data) != 0);
    const QString reason = hosted.library.LastError();
    QVERIFY2(reason.contains("The board host kt5820boardhost"), qPrintable(reason));
    QVERIFY2(reason.contains("during VendorIORequest"), qPrintable(reason));
#if defined(Q_OS_WIN)
    QVERIFY2(reason.contains("exit code 0xC0000005 (access violation)"), qPrintable(reason));
#else
    QVERIFY2(reason.contains("killed by signal 9"), qPrintable(reason));
#endif
    // A new host for the firmware download, as a reconnect makes it.
    QCOMPARE(int(hosted.library.LoadFirmWare("/x")), 2);
    data[0] = data[1] = 0;
    QCOMPARE(int(hosted.library.VendorIORequest(0xDC, 7, 0, 1, 2, data)), 0);
    QCOMPARE(int(data[1]), 8);
    QCOMPARE(hosted.library.LastError(), "the echo board's last error");
}

// What a library prints to standard output goes to standard error: the host's answers, on
// its standard output, stay whole.
void TestBoardHost::libraryPrintsToStandardOutput() {
    BoardLibraryLoad hosted = Load(ECHO_BOARD_DIR, true);
    uint8_t data[1] = {5};
    QCOMPARE(int(hosted.library.VendorIORequest(0x78, 0, 0, 0, 1, data)), 5);
    QCOMPARE(int(hosted.library.VendorIORequest(0x78, 0, 0, 0, 1, data)), 5);
    QCOMPARE(hosted.library.Description(), "Echo board");
}

void TestBoardHost::hostRefusesMalformedMessages_data() {
    QTest::addColumn<QByteArray>("input"); // as hex
    QTest::addColumn<QString>("reason");
    QTest::newRow("an oversized message")
        << QByteArray("ffffff00") << "refused a message of 16777215 bytes, more than 40000";
    QTest::newRow("a message of unknown type")
        << QByteArray("01000000 2a") << "refused a message of unknown type 42";
    QTest::newRow("a call before Hello")
        << QByteArray("02000000 05 01") << "refused a message before Hello";
    QTest::newRow("a cut Hello, then another message")
        << QByteArray("02000000 01 01 01000000 08")
        << "refused a malformed Hello message: it ends in the middle of a field";
    QTest::newRow("another version")
        << QByteArray("03000000 01 0200")
        << "the board host speaks version 1 of the protocol, the program version 2";
}

// The host answers a message it can't take with Failure and its reason, and ends.
void TestBoardHost::hostRefusesMalformedMessages() {
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);
    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(HOST_PROGRAM, {QDir(ECHO_BOARD_DIR).filePath(BoardLibraryFileName())});
    QVERIFY(host.waitForStarted());
    host.write(QByteArray::fromHex(input.replace(' ', "")));
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(60000));
    const QByteArray out = host.readAllStandardOutput();
    QVERIFY(out.size() > int(host::kFrameHeader));
    const host::Decoded decoded =
        host::DecodePayload(reinterpret_cast<const uint8_t*>(out.constData()) + host::kFrameHeader,
                            size_t(out.size()) - host::kFrameHeader);
    QVERIFY2(decoded.message.has_value(), decoded.error.c_str());
    QCOMPARE(int(decoded.message->type), int(host::Type::Failure));
    QVERIFY2(QString::fromStdString(decoded.message->text).contains(reason),
             decoded.message->text.c_str());
}

void TestBoardHost::processEndText_data() {
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("an exit code") << false << 3 << "exit code 3";
#if defined(Q_OS_WIN)
    QTest::newRow("an access violation")
        << true << int(0xC0000005) << "exit code 0xC0000005 (access violation)";
    QTest::newRow("another exception") << true << int(0xC0000135) << "exit code 0xC0000135";
#else
    QTest::newRow("a signal") << true << 11 << "killed by signal 11 (Segmentation fault)";
#endif
}

void TestBoardHost::processEndText() {
    QFETCH(bool, crashed);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ProcessEndText(crashed, code), text);
}

QTEST_GUILESS_MAIN(TestBoardHost)
#include "test_board_host.moc"
