// The board link against a scripted board: exact requests, attempts, fatal codes, the wait.

#include "board/BoardLink.h"
#include "support/FakeBoard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace kt;
using namespace kt::test;

namespace {

// One link on a fake board, with every hook recorded in one event list.
struct Fixture {
    FakeBoard board;
    SteppingClock clock;
    std::vector<QString> events;
    BoardLink link;

    Fixture()
        : link(board.Library(),
               BoardHooks{.clock = std::ref(clock),
                          .eventPass = [this] { events.push_back("pass"); },
                          .attemptCounted = [this](int n) { events.push_back(QString::number(n)); },
                          .sleep = [this](double seconds) { clock.Sleep(seconds); }}) {}

    // The fatal code raised by `action`, or -100 when it returned.
    int FatalCodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const BoardFailure& f) {
            return f.code;
        }
        return -100;
    }
};

const Request kBusEnable{0xDD, 0x30, 0x33, 0, 0};

} // namespace

class TestBoard : public QObject {
    Q_OBJECT
  private slots:
    void fatalMessages();
    void firmwareResult_data();
    void firmwareResult();
    void busEnableAttempts_data();
    void busEnableAttempts();
    void busEnableFailsTwentyTimes();
    void firmwarePath_data();
    void firmwarePath();
    void firmwarePathBytes_data();
    void firmwarePathBytes();
    void pathBufferLimits();
    void unusablePath_data();
    void unusablePath();
    void transfers_data();
    void transfers();
    void byteReadClearsBufferFirst();
    void failedTransferIsFatal_data();
    void failedTransferIsFatal();
    void delayEndsAfterItsTime_data();
    void delayEndsAfterItsTime();
    void libraryLoading();
    void libraryMachine_data();
    void libraryMachine();
    void libraryForAnotherMachine_data();
    void libraryForAnotherMachine();
#if defined(_WIN32)
    void libraryFindsItsOwnDlls();
#endif
    void fatalDetailFromLibrary_data();
    void fatalDetailFromLibrary();
    void boardChoice_data();
    void boardChoice();
};

void TestBoard::fatalMessages() {
    QCOMPARE(FatalMessage(0), "Firmware failed to download - Check USB connections");
    QCOMPARE(FatalMessage(2), "Initial Connection Failed - Check USB connections");
    QCOMPARE(FatalMessage(3), "Communications Interrupted - Check USB connections");
    QVERIFY(FatalMessage(1).isEmpty());
}

void TestBoard::firmwareResult_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("fatal");
    QTest::newRow("negative fails") << -1 << 0;
    QTest::newRow("most negative fails") << -32768 << 0;
    QTest::newRow("zero succeeds") << 0 << -100;
    QTest::newRow("positive succeeds") << 7 << -100;
}

void TestBoard::firmwareResult() {
    QFETCH(int, result);
    QFETCH(int, fatal);
    Fixture f;
    f.board.firmwareResult = static_cast<int16_t>(result);
    QCOMPARE(f.FatalCodeOf([&] { f.link.Open("/opt/kt"); }), fatal);
    // The bus is enabled only after a download that worked.
    QCOMPARE(f.board.requests.empty(), fatal == 0);
}

void TestBoard::busEnableAttempts_data() {
    QTest::addColumn<int>("failures");
    QTest::newRow("at once") << 0;
    QTest::newRow("third") << 2;
    QTest::newRow("twentieth") << 19;
}

// Each attempt: the request, the count, the 200 ms wait, one event pass; stop at success.
void TestBoard::busEnableAttempts() {
    QFETCH(int, failures);
    Fixture f;
    f.board.busEnableFailures = failures;
    f.clock.step = 0.01;
    QCOMPARE(f.FatalCodeOf([&] { f.link.Open("/opt/kt"); }), -100);
    QCOMPARE(f.board.requests, std::vector<Request>(failures + 1, kBusEnable));
    std::vector<QString> expected;
    for (int n = 1; n <= failures + 1; ++n) {
        expected.push_back(QString::number(n));
        expected.push_back("pass");
    }
    QCOMPARE(f.events, expected);
    // 200 ms of clock per attempt, read every 10 ms.
    QVERIFY(f.clock.now >= 0.2 * (failures + 1));
}

void TestBoard::busEnableFailsTwentyTimes() {
    Fixture f;
    f.board.busEnableFailures = 1000;
    f.clock.step = 0.01;
    QCOMPARE(f.FatalCodeOf([&] { f.link.Open("/opt/kt"); }), 2);
    QCOMPARE(f.board.requests, std::vector<Request>(20, kBusEnable));
    QCOMPARE(f.events.size(), 40u);
    QCOMPARE(f.events.back(), "pass"); // the message comes after the twentieth wait
    QVERIFY(f.clock.now >= 4.0);
}

void TestBoard::firmwarePath_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    const QString sep = QDir::separator();
    QTest::newRow("plain") << "/opt/kt"
                           << "/opt/kt" + sep + "KT5820FW.Hex";
    QTest::newRow("ends in separator") << "/"
                                       << "/" + sep + "KT5820FW.Hex";
    QTest::newRow("spaces") << "/opt/my kt"
                            << "/opt/my kt" + sep + "KT5820FW.Hex";
}

void TestBoard::firmwarePath() {
    QFETCH(QString, folder);
    QFETCH(QString, path);
    Fixture f;
    f.link.Open(folder);
    QCOMPARE(f.link.FirmwarePath, path);
    QCOMPARE(QString::fromStdString(f.board.firmwarePath), path);
}

void TestBoard::firmwarePathBytes_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("bytes"); // what the library is handed; empty: refused
#if defined(Q_OS_WIN)
    // The ANSI code page, one byte a character; this table is Windows-1252's (Western Europe,
    // the code page of Wine and of most Windows machines the board is used on).
    QTest::newRow("drive and backslashes")
        << "C:\\Program Files\\KT" << QByteArray("C:\\Program Files\\KT\\KT5820FW.Hex");
    QTest::newRow("Western European letter")
        << "D:\\Zürich" << QByteArray("D:\\Z\xFCrich\\KT5820FW.Hex");
    QTest::newRow("degree sign") << "E:\\25°C"
                                 << QByteArray("E:\\25\xB0"
                                               "C\\KT5820FW.Hex");
    QTest::newRow("outside the code page") << "C:\\Łódź" << QByteArray();
    QTest::newRow("Japanese") << "C:\\日本" << QByteArray();
#else
    // The file system's bytes for the name: UTF-8.
    QTest::newRow("Western European letter")
        << "/opt/Zürich" << QByteArray("/opt/Z\xC3\xBCrich/KT5820FW.Hex");
    QTest::newRow("Polish letters") << "/opt/Łódź"
                                    << QByteArray("/opt/\xC5\x81\xC3\xB3"
                                                  "d\xC5\xBA/KT5820FW.Hex");
#endif
}

// The firmware path reaches the library in the platform's 8-bit form; a path that can't be
// put into that form ends the program with a message, never a wrong file name.
void TestBoard::firmwarePathBytes() {
    QFETCH(QString, folder);
    QFETCH(QByteArray, bytes);
#if defined(Q_OS_WIN)
    if (GetACP() != 1252)
        QSKIP("this table is Windows-1252's");
#endif
    Fixture f;
    const int code = f.FatalCodeOf([&] { f.link.Open(folder); });
    if (bytes.isEmpty()) {
        QCOMPARE(code, int(fatal::kUnusablePath));
        QVERIFY(f.board.firmwarePath.empty());
    } else {
        QCOMPARE(code, -100);
        QCOMPARE(QByteArray::fromStdString(f.board.firmwarePath), bytes);
    }
}

void TestBoard::pathBufferLimits() {
    Fixture f;
    f.link.PathBuffer.fill(0xAA);
    const QString full(512, QChar('p'));
    f.link.CopyPathToBuffer(full);
    QCOMPARE(f.link.PathBuffer[0], uint8_t('p'));
    QCOMPARE(f.link.PathBuffer[511], uint8_t('p'));
    QCOMPARE(f.link.PathBuffer[512], uint8_t(0));

    f.link.CopyPathToBuffer("abc");
    QCOMPARE(f.link.PathBuffer[2], uint8_t('c'));
    QCOMPARE(f.link.PathBuffer[3], uint8_t(0));
    QCOMPARE(f.link.PathBuffer[4], uint8_t('p')); // elements after the zero keep what they held
}

void TestBoard::unusablePath_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("513 bytes") << QString(513, QChar('p'));
    QTest::newRow("lone surrogate") << QString("/opt/") + QChar(0xD800) + "/x";
    QTest::newRow("undecodable name") << QString("/opt/") + QChar::ReplacementCharacter;
}

// A path that can't reach the library ends the program with a message, never a crash.
void TestBoard::unusablePath() {
    QFETCH(QString, path);
    Fixture f;
    try {
        f.link.CopyPathToBuffer(path);
        QFAIL("the path was accepted");
    } catch (const BoardFailure& thrown) {
        QCOMPARE(thrown.code, fatal::kUnusablePath);
        QVERIFY(thrown.message.contains("firmware file"));
    }
    QVERIFY(f.board.firmwarePath.empty());
}

void TestBoard::transfers_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");
    // The result: the word read's two bytes as high * 256 + low, the byte read's byte.
    QTest::newRow("word read") << "word" << 0x4A << 0 << 0 << 0xDC << 0 << 1 << 2 << 0x1940;
    QTest::newRow("byte read") << "read" << 0x49 << 1 << 0 << 0xDE << 1 << 1 << 1 << 0x5A;
    QTest::newRow("byte read 0xFF is 255")
        << "read" << 0x4A << 2 << 0 << 0xDE << 2 << 1 << 1 << 255;
    QTest::newRow("write") << "write" << 0x4A << 1 << 0xC0 << 0xDE << 0xC001 << 0 << 0 << 0;
    QTest::newRow("write 300 is 255")
        << "write" << 0x4A << 2 << 300 << 0xDE << 0xFF02 << 0 << 0 << 0;
    QTest::newRow("write -1") << "write" << 0x4A << 3 << -1 << 0xDE << -253 << 0 << 0 << 0;
    QTest::newRow("write -40") << "write" << 0x4A << 3 << -40 << 0xDE << -10237 << 0 << 0 << 0;
    QTest::newRow("write -128") << "write" << 0x4A << 3 << -128 << 0xDE << -32765 << 0 << 0 << 0;
}

void TestBoard::transfers() {
    QFETCH(QString, operation);
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, code);
    QFETCH(int, index);
    QFETCH(int, direction);
    QFETCH(int, length);
    QFETCH(int, result);
    Fixture f;
    f.board.registers[{0x4A, 0}] = {0x19, 0x40};
    f.board.registers[{0x49, 1}] = {0x5A};
    f.board.registers[{0x4A, 2}] = {0xFF};
    int got = 0;
    if (operation == "word") {
        const auto [high, low] = f.link.ReadRegisterWord(address, reg);
        got = high * 256 + low;
    } else if (operation == "read") {
        got = f.link.ReadRegisterByte(address, reg);
    } else {
        f.link.WriteRegisterByte(address, reg, value);
    }
    QCOMPARE(got, result);
    const Request expected{int16_t(code), address, index, int16_t(direction), int16_t(length)};
    QCOMPARE(f.board.requests, std::vector<Request>{expected});
    if (operation == "write") {
        QCOMPARE(static_cast<uint16_t>(index) & 0xFF, reg); // the register in the low byte
        QCOMPARE(f.board.bufferSeen.back(), uint8_t(0));    // a single byte set to 0
    }
}

void TestBoard::byteReadClearsBufferFirst() {
    Fixture f;
    f.board.registers[{0x4A, 0}] = {0x55, 0x40};
    f.board.registers[{0x4A, 1}] = {0x80};
    f.link.ReadRegisterWord(0x4A, 0); // leaves 0x55 in the buffer's first byte
    QCOMPARE(f.link.ReadRegisterByte(0x4A, 1), uint8_t(0x80));
    QCOMPARE(f.board.bufferSeen.back(), uint8_t(0));
}

void TestBoard::failedTransferIsFatal_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("word read") << "word";
    QTest::newRow("byte read") << "read";
    QTest::newRow("write") << "write";
}

void TestBoard::failedTransferIsFatal() {
    QFETCH(QString, operation);
    Fixture f;
    f.board.failFrom = 1;
    const int code = f.FatalCodeOf([&] {
        if (operation == "word")
            f.link.ReadRegisterWord(0x4A, 0);
        else if (operation == "read")
            f.link.ReadRegisterByte(0x4A, 1);
        else
            f.link.WriteRegisterByte(0x4A, 1, 0);
    });
    QCOMPARE(code, 3);
    QCOMPARE(f.board.requests.size(), 1u); // never retried
}

void TestBoard::delayEndsAfterItsTime_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("step");
    QTest::addColumn<float>("ms");
    QTest::newRow("morning") << 36000.0 << 0.001 << 200.0f;
    QTest::newRow("just after midnight") << 0.01 << 0.001 << 200.0f;
    QTest::newRow("across midnight") << 86399.9 << 0.001 << 200.0f;
    QTest::newRow("ends on the last second") << 86399.7 << 0.01 << 200.0f;
    QTest::newRow("late in the day") << 86000.0 << 0.002 << 200.0f;
    QTest::newRow("a fine clock late in the day") << 86000.0 << 0.000001 << 200.0f;
    QTest::newRow("a fine clock across midnight") << 86399.95 << 0.000001 << 200.0f;
}

// The wait lasts at least its time, not much longer, and ends across midnight. It sleeps
// between a few readings of the clock instead of reading it over and over.
void TestBoard::delayEndsAfterItsTime() {
    QFETCH(double, start);
    QFETCH(double, step);
    QFETCH(float, ms);
    Fixture f;
    f.clock.now = start;
    f.clock.step = step;
    f.link.DelayMs(ms);
    const double elapsed = (f.clock.readings - 1) * step + f.clock.slept;
    QVERIFY2(elapsed >= ms / 1000.0 - step, qPrintable(QString::number(elapsed)));
    // Single precision late in the day moves in steps of 1/128 s.
    QVERIFY2(elapsed <= ms / 1000.0 + 1.0 / 128 + 2 * step, qPrintable(QString::number(elapsed)));
    QVERIFY2(f.clock.readings <= 12, qPrintable(QString::number(f.clock.readings)));
}

void TestBoard::libraryLoading() {
    QTemporaryDir empty;
    BoardLibraryLoad missing = LoadBoardLibrary(empty.path());
    QVERIFY(missing.error.contains(BoardLibraryFileName()));
    QVERIFY(missing.error.contains("not found"));
    QVERIFY(!missing.library.VendorIORequest);

    QTemporaryDir junk;
    QFile file(QDir(junk.path()).filePath(BoardLibraryFileName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a library");
    file.close();
    BoardLibraryLoad broken = LoadBoardLibrary(junk.path());
    QVERIFY(broken.error.contains("could not be loaded"));

    // Never the current directory, whatever the program's folder came out as.
    for (const QString& unknown : {QString(), QStringLiteral("bin"), QStringLiteral(".")}) {
        const BoardLibraryLoad relative = LoadBoardLibrary(unknown);
        QVERIFY2(relative.error.contains("could not be determined"), qPrintable(unknown));
    }

    BoardLibraryLoad partial = LoadBoardLibrary(PARTIAL_BOARD_DIR);
    QVERIFY2(partial.error.contains("no function VendorIORequest"), qPrintable(partial.error));
}

namespace {

// The start of a Windows image: the DOS header pointing at `peOffset`, where the PE signature
// and the machine follow (when the file reaches that far).
QByteArray PeImage(uint16_t machine, quint32 peOffset = 0x80,
                   QByteArray signature = {"PE\0\0", 4}) {
    QByteArray image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        image[0x3C + i] = char(peOffset >> (8 * i));
    image.resize(int(peOffset), '\0');
    image += signature;
    image += char(machine & 0xFF);
    image += char(machine >> 8);
    image += QByteArray(200, '\0');
    return image;
}

QString WriteFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

void TestBoard::libraryMachine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("machine");
    QTest::newRow("32-bit") << PeImage(pe::kI386) << int(pe::kI386);
    QTest::newRow("64-bit") << PeImage(pe::kAmd64) << int(pe::kAmd64);
    QTest::newRow("ARM64, header far in") << PeImage(pe::kArm64, 0x1000) << int(pe::kArm64);
    QTest::newRow("no MZ") << PeImage(pe::kI386).mid(1) << 0;
    QTest::newRow("bad signature") << PeImage(pe::kI386, 0x80, QByteArray("PX\0\0", 4)) << 0;
    QTest::newRow("header beyond the end") << PeImage(pe::kI386).left(0x80) << 0;
    QTest::newRow("cut in the machine") << PeImage(pe::kI386).left(0x85) << 0;
    QTest::newRow("shorter than a DOS header") << QByteArray("MZ") << 0;
    QTest::newRow("ELF") << QByteArray("\x7F"
                                       "ELF\2\1\1")
                                .leftJustified(300, '\0')
                         << 0;
}

// The machine field of a library's PE header, read before anything tries to load it.
void TestBoard::libraryMachine() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, machine);
    QTemporaryDir dir;
    const QString path = WriteFile(dir.path(), "library.dll", bytes);
    QVERIFY(!path.isEmpty());
    QCOMPARE(int(PortableExecutableMachine(path)), machine);
    QCOMPARE(int(PortableExecutableMachine(dir.filePath("missing.dll"))), 0);
}

void TestBoard::libraryForAnotherMachine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // on Windows; empty: none
    QTest::addColumn<QString>("note");  // on Windows
    QTest::newRow("32-bit Windows: through the 32-bit board host")
        << PeImage(pe::kI386) << QString()
        << "runs in the board host kt5820boardhost32.exe (it is made for 32-bit Windows (x86))";
    QTest::newRow("Windows on ARM: refused")
        << PeImage(pe::kArm64)
        << "it is made for 64-bit Windows on ARM (ARM64), and this program can use only a board "
           "library made for 64-bit Windows (x64) or 32-bit Windows (x86)."
        << QString();
    QTest::newRow("no Windows library: refused")
        << QByteArray("\x7F"
                      "ELF\2\1\1")
               .leftJustified(300, '\0')
        << "it is no Windows library (it has no PE header)." << QString();
}

// A Windows board library of the other bitness runs in the board host of its bitness, which a
// line tells; one for a machine without a host, or no Windows library at all, is refused with
// words a user understands, not a loader's error code. On Linux the loader itself tells why
// the file is no library for it.
void TestBoard::libraryForAnotherMachine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QVERIFY(!WriteFile(dir.path(), BoardLibraryFileName(), bytes).isEmpty());
    const BoardLibraryLoad load = LoadBoardLibrary(dir.path());
#if defined(Q_OS_WIN)
    QVERIFY2(load.note.contains(note), qPrintable(load.note));
    if (error.isEmpty()) {
        QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
        QVERIFY(load.library.LoadFirmWare);
        return;
    }
    QVERIFY2(load.error.contains("could not be loaded: " + error), qPrintable(load.error));
#else
    Q_UNUSED(error);
    Q_UNUSED(note);
    QVERIFY2(load.error.contains("could not be loaded"), qPrintable(load.error));
#endif
    QVERIFY(!load.library.LoadFirmWare);
    QCOMPARE(MachineName(pe::kI386), "32-bit Windows (x86)");
    QCOMPARE(MachineName(0x1C0), "another machine (0x01c0)");
}

#if defined(_WIN32)
// A board installed in boards\NAME\ brings the DLLs it needs in that folder; they are found
// there, not on PATH or in the current directory.
void TestBoard::libraryFindsItsOwnDlls() {
    const BoardLibraryLoad load = LoadBoardLibrary(HELPER_BOARD_DIR);
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    uint8_t data[2] = {};
    QCOMPARE(load.library.VendorIORequest(0xDC, 0x4A, 0, 1, 2, data), 0);
    QCOMPARE(data[0], uint8_t(42)); // answered by the helper DLL beside the library
}
#endif

void TestBoard::fatalDetailFromLibrary_data() {
    QTest::addColumn<bool>("exported");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no reason kept") << false << QString() << QString();
    QTest::newRow("an empty reason") << true << QString() << QString();
    QTest::newRow("a reason") << true << "bus 3 not present"
                              << "bus 3 not present";
}

// The message stays the board's own; the library's reason goes along as the detail.
void TestBoard::fatalDetailFromLibrary() {
    QFETCH(bool, exported);
    QFETCH(QString, lastError);
    QFETCH(QString, detail);
    FakeBoard board;
    if (exported)
        board.lastError = lastError;
    board.failFrom = 1;
    BoardLink link(board.Library(), BoardHooks{[] { return 0.0; }});
    try {
        link.ReadRegisterByte(0x4A, 1);
        QFAIL("the failed read returned");
    } catch (const BoardFailure& thrown) {
        QCOMPARE(thrown.message, FatalMessage(fatal::kCommunications));
        QCOMPARE(thrown.detail, detail);
    }
}

void TestBoard::boardChoice_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder"); // under the program's folder; empty when refused
    QTest::addColumn<QString>("error");  // a part of the message
    QTest::newRow("none: the program's folder") << ""
                                                << "."
                                                << "";
    QTest::newRow("installed") << "sim"
                               << "boards/sim"
                               << "";
    QTest::newRow("with digits and dash") << "usb-2"
                                          << "boards/usb-2"
                                          << "";
#if defined(Q_OS_WIN)
    QTest::newRow("Linux only") << "i2c"
                                << ""
                                << "works only on Linux";
#else
    QTest::newRow("unknown") << "i2c"
                             << ""
                             << "There is no board \"i2c\"";
#endif
    QTest::newRow("folder without a library") << "empty"
                                              << ""
                                              << "There is no board";
    QTest::newRow("upper case") << "Sim"
                                << ""
                                << "is not a board name";
    QTest::newRow("out of the folder") << "../sim"
                                       << ""
                                       << "is not a board name";
    QTest::newRow("a path") << "sim/../sim"
                            << ""
                            << "is not a board name";
    QTest::newRow("space") << "s im"
                           << ""
                           << "is not a board name";
}

void TestBoard::boardChoice() {
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    QTemporaryDir program;
    const QDir root(program.path());
    for (const char* board : {"boards/sim", "boards/usb-2"}) {
        QVERIFY(root.mkpath(board));
        QFile library(root.filePath(QString::fromLatin1(board) + '/' + BoardLibraryFileName()));
        QVERIFY(library.open(QIODevice::WriteOnly));
    }
    QVERIFY(root.mkpath("boards/empty"));

    const BoardFolderChoice choice = ChooseBoardFolder(program.path(), name);
    if (folder.isEmpty()) {
        QVERIFY(choice.folder.isEmpty());
        QVERIFY2(choice.error.contains(error), qPrintable(choice.error));
        QVERIFY2(choice.error.contains("Installed boards: sim, usb-2."), qPrintable(choice.error));
    } else {
        QVERIFY2(choice.error.isEmpty(), qPrintable(choice.error));
        QCOMPARE(QDir::cleanPath(choice.folder), QDir::cleanPath(root.filePath(folder)));
    }
}

QTEST_GUILESS_MAIN(TestBoard)
#include "test_board.moc"
