// The simulated evaluation board through the board library's two exported functions, loaded
// from libUSBFunctions.so beside this test as the program loads it. Each test sets the board's
// environment variables and downloads the firmware, which powers the board up afresh.

#include "board/UsbFunctions.h"
#include "sensor/Registers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>

using namespace kt;

namespace {

// Every variable the simulated board reads. init() unsets them all, so a setting made by one test
// cannot reach the next. Tests set the ones they need before the PowerUp or Load that should see
// them.
const char* const kVariables[] = {
    "KT_SIM_TEMPERATURE",      "KT_SIM_TEMPERATURE_SCRIPT", "KT_SIM_FAIL_FIRMWARE",
    "KT_SIM_FAIL_BUS_ENABLES", "KT_SIM_FAIL_TRANSFER",      "KT_SIM_TRACE",
    "KT_SIM_CONVERSION_MS",
};

using Word = std::array<uint8_t, 2>;

// Degrees from a two-byte read of the temperature register.
float Degrees(const Word& word) {
    // The high byte comes first, then the low byte. For example, {0x19, 0x40} gives 25.25 and
    // {0xFF, 0xC0} gives -0.25.
    return DecodeTemperature(word[0], word[1]);
}

// Formats the two bytes as upper-case, two-digit hex separated by a space. For example, {0x32,
// 0x00} becomes "32 00", so one comparison checks both bytes at once.
QByteArray Hex(const Word& word) {
    return QByteArray::number(word[0], 16).rightJustified(2, '0').toUpper() + ' ' +
           QByteArray::number(word[1], 16).rightJustified(2, '0').toUpper();
}

// A good firmware image, in the form our firmware file has.
const QByteArray kGoodImage = ":03000000020100FA\r\n"
                              ":1001000075815F90E6007410F0900200E49380FE29\r\n"
                              ":00000001FF\r\n";

} // namespace

// initTestCase loads the board library once and resolves its two entry points. init clears the
// board's environment before each test. The tests then start a fresh board with PowerUp or Load,
// and the private helpers wrap the raw request function in the shapes the program uses. The
// board's state lives in the loaded library and survives from one test to the next. Only a new
// download resets it.
class SimBoardTest : public QObject {
    Q_OBJECT

    QLibrary library_;
    // Stays null until initTestCase resolves it. The helpers call through it without checking, so
    // they rely on initTestCase having passed.
    LoadFirmWareFunction load_ = nullptr;
    // Takes code, value, index, direction, length and buffer, and returns 0 on success. Every
    // helper below goes through it.
    VendorIORequestFunction request_ = nullptr;
    // The firmware file that lies beside the test binary. PowerUp and several tests download it.
    QString firmware_;
    // Holds the generated firmware files and the trace file. QTemporaryDir removes the folder when
    // the test object is destroyed.
    QTemporaryDir temp_;

    // QFile::encodeName turns the path into the local 8-bit file-name form that the C interface
    // takes. The pointer is only used during the call.
    int16_t Load(const QString& path) { return load_(QFile::encodeName(path).constData()); }

    // A zero-length request, but the buffer pointer must still be non-null. The malformed-request
    // rows show that a null buffer fails even with length 0.
    int16_t BusEnable() {
        uint8_t zero = 0;
        return request_(usb::kBusEnable, usb::kBusEnableValue, usb::kBusEnableIndex,
                        usb::kDirectionOut, 0, &zero);
    }

    // Direction in, two bytes into the word. On failure the word keeps its earlier bytes, which
    // requestsBeforeTheBoardIsReady checks.
    int16_t ReadWord(int32_t address, int32_t reg, Word& word) {
        return request_(usb::kReadWord, address, reg, usb::kDirectionIn, 2, word.data());
    }

    // Direction in, one byte. On failure the byte is left as it was.
    int16_t ReadByte(int32_t address, int32_t reg, uint8_t& byte) {
        return request_(usb::kByteTransfer, address, reg, usb::kDirectionIn, 1, &byte);
    }

    // The index as the program forms it: value × 256 + register in 32-bit signed arithmetic.
    int16_t WriteByte(int32_t address, int32_t reg, int32_t value) {
        // A writable dummy byte for the zero-length write, because a null buffer is refused.
        uint8_t zero = 0;
        // Example: value -40 to register 3 gives index -40 × 256 + 3 = -10237. The trace shows
        // this as FFFFD803.
        return request_(usb::kByteTransfer, address, value * 256 + reg, usb::kDirectionOut, 0,
                        &zero);
    }

    // The temperature register of a chip that is known to answer; zeros if it does not.
    Word Temperature(int32_t address = kKT5820Address) {
        // On failure this returns the fixed word 0xEE 0xEE instead of stopping the test, so the
        // failure shows up in the comparison that follows.
        Word word{};
        if (ReadWord(address, reg::kTemperature, word) != 0)
            return {0xEE, 0xEE};
        return word;
    }

    // A one-byte read; -1 when it fails.
    int Register(int32_t address, int32_t reg) {
        // Starts at 0 and is returned only when the read succeeded.
        uint8_t byte = 0;
        // A failed read returns -1, which no byte value 0..255 can equal. Callers can therefore
        // compare with an expected byte directly.
        if (ReadByte(address, reg, byte) != 0)
            return -1;
        return byte;
    }

    // Firmware download and bus enable, as the program opens the board.
    bool PowerUp() { return Load(firmware_) == 0 && BusEnable() == 0; }

  private slots:
    // Runs once before all tests and fails the whole run if the library, either entry point or the
    // firmware file is missing.
    void initTestCase();
    // Qt calls this before every test function and before every data row.
    void init();

    // Download results, readiness, request validation, and which addresses and registers answer.
    void firmwareFile_data();
    void firmwareFile();
    void requestsBeforeTheBoardIsReady_data();
    void requestsBeforeTheBoardIsReady();
    void malformedRequestsFailAndLeaveTheBuffer_data();
    void malformedRequestsFailAndLeaveTheBuffer();
    void addressesAndRegisters_data();
    void addressesAndRegisters();

    // Conversions, shutdown and one-shot, the configuration register, and power-on values.
    void temperatureEncoding_data();
    void temperatureEncoding();
    void kt5821HasNoFlags();
    void scriptGivesOneTemperaturePerConversion();
    void shutdownStopsConversionsAndOneShotMakesOne();
    void oneShotWhileRunningOnlyClears();
    void configurationReadsBack_data();
    void configurationReadsBack();
    void temperatureRegisterIsReadOnly();
    void downloadRestoresPowerOnValues();

    // Index masking, limits, the flags and the alert pin.
    void onlyTheLowIndexBitsReachTheBoard();
    void limitsReadBack_data();
    void limitsReadBack();
    void flagsFollowLimits_data();
    void flagsFollowLimits();
    void alertLatchesUntilCleared();
    void alertPinLevel_data();
    void alertPinLevel();
    void disablingTheAlertClearsIt();

    // Faults injected through environment variables.
    void injectedFirmwareFailure();
    void injectedBusEnableFailures_data();
    void injectedBusEnableFailures();
    void injectedTransferFailure_data();
    void injectedTransferFailure();

    // The trace file, random requests and the optional descriptive exports.
    void traceLines();
    void randomRequestsStayInsideTheBuffer();
    void describesItselfAndItsFailures();
};

void SimBoardTest::initTestCase() {
    // The library and the firmware are both looked up in the folder of the test binary, not the
    // working directory.
    const QString folder = QCoreApplication::applicationDirPath();
#if defined(Q_OS_WIN)
    library_.setFileName(QDir(folder).filePath(QStringLiteral("USBFunctions.dll")));
#else
    library_.setFileName(QDir(folder).filePath(QStringLiteral("libUSBFunctions.so")));
#endif
    // errorString goes into the failure message so that a load failure says why it failed.
    QVERIFY2(library_.load(), qPrintable(library_.errorString()));
    // The exported names are resolved with C linkage and cast to the header's function-pointer
    // types.
    load_ = reinterpret_cast<LoadFirmWareFunction>(library_.resolve("LoadFirmWare"));
    request_ = reinterpret_cast<VendorIORequestFunction>(library_.resolve("VendorIORequest"));
    QVERIFY(load_ != nullptr);
    QVERIFY(request_ != nullptr);
    // Only the path is stored here. The file itself is read on each download.
    firmware_ = QDir(folder).filePath(QStringLiteral("KT5820FW.Hex"));
    QVERIFY(QFile::exists(firmware_));
    // Generated files go into this folder, so a folder that could not be created would make later
    // writes fail.
    QVERIFY(temp_.isValid());
}

void SimBoardTest::init() {
    // qunsetenv on a variable that is not set does nothing, so the loop needs no check.
    for (const char* name : kVariables)
        qunsetenv(name);
}

void SimBoardTest::firmwareFile_data() {
    // The kind decides how the path is made. The content column is used only for "content" rows.
    QTest::addColumn<QString>("kind"); // "ours", "missing", "folder", "null" or "content"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");

    // Expected result 0 means accepted, -1 means the file cannot be opened, and -2 means the file
    // was opened but its records were rejected.
    QTest::newRow("our firmware file") << "ours" << QByteArray() << 0;
    QTest::newRow("good image") << "content" << kGoodImage << 0;
    // Lower-case hex, bare line feeds and a missing final line end are all accepted.
    QTest::newRow("lower case, LF, no final line end")
        << "content" << kGoodImage.toLower().replace("\r\n", "\n").chopped(1) << 0;
    // Blank lines are accepted after the end record, but not between records. See the "empty line
    // between records" row.
    QTest::newRow("empty lines after the end record") << "content" << kGoodImage + "\r\n\r\n" << 0;
    // Record types 04, 02, 03 and 05 are accepted alongside data and end records.
    QTest::newRow("address and start records")
        << "content"
        << QByteArray(":020000040000FA\n:020000021000EC\n:0400000300000100F8\n"
                      ":0400000500000100F6\n:03000000020100FA\n:00000001FF\n")
        << 0;

    // These three cases cannot be opened as a file and give -1, not -2.
    QTest::newRow("missing file") << "missing" << QByteArray() << -1;
    QTest::newRow("a folder") << "folder" << QByteArray() << -1;
    QTest::newRow("null path") << "null" << QByteArray() << -1;

    // An image with no data record fails even though the end record is well formed.
    QTest::newRow("empty file") << "content" << QByteArray() << -2;
    QTest::newRow("only an end record") << "content" << QByteArray(":00000001FF\n") << -2;
    // Only the checksum byte changes here.
    QTest::newRow("bad checksum")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", ":03000000020100FB")
        << -2;
    // The data byte changes but the checksum stays. The rejection shows that the checksum covers
    // the data.
    QTest::newRow("data changed, checksum kept")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", ":03000000020200FA")
        << -2;
    // The data is valid, but the image never ends.
    QTest::newRow("no end record")
        << "content" << QByteArray(kGoodImage).replace(":00000001FF\r\n", "") << -2;
    // Anything after the end record fails: a second record or plain text.
    QTest::newRow("record after the end record")
        << "content" << kGoodImage + ":03000000020100FA\r\n"
        << -2;
    QTest::newRow("text after the end record") << "content" << kGoodImage + "end\r\n" << -2;
    // The count says four bytes but only three follow, and the checksum is adjusted to match the
    // count.
    QTest::newRow("byte count larger than the data")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", ":04000000020100F9")
        << -2;
    // A record type above 05 is rejected.
    QTest::newRow("record type 06")
        << "content" << QByteArray(":03000006020100F4\n:00000001FF\n") << -2;
    // An end record must have a byte count of zero.
    QTest::newRow("end record with data")
        << "content" << QByteArray(":03000000020100FA\n:01000001FFFF\n") << -2;
    QTest::newRow("line without colon")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", "03000000020100FA")
        << -2;
    QTest::newRow("not a hex digit")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", ":0300000002G100FA")
        << -2;
    // A trailing extra digit makes the line length odd.
    QTest::newRow("odd number of digits")
        << "content" << QByteArray(kGoodImage).replace(":03000000020100FA", ":03000000020100FA0")
        << -2;
    QTest::newRow("empty line between records")
        << "content" << QByteArray(kGoodImage).replace("FA\r\n", "FA\r\n\r\n") << -2;
    // A 5000-digit line must be rejected.
    QTest::newRow("overlong line") << "content"
                                   << ":" + QByteArray(5000, '0') + "\n"
                                   << -2;
    // The literal is split after \x7F so that "ELF" is not read as more hex escape digits. The
    // explicit length keeps the bytes that follow the embedded zero byte.
    QTest::newRow("binary garbage") << "content"
                                    << QByteArray("\x7F"
                                                  "ELF\x02\x01\x01\x00\xFF\xFE:00\n",
                                                  15)
                                    << -2;
}

// Each row builds or chooses a path, downloads it, and checks the result code and the bus enable
// that follows.
void SimBoardTest::firmwareFile() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, result);

    // Set by whichever branch below matches.
    int16_t got = 0;
    if (kind == "ours") {
        got = Load(firmware_);
    } else if (kind == "missing") {
        got = Load(temp_.filePath(QStringLiteral("no such file.hex")));
    } else if (kind == "folder") {
        got = Load(temp_.path());
    } else if (kind == "null") {
        // Passed straight through, because Load would first turn a QString into a path.
        got = load_(nullptr);
    } else {
        // The same file name serves every content row. Truncate makes sure no bytes from an
        // earlier row remain.
        const QString path = temp_.filePath(QStringLiteral("firmware.hex"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write would test a different file than the row describes.
        QCOMPARE(file.write(content), content.size());
        file.close();
        got = Load(path);
    }
    // Compared as int16_t, so the row's int is converted to match.
    QCOMPARE(got, result);
    // Only a board that runs the firmware answers the bus enable.
    QCOMPARE(BusEnable() == 0, result >= 0);
}

// Each row stops the board at a different stage of opening it: no firmware, firmware without the
// bus enable, or fully ready.
void SimBoardTest::requestsBeforeTheBoardIsReady_data() {
    QTest::addColumn<bool>("firmware");
    QTest::addColumn<bool>("busEnabled");
    QTest::newRow("no firmware") << false << false;
    QTest::newRow("firmware, bus not enabled") << true << false;
    QTest::newRow("ready") << true << true;
}

// Every register request should succeed only once both the download and the bus enable have been
// done.
void SimBoardTest::requestsBeforeTheBoardIsReady() {
    QFETCH(bool, firmware);
    QFETCH(bool, busEnabled);

    // Text that is not a hex record, so its download fails with -2.
    const QString bad = temp_.filePath(QStringLiteral("bad.hex"));
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a firmware\n");
    file.close();
    // A failed download leaves a board that had been ready not running.
    QVERIFY(PowerUp());
    // True only for the real firmware.
    QCOMPARE(Load(firmware ? firmware_ : bad) == 0, firmware);

    uint8_t zero = 0;
    if (firmware) {
        // The bus enable wants exactly value 0x30 and index 0x33.
        QVERIFY(request_(usb::kBusEnable, 0x31, 0x33, 0, 0, &zero) != 0);
        // These rejected bus enables run before any real one. In the "firmware, bus not enabled"
        // row, the reads that fail below show that none of them enabled the bus.
        QVERIFY(request_(usb::kBusEnable, 0x30, 0x34, 0, 0, &zero) != 0);
        // Correct value and index, but with direction in and length 1.
        QVERIFY(request_(usb::kBusEnable, 0x30, 0x33, 1, 1, &zero) != 0);
    } else {
        QVERIFY(BusEnable() != 0);
    }
    if (busEnabled)
        QCOMPARE(BusEnable(), int16_t(0));

    // 0xAA marks any byte that a failed request might still write.
    Word word{0xAA, 0xAA};
    uint8_t byte = 0xAA;
    QCOMPARE(ReadWord(kKT5820Address, reg::kTemperature, word) == 0, busEnabled);
    QCOMPARE(ReadByte(kKT5820Address, reg::kConfiguration, byte) == 0, busEnabled);
    // Writes the value 0x40 to the configuration register.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, 0x40) == 0, busEnabled);
    QCOMPARE(ReadWord(kKT5821Address, reg::kTemperature, word) == 0, busEnabled);
    // Failed reads must leave both buffers exactly as they were filled.
    if (!busEnabled) {
        QCOMPARE(word, (Word{0xAA, 0xAA}));
        QCOMPARE(byte, uint8_t(0xAA));
    }
}

void SimBoardTest::malformedRequestsFailAndLeaveTheBuffer_data() {
    // Apart from the one broken field named in the row label, each row is a request the board
    // would accept.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("nullBuffer");

    QTest::newRow("unknown code") << 0xDB << 0x4A << 0 << 1 << 2 << false;
    QTest::newRow("negative code") << -1 << 0x4A << 0 << 1 << 2 << false;
    QTest::newRow("word read, direction 0") << 0xDC << 0x4A << 0 << 0 << 2 << false;
    QTest::newRow("word read, length 1") << 0xDC << 0x4A << 0 << 1 << 1 << false;
    QTest::newRow("word read, length 64") << 0xDC << 0x4A << 0 << 1 << 64 << false;
    QTest::newRow("word read, null buffer") << 0xDC << 0x4A << 0 << 1 << 2 << true;
    QTest::newRow("byte read, length 2") << 0xDE << 0x4A << 1 << 1 << 2 << false;
    QTest::newRow("byte read, negative length") << 0xDE << 0x4A << 1 << 1 << -1 << false;
    QTest::newRow("byte read, null buffer") << 0xDE << 0x4A << 1 << 1 << 1 << true;
    // A read's index must hold only the register. 0x4001 carries the value 0x40 above register 1.
    QTest::newRow("byte read, data bits in the index") << 0xDE << 0x4A << 0x4001 << 1 << 1 << false;
    // A write must have length 0. This one asks for 1.
    QTest::newRow("byte write, length 1") << 0xDE << 0x4A << 0x4001 << 0 << 1 << false;
    QTest::newRow("byte write, null buffer") << 0xDE << 0x4A << 0x4001 << 0 << 0 << true;
    // Only directions 0 (out) and 1 (in) are valid.
    QTest::newRow("direction 2") << 0xDE << 0x4A << 1 << 2 << 1 << false;
    QTest::newRow("bus enable, length 1") << 0xDD << 0x30 << 0x33 << 0 << 1 << false;
    // A null buffer is refused even for a zero-length bus enable.
    QTest::newRow("bus enable, null buffer") << 0xDD << 0x30 << 0x33 << 0 << 0 << true;
}

void SimBoardTest::malformedRequestsFailAndLeaveTheBuffer() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, direction);
    QFETCH(int, length);
    QFETCH(bool, nullBuffer);

    // The board must be ready, so that each failure comes from the malformed field and not from
    // readiness.
    QVERIFY(PowerUp());
    // A known configuration value, 0x00, lets the end of the test detect a write that got through.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, 0x00), int16_t(0));
    // 65 bytes is one more than the largest length tried (64), so an overrun past that length is
    // caught too.
    std::array<uint8_t, 65> buffer{};
    buffer.fill(0xA5);
    QVERIFY(request_(int16_t(code), value, index, int16_t(direction), int16_t(length),
                     nullBuffer ? nullptr : buffer.data()) != 0);
    // Every byte must be unchanged, including in rows that ask for a read.
    for (const uint8_t byte : buffer)
        QCOMPARE(byte, uint8_t(0xA5));
    // Nothing of it reached a register.
    QCOMPARE(Register(kKT5820Address, reg::kConfiguration), 0x00);
}

// The KT5820 answers at registers 0 to 3 and the KT5821 only at 0 and 1.
void SimBoardTest::addressesAndRegisters_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<bool>("answers");

    for (int reg = 0; reg <= 3; ++reg)
        QTest::addRow("KT5820 register %d", reg) << int(kKT5820Address) << reg << true;
    QTest::newRow("KT5820 register 4") << int(kKT5820Address) << 4 << false;
    QTest::newRow("KT5820 register 0xFF") << int(kKT5820Address) << 0xFF << false;
    QTest::newRow("KT5821 register 0") << int(kKT5821Address) << 0 << true;
    QTest::newRow("KT5821 register 1") << int(kKT5821Address) << 1 << true;
    QTest::newRow("KT5821 register 2") << int(kKT5821Address) << 2 << false;
    QTest::newRow("KT5821 register 3") << int(kKT5821Address) << 3 << false;
    // Neighbouring addresses and 0 have no chip.
    QTest::newRow("address 0x48") << 0x48 << 0 << false;
    QTest::newRow("address 0x4B") << 0x4B << 1 << false;
    QTest::newRow("address 0") << 0 << 0 << false;
    // 0x94 is 0x4A × 2.
    QTest::newRow("0x4A shifted left") << 0x94 << 0 << false;
    // The address is compared in full, unlike the index, whose bits above 16 are dropped.
    QTest::newRow("0x4A with high bits") << 0x1004A << 0 << false;
}

void SimBoardTest::addressesAndRegisters() {
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(bool, answers);

    // A fresh board, so every register holds its power-on value.
    QVERIFY(PowerUp());
    Word word{};
    uint8_t byte = 0;
    QCOMPARE(ReadWord(address, reg, word) == 0, answers);
    QCOMPARE(ReadByte(address, reg, byte) == 0, answers);
    // A one-byte read delivers the first byte of the two.
    if (answers && reg == reg::kTemperature)
        QCOMPARE(byte, word[0]);
    // Writes reach only the writable registers.
    const bool writable = answers && reg != reg::kTemperature;
    // Writing 0x01 must succeed at registers that answer and are not the temperature register, and
    // fail everywhere else.
    QCOMPARE(WriteByte(address, reg, 0x01) == 0, writable);
}

// The Celsius value is text because it is handed to the board through an environment variable.
void SimBoardTest::temperatureEncoding_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("celsius");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low"); // code bits 1..0 in bits 7..6; flags masked

    // Copied into an int so that it can be streamed into the address column.
    const int kt5820 = kKT5820Address;
    QTest::newRow("25.25") << kt5820 << QByteArray("25.25") << 0x19 << 0x40;
    QTest::newRow("zero") << kt5820 << QByteArray("0") << 0x00 << 0x00;
    QTest::newRow("0.75") << kt5820 << QByteArray("0.75") << 0x00 << 0xC0;
    QTest::newRow("-0.25") << kt5820 << QByteArray("-0.25") << 0xFF << 0xC0;
    QTest::newRow("-10.5") << kt5820 << QByteArray("-10.5") << 0xF5 << 0x80;
    QTest::newRow("-40") << kt5820 << QByteArray("-40") << 0xD8 << 0x00;
    QTest::newRow("highest") << kt5820 << QByteArray("127.75") << 0x7F << 0xC0;
    QTest::newRow("lowest") << kt5820 << QByteArray("-128") << 0x80 << 0x00;
    // Values round to the nearest quarter. 25.1 is 0.1 from 25.0 and 0.15 from 25.25, so it
    // becomes 25.0. 25.13 is 0.12 from 25.25 and 0.13 from 25.0, so it becomes 25.25.
    QTest::newRow("25.1 rounds down") << kt5820 << QByteArray("25.1") << 0x19 << 0x00;
    QTest::newRow("25.13 rounds up") << kt5820 << QByteArray("25.13") << 0x19 << 0x40;
    // -25.13 is closest to -25.25. That is 0xE6 (-26) plus three quarters in the 0xC0 code bits.
    QTest::newRow("-25.13 rounds down") << kt5820 << QByteArray("-25.13") << 0xE6 << 0xC0;
    // Out-of-range values clamp to the ends of the encoding: 127.75 at the top and -128 at the
    // bottom.
    QTest::newRow("above the range") << kt5820 << QByteArray("200") << 0x7F << 0xC0;
    QTest::newRow("below the range") << kt5820 << QByteArray("-300") << 0x80 << 0x00;
    // The exponent form is parsed too: 1e1 gives 10, which is 0x0A.
    QTest::newRow("exponent") << kt5820 << QByteArray("1e1") << 0x0A << 0x00;
    // The KT5821 uses the same encoding as the KT5820.
    QTest::newRow("KT5821 25.25") << int(kKT5821Address) << QByteArray("25.25") << 0x19 << 0x40;
    QTest::newRow("KT5821 -0.25") << int(kKT5821Address) << QByteArray("-0.25") << 0xFF << 0xC0;
}

void SimBoardTest::temperatureEncoding() {
    QFETCH(int, address);
    QFETCH(QByteArray, celsius);
    QFETCH(int, high);
    QFETCH(int, low);

    // Conversions in real time: the first one is there right after power-up.
    qputenv("KT_SIM_TEMPERATURE", celsius);
    QVERIFY(PowerUp());
    const Word word = Temperature(address);
    QCOMPARE(word[0], uint8_t(high));
    // The mask 0xC7 drops the flag bits 5..3, which depend on the limits, but keeps bits 2..0. The
    // row expects those to be zero.
    QCOMPARE(word[1] & 0xC7, low);
}

void SimBoardTest::kt5821HasNoFlags() {
    // Far above the KT5820's power-on THIGH: the KT5821 still reports no flag and no pin.
    qputenv("KT_SIM_TEMPERATURE", "50");
    QVERIFY(PowerUp());
    // 0x32 is 50. A low byte of 0x00 means no code bits, no limit flags and no pin bit.
    QCOMPARE(Hex(Temperature(kKT5821Address)), QByteArray("32 00"));
    // The KT5820 shows the T High flag at the same temperature, which proves that 50 lies above
    // its limit.
    QCOMPARE(Temperature(kKT5820Address)[1] & flag::kTHigh, int(flag::kTHigh));
}

void SimBoardTest::scriptGivesOneTemperaturePerConversion() {
    // Spaces after the commas are accepted.
    qputenv("KT_SIM_TEMPERATURE_SCRIPT", "20, 21.5,-3");
    qputenv("KT_SIM_TEMPERATURE", "99"); // the script wins
    // With zero conversion time, each word read of the temperature takes the next script value.
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    // The program's read of the KT5820: the word, then the high byte again, of one conversion.
    QCOMPARE(Degrees(Temperature()), 20.0f);
    // The byte read repeats the high byte of the conversion just read: 0x14 is 20.
    QCOMPARE(Register(kKT5820Address, reg::kTemperature), 0x14);
    QCOMPARE(Degrees(Temperature()), 21.5f);
    // 0x15 is the whole-degree part of 21.5.
    QCOMPARE(Register(kKT5820Address, reg::kTemperature), 0x15);
    QCOMPARE(Degrees(Temperature()), -3.0f);
    // At the end of the script, the last value repeats.
    QCOMPARE(Degrees(Temperature()), -3.0f);
    // Each chip runs through the script on its own.
    QCOMPARE(Degrees(Temperature(kKT5821Address)), 20.0f);
    QCOMPARE(Degrees(Temperature(kKT5821Address)), 21.5f);
}

void SimBoardTest::shutdownStopsConversionsAndOneShotMakesOne() {
    qputenv("KT_SIM_TEMPERATURE_SCRIPT", "20,21,22,23");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    QCOMPARE(Degrees(Temperature()), 20.0f);

    // With only power-down written, no new conversion takes place, so reads keep returning 20.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kPowerDown), int16_t(0));
    QCOMPARE(Degrees(Temperature()), 20.0f);
    QCOMPARE(Degrees(Temperature()), 20.0f);

    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kPowerDown | config::kOneShot),
             int16_t(0));
    // The one-shot bit reads back as cleared, while power-down stays set.
    QCOMPARE(Register(kKT5820Address, reg::kConfiguration), int(config::kPowerDown));
    // Exactly one conversion: 21, and the read after it repeats 21.
    QCOMPARE(Degrees(Temperature()), 21.0f);
    QCOMPARE(Degrees(Temperature()), 21.0f);

    // The KT5821 kept converting meanwhile.
    QCOMPARE(Degrees(Temperature(kKT5821Address)), 20.0f);

    // Clearing power-down resumes conversions with the next script value, 22.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, 0x00), int16_t(0));
    QCOMPARE(Degrees(Temperature()), 22.0f);
}

void SimBoardTest::oneShotWhileRunningOnlyClears() {
    qputenv("KT_SIM_TEMPERATURE_SCRIPT", "20,21,22");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    QCOMPARE(Degrees(Temperature()), 20.0f);
    // Written while running, the one-shot bit just clears itself.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kOneShot), int16_t(0));
    QCOMPARE(Register(kKT5820Address, reg::kConfiguration), 0x00);
    // This reads 21, not 22, so the one-shot did not use up a script value of its own.
    QCOMPARE(Degrees(Temperature()), 21.0f);
}

void SimBoardTest::configurationReadsBack_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("read");

    // Both chips must keep the same configuration bits.
    for (const int address : {int(kKT5820Address), int(kKT5821Address)}) {
        const char* chip = address == kKT5820Address ? "KT5820" : "KT5821";
        QTest::addRow("%s filter bypass and bits 1..0", chip) << address << 0x43 << 0x43;
        QTest::addRow("%s shutdown, alert bits", chip) << address << 0xB0 << 0xB0;
        // Clear-alert is bit 3 and one-shot is bit 2. Neither bit reads back as set.
        QTest::addRow("%s clear alert reads 0", chip) << address << 0x08 << 0x00;
        QTest::addRow("%s one-shot reads 0", chip) << address << 0x04 << 0x00;
        // 0xFF with bits 3 and 2 removed is 0xF3.
        QTest::addRow("%s all bits", chip) << address << 0xFF << 0xF3;
    }
}

void SimBoardTest::configurationReadsBack() {
    QFETCH(int, address);
    QFETCH(int, written);
    QFETCH(int, read);

    QVERIFY(PowerUp());
    QCOMPARE(WriteByte(address, reg::kConfiguration, written), int16_t(0));
    QCOMPARE(Register(address, reg::kConfiguration), read);
    Word word{};
    // A word read of this one-byte register returns the byte twice.
    QCOMPARE(ReadWord(address, reg::kConfiguration, word), int16_t(0));
    QCOMPARE(word, (Word{uint8_t(read), uint8_t(read)}));
}

void SimBoardTest::temperatureRegisterIsReadOnly() {
    qputenv("KT_SIM_TEMPERATURE", "25.25");
    QVERIFY(PowerUp());
    // The write must fail, and the high byte must still hold 0x19 (25).
    QVERIFY(WriteByte(kKT5820Address, reg::kTemperature, 0x7F) != 0);
    QCOMPARE(Temperature()[0], uint8_t(0x19));
}

void SimBoardTest::downloadRestoresPowerOnValues() {
    QVERIFY(PowerUp());
    const auto powerOn = [this] {
        return QList<int>{
            Register(kKT5820Address, reg::kConfiguration), Register(kKT5820Address, reg::kTHigh),
            Register(kKT5820Address, reg::kTLow), Register(kKT5821Address, reg::kConfiguration)};
    };
    // Configuration 0x00, THIGH 30 and TLOW 10 on the KT5820, and configuration 0x00 on the
    // KT5821.
    const QList<int> expected{0x00, 30, 10, 0x00};
    QCOMPARE(powerOn(), expected);

    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, 0xD0), int16_t(0));
    QCOMPARE(WriteByte(kKT5820Address, reg::kTHigh, 50), int16_t(0));
    // -20 gives a negative index, whose low 16 bits still carry the byte.
    QCOMPARE(WriteByte(kKT5820Address, reg::kTLow, -20), int16_t(0));
    QCOMPARE(WriteByte(kKT5821Address, reg::kConfiguration, 0x80), int16_t(0));
    // At least one of the four values must have changed, so that the download below has something
    // to restore.
    QVERIFY(powerOn() != expected);

    // A new download resets every register without the program writing them back.
    QVERIFY(PowerUp());
    QCOMPARE(powerOn(), expected);
}

void SimBoardTest::onlyTheLowIndexBitsReachTheBoard() {
    // A direct download instead of PowerUp, so that the bus enable below can carry a wide index.
    QCOMPARE(Load(firmware_), int16_t(0));
    uint8_t zero = 0;
    // Only the low 16 bits, 0x0033, are checked, so the 0x7FFF above them is ignored.
    QCOMPARE(request_(usb::kBusEnable, usb::kBusEnableValue, 0x7FFF0033, 0, 0, &zero), int16_t(0));
    // The low 16 bits 0x4001 write 0x40 to register 1, the configuration register.
    QCOMPARE(request_(usb::kByteTransfer, kKT5820Address, int32_t(0xABCD4001), 0, 0, &zero),
             int16_t(0));
    uint8_t byte = 0;
    // The low bits 0x0001 name register 1 for the read.
    QCOMPARE(request_(usb::kByteTransfer, kKT5820Address, int32_t(0xFFFF0001), 1, 1, &byte),
             int16_t(0));
    QCOMPARE(byte, uint8_t(0x40));
    Word word{};
    // A word read with bit 16 set still reads register 1 and returns its byte twice.
    QCOMPARE(request_(usb::kReadWord, kKT5820Address, 0x00010001, 1, 2, word.data()), int16_t(0));
    QCOMPARE(word, (Word{0x40, 0x40}));
}

// The index is built the way WriteByte builds it. For example, -10 to register 2 gives -2558, and
// the register then reads 0xF6 (246).
void SimBoardTest::limitsReadBack_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("index"); // as the board receives it
    QTest::addColumn<int>("byte");

    for (const int reg : {int(reg::kTHigh), int(reg::kTLow)}) {
        const char* name = reg == reg::kTHigh ? "THIGH" : "TLOW";
        for (const int limit : {0, 1, 30, 127, -1, -10, -40, -128})
            QTest::addRow("%s %d", name, limit) << reg << limit * 256 + reg << (limit & 0xFF);
        // Only the low 16 bits of the index count.
        QTest::addRow("%s 0x55 with high index bits", name)
            << reg << int(0x7FFF0000 | 0x5500 | reg) << 0x55;
        // 0x8002 written as a positive int still puts 0x80 into the register.
        QTest::addRow("%s 0x80 as a positive index", name) << reg << 0x8000 + reg << 0x80;
    }
}

void SimBoardTest::limitsReadBack() {
    QFETCH(int, reg);
    QFETCH(int, index);
    QFETCH(int, byte);

    QVERIFY(PowerUp());
    uint8_t zero = 0;
    // Calls the raw function so that each row's index reaches the board exactly as listed.
    QCOMPARE(request_(usb::kByteTransfer, kKT5820Address, index, usb::kDirectionOut, 0, &zero),
             int16_t(0));
    // Register returns the byte unsigned, 0..255, which is why the rows compare with limit & 0xFF.
    QCOMPARE(Register(kKT5820Address, reg), byte);
    // The other limit kept its power-on value.
    const int other = reg == reg::kTHigh ? reg::kTLow : reg::kTHigh;
    QCOMPARE(Register(kKT5820Address, other), other == reg::kTHigh ? 30 : 10);
}

// A flag is set only when the temperature lies strictly beyond its limit: 30 against THIGH 30 sets
// nothing, while 30.25 sets the flag.
void SimBoardTest::flagsFollowLimits_data() {
    QTest::addColumn<QByteArray>("celsius");
    QTest::addColumn<int>("tHigh");
    QTest::addColumn<int>("tLow");
    QTest::addColumn<bool>("tHighFlag");
    QTest::addColumn<bool>("tLowFlag");

    QTest::newRow("inside") << QByteArray("25") << 30 << 10 << false << false;
    QTest::newRow("at THIGH") << QByteArray("30") << 30 << 10 << false << false;
    QTest::newRow("a quarter above THIGH") << QByteArray("30.25") << 30 << 10 << true << false;
    QTest::newRow("at TLOW") << QByteArray("10") << 30 << 10 << false << false;
    QTest::newRow("a quarter below TLOW") << QByteArray("9.75") << 30 << 10 << false << true;
    QTest::newRow("negative TLOW") << QByteArray("-5.25") << 0 << -5 << false << true;
    QTest::newRow("negative THIGH") << QByteArray("-4.75") << -5 << -10 << true << false;
    // With TLOW above THIGH, 20 is above 10 and below 30 at once, so both flags are set.
    QTest::newRow("limits crossed over") << QByteArray("20") << 10 << 30 << true << true;
    QTest::newRow("highest THIGH") << QByteArray("127.75") << 127 << -128 << true << false;
    // -128 is not below a TLOW of -128, so neither flag is set.
    QTest::newRow("lowest TLOW") << QByteArray("-128") << 127 << -128 << false << false;
}

void SimBoardTest::flagsFollowLimits() {
    QFETCH(QByteArray, celsius);
    QFETCH(int, tHigh);
    QFETCH(int, tLow);
    QFETCH(bool, tHighFlag);
    QFETCH(bool, tLowFlag);

    // One conversion per read, so the limits written count from the next read on.
    qputenv("KT_SIM_TEMPERATURE", celsius);
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    // A negative limit such as -5 goes out as -1278, whose low byte is 0xFB.
    QCOMPARE(WriteByte(kKT5820Address, reg::kTHigh, tHigh), int16_t(0));
    QCOMPARE(WriteByte(kKT5820Address, reg::kTLow, tLow), int16_t(0));
    const Word word = Temperature();
    QCOMPARE((word[1] & flag::kTHigh) != 0, tHighFlag);
    QCOMPARE((word[1] & flag::kTLow) != 0, tLowFlag);
    // Bits 2..0 of the low byte must stay zero whatever the flags are.
    QCOMPARE(word[1] & 0x07, 0);
}

void SimBoardTest::alertLatchesUntilCleared() {
    // Power-on polarity is active low: the pin (bit 5) reads 1 while quiet, 0 on alert.
    qputenv("KT_SIM_TEMPERATURE_SCRIPT", "25,31,25,25,31,31,31");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    // Each call is one word read, so it uses up one script value.
    const auto pinHigh = [this] { return (Temperature()[1] & flag::kAlert) != 0; };

    QVERIFY(pinHigh());  // 25
    QVERIFY(!pinHigh()); // 31: above THIGH
    QVERIFY(!pinHigh()); // 25: back inside, still latched

    // Clear-alert reads back as 0 right after being written.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kClearAlert), int16_t(0));
    QCOMPARE(Register(kKT5820Address, reg::kConfiguration), 0x00);
    QVERIFY(pinHigh());  // 25
    QVERIFY(!pinHigh()); // 31

    // Cleared while still above THIGH: the next conversion latches it again.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kClearAlert), int16_t(0));
    // The second clear is followed by 31, which latches the alert again at once.
    QVERIFY(!pinHigh()); // 31

    // Cleared while shut down: no conversion, so it stays clear.
    QCOMPARE(
        WriteByte(kKT5820Address, reg::kConfiguration, config::kPowerDown | config::kClearAlert),
        int16_t(0));
    // No conversion runs while shut down, so 31 is not read again. The pin therefore stays high,
    // even though the stored T High flag is still set.
    QVERIFY(pinHigh());
    QCOMPARE(Temperature()[1] & flag::kTHigh, int(flag::kTHigh)); // the flag keeps its value
}

// Bit 4 sets the active-high polarity and bit 5 disables the alert. With the power-on limits of 10
// and 30, 35 is above THIGH and 5 is below TLOW.
void SimBoardTest::alertPinLevel_data() {
    QTest::addColumn<int>("configuration");
    QTest::addColumn<QByteArray>("celsius");
    QTest::addColumn<bool>("pinHigh");

    QTest::newRow("active low, quiet") << 0x00 << QByteArray("25") << true;
    QTest::newRow("active low, alert") << 0x00 << QByteArray("35") << false;
    QTest::newRow("active low, TLOW alert") << 0x00 << QByteArray("5") << false;
    QTest::newRow("active high, quiet") << 0x10 << QByteArray("25") << false;
    QTest::newRow("active high, alert") << 0x10 << QByteArray("35") << true;
    // When disabled, the pin stays at its inactive level: high for active low, low for active
    // high.
    QTest::newRow("disabled, active low") << 0x20 << QByteArray("35") << true;
    QTest::newRow("disabled, active high") << 0x30 << QByteArray("35") << false;
}

void SimBoardTest::alertPinLevel() {
    QFETCH(int, configuration);
    QFETCH(QByteArray, celsius);
    QFETCH(bool, pinHigh);

    qputenv("KT_SIM_TEMPERATURE", celsius);
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    // Written before the first read, so that the first conversion already uses this configuration.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, configuration), int16_t(0));
    const Word word = Temperature();
    QCOMPARE((word[1] & flag::kAlert) != 0, pinHigh);
    // The limit flags do not depend on the alert settings.
    QCOMPARE((word[1] & (flag::kTHigh | flag::kTLow)) != 0, celsius != "25");
}

void SimBoardTest::disablingTheAlertClearsIt() {
    qputenv("KT_SIM_TEMPERATURE_SCRIPT", "31,25");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    QVERIFY(PowerUp());
    // Active high, so an alert reads as 1.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kAlertPolarity), int16_t(0));
    QCOMPARE(Temperature()[1] & flag::kAlert, int(flag::kAlert)); // 31: alert
    // Disables the alert, and the write below re-enables it.
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration,
                       config::kAlertPolarity | config::kAlertDisable),
             int16_t(0));
    QCOMPARE(WriteByte(kKT5820Address, reg::kConfiguration, config::kAlertPolarity), int16_t(0));
    // Without the disable, the alert latched at 31 would still show at 25, as
    // alertLatchesUntilCleared shows.
    QCOMPARE(Temperature()[1] & flag::kAlert, 0); // 25: nothing left latched
}

void SimBoardTest::injectedFirmwareFailure() {
    qputenv("KT_SIM_FAIL_FIRMWARE", "1");
    // Only the sign of the result is checked, not the exact code.
    QVERIFY(Load(firmware_) < 0);
    QVERIFY(BusEnable() != 0);
    Word word{};
    QVERIFY(ReadWord(kKT5820Address, reg::kTemperature, word) != 0);

    // The next download runs without the injected failure, so the variable is read again on each
    // download.
    qunsetenv("KT_SIM_FAIL_FIRMWARE");
    QVERIFY(PowerUp());
}

void SimBoardTest::injectedBusEnableFailures_data() {
    QTest::addColumn<int>("failures");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    // With N failures, the first N bus enables fail, and so does every read between them.
    QTest::newRow("nineteen") << 19;
    QTest::newRow("twenty-five") << 25;
}

void SimBoardTest::injectedBusEnableFailures() {
    QFETCH(int, failures);

    qputenv("KT_SIM_FAIL_BUS_ENABLES", QByteArray::number(failures));
    // Counted from each download.
    for (int download = 0; download < 2; ++download) {
        // The loop runs twice to show that the failure count starts again with each download.
        QCOMPARE(Load(firmware_), int16_t(0));
        for (int attempt = 1; attempt <= failures; ++attempt) {
            QVERIFY2(BusEnable() != 0, qPrintable(QString::number(attempt)));
            Word word{};
            QVERIFY(ReadWord(kKT5820Address, reg::kTemperature, word) != 0);
        }
        // After the failures, enables succeed, and a second enable in a row is also accepted.
        QCOMPARE(BusEnable(), int16_t(0));
        QCOMPARE(BusEnable(), int16_t(0));
        QVERIFY(Register(kKT5820Address, reg::kConfiguration) >= 0);
    }
}

void SimBoardTest::injectedTransferFailure_data() {
    QTest::addColumn<int>("failing");
    // The number of the first transfer that fails, counting transfers from the download.
    QTest::newRow("first") << 1;
    QTest::newRow("second") << 2;
    QTest::newRow("fifth") << 5;
}

void SimBoardTest::injectedTransferFailure() {
    QFETCH(int, failing);

    qputenv("KT_SIM_FAIL_TRANSFER", QByteArray::number(failing));
    QVERIFY(PowerUp());
    // The three kinds of transfer in turn; all count.
    const auto transfer = [this](int n) {
        Word word{};
        uint8_t byte = 0;
        switch (n % 3) {
        case 0:
            return ReadWord(kKT5820Address, reg::kTemperature, word);
        case 1:
            return ReadByte(kKT5821Address, reg::kConfiguration, byte);
        default:
            return WriteByte(kKT5820Address, reg::kTHigh, 40);
        }
    };
    for (int n = 1; n < failing; ++n)
        QCOMPARE(transfer(n), int16_t(0));
    // Six transfers in a row, covering each kind twice, show that the failure lasts once it
    // starts.
    for (int n = failing; n < failing + 6; ++n)
        QVERIFY2(transfer(n) != 0, qPrintable(QString::number(n)));
    // The bus enable is no register transfer, and does not help.
    QCOMPARE(BusEnable(), int16_t(0));
    // A word read still fails after the bus enable.
    QVERIFY(transfer(0) != 0);
}

void SimBoardTest::traceLines() {
    // The file starts with a line of its own, to show that the board appends to the trace rather
    // than overwriting it.
    const QString trace = temp_.filePath(QStringLiteral("trace.txt"));
    {
        QFile file(trace);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("earlier line\n");
    }
    qputenv("KT_SIM_TRACE", QFile::encodeName(trace));
    qputenv("KT_SIM_TEMPERATURE", "25.25");
    qputenv("KT_SIM_CONVERSION_MS", "0");

    QCOMPARE(Load(firmware_), int16_t(0));
    Word word{};
    uint8_t byte = 0;
    uint8_t zero = 0;
    // Before the bus enable, the read fails, and the trace records result 1.
    QVERIFY(ReadWord(kKT5820Address, reg::kTemperature, word) != 0);
    QCOMPARE(BusEnable(), int16_t(0));
    QCOMPARE(ReadWord(kKT5820Address, reg::kTemperature, word), int16_t(0));
    QCOMPARE(ReadByte(kKT5820Address, reg::kTHigh, byte), int16_t(0));
    // Writes show the full 32-bit index and no data bytes in the trace.
    QCOMPARE(WriteByte(kKT5820Address, reg::kTLow, -40), int16_t(0));
    QCOMPARE(WriteByte(kKT5820Address, reg::kTHigh, 30), int16_t(0));
    QCOMPARE(ReadWord(kKT5821Address, reg::kTemperature, word), int16_t(0));
    // 0x48 has no chip, and the trace records result 3.
    QVERIFY(ReadByte(0x48, reg::kConfiguration, byte) != 0);
    QVERIFY(request_(-1, -1, 0, 0, 0, &zero) != 0);
    QVERIFY(load_(nullptr) < 0);
    // The newline in this path appears as '?' in the trace.
    QVERIFY(load_("/no/such\nfile.hex") < 0);
    qunsetenv("KT_SIM_TRACE");
    QVERIFY(PowerUp()); // the trace ends here

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file ends with a line feed, so the split leaves an empty last element. That is why the
    // expected list ends with "".
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Successful reads list the bytes they returned after the result. The KT5820's 60 is the 0x40
    // code bits plus the 0x20 pin bit, high with active-low polarity at 25.25. The KT5821's 40 has
    // no pin bit.
    const QList<QByteArray> expected{
        "earlier line",
        "LoadFirmWare " + QFile::encodeName(firmware_) + " -> 0",
        "VendorIORequest DC 4A 0000 1 2 -> 1",
        "VendorIORequest DD 30 0033 0 0 -> 0",
        "VendorIORequest DC 4A 0000 1 2 -> 0 19 60",
        "VendorIORequest DE 4A 0002 1 1 -> 0 1E",
        "VendorIORequest DE 4A FFFFD803 0 0 -> 0",
        "VendorIORequest DE 4A 1E02 0 0 -> 0",
        "VendorIORequest DC 49 0000 1 2 -> 0 19 40",
        "VendorIORequest DE 48 0001 1 1 -> 3",
        "VendorIORequest FFFF FFFFFFFF 0000 0 0 -> 2",
        "LoadFirmWare (null) -> -1",
        "LoadFirmWare /no/such?file.hex -> -1",
        "",
    };
    QCOMPARE(lines, expected);
}

void SimBoardTest::randomRequestsStayInsideTheBuffer() {
    QVERIFY(PowerUp());
    // A fixed seed makes every run send the same requests.
    QRandomGenerator random(20240611);
    // Mostly requests near the real ones, so that many succeed, with wild values among them.
    const auto pick = [&random](std::initializer_list<int32_t> usual, int32_t wild) {
        // One pick in four takes the wild value. The others take one of the usual values, chosen
        // evenly.
        return random.bounded(4) == 0 ? wild : usual.begin()[random.bounded(int(usual.size()))];
    };
    int succeeded = 0;
    for (int call = 0; call < 20000; ++call) {
        std::array<uint8_t, 96> buffer{};
        buffer.fill(0x5A);
        const auto code = int16_t(pick({usb::kReadWord, usb::kByteTransfer, usb::kBusEnable},
                                       int16_t(random.generate())));
        const int32_t value =
            pick({kKT5820Address, kKT5821Address, 0x30}, int32_t(random.generate()));
        // Registers 0..4 include register 4, which no chip answers.
        const int32_t reg = random.bounded(5);
        const int32_t index =
            pick({reg, reg + 256 * random.bounded(-128, 256), 0x33}, int32_t(random.generate()));
        const auto direction = int16_t(pick({0, 1}, random.bounded(-2, 3)));
        // Lengths reach 89, below the 96-byte buffer, so the bytes after any requested length show
        // overruns.
        const auto length = int16_t(pick({0, 1, 2}, random.bounded(-3, 90)));
        // One request in twenty passes a null buffer.
        const bool nullBuffer = random.bounded(20) == 0;
        const int16_t result =
            request_(code, value, index, direction, length, nullBuffer ? nullptr : buffer.data());
        succeeded += result == 0 ? 1 : 0;
        // At most DataLength bytes come back, and only when the request succeeded.
        const int written = result == 0 && direction == 1 ? qMax<int>(length, 0) : 0;
        // The check searches for the first byte past the allowed count that no longer holds 0x5A.
        const auto touched = std::find_if(buffer.begin() + written, buffer.end(),
                                          [](uint8_t byte) { return byte != 0x5A; });
        if (touched != buffer.end())
            QFAIL(qPrintable(
                QStringLiteral("call %1 wrote byte %2").arg(call).arg(touched - buffer.begin())));
    }
    // More than 100 successes shows that the check covered real reads as well as failures.
    QVERIFY2(succeeded > 100, qPrintable(QString::number(succeeded)));
    // The board still answers after all that.
    QCOMPARE(BusEnable(), int16_t(0));
    QVERIFY(Register(kKT5820Address, reg::kTHigh) >= 0);
}

// The optional exports: what the board is, and why the last call failed.
void SimBoardTest::describesItselfAndItsFailures() {
    // These exports are looked up here rather than in initTestCase because they are optional. This
    // test needs both of them.
    const auto describe =
        reinterpret_cast<BoardDescriptionFunction>(library_.resolve("BoardDescription"));
    const auto lastError =
        reinterpret_cast<BoardLastErrorFunction>(library_.resolve("BoardLastError"));
    QVERIFY(describe && lastError);
    QCOMPARE(QString::fromUtf8(describe()), "Simulated board: KT5820 at 0x4A, KT5821 at 0x49");

    const QString missing = temp_.filePath(QStringLiteral("gone.hex"));
    QVERIFY(Load(missing) < 0);
    // The message names the full path that was not found.
    QCOMPARE(QString::fromUtf8(lastError()), "firmware file " + missing + " not found");

    QVERIFY(PowerUp());
    uint8_t byte = 0;
    // 0x4B has no chip, so the last error names both the address and the register.
    QVERIFY(ReadByte(0x4B, reg::kConfiguration, byte) != 0);
    QCOMPARE(QString::fromUtf8(lastError()), "no answer from 0x4B at register 0x01");
}

// The macro builds a QCoreApplication, which applicationDirPath in initTestCase needs, and then
// runs the tests.
QTEST_GUILESS_MAIN(SimBoardTest)
#include "test_simboard.moc"
