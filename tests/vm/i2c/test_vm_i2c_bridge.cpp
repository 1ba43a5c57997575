// The I2C board library on a real I2C adapter in the VM: the kernel's i2c-tiny-usb driver on
// an emulated USB-to-I2C bridge (kt_i2c_bridge), behind which the simulated board's chips
// answer: a KT5820 at 0x4A and a KT5821 at 0x49, both at 25.25 °C (KT_SIM_TEMPERATURE). Bytes
// travel in wire order, SMBus words come back byte-swapped as on hardware, and an absent
// address is not acknowledged (ENXIO). The bridge reports the adapter's functions from a file
// that the test rewrites.

#include "VmI2c.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <linux/i2c.h>
#include <unistd.h>

using kt::vm::LoadedBoard;
using kt::vm::StderrCatcher;

namespace {

// Temperature register at 25.25 °C: code 101 quarter degrees, then the KT5820's flags with the
// alert pin high (no alert, active low).
const QByteArray kKT5820At25 = QByteArray("\x19\x60", 2);
const QByteArray kKT5821At25 = QByteArray("\x19\x40", 2);

QString Hex(const std::array<uint8_t, 2>& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), 2).toHex(' '));
}

} // namespace

class TestVmI2cBridge : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void adapterPluggedInLater();
    void twoByteRead_data();
    void twoByteRead();
    void byteWriteAndRead_data();
    void byteWriteAndRead();
    void noAnswer_data();
    void noAnswer();
    void loggingCommand();
    void addressHeldByDriver_data();
    void addressHeldByDriver();

  private:
    void SetFunctionality(unsigned long functions);

    std::unique_ptr<LoadedBoard> board_;
    QProcess bridge_;
    QString functionalityFile_;
    int bus_ = -1;
};

void TestVmI2cBridge::initTestCase() {
    board_ = std::make_unique<LoadedBoard>(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/boards/i2c"));
    QVERIFY2(board_->Loaded(), qPrintable(board_->LoadError()));
    functionalityFile_ = QCoreApplication::applicationDirPath() + QStringLiteral("/functions");
    QFile::remove(functionalityFile_);
    // The driver takes the bridge's USB IDs.
    QVERIFY(
        kt::vm::WriteFile(QStringLiteral("/sys/bus/usb/drivers/i2c-tiny-usb/new_id"), "1234 0004"));
}

void TestVmI2cBridge::init() {
    QFile::remove(functionalityFile_);
    // As at the program's start: the firmware step (there is no firmware) checks the bus.
    if (bus_ >= 0) {
        qputenv("KT_I2C_BUS", QByteArray::number(bus_));
        QCOMPARE(board_->LoadFirmWare(), 0);
    }
}

void TestVmI2cBridge::cleanupTestCase() {
    bridge_.kill();
    bridge_.waitForFinished();
    // What the bridge had to say, for a failure's reader.
    QFile log(QCoreApplication::applicationDirPath() + QStringLiteral("/bridge.log"));
    if (log.open(QIODevice::ReadOnly))
        std::fputs(log.readAll().constData(), stdout);
}

void TestVmI2cBridge::SetFunctionality(unsigned long functions) {
    QVERIFY(kt::vm::WriteFile(functionalityFile_,
                              "0x" + QByteArray::number(static_cast<qulonglong>(functions), 16)));
}

void TestVmI2cBridge::adapterPluggedInLater() {
    // No adapter yet: the bridge becomes the first one, i2c-0.
    QCOMPARE(kt::vm::Adapters(), QList<int>());
    qputenv("KT_I2C_BUS", "0");
    StderrCatcher caught;
    // The firmware step refuses a bus that is not there, so that the program ends at once with
    // the reason instead of after twenty bus-enable attempts.
    QCOMPARE(board_->LoadFirmWare(), -1);
    QCOMPARE(board_->LastError(), QStringLiteral("/dev/i2c-0: no such adapter"));
    QVERIFY(board_->BusEnable() != 0);
    QCOMPARE(board_->LastError(), QStringLiteral("/dev/i2c-0: no such adapter"));

    // A bus enable finds the adapter once it is plugged in, tried again 200 ms apart.
    bridge_.setStandardOutputFile(QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/bridge.log"));
    bridge_.setStandardErrorFile(
        QCoreApplication::applicationDirPath() + QStringLiteral("/bridge.log"), QIODevice::Append);
    bridge_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kt_i2c_bridge"),
                  {QStringLiteral("-f"), functionalityFile_});
    QVERIFY2(bridge_.waitForStarted(), qPrintable(bridge_.errorString()));
    int16_t result = -1;
    for (int attempt = 0; attempt < 150 && result != 0; ++attempt) {
        usleep(200 * 1000);
        result = board_->BusEnable();
    }
    QCOMPARE(result, int16_t(0));
    bus_ = 0;
    QCOMPARE(kt::vm::AdapterNamed(QStringLiteral("i2c-tiny-usb")), std::optional<int>(0));
    // The failure was printed once, however often it was repeated.
    QCOMPARE(caught.Lines(), QStringList{QStringLiteral("i2c board: /dev/i2c-0: no such adapter")});
    const QString description = board_->Description();
    QVERIFY2(description.startsWith(QStringLiteral("I2C bus /dev/i2c-0 (i2c-tiny-usb at bus ")),
             qPrintable(description));
    QVERIFY2(description.endsWith(
                 QStringLiteral("; two-byte reads as plain I2C): KT5820 at 0x4A, KT5821 at 0x49")),
             qPrintable(description));

    std::array<uint8_t, 2> bytes{};
    QCOMPARE(board_->ReadRegisterWord(0x4A, 0, bytes), 0);
    QCOMPARE(Hex(bytes), QString::fromLatin1(kKT5820At25.toHex(' ')));
}

void TestVmI2cBridge::twoByteRead_data() {
    QTest::addColumn<qulonglong>("functions"); // 0: the bridge's own, plain I2C and SMBus
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("expected");
    const qulonglong smbus = I2C_FUNC_SMBUS_EMUL;
    const qulonglong words = I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA;
    const struct {
        const char* name;
        qulonglong functions;
        const char* method;
    } adapters[] = {{"plain I2C", 0, "plain I2C"},
                    {"SMBus blocks", smbus, "SMBus blocks"},
                    {"SMBus words", words, "SMBus words"}};
    for (const auto& adapter : adapters) {
        const QString method = QString::fromLatin1(adapter.method);
        QTest::addRow("%s, KT5820 temperature", adapter.name)
            << adapter.functions << method << 0x4A << 0 << kKT5820At25;
        QTest::addRow("%s, KT5821 temperature", adapter.name)
            << adapter.functions << method << 0x49 << 0 << kKT5821At25;
        // A one-byte register repeats its byte: THIGH at its power-on 30 °C.
        QTest::addRow("%s, KT5820 THIGH", adapter.name)
            << adapter.functions << method << 0x4A << 2 << QByteArray("\x1E\x1E");
    }
}

void TestVmI2cBridge::twoByteRead() {
    QFETCH(qulonglong, functions);
    QFETCH(QString, method);
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(QByteArray, expected);
    QVERIFY(bus_ >= 0);
    if (functions != 0)
        SetFunctionality(functions);
    QCOMPARE(board_->BusEnable(), 0);
    QVERIFY2(board_->Description().contains(QStringLiteral("two-byte reads as ") + method),
             qPrintable(board_->Description()));
    std::array<uint8_t, 2> bytes{};
    QCOMPARE(board_->ReadRegisterWord(address, reg, bytes), 0);
    QCOMPARE(Hex(bytes), QString::fromLatin1(expected.toHex(' ')));
}

void TestVmI2cBridge::byteWriteAndRead_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("powerOn");
    QTest::newRow("TLOW -40") << 0x4A << 3 << -40 << 0xD8 << 10;
    QTest::newRow("THIGH -128") << 0x4A << 2 << -128 << 0x80 << 30;
    QTest::newRow("THIGH 127") << 0x4A << 2 << 127 << 0x7F << 30;
    QTest::newRow("KT5821 configuration") << 0x49 << 1 << 0x40 << 0x40 << 0;
}

void TestVmI2cBridge::byteWriteAndRead() {
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, byte);
    QFETCH(int, powerOn);
    QVERIFY(bus_ >= 0);
    QCOMPARE(board_->BusEnable(), 0);
    QCOMPARE(board_->WriteRegisterByte(address, reg, value), 0);
    uint8_t read = 0;
    QCOMPARE(board_->ReadRegisterByte(address, reg, read), 0);
    QCOMPARE(int(read), byte);
    // The other registers kept their values.
    for (int other = 1; other <= (address == 0x4A ? 3 : 1); ++other) {
        if (other == reg)
            continue;
        QCOMPARE(board_->ReadRegisterByte(address, other, read), 0);
        QCOMPARE(int(read), other == 1 ? 0 : other == 2 ? 30 : 10);
    }
    QCOMPARE(board_->WriteRegisterByte(address, reg, powerOn), 0);
}

void TestVmI2cBridge::noAnswer_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("request"); // 0 two-byte read, 1 one-byte read, 2 one-byte write
    QTest::newRow("absent, two-byte read") << 0x48 << 0 << 0;
    QTest::newRow("absent, one-byte read") << 0x48 << 1 << 1;
    QTest::newRow("absent, one-byte write") << 0x48 << 1 << 2;
    // The KT5821 has no limit registers; a real chip refuses the register pointer.
    QTest::newRow("KT5821 has no TLOW") << 0x49 << 3 << 2;
}

void TestVmI2cBridge::noAnswer() {
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, request);
    QVERIFY(bus_ >= 0);
    QCOMPARE(board_->BusEnable(), 0);
    StderrCatcher caught;
    std::array<uint8_t, 2> bytes{};
    uint8_t byte = 0;
    const int16_t result = request == 0   ? board_->ReadRegisterWord(address, reg, bytes)
                           : request == 1 ? board_->ReadRegisterByte(address, reg, byte)
                                          : board_->WriteRegisterByte(address, reg, 0x11);
    QVERIFY(result != 0);
    const QString expected = QString::asprintf("0x%02X: no answer (ENXIO)", address);
    QCOMPARE(board_->LastError(), expected);
    QCOMPARE(caught.Lines(), QStringList{QStringLiteral("i2c board: ") + expected});
    // The chips that are there still answer.
    QCOMPARE(board_->ReadRegisterByte(0x4A, 1, byte), 0);
}

// The headless logging command with --board i2c: the board link, the read cycle and the log
// file over the kernel's I2C stack.
void TestVmI2cBridge::loggingCommand() {
    const QString folder = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(folder + QStringLiteral("/kt5820log")))
        QSKIP("kt5820log is not built");
    QVERIFY(bus_ >= 0);
    const QString output = folder + QStringLiteral("/log.csv");
    QProcess command;
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    command.start(folder + QStringLiteral("/kt5820log"),
                  {QStringLiteral("--board"), QStringLiteral("i2c"), QStringLiteral("--count"),
                   QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("10"),
                   QStringLiteral("--quiet"), QStringLiteral("--output"), output});
    QVERIFY(command.waitForFinished(60000));
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), 0);
    QFile log(output);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 8); // header block of four lines, three readings, the last line end
    QCOMPARE(lines.mid(4, 3), (QList<QByteArray>{"0, 25.25, 30, 10,\r", ".01, 25.25, 30, 10,\r",
                                                 ".02, 25.25, 30, 10,\r"}));
}

void TestVmI2cBridge::addressHeldByDriver_data() {
    QTest::addColumn<int>("request");
    // The two-byte read goes by I2C_RDWR, which the kernel lets past a driver's address.
    QTest::newRow("two-byte read") << 0;
    QTest::newRow("one-byte read") << 1;
    QTest::newRow("one-byte write") << 2;
}

void TestVmI2cBridge::addressHeldByDriver() {
    QFETCH(int, request);
    QVERIFY(bus_ >= 0);
    // An EEPROM driver here: it takes the address it is given and probes no others.
    kt::vm::CheckAddressHeldByDriver(*board_, bus_, QStringLiteral("at24"), request);
}

QTEST_GUILESS_MAIN(TestVmI2cBridge)
#include "test_vm_i2c_bridge.moc"
