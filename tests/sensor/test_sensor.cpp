// Register encodings and the read cycle of both sensor types.

#include "sensor/Registers.h"
#include "sensor/SensorModel.h"
#include "support/FakeBoard.h"

#include <QTest>

#include <cmath>

using namespace kt;
using namespace kt::test;

namespace {

struct Fixture : FakeLink {
    Sensors sensors;
    Fixture() { sensors.Identify(); }
};

} // namespace

class TestSensor : public QObject {
    Q_OBJECT
  private slots:
    void temperature_data();
    void temperature();
    void limits_data();
    void limits();
    void encodeLimit_data();
    void encodeLimit();
    void typeTable();
    void configItems();
    void identity();
    void readKT5820();
    void flags_data();
    void flags();
    void readKT5821LeavesKT5820Alone();
    void failedReadKeepsEarlierFields();
    void changeConfiguration_data();
    void changeConfiguration();
};

void TestSensor::temperature_data() {
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<float>("celsius");
    QTest::newRow("25.25") << 0x19 << 0x40 << 25.25f;
    QTest::newRow("zero") << 0x00 << 0x00 << 0.0f;
    QTest::newRow("minus a quarter") << 0xFF << 0xC0 << -0.25f;
    QTest::newRow("highest") << 0x7F << 0xC0 << 127.75f;
    QTest::newRow("lowest") << 0x80 << 0x00 << -128.0f;
    QTest::newRow("flags leave the code alone") << 0x19 << 0x38 << 25.0f;
    QTest::newRow("unused bits ignored") << 0x19 << 0xC7 << 25.75f;
    QTest::newRow("minus ten and three quarters") << 0xF5 << 0x40 << -10.75f;
}

void TestSensor::temperature() {
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(float, celsius);
    QCOMPARE(DecodeTemperature(uint8_t(high), uint8_t(low)), celsius);
}

void TestSensor::limits_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("degrees");
    QTest::newRow("0x7F") << 0x7F << 127;
    QTest::newRow("0x80") << 0x80 << -128;
    QTest::newRow("0xFF") << 0xFF << -1;
    QTest::newRow("0x96") << 0x96 << -106;
    QTest::newRow("0xF6") << 0xF6 << -10;
    QTest::newRow("0x00") << 0x00 << 0;
}

void TestSensor::limits() {
    QFETCH(int, byte);
    QFETCH(int, degrees);
    QCOMPARE(int(DecodeLimit(uint8_t(byte))), degrees);
}

void TestSensor::encodeLimit_data() {
    QTest::addColumn<double>("degrees");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("readBack"); // what the register then reads back as
    QTest::newRow("half down to even") << 20.5 << 20 << 20;
    QTest::newRow("half up to even") << 21.5 << 22 << 22;
    QTest::newRow("minus a half") << -0.5 << 0 << 0;
    QTest::newRow("minus two and a half") << -2.5 << -2 << -2;
    QTest::newRow("-40") << -40.0 << -40 << -40;
    QTest::newRow("highest") << 127.0 << 127 << 127;
    QTest::newRow("lowest") << -128.0 << -128 << -128;
    QTest::newRow("above the byte's range") << 200.0 << 200 << -56;
    QTest::newRow("above 255") << 300.0 << 255 << -1;
    QTest::newRow("far above") << 1e12 << 255 << -1;
    QTest::newRow("below -128 wraps") << -129.0 << -129 << 127;
    QTest::newRow("far below") << -1e12 << int(INT32_MIN) << 0;
    QTest::newRow("not a number") << double(NAN) << 0 << 0;
}

// The limit's encoding and its decoding meet: the register receives the value's low byte.
void TestSensor::encodeLimit() {
    QFETCH(double, degrees);
    QFETCH(int, written);
    QFETCH(int, readBack);
    QCOMPARE(EncodeLimit(degrees), written);
    QCOMPARE(int(DecodeLimit(static_cast<uint8_t>(EncodeLimit(degrees) & 0xFF))), readBack);
}

// Every type is found under its own device, in the order of SensorData; anything else counts
// as the KT5821. Only the KT5820 has alerts.
void TestSensor::typeTable() {
    for (size_t i = 0; i < std::size(kSensorTypes); ++i) {
        QCOMPARE(&TypeOf(kSensorTypes[i].device), &kSensorTypes[i]);
        QCOMPARE(TypeIndex(kSensorTypes[i].device), i);
    }
    QCOMPARE(&TypeOf(Device::None), &TypeOf(Device::KT5821));
    QVERIFY(TypeOf(Device::KT5820).hasAlerts);
    QVERIFY(!TypeOf(Device::KT5821).hasAlerts);
    QCOMPARE(&kAlertType, &TypeOf(Device::KT5820));
}

void TestSensor::configItems() {
    // 0xA0: "Powered Down", "Enabled", "Alert Disabled", "Active Low".
    const uint8_t c = 0xA0;
    QCOMPARE(ConfigItem(c, config::kPowerDown), 1);
    QCOMPARE(ConfigItem(c, config::kFilterBypass), 0);
    QCOMPARE(ConfigItem(c, config::kAlertDisable), 1);
    QCOMPARE(ConfigItem(c, config::kAlertPolarity), 0);
}

void TestSensor::identity() {
    Sensors s;
    QCOMPARE(s.SensorData[0].Address, 0);
    QVERIFY(s.SensorData[1].Name.isEmpty());
    s.Identify();
    QCOMPARE(s.SensorData[0].Address, 0x4A);
    QCOMPARE(s.SensorData[0].Name, "KT5820");
    QCOMPARE(s.SensorData[1].Address, 0x49);
    QCOMPARE(s.SensorData[1].Name, "KT5821");
}

// The high byte comes from the one-byte read; the low code bits and flags from the word read.
void TestSensor::readKT5820() {
    Fixture f;
    f.board.wordReads[{0x4A, 0}] = {0x11, 0xB0};
    f.board.registers[{0x4A, 0}] = {0x19, 0xB0};
    f.board.registers[{0x4A, 2}] = {0x96};
    f.board.registers[{0x4A, 3}] = {0x00};
    f.sensors.SelectedDevice = Device::KT5820;
    const Reading reading = ReadSensors(f.link, f.sensors);
    const std::vector<Request> expected{
        {0xDC, 0x4A, 0, 1, 2}, {0xDE, 0x4A, 0, 1, 1}, {0xDE, 0x4A, 2, 1, 1}, {0xDE, 0x4A, 3, 1, 1}};
    QCOMPARE(f.board.requests, expected);
    const SensorRecord& r = f.sensors.SensorData[0];
    QCOMPARE(r.Temperature, 25.5f); // 0x19 from the byte read, 0x80 code bits from the word
    QVERIFY(r.AlertFlag);           // 0xB0: bit 5 set
    QVERIFY(r.THighFlag);           // bit 4 set
    QVERIFY(!r.TLowFlag);           // bit 3 clear
    QCOMPARE(r.THigh, int16_t(-106));
    QCOMPARE(r.TLow, int16_t(0));
    // The reading holds the same, without a time yet.
    Reading expectedReading;
    expectedReading.device = Device::KT5820;
    expectedReading.temperature = 25.5f;
    expectedReading.alerts = Reading::Alerts{-106, 0, true, false, true};
    QCOMPARE(reading, expectedReading);
}

void TestSensor::flags_data() {
    QTest::addColumn<int>("low"); // the low byte of the two-byte read
    QTest::addColumn<bool>("alert");
    QTest::addColumn<bool>("tHigh");
    QTest::addColumn<bool>("tLow");
    // One flag at a time, so that no two of them can be taken for each other.
    QTest::newRow("alert alone (bit 5)") << 0x20 << true << false << false;
    QTest::newRow("T High alone (bit 4)") << 0x10 << false << true << false;
    QTest::newRow("T Low alone (bit 3)") << 0x08 << false << false << true;
    QTest::newRow("all but the alert") << 0x18 << false << true << true;
    QTest::newRow("all but T High") << 0x28 << true << false << true;
    QTest::newRow("all but T Low") << 0x30 << true << true << false;
    QTest::newRow("none, other bits set") << 0xC7 << false << false << false;
}

// Each of the KT5820's three flags comes from its own bit of the low temperature byte.
void TestSensor::flags() {
    QFETCH(int, low);
    QFETCH(bool, alert);
    QFETCH(bool, tHigh);
    QFETCH(bool, tLow);
    Fixture f;
    f.board.registers[{0x4A, 0}] = {0x19, uint8_t(low)};
    f.board.registers[{0x4A, 2}] = {0x1E};
    f.board.registers[{0x4A, 3}] = {0x0A};
    f.sensors.SelectedDevice = Device::KT5820;
    ReadSensors(f.link, f.sensors);
    const SensorRecord& r = f.sensors.SensorData[0];
    QCOMPARE(r.AlertFlag, alert);
    QCOMPARE(r.THighFlag, tHigh);
    QCOMPARE(r.TLowFlag, tLow);
}

void TestSensor::readKT5821LeavesKT5820Alone() {
    Fixture f;
    f.board.registers[{0x49, 0}] = {0x19, 0xB8};
    f.sensors.SelectedDevice = Device::KT5821;
    SensorRecord& kt5820 = f.sensors.SensorData[0];
    kt5820.Temperature = 21.75f;
    kt5820.THigh = 30;
    kt5820.TLow = -10;
    kt5820.AlertFlag = true;
    const Reading reading = ReadSensors(f.link, f.sensors);
    QCOMPARE(f.board.requests, (std::vector<Request>{{0xDC, 0x49, 0, 1, 2}}));
    QCOMPARE(reading.device, Device::KT5821);
    QCOMPARE(reading.temperature, 25.5f);
    QVERIFY(!reading.alerts); // the flags in the second byte are not the KT5821's
    const SensorRecord& kt5821 = f.sensors.SensorData[1];
    QCOMPARE(kt5821.Temperature, 25.5f);
    QVERIFY(!kt5821.AlertFlag && !kt5821.THighFlag && !kt5821.TLowFlag);
    QCOMPARE(kt5821.THigh, int16_t(0));
    QCOMPARE(kt5820.Temperature, 21.75f);
    QCOMPARE(kt5820.THigh, int16_t(30));
    QCOMPARE(kt5820.TLow, int16_t(-10));
    QVERIFY(kt5820.AlertFlag);
}

// A transfer that fails ends the cycle; what was stored before it stays.
void TestSensor::failedReadKeepsEarlierFields() {
    Fixture f;
    f.board.registers[{0x4A, 0}] = {0x19, 0x40};
    f.board.registers[{0x4A, 2}] = {0x1E};
    f.board.failFrom = 4; // the TLOW read
    f.sensors.SelectedDevice = Device::KT5820;
    f.sensors.SensorData[0].TLow = 7;
    try {
        ReadSensors(f.link, f.sensors);
        QFAIL("the failed read returned");
    } catch (const BoardFailure& thrown) {
        QCOMPARE(thrown.code, fatal::kCommunications);
    }
    QCOMPARE(f.sensors.SensorData[0].Temperature, 25.25f);
    QCOMPARE(f.sensors.SensorData[0].THigh, int16_t(30));
    QCOMPARE(f.sensors.SensorData[0].TLow, int16_t(7));
}

void TestSensor::changeConfiguration_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("written");
    // The other bits always come back as they were read.
    QTest::newRow("set power-down") << 0x21 << 0x80 << true << 0xA1;
    QTest::newRow("set, already set") << 0xFF << 0x04 << true << 0xFF;
    QTest::newRow("clear polarity") << 0xFF << 0x10 << false << 0xEF;
    QTest::newRow("clear, already clear") << 0x00 << 0x40 << false << 0x00;
}

// One read of the configuration register, then one write of it with only the bit changed.
void TestSensor::changeConfiguration() {
    QFETCH(int, before);
    QFETCH(int, mask);
    QFETCH(bool, set);
    QFETCH(int, written);
    Fixture f;
    f.board.registers[{0x49, 1}] = {uint8_t(before)};
    ChangeConfiguration(f.link, 0x49, uint8_t(mask), set);
    const std::vector<Request> expected{{0xDE, 0x49, 1, 1, 1},
                                        {0xDE, 0x49, written * 256 + 1, 0, 0}};
    QCOMPARE(f.board.requests, expected);
}

QTEST_GUILESS_MAIN(TestSensor)
#include "test_sensor.moc"
