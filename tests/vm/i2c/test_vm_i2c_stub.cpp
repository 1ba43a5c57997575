// The I2C board library on the kernel's SMBus register stub (i2c-stub, chips at 0x49 and 0x4A),
// in the VM. The stub offers SMBus transfers only, keeps a 16-bit word per register with no
// wire byte order, and answers an absent address with ENODEV. The test presets and checks the
// stub's registers with its own SMBus calls, and changes what the adapter offers through the
// stub's `functionality` parameter.

#include "VmI2c.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

using kt::vm::LoadedBoard;
using kt::vm::StderrCatcher;

namespace {

constexpr char kFunctionality[] = "/sys/module/i2c_stub/parameters/functionality";
constexpr unsigned long kByteData = I2C_FUNC_SMBUS_BYTE_DATA;

// Builds "0x" followed by eight upper-case hex digits, zero-padded on the left. For example,
// 0x180000 becomes "0x00180000". This matches the form in which the library's messages show the
// adapter's function mask.
QString Hex8(unsigned long value) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Test fixture. initTestCase finds the stub adapter, opens the test's own descriptor on it, saves
// the stub's functionality and loads the board library once. init then resets the functionality
// and KT_I2C_BUS before every row, so no row leaks adapter settings into the next.
class TestVmI2cStub : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void busEnable_data();
    void busEnable();
    void busEnableFailures_data();
    void busEnableFailures();
    void unusableAdapter_data();
    void unusableAdapter();
    void transfersNeedTheBus();
    void twoByteRead_data();
    void twoByteRead();
    void byteWriteAndRead_data();
    void byteWriteAndRead();
    void noAnswer_data();
    void noAnswer();
    void addressHeldByDriver_data();
    void addressHeldByDriver();

  private:
    // Writes the mask in decimal to the stub's parameter file. Only a later BusEnable sees the
    // change, so callers set it before enabling.
    void SetFunctionality(unsigned long functions);
    // The test's own SMBus access to the stub's chip at `address`.
    void Select(int address);

    // The board library under test, loaded once for the whole case and shared by every test
    // function.
    std::unique_ptr<LoadedBoard> board_;
    // Number of the stub adapter; it stays -1 until initTestCase finds it.
    int bus_ = -1;
    // Descriptor on /dev/i2c-N used to preset and inspect the stub's registers without going
    // through the library. It is closed in cleanupTestCase.
    int fd_ = -1;
    // The parameter as first read, with the trailing newline trimmed. init writes it back so every
    // row starts with the stub's own function set.
    QByteArray defaultFunctionality_;
};

void TestVmI2cStub::initTestCase() {
    const auto bus = kt::vm::AdapterNamed(QStringLiteral("SMBus stub driver"));
    QVERIFY2(bus, "no i2c-stub adapter");
    bus_ = *bus;
    // For bus 3 this opens "/dev/i2c-3" read-write.
    fd_ = open(QStringLiteral("/dev/i2c-%1").arg(bus_).toLocal8Bit().constData(), O_RDWR);
    QVERIFY2(fd_ >= 0, strerror(errno));
    QFile functionality(QString::fromLatin1(kFunctionality));
    QVERIFY(functionality.open(QIODevice::ReadOnly));
    defaultFunctionality_ = functionality.readAll().trimmed();

    // The board library is loaded from the boards/i2c folder next to the test binary.
    board_ = std::make_unique<LoadedBoard>(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/boards/i2c"));
    QVERIFY2(board_->Loaded(), qPrintable(board_->LoadError()));
}

// Runs before every row of every test. It restores the default functionality and sets KT_I2C_BUS
// to the plain bus number, which undoes anything a previous row changed.
void TestVmI2cStub::init() {
    QVERIFY(kt::vm::WriteFile(QString::fromLatin1(kFunctionality), defaultFunctionality_));
    qputenv("KT_I2C_BUS", QByteArray::number(bus_));
    // As at the program's start: the firmware download (there is none) comes first.
    QCOMPARE(board_->LoadFirmWare(), 0);
}

void TestVmI2cStub::cleanupTestCase() {
    if (fd_ >= 0)
        close(fd_);
}

// The cast picks QByteArray::number's unsigned 64-bit overload, so the whole mask is written as
// decimal text.
void TestVmI2cStub::SetFunctionality(unsigned long functions) {
    QVERIFY(kt::vm::WriteFile(QString::fromLatin1(kFunctionality),
                              QByteArray::number(static_cast<qulonglong>(functions))));
}

void TestVmI2cStub::Select(int address) {
    // After this, every i2c_smbus_* call on fd_ goes to `address` until the next Select.
    QVERIFY2(ioctl(fd_, I2C_SLAVE, address) == 0, strerror(errno));
}

// Four spellings of one bus; busEnable fills %1 with bus_. With bus 3 they become "3", "i2c-3",
// "/dev/i2c-3" and " 3\n", and each must be accepted.
void TestVmI2cStub::busEnable_data() {
    QTest::addColumn<QString>("setting");
    QTest::newRow("number") << QStringLiteral("%1");
    QTest::newRow("adapter name") << QStringLiteral("i2c-%1");
    QTest::newRow("device file") << QStringLiteral("/dev/i2c-%1");
    QTest::newRow("spaces around") << QStringLiteral(" %1\n");
}

void TestVmI2cStub::busEnable() {
    QFETCH(QString, setting);
    qputenv("KT_I2C_BUS", setting.arg(bus_).toUtf8());
    StderrCatcher caught;
    // Success must be silent: nothing on stderr and an empty LastError.
    QCOMPARE(board_->BusEnable(), 0);
    QCOMPARE(caught.Lines(), QStringList());
    QCOMPARE(board_->LastError(), QString());
    QCOMPARE(board_->Description(),
             QStringLiteral("I2C bus /dev/i2c-%1 (SMBus stub driver; two-byte reads as SMBus "
                            "blocks): KT5820 at 0x4A, KT5821 at 0x49")
                 .arg(bus_));
    // A repeated bus enable opens the adapter afresh and succeeds again.
    QCOMPARE(board_->BusEnable(), 0);
}

void TestVmI2cStub::busEnableFailures_data() {
    QTest::addColumn<QByteArray>("setting"); // empty: not set
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QStringList>("printed");
    // QtTest runs data functions after initTestCase, so bus_ already holds the stub's number here.
    const QString stub = QStringLiteral("i2c-%1").arg(bus_);
    QTest::newRow("no bus set")
        << QByteArray()
        << QStringLiteral("no I2C bus set (KT_I2C_BUS); adapters present: %1 \"SMBus stub "
                          "driver\"")
               .arg(stub)
        << QStringList{QStringLiteral("i2c board: no I2C bus set: set KT_I2C_BUS to the "
                                      "number of one of the adapters present:"),
                       QStringLiteral("i2c board:   %1  SMBus stub driver").arg(stub)};
    // The row expects the library to report that no adapter 9 exists.
    QTest::newRow("adapter not there")
        << QByteArray("/dev/i2c-9") << QStringLiteral("/dev/i2c-9: no such adapter")
        << QStringList{QStringLiteral("i2c board: /dev/i2c-9: no such adapter")};
    QTest::newRow("not a bus")
        << QByteArray("serial0")
        << QStringLiteral("KT_I2C_BUS=\"serial0\": names no I2C bus; give its number, i2c-N or "
                          "/dev/i2c-N")
        << QStringList{QStringLiteral("i2c board: KT_I2C_BUS=\"serial0\": names no I2C bus; "
                                      "give its number, i2c-N or /dev/i2c-N")};
    // /dev/null opens, but the library's I2C ioctl on it fails with ENOTTY.
    QTest::newRow("not an adapter")
        << QByteArray("/dev/null")
        << QStringLiteral("/dev/null: not an I2C adapter: inappropriate ioctl for device "
                          "(ENOTTY)")
        << QStringList{QStringLiteral("i2c board: /dev/null: not an I2C adapter: "
                                      "inappropriate ioctl for device (ENOTTY)")};
}

void TestVmI2cStub::busEnableFailures() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, lastError);
    QFETCH(QStringList, printed);
    if (setting.isEmpty())
        qunsetenv("KT_I2C_BUS");
    else
        qputenv("KT_I2C_BUS", setting);
    StderrCatcher caught;
    // Three of the program's attempts: each fails, the message is printed once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QVERIFY(board_->BusEnable() != 0);
        QCOMPARE(board_->LastError(), lastError);
    }
    // LastError is set on each of the three attempts, yet the expected stderr holds the message
    // only once.
    QCOMPARE(caught.Lines(), printed);
    // Nothing reaches a bus that was not enabled.
    uint8_t byte = 0;
    // After a failed enable, a transfer is refused with a fixed message rather than being sent.
    QVERIFY(board_->ReadRegisterByte(0x4A, 1, byte) != 0);
    QCOMPARE(board_->LastError(), QStringLiteral("the bus is not enabled"));
}

// Two masks the library must reject. The first has byte data only, so there is no two-byte read.
// The second has word and I2C block reads but no byte data, so the byte check fails even though
// two-byte reads would work.
void TestVmI2cStub::unusableAdapter_data() {
    QTest::addColumn<qulonglong>("functions");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no two-byte read")
        << qulonglong(kByteData)
        << QStringLiteral("the adapter can't read a register's two bytes: neither plain I2C nor "
                          "SMBus block or word reads (functions %1)")
               .arg(Hex8(kByteData));
    const unsigned long noByte = I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
    QTest::newRow("no byte transfers")
        << qulonglong(noByte)
        << QStringLiteral("the adapter can't read and write a register's byte (functions %1)")
               .arg(Hex8(noByte));
}

void TestVmI2cStub::unusableAdapter() {
    QFETCH(qulonglong, functions);
    QFETCH(QString, reason);
    SetFunctionality(functions);
    StderrCatcher caught;
    QVERIFY(board_->BusEnable() != 0);
    // The library prefixes the reason with the adapter's device file.
    const QString expected = QStringLiteral("/dev/i2c-%1: %2").arg(bus_).arg(reason);
    QCOMPARE(board_->LastError(), expected);
    QCOMPARE(caught.Lines(), QStringList{QStringLiteral("i2c board: ") + expected});
}

// No BusEnable is called here; both transfers are expected to be refused.
void TestVmI2cStub::transfersNeedTheBus() {
    std::array<uint8_t, 2> bytes{};
    QVERIFY(board_->ReadRegisterWord(0x4A, 0, bytes) != 0);
    QCOMPARE(board_->LastError(), QStringLiteral("the bus is not enabled"));
    QVERIFY(board_->WriteRegisterByte(0x4A, 1, 0) != 0);
}

void TestVmI2cStub::twoByteRead_data() {
    QTest::addColumn<qulonglong>("functions"); // 0: the stub's own
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("word0");
    QTest::addColumn<int>("word1");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("method");
    // An I2C block read takes one byte from each register, a word read both bytes of the first,
    // low byte first as SMBus sends it.
    QTest::newRow("KT5820, SMBus blocks") << qulonglong(0) << 0x4A << 0x6019 << 0x0040
                                          << QByteArray("\x19\x40") << QStringLiteral("blocks");
    QTest::newRow("KT5821, SMBus blocks") << qulonglong(0) << 0x49 << 0x2A11 << 0x0033
                                          << QByteArray("\x11\x33") << QStringLiteral("blocks");
    // Rows with 0 keep the stub's default functions, under which the library picks block reads.
    // This mask removes I2C block reads, so the library falls back to word reads. With 0x6019 in
    // register 0 and 0x0040 in register 1, blocks give 19 40 and words give 19 60.
    const qulonglong words = kByteData | I2C_FUNC_SMBUS_WORD_DATA;
    QTest::newRow("KT5820, SMBus words")
        << words << 0x4A << 0x6019 << 0x0040 << QByteArray("\x19\x60") << QStringLiteral("words");
    QTest::newRow("KT5821, SMBus words")
        << words << 0x49 << 0x2A11 << 0x0033 << QByteArray("\x11\x2A") << QStringLiteral("words");
}

void TestVmI2cStub::twoByteRead() {
    QFETCH(qulonglong, functions);
    QFETCH(int, address);
    QFETCH(int, word0);
    QFETCH(int, word1);
    QFETCH(QByteArray, expected);
    QFETCH(QString, method);
    Select(address);
    // Registers are preset through the test's own descriptor before the library opens the bus.
    QCOMPARE(i2c_smbus_write_word_data(fd_, 0, static_cast<uint16_t>(word0)), 0);
    QCOMPARE(i2c_smbus_write_word_data(fd_, 1, static_cast<uint16_t>(word1)), 0);
    if (functions != 0)
        SetFunctionality(functions);
    QCOMPARE(board_->BusEnable(), 0);
    // The description names the two-byte read method the library chose during BusEnable.
    QVERIFY2(board_->Description().contains(QStringLiteral("two-byte reads as SMBus ") + method),
             qPrintable(board_->Description()));
    std::array<uint8_t, 2> bytes{};
    QCOMPARE(board_->ReadRegisterWord(address, 0, bytes), 0);
    // Comparing hex text makes a failure print readable bytes such as "19 60".
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), 2).toHex(' '),
             expected.toHex(' '));
}

// `value` is what the library is given; `byte` is what must land in the register. Negative values
// are stored as two's complement: -40 becomes 256 - 40 = 216 = 0xD8, and -128 becomes 0x80.
void TestVmI2cStub::byteWriteAndRead_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("byte");
    QTest::newRow("TLOW -40") << 0x4A << 3 << -40 << 0xD8;
    QTest::newRow("TLOW -1") << 0x4A << 3 << -1 << 0xFF;
    QTest::newRow("THIGH 127") << 0x4A << 2 << 127 << 0x7F;
    QTest::newRow("THIGH -128") << 0x4A << 2 << -128 << 0x80;
    QTest::newRow("KT5820 shutdown") << 0x4A << 1 << 0x80 << 0x80;
    QTest::newRow("KT5821 configuration") << 0x49 << 1 << 0x60 << 0x60;
}

void TestVmI2cStub::byteWriteAndRead() {
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, byte);
    Select(address);
    // Clearing registers 0 to 3 first means a write that reaches the wrong register shows up as a
    // nonzero byte there.
    for (int r = 0; r < 4; ++r)
        QCOMPARE(i2c_smbus_write_byte_data(fd_, static_cast<uint8_t>(r), 0), 0);
    QCOMPARE(board_->BusEnable(), 0);

    QCOMPARE(board_->WriteRegisterByte(address, reg, value), 0);
    // The byte is in that register of that chip, and only there.
    for (int r = 0; r < 4; ++r)
        QCOMPARE(i2c_smbus_read_byte_data(fd_, static_cast<uint8_t>(r)), r == reg ? byte : 0);
    uint8_t read = 0;
    // Reading the byte back through the library must give the same value the test's own read
    // found.
    QCOMPARE(board_->ReadRegisterByte(address, reg, read), 0);
    QCOMPARE(int(read), byte);
}

// addressHeldByDriver_data reuses these three request codes.
void TestVmI2cStub::noAnswer_data() {
    QTest::addColumn<int>("request"); // 0 two-byte read, 1 one-byte read, 2 one-byte write
    QTest::newRow("two-byte read") << 0;
    QTest::newRow("one-byte read") << 1;
    QTest::newRow("one-byte write") << 2;
}

// 0x48 is not one of the stub's chips, so each kind of transfer to it must fail.
void TestVmI2cStub::noAnswer() {
    QFETCH(int, request);
    QCOMPARE(board_->BusEnable(), 0);
    StderrCatcher caught;
    std::array<uint8_t, 2> bytes{};
    uint8_t byte = 0;
    // Picks the transfer for this row's code: 0 is a two-byte read of register 0, 1 a one-byte
    // read of register 1, and 2 a write of 0x80 to register 1.
    const int16_t result = request == 0   ? board_->ReadRegisterWord(0x48, 0, bytes)
                           : request == 1 ? board_->ReadRegisterByte(0x48, 1, byte)
                                          : board_->WriteRegisterByte(0x48, 1, 0x80);
    QVERIFY(result != 0);
    QCOMPARE(board_->LastError(), QStringLiteral("0x48: no answer (ENODEV)"));
    // The failure is printed once, with the "i2c board: " prefix.
    QCOMPARE(caught.Lines(), QStringList{QStringLiteral("i2c board: 0x48: no answer (ENODEV)")});
    // The chips that are there still answer.
    QCOMPARE(board_->ReadRegisterByte(0x4A, 1, byte), 0);
}

void TestVmI2cStub::addressHeldByDriver_data() {
    noAnswer_data();
}

// Passes the board, bus number, driver name "lm75" and request code to the shared check declared
// in VmI2c.h.
void TestVmI2cStub::addressHeldByDriver() {
    QFETCH(int, request);
    kt::vm::CheckAddressHeldByDriver(*board_, bus_, QStringLiteral("lm75"), request);
}

// QTEST_GUILESS_MAIN creates the QCoreApplication that initTestCase needs for applicationDirPath.
QTEST_GUILESS_MAIN(TestVmI2cStub)
#include "test_vm_i2c_stub.moc"
