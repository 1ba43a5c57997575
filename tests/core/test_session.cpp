// The evaluation session on a scripted board: start-up's requests and attempts, each
// operation's requests, the reading published per read cycle, logging through the session,
// and a failure anywhere told once with nothing sent to the board after it.

#include "core/Reconnector.h"
#include "core/Session.h"
#include "support/FakeBoard.h"
#include "support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace kt;
using namespace kt::test;

using Operation = std::function<void(kt::Session&)>;
Q_DECLARE_METATYPE(kt::Device)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(std::vector<kt::test::Request>)

namespace {

const Request kBusEnable{0xDD, 0x30, 0x33, 0, 0};
const std::vector<Request> kReadKT5820{
    {0xDC, 0x4A, 0, 1, 2}, {0xDE, 0x4A, 0, 1, 1}, {0xDE, 0x4A, 2, 1, 1}, {0xDE, 0x4A, 3, 1, 1}};
const std::vector<Request> kReadKT5821{{0xDC, 0x49, 0, 1, 2}};

Request ConfigRead(int32_t address) {
    return {0xDE, address, 1, 1, 1};
}
Request WriteOf(int32_t address, int32_t reg, int value) {
    return {0xDE, address, static_cast<int32_t>(static_cast<uint32_t>(value) * 256u + reg), 0, 0};
}

struct Failure {
    int code;
    QString message;
    QString detail;
};

// A session on a scripted board with both sensors, a clock the test sets, and everything the
// session tells recorded.
struct Rig {
    FakeBoard board;
    FakeClock clock;
    double& now = clock.now;             // 10:00:00, the read cadence's clock
    double& monotonic = clock.monotonic; // the log schedule's clock
    double waitClock = 0;                // the bus-enable wait's, moving on by itself
    QTemporaryDir dir;
    QString chosenFile;
    int eventPasses = 0;
    std::vector<int> attempts;
    std::vector<Reading> readings;
    std::vector<int64_t> historySizesWhenTold; // of the reading's type
    std::vector<Device> typesSelected;
    std::vector<int> configurations;
    std::vector<bool> loggingSwitches;
    QStringList told;
    std::vector<Failure> failures;
    int stops = 0; // told by `stopped`
    // A stop is asked for once `stop` is set, or at the bus-enable attempt or the pause of a
    // wait with these numbers (from 1; counted by the test).
    bool stop = false;
    int stopAtAttempt = 0;
    int sleeps = 0;
    int stopAtSleep = 0;
    bool keepHistory;
    Session session{board.Library(), SessionSetup{.boardFolder = QStringLiteral("/board"),
                                                  .clock = &clock,
                                                  .waitClock = [this] { return waitClock += 0.01; },
                                                  .sleep =
                                                      [this](double seconds) {
                                                          waitClock += seconds;
                                                          stop = stop || ++sleeps == stopAtSleep;
                                                      },
                                                  .eventPass = [this] { ++eventPasses; },
                                                  .keepHistory = keepHistory,
                                                  .stopRequested = [this] { return stop; }}};

    explicit Rig(bool keep = true) : keepHistory(keep) {
        board.registers[{0x4A, 0}] = {0x19, 0x40}; // 25.25 °C, no flags
        board.registers[{0x4A, 1}] = {0x90};
        board.registers[{0x4A, 2}] = {0x1E};       // 30
        board.registers[{0x4A, 3}] = {0xF6};       // -10
        board.registers[{0x49, 0}] = {0x16, 0x80}; // 22.5 °C
        board.registers[{0x49, 1}] = {0x00};
        QObject::connect(&session, &Session::attemptCounted, [this](int attempt) {
            attempts.push_back(attempt);
            stop = stop || attempt == stopAtAttempt;
        });
        QObject::connect(&session, &Session::stopped, [this] { ++stops; });
        QObject::connect(&session, &Session::readingTaken, [this](const Reading& reading) {
            readings.push_back(reading);
            historySizesWhenTold.push_back(session.History(reading.device)->size());
        });
        QObject::connect(&session, &Session::typeSelected,
                         [this](Device device) { typesSelected.push_back(device); });
        QObject::connect(&session, &Session::configurationRead, [this](uint8_t configuration) {
            configurations.push_back(configuration);
        });
        QObject::connect(&session, &Session::loggingChanged,
                         [this](bool active) { loggingSwitches.push_back(active); });
        QObject::connect(&session, &Session::told,
                         [this](const QString& message) { told << message; });
        QObject::connect(&session, &Session::failed,
                         [this](int code, const QString& message, const QString& detail) {
                             failures.push_back({code, message, detail});
                         });
    }

    // Opened and started as the window starts, with the requests put aside.
    void Start(Device device = Device::KT5820) {
        QVERIFY(session.Open());
        QVERIFY(session.Start(device));
        board.requests.clear();
    }

    // A tick `seconds` of real time after the last: both clocks move on.
    void TickAfter(double seconds) {
        now += seconds;
        monotonic += seconds;
        session.Tick();
    }

    QByteArray File() const {
        QFile file(chosenFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Every operation and a tick, as a list that a test can run after a failure.
const std::vector<std::pair<const char*, Operation>> kEveryRequest{
    {"tick", [](Session& s) { s.Tick(); }},
    {"select KT5821", [](Session& s) { s.SelectType(Device::KT5821); }},
    {"power down", [](Session& s) { s.SetConfigurationBit(config::kPowerDown, true); }},
    {"one-shot", [](Session& s) { s.OneShot(); }},
    {"clear alert", [](Session& s) { s.ClearAlert(); }},
    {"limits", [](Session& s) { s.SetLimits(20, 30); }},
    {"start", [](Session& s) { s.Start(Device::KT5820, StartRead::SensorAndConfiguration); }},
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT
  private slots:
    void open_data();
    void open();
    void windowStart();
    void commandStartReadsNothing();
    void readingPerCycle_data();
    void readingPerCycle();
    void historyOnlyWhenKept();
    void readCadence_data();
    void readCadence();
    void operations_data();
    void operations();
    void selectType_data();
    void selectType();
    void failureIsToldOnceAndEndsTheRequests_data();
    void failureIsToldOnceAndEndsTheRequests();
    void openAgainAfterAFailure();
    void linesDueWhileAwayAreLeftOut_data();
    void linesDueWhileAwayAreLeftOut();
    void reconnector();
    void stopWhileTheBoardIsOpenedAgain_data();
    void stopWhileTheBoardIsOpenedAgain();
    void stopWhileRunning_data();
    void stopWhileRunning();
    void loggingThroughTheSession();
    void wallClockFieldFromTheSessionsClock();
    void lineLimitAfterAJump_data();
    void lineLimitAfterAJump();
    void logLinesFollowTheSelectedType();
    void firstLineOfANewTypeHoldsItsReading_data();
    void firstLineOfANewTypeHoldsItsReading();
    void loggingProblemsAreTold();
};

void TestSession::open_data() {
    QTest::addColumn<int>("firmwareResult");
    QTest::addColumn<int>("busEnableFailures");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("failure"); // the fatal code, or -1 for none
    QTest::newRow("at once") << 0 << 0 << 1 << -1;
    QTest::newRow("a positive firmware result") << 3 << 0 << 1 << -1;
    QTest::newRow("on the twentieth attempt") << 0 << 19 << 20 << -1;
    QTest::newRow("never") << 0 << 20 << 20 << int(fatal::kInitialConnection);
    QTest::newRow("firmware failed") << -1 << 0 << 0 << int(fatal::kFirmwareDownload);
}

// The firmware from the board's folder, then the bus enable until it answers: each attempt
// counted, waited for and followed by one event pass.
void TestSession::open() {
    QFETCH(int, firmwareResult);
    QFETCH(int, busEnableFailures);
    QFETCH(int, attempts);
    QFETCH(int, failure);
    Rig rig;
    rig.board.firmwareResult = static_cast<int16_t>(firmwareResult);
    rig.board.busEnableFailures = busEnableFailures;
    QCOMPARE(rig.session.Open(), failure < 0);
    QCOMPARE(QString::fromStdString(rig.board.firmwarePath), FirmwarePathFor("/board"));
    QCOMPARE(rig.board.requests, std::vector<Request>(size_t(attempts), kBusEnable));
    std::vector<int> counted;
    for (int n = 1; n <= attempts; ++n)
        counted.push_back(n);
    QCOMPARE(rig.attempts, counted);
    QCOMPARE(rig.eventPasses, attempts);
    // Each attempt waited its 200 ms on the wait's clock.
    QVERIFY(rig.waitClock >= attempts * 0.2);
    QCOMPARE(rig.failures.size(), failure < 0 ? 0u : 1u);
    if (failure >= 0) {
        QCOMPARE(rig.failures[0].code, failure);
        QCOMPARE(rig.failures[0].message, FatalMessage(int16_t(failure)));
    }
    QVERIFY(!rig.session.Polling());
}

// The window's start: the sensor once and its configuration, nothing published; the limits are
// there for the pointers; polling runs.
void TestSession::windowStart() {
    Rig rig;
    QVERIFY(rig.session.Open());
    rig.board.requests.clear();
    QVERIFY(rig.session.Start(Device::KT5820, StartRead::SensorAndConfiguration));
    std::vector<Request> expected = kReadKT5820;
    expected.push_back(ConfigRead(0x4A));
    QCOMPARE(rig.board.requests, expected);
    QCOMPARE(rig.configurations, std::vector<int>{0x90});
    QVERIFY(rig.readings.empty());
    QVERIFY(rig.typesSelected.empty());
    QCOMPARE(rig.session.Latest().alerts->tLow, int16_t(-10));
    QCOMPARE(rig.session.Latest().alerts->tHigh, int16_t(30));
    QCOMPARE(rig.session.SelectedType().device, Device::KT5820);
    QVERIFY(rig.session.Polling());
    QCOMPARE(rig.session.findChild<QTimer*>(QStringLiteral("tmrMain"))->interval(), 50);
    QCOMPARE(rig.session.Log().LogIntervalMs, int16_t(250));
    QVERIFY(!rig.session.Log().LoggingActive);
}

// The logging command's start reads nothing before the first tick.
void TestSession::commandStartReadsNothing() {
    Rig rig;
    QVERIFY(rig.session.Open());
    rig.board.requests.clear();
    QVERIFY(rig.session.Start(Device::KT5821));
    QVERIFY(rig.board.requests.empty());
    QVERIFY(rig.configurations.empty());
    QVERIFY(rig.session.Polling());
    rig.session.Tick();
    QCOMPARE(rig.board.requests, kReadKT5821);
}

void TestSession::readingPerCycle_data() {
    QTest::addColumn<Device>("device");
    QTest::addColumn<QByteArray>("word"); // the temperature register's two bytes
    QTest::addColumn<float>("temperature");
    QTest::addColumn<bool>("alerts");
    QTest::addColumn<bool>("tHighFlag");
    QTest::addColumn<bool>("tLowFlag");
    QTest::addColumn<bool>("alertPin");
    QTest::newRow("KT5820, quiet")
        << Device::KT5820 << QByteArray("\x19\x40") << 25.25f << true << false << false << false;
    QTest::newRow("KT5820, above THIGH")
        << Device::KT5820 << QByteArray("\x20\xB0") << 32.5f << true << true << false << true;
    QTest::newRow("KT5820, below TLOW")
        << Device::KT5820 << QByteArray("\xF5\x48") << -10.75f << true << false << true << false;
    QTest::newRow("KT5821 has no alerts")
        << Device::KT5821 << QByteArray("\x16\xB8") << 22.5f << false << false << false << false;
}

// One reading per read cycle, with the tick's time and the register's values; the requests of
// the cycle are those of the type.
void TestSession::readingPerCycle() {
    QFETCH(Device, device);
    QFETCH(QByteArray, word);
    QFETCH(float, temperature);
    QFETCH(bool, alerts);
    QFETCH(bool, tHighFlag);
    QFETCH(bool, tLowFlag);
    QFETCH(bool, alertPin);
    Rig rig;
    const int32_t address = TypeOf(device).address;
    rig.board.registers[{address, 0}] = {uint8_t(word[0]), uint8_t(word[1])};
    rig.Start(device);
    rig.session.Tick();
    QCOMPARE(rig.board.requests, device == Device::KT5820 ? kReadKT5820 : kReadKT5821);
    QCOMPARE(rig.readings.size(), 1u);
    const Reading& reading = rig.readings[0];
    QCOMPARE(reading.device, device);
    QCOMPARE(reading.temperature, temperature);
    QCOMPARE(reading.secondsOfDay, 36000.0);
    QCOMPARE(reading.timeMs, int64_t(1765620000000));
    QCOMPARE(reading.alerts.has_value(), alerts);
    if (alerts) {
        QCOMPARE(reading.alerts->tHigh, int16_t(30));
        QCOMPARE(reading.alerts->tLow, int16_t(-10));
        QCOMPARE(reading.alerts->tHighFlag, tHighFlag);
        QCOMPARE(reading.alerts->tLowFlag, tLowFlag);
        QCOMPARE(reading.alerts->alertPin, alertPin);
    }
    QCOMPARE(rig.session.Latest(), reading);

    // In its type's history, which the chart shows, before it is told.
    const ReadingHistory& history = *rig.session.History(device);
    QCOMPARE(rig.historySizesWhenTold, std::vector<int64_t>{1});
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.channelCount(), alerts ? 3 : 1);
    QCOMPARE(history.timeAt(0), reading.timeMs);
    QCOMPARE(history.valueAt(0, ReadingHistory::kTemperature), temperature);
    if (alerts) {
        QCOMPARE(history.valueAt(0, ReadingHistory::kTHigh), 30.0f);
        QCOMPARE(history.valueAt(0, ReadingHistory::kTLow), -10.0f);
    }
    QVERIFY(
        rig.session.History(device == Device::KT5820 ? Device::KT5821 : Device::KT5820)->empty());
}

// A session set up not to keep the readings (the logging command's) publishes them all the same.
void TestSession::historyOnlyWhenKept() {
    Rig rig(false);
    rig.Start();
    rig.session.Tick();
    QCOMPARE(rig.readings.size(), 1u);
    QVERIFY(rig.session.History(Device::KT5820)->empty());
}

void TestSession::readCadence_data() {
    QTest::addColumn<double>("first");  // the clock at the first tick
    QTest::addColumn<double>("second"); // at the second
    QTest::addColumn<bool>("reads");    // whether the second tick reads
    QTest::newRow("too soon") << 100.00 << 100.04 << false;
    QTest::newRow("exactly the period") << 100.00 << 100.00 + 0.05 << false;
    QTest::newRow("past the period") << 100.00 << 100.06 << true;
    QTest::newRow("after midnight") << 86399.98 << 0.02 << true;
    QTest::newRow("first tick just after midnight") << 0.03 << 0.04 << false;
}

// A read cycle comes at the first tick more than 0.05 s after the last one, or past midnight;
// a tick without one publishes nothing.
void TestSession::readCadence() {
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(bool, reads);
    Rig rig;
    rig.Start();
    rig.now = first;
    rig.session.Tick();
    const size_t before = rig.readings.size();
    rig.now = second;
    rig.session.Tick();
    QCOMPARE(rig.readings.size() - before, reads ? 1u : 0u);
    QCOMPARE(rig.board.requests.size(), (before + (reads ? 1 : 0)) * 4);
}

void TestSession::operations_data() {
    QTest::addColumn<Device>("device"); // the type selected
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<std::vector<Request>>("requests");
    // The configuration reads 0x90 at the KT5820 and 0x00 at the KT5821.
    QTest::newRow("power down, KT5820") << Device::KT5820 << Operation([](Session& s) {
        s.SetConfigurationBit(config::kPowerDown, true);
    }) << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0x90)};
    QTest::newRow("power up, KT5820") << Device::KT5820 << Operation([](Session& s) {
        s.SetConfigurationBit(config::kPowerDown, false);
    }) << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0x10)};
    QTest::newRow("filter bypass, KT5821") << Device::KT5821 << Operation([](Session& s) {
        s.SetConfigurationBit(config::kFilterBypass, true);
    }) << std::vector{ConfigRead(0x49), WriteOf(0x49, 1, 0x40)};
    QTest::newRow("alert disabled") << Device::KT5820 << Operation([](Session& s) {
        s.SetConfigurationBit(config::kAlertDisable, true);
    }) << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0xB0)};
    QTest::newRow("active low") << Device::KT5820 << Operation([](Session& s) {
        s.SetConfigurationBit(config::kAlertPolarity, false);
    }) << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0x80)};
    QTest::newRow("one-shot, KT5820") << Device::KT5820 << Operation(&Session::OneShot)
                                      << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0x94)};
    QTest::newRow("one-shot, KT5821") << Device::KT5821 << Operation(&Session::OneShot)
                                      << std::vector{ConfigRead(0x49), WriteOf(0x49, 1, 0x04)};
    QTest::newRow("clear alert with the KT5821 selected")
        << Device::KT5821 << Operation(&Session::ClearAlert)
        << std::vector{ConfigRead(0x4A), WriteOf(0x4A, 1, 0x98)};
    // Limits: the lower first, rounded half to even, as the register's low byte.
    QTest::newRow("limits, halves to even")
        << Device::KT5820 << Operation([](Session& s) { s.SetLimits(20.5, 21.5); })
        << std::vector{WriteOf(0x4A, 3, 20), WriteOf(0x4A, 2, 22)};
    QTest::newRow("limits, the scale's ends")
        << Device::KT5820 << Operation([](Session& s) { s.SetLimits(-128, 127); })
        << std::vector{WriteOf(0x4A, 3, -128), WriteOf(0x4A, 2, 127)};
    QTest::newRow("limits, lower above upper")
        << Device::KT5820 << Operation([](Session& s) { s.SetLimits(50, 10); })
        << std::vector{WriteOf(0x4A, 3, 50), WriteOf(0x4A, 2, 10)};
    QTest::newRow("limits, the KT5821 has none")
        << Device::KT5821 << Operation([](Session& s) { s.SetLimits(20, 30); })
        << std::vector<Request>{};
}

// Each configuration command is one read and one write of the configuration register of its
// sensor; the limits are two writes. Nothing is read back at once.
void TestSession::operations() {
    QFETCH(Device, device);
    QFETCH(Operation, operation);
    QFETCH(std::vector<Request>, requests);
    Rig rig;
    rig.Start(device);
    operation(rig.session);
    QCOMPARE(rig.board.requests, requests);
    QVERIFY(rig.readings.empty());
    QVERIFY(rig.configurations.empty());
}

void TestSession::selectType_data() {
    QTest::addColumn<Device>("from");
    QTest::addColumn<Device>("to");
    QTest::newRow("KT5820 to KT5821") << Device::KT5820 << Device::KT5821;
    QTest::newRow("KT5821 to KT5820") << Device::KT5821 << Device::KT5820;
    QTest::newRow("the type already selected") << Device::KT5820 << Device::KT5820;
}

// A choice of type is told first, then the new type's configuration is read and told; the next
// read cycle reads the new type.
void TestSession::selectType() {
    QFETCH(Device, from);
    QFETCH(Device, to);
    Rig rig;
    rig.Start(from);
    rig.session.SelectType(to);
    QCOMPARE(rig.typesSelected, std::vector<Device>{to});
    const int32_t address = TypeOf(to).address;
    QCOMPARE(rig.board.requests, std::vector<Request>{ConfigRead(address)});
    QCOMPARE(rig.configurations, std::vector<int>{address == 0x4A ? 0x90 : 0x00});
    QCOMPARE(rig.session.SelectedType().device, to);
    rig.board.requests.clear();
    rig.session.Tick();
    QCOMPARE(rig.board.requests, to == Device::KT5820 ? kReadKT5820 : kReadKT5821);
    QCOMPARE(rig.readings.back().device, to);
}

void TestSession::failureIsToldOnceAndEndsTheRequests_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("failFrom"); // the request, counted from the first after start-up
    QTest::addColumn<int>("requests"); // made in all, the failed one included
    QTest::newRow("a tick's first read") << Operation(&Session::Tick) << 1 << 1;
    QTest::newRow("a tick's TLOW read") << Operation(&Session::Tick) << 4 << 4;
    QTest::newRow("a command's read: no write")
        << Operation([](Session& s) { s.SetConfigurationBit(config::kAlertDisable, true); }) << 1
        << 1;
    QTest::newRow("a command's write")
        << Operation([](Session& s) { s.SetConfigurationBit(config::kAlertDisable, true); }) << 2
        << 2;
    QTest::newRow("the lower limit: no upper one")
        << Operation([](Session& s) { s.SetLimits(20, 30); }) << 1 << 1;
    QTest::newRow("a choice of type's configuration read")
        << Operation([](Session& s) { s.SelectType(Device::KT5821); }) << 1 << 1;
    QTest::newRow("start-up's first read")
        << Operation([](Session& s) { s.Start(Device::KT5820, StartRead::SensorAndConfiguration); })
        << 2 << 2;
    QTest::newRow("start-up's configuration read")
        << Operation([](Session& s) { s.Start(Device::KT5820, StartRead::SensorAndConfiguration); })
        << 5 << 5;
}

// The failed transfer ends its operation or tick; the failure is told once, with the message
// and the library's reason; polling stops; and no operation or tick after it reaches the board.
void TestSession::failureIsToldOnceAndEndsTheRequests() {
    QFETCH(Operation, operation);
    QFETCH(int, failFrom);
    QFETCH(int, requests);
    Rig rig;
    rig.Start();
    rig.board.lastError = QStringLiteral("the bus did not answer");
    rig.board.failFrom = failFrom;
    operation(rig.session);
    QCOMPARE(int(rig.board.requests.size()), requests);
    QCOMPARE(rig.failures.size(), 1u);
    QCOMPARE(rig.failures[0].code, int(fatal::kCommunications));
    QCOMPARE(rig.failures[0].message,
             QStringLiteral("Communications Interrupted - Check USB connections"));
    QCOMPARE(rig.failures[0].detail, QStringLiteral("the bus did not answer"));
    QVERIFY(rig.session.Failed());
    QVERIFY(!rig.session.Polling());

    for (const auto& [name, request] : kEveryRequest) {
        request(rig.session);
        QVERIFY2(int(rig.board.requests.size()) == requests, name);
    }
    QCOMPARE(rig.failures.size(), 1u);
}

// Opening the board again after a failure (a reconnect) goes through the firmware and the bus
// enable once more; the selected type and the log run are kept, and polling and the log's
// schedule go on.
void TestSession::openAgainAfterAFailure() {
    Rig rig;
    rig.Start(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 1000}));
    rig.session.Tick();
    rig.board.failFrom = 2;
    rig.TickAfter(1.1);
    QCOMPARE(rig.failures.size(), 1u);
    QCOMPARE(rig.session.Log().LogSampleCount, 1u);

    rig.board.failFrom = 0;
    rig.board.requests.clear();
    QVERIFY(rig.session.Open());
    QCOMPARE(rig.board.requests, std::vector<Request>{kBusEnable});
    QVERIFY(!rig.session.Failed());
    QVERIFY(rig.session.Log().LoggingActive);
    QVERIFY(rig.session.Start(rig.session.SelectedType().device));
    rig.TickAfter(1.0);
    QCOMPARE(rig.readings.back().device, Device::KT5821);
    // The line that fell due while the board was away is left out: the time column jumps.
    QCOMPARE(rig.session.Log().LogSampleCount, 3u);
    QCOMPARE(rig.File(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                    "C\r\n0, 22.5,\r\n2, 22.5,\r\n"));
}

void TestSession::linesDueWhileAwayAreLeftOut_data() {
    QTest::addColumn<double>("away"); // seconds from the failure to the board's return
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<qulonglong>("written");
    // Back at 0.7 s: line 1 (0.5 s) fell due while away; line 2 comes at 1 s.
    QTest::newRow("one line") << 0.6 << QByteArray("0, 22.5,\r\n1, 22.5,\r\n") << 2ULL;
    // Back at 1.05 s: lines 1 (0.5 s) and 2 (1 s) fell due while away; line 3 comes at 1.5 s.
    QTest::newRow("two lines") << 0.95 << QByteArray("0, 22.5,\r\n1.5, 22.5,\r\n") << 2ULL;
}

// The board fails and comes back within the backlog that a stalled tick would still write:
// the lines that fell due while it was away are left out all the same, not written after its
// return with readings taken then.
void TestSession::linesDueWhileAwayAreLeftOut() {
    QFETCH(double, away);
    QFETCH(QByteArray, lines);
    QFETCH(qulonglong, written);
    Rig rig;
    rig.Start(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 500}));
    rig.session.Tick(); // line 0
    rig.board.failFrom = int(rig.board.requests.size()) + 1;
    rig.TickAfter(0.1); // the read fails
    QCOMPARE(rig.failures.size(), 1u);

    rig.now += away;
    rig.monotonic += away;
    rig.board.failFrom = 0;
    QVERIFY(rig.session.Open());
    QVERIFY(rig.session.Start(Device::KT5821));
    for (int i = 0; i < 12; ++i) // 0.6 s of ticks
        rig.TickAfter(0.05);
    QCOMPARE(rig.File(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                    "C\r\n") +
                             lines);
    QCOMPARE(rig.session.Log().LinesWritten, written);
}

// The reconnector opens the board again after a failure, one attempt per retry, until it is
// back: a failure is told once, an attempt that fails for the same reason is not told again,
// and once the board is back the run goes on in its file with the lines of the gap left out.
void TestSession::reconnector() {
    Rig rig;
    Reconnector reconnector(rig.session, 1000);
    QStringList events;
    QObject::connect(&reconnector, &Reconnector::boardLost,
                     [&](const QString& message, const QString&) { events << "lost: " + message; });
    QObject::connect(&reconnector, &Reconnector::stillAway,
                     [&](const QString& message, const QString& detail) {
                         events << "still away: " + message + " / " + detail;
                     });
    QObject::connect(&reconnector, &Reconnector::boardBack,
                     [&](uint64_t count, int64_t) { events << QString("back %1").arg(count); });
    rig.Start(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 500}));
    rig.session.Tick();
    QVERIFY(!reconnector.BoardAway());
    QVERIFY(reconnector.Retry()); // nothing to do while the board answers

    rig.board.failFrom = int(rig.board.requests.size()) + 1; // the board leaves the bus
    rig.TickAfter(0.5);
    QVERIFY(reconnector.BoardAway());
    QVERIFY(reconnector.RetryTimer().isActive());
    QVERIFY(!rig.session.Polling());
    // Away: the firmware step fails, then (a loader on the bus) the bus enable.
    rig.board.firmwareResult = -1;
    rig.monotonic += 1;
    QVERIFY(!reconnector.Retry());
    QVERIFY(!reconnector.Retry());
    rig.board.firmwareResult = 0;
    rig.board.lastError = QStringLiteral("no answer");
    rig.monotonic += 1;
    QVERIFY(!reconnector.Retry());
    QVERIFY(reconnector.BoardAway());
    QCOMPARE(reconnector.Count(), 0u);

    rig.board.failFrom = 0; // back
    rig.board.lastError.reset();
    rig.monotonic += 1.2;
    rig.now += 3.2;
    QVERIFY(reconnector.Retry());
    QVERIFY(!reconnector.BoardAway());
    QVERIFY(!reconnector.RetryTimer().isActive());
    QVERIFY(rig.session.Polling());
    QCOMPARE(reconnector.Count(), 1u);
    rig.TickAfter(0.3); // 4.0 s: the first line due since the board is back
    rig.TickAfter(0.5);
    QCOMPARE(events, (QStringList{"lost: Communications Interrupted - Check USB connections",
                                  "still away: Firmware failed to download - Check USB "
                                  "connections / ",
                                  "still away: Initial Connection Failed - Check USB "
                                  "connections / no answer",
                                  "back 1"}));
    QCOMPARE(rig.File(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                    "C\r\n0, 22.5,\r\n4, 22.5,\r\n4.5, 22.5,\r\n"));
}

void TestSession::stopWhileTheBoardIsOpenedAgain_data() {
    QTest::addColumn<int>("busEnableFailures"); // while it is opened again
    QTest::addColumn<int>("stopAtAttempt");     // 0: none
    QTest::addColumn<int>("stopAtSleep");       // 0: none; counted from the attempt's start
    QTest::addColumn<bool>("firmware");         // whether the firmware went to the board
    QTest::addColumn<int>("busEnables");        // the requests that went to the board
    QTest::newRow("before the attempt") << 0 << 0 << 0 << false << 0;
    QTest::newRow("after a bus enable that failed") << 19 << 2 << 0 << true << 2;
    QTest::newRow("in the wait after a bus enable that failed") << 19 << 0 << 3 << true << 1;
    QTest::newRow("in the wait after the board answered") << 0 << 0 << 1 << true << 1;
    QTest::newRow("as the board answers") << 3 << 4 << 0 << true << 4;
}

// A stop while the board is away and being opened again: the attempt ends at once, before its
// next request to the board (not after its twenty bus enables and their waits), tells no
// failure, and nothing more goes to the board: no further attempt, no tick, no line, also
// when the board had answered just before.
void TestSession::stopWhileTheBoardIsOpenedAgain() {
    QFETCH(int, busEnableFailures);
    QFETCH(int, stopAtAttempt);
    QFETCH(int, stopAtSleep);
    QFETCH(bool, firmware);
    QFETCH(int, busEnables);
    Rig rig;
    Reconnector reconnector(rig.session, 1000);
    rig.Start(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 500}));
    rig.session.Tick();
    rig.board.failFrom = int(rig.board.requests.size()) + 1; // the board leaves the bus
    rig.TickAfter(0.5);
    QVERIFY(reconnector.BoardAway());
    const QByteArray written = rig.File();
    QCOMPARE(rig.session.Log().LinesWritten, 1u);

    rig.board.failFrom = 0;
    rig.board.busEnableFailures = busEnableFailures;
    rig.board.requests.clear();
    rig.board.firmwarePath.clear();
    rig.sleeps = 0;
    rig.stopAtAttempt = stopAtAttempt;
    rig.stopAtSleep = stopAtSleep;
    rig.stop = stopAtAttempt == 0 && stopAtSleep == 0;
    rig.monotonic += 3;
    rig.now += 3;
    QVERIFY(!reconnector.Retry());
    QCOMPARE(rig.stops, 1);
    QCOMPARE(rig.board.firmwarePath.empty(), !firmware);
    QCOMPARE(rig.board.requests, std::vector<Request>(size_t(busEnables), kBusEnable));
    QCOMPARE(rig.failures.size(), 1u); // the loss alone
    QVERIFY(!reconnector.RetryTimer().isActive());
    QVERIFY(!rig.session.Polling());

    // Nothing more reaches the board or the file.
    rig.TickAfter(1.0);
    QVERIFY(!reconnector.Retry());
    rig.session.SelectType(Device::KT5820);
    QCOMPARE(rig.board.requests.size(), size_t(busEnables));
    QCOMPARE(rig.File(), written);
    QCOMPARE(rig.session.Log().LinesWritten, 1u);
    QCOMPARE(rig.session.Log().LastLineWritten, 0u);
    QCOMPARE(rig.stops, 1);
}

void TestSession::stopWhileRunning_data() {
    QTest::addColumn<double>("sinceRead"); // seconds since the last read cycle at the tick
    QTest::addColumn<bool>("duringRead");  // the stop comes while the board is read
    QTest::newRow("a tick that would read and log") << 0.5 << false;
    QTest::newRow("a tick that would only log") << 0.01 << false;
    QTest::newRow("during the read cycle") << 0.5 << true;
}

// A stop between two ticks, or during a read cycle: the tick sends nothing more to the board
// and writes no line, and the session tells the stop once.
void TestSession::stopWhileRunning() {
    QFETCH(double, sinceRead);
    QFETCH(bool, duringRead);
    Rig rig;
    rig.Start(Device::KT5820);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 10}));
    rig.session.Tick();
    rig.board.requests.clear();
    const QByteArray written = rig.File();
    rig.stop = !duringRead;
    std::size_t requestsAtStop = 0;
    if (duringRead) {
        QObject::connect(&rig.session, &Session::readingTaken, [&] { QFAIL("published"); });
        // The stop comes while the board answers the cycle's first request.
        rig.board.onRequest = [&](std::size_t count) {
            rig.stop = true;
            requestsAtStop = count;
        };
    }
    rig.TickAfter(sinceRead);
    QCOMPARE(rig.board.requests.size(), requestsAtStop);
    QCOMPARE(rig.File(), written);
    QCOMPARE(rig.stops, 1);
    QVERIFY(!rig.session.Polling());
    rig.TickAfter(1.0);
    QCOMPARE(rig.board.requests.size(), requestsAtStop);
    QCOMPARE(rig.File(), written);
    QCOMPARE(rig.stops, 1);
}

// Logging through the session: the header of the selected type, lines from the readings at
// the plan's interval, and a stop.
void TestSession::loggingThroughTheSession() {
    Rig rig;
    rig.Start();
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 1000}));
    QVERIFY(rig.session.Log().LoggingActive);
    QCOMPARE(rig.session.Log().LogIntervalMs, int16_t(1000));
    rig.session.Tick();                            // reads and logs
    rig.TickAfter(0.5);                            // reads only
    rig.board.registers[{0x4A, 0}] = {0xFF, 0x40}; // -0.75 °C
    rig.TickAfter(0.6);                            // reads and logs
    rig.session.StopLogging();
    QVERIFY(!rig.session.Log().LoggingActive);
    rig.TickAfter(5);
    QCOMPARE(rig.loggingSwitches, (std::vector<bool>{true, false}));
    QCOMPARE(rig.File(), QByteArray("\r\nKT5820 Log File,\r\n\r\n"
                                    "Time,Temp \xB0"
                                    "C,T High \xB0"
                                    "C,T Low \xB0"
                                    "C\r\n"
                                    "0, 25.25, 30,-10,\r\n"
                                    "1,-.75, 30,-10,\r\n"));
}

// The wall-clock field of a line is the local time of the session's own clock when the line is
// written: one fake clock gives the readings' times, the schedule and the field.
void TestSession::wallClockFieldFromTheSessionsClock() {
    FakeBoard board;
    board.registers[{0x49, 0}] = {0x16, 0x80}; // 22.5 °C
    board.registers[{0x49, 1}] = {0x00};
    FakeClock clock;
    clock.wallMs = 1765620000250; // 2025-12-13 10:00:00.250 UTC
    clock.offsetSeconds = 5 * 3600 + 45 * 60;
    QTemporaryDir dir;
    Session session(board.Library(),
                    SessionSetup{.clock = &clock,
                                 .waitClock = [&clock] { return clock.now += 0.01; },
                                 .sleep = [&clock](double seconds) { clock.now += seconds; },
                                 .wallClock = true});
    QVERIFY(session.Open());
    QVERIFY(session.Start(Device::KT5821));
    const QString path = dir.filePath("run.csv");
    QVERIFY(session.StartLogging(LogPlan{.fileName = path, .intervalMs = 500}));
    session.Tick();
    QCOMPARE(session.Latest().timeMs, clock.wallMs);
    clock.now += 0.5;
    clock.monotonic += 0.5;
    clock.wallMs += 500;
    session.Tick();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                        "C,Date Time\r\n"
                                        "0, 22.5,2025-12-13T15:45:00.250+05:45,\r\n"
                                        ".5, 22.5,2025-12-13T15:45:00.750+05:45,\r\n"));
}

void TestSession::lineLimitAfterAJump_data() {
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<QByteArray>("lines");
    // A stall of 2 s at 100 ms: the lines up to 1.9 s are left out, the tick writes line 20
    // (2 s) alone, if the limit lets it.
    QTest::newRow("the jump lands on the limit") << 20ULL << QByteArray("0, 22.5,\r\n");
    QTest::newRow("the jump lands before it") << 21ULL << QByteArray("0, 22.5,\r\n2, 22.5,\r\n");
}

// A run with a line limit (the logging command's --count and --duration) holds lines 0 to
// limit - 1, also when the schedule jumps over lines left out. The lines written are counted
// apart from the line numbers.
void TestSession::lineLimitAfterAJump() {
    QFETCH(qulonglong, limit);
    QFETCH(QByteArray, lines);
    Rig rig;
    rig.Start(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(
        LogPlan{.fileName = rig.chosenFile, .intervalMs = 100, .lineLimit = limit}));
    rig.session.Tick(); // line 0
    QCOMPARE(rig.session.Log().LinesWritten, 1u);
    rig.TickAfter(2.0); // a stalled program
    rig.TickAfter(0.05);
    QVERIFY(!rig.session.Log().LoggingActive);
    QCOMPARE(rig.File(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                    "C\r\n") +
                             lines);
    QCOMPARE(rig.session.Log().LinesWritten, uint64_t(lines.count('\n')));
    QCOMPARE(rig.session.Log().LogSampleCount, uint64_t(limit));
}

// A line due in a tick without a read carries the latest reading of the type selected at that
// moment: after a change of type, that type's last readings in its own form.
void TestSession::logLinesFollowTheSelectedType() {
    Rig rig;
    rig.Start(Device::KT5821);
    rig.session.Tick(); // the KT5821 at 22.5
    rig.session.SelectType(Device::KT5820);
    rig.TickAfter(0.06); // the KT5820 at 25.25
    rig.session.SelectType(Device::KT5821);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 0}));
    rig.TickAfter(0.01); // no read: the KT5821's last readings
    rig.session.SelectType(Device::KT5820);
    rig.TickAfter(0.01); // no read: the KT5820's
    QCOMPARE(rig.File(), QByteArray("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                    "C\r\n0, 22.5,\r\n0, 25.25, 30,-10,\r\n"));
}

void TestSession::firstLineOfANewTypeHoldsItsReading_data() {
    QTest::addColumn<Device>("from");
    QTest::addColumn<Device>("to");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("KT5820 to KT5821")
        << Device::KT5820 << Device::KT5821 << QByteArray("0, 25.25, 30,-10,\r\n.05, 22.5,\r\n");
    QTest::newRow("KT5821 to KT5820")
        << Device::KT5821 << Device::KT5820 << QByteArray("0, 22.5,\r\n.05, 25.25, 30,-10,\r\n");
}

// A type chosen while logging and never read before: the line that falls due in the next tick
// holds that type's reading, although the read cadence alone would not read yet. Its time and
// count are those of the schedule.
void TestSession::firstLineOfANewTypeHoldsItsReading() {
    QFETCH(Device, from);
    QFETCH(Device, to);
    QFETCH(QByteArray, lines);
    Rig rig;
    rig.Start(from);
    rig.chosenFile = rig.dir.filePath("run.csv");
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile, .intervalMs = 50}));
    rig.session.Tick(); // reads, line 0
    rig.session.SelectType(to);
    rig.TickAfter(0.05); // line 1 falls due, 0.05 s after the last read
    const QByteArray file = rig.File();
    QVERIFY2(file.endsWith(lines), file.constData());
    QCOMPARE(rig.session.Log().LogSampleCount, 2u);
    QCOMPARE(rig.readings.back().device, to);
}

// What stops logging, or keeps it from starting, is told; the readings go on.
void TestSession::loggingProblemsAreTold() {
    Rig rig;
    rig.Start();
    rig.chosenFile = rig.dir.filePath("missing/run.csv");
    QVERIFY(!rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile}));
    QVERIFY(!rig.session.Log().LoggingActive);
    QCOMPARE(rig.told.size(), 1);
    QVERIFY(rig.told[0].startsWith("Logging did not start"));

    rig.chosenFile = rig.dir.filePath("gone/run.csv");
    QVERIFY(QDir(rig.dir.path()).mkdir("gone"));
    QVERIFY(rig.session.StartLogging(LogPlan{.fileName = rig.chosenFile}));
    QVERIFY(rig.session.Log().LoggingActive);
#if defined(Q_OS_WIN)
    // Wine can't remove a folder while the run's lock holds its file open: the file's name
    // becomes a folder instead.
    QVERIFY(QFile::rename(rig.chosenFile, rig.dir.filePath("aside.csv")));
    QVERIFY(QDir().mkdir(rig.chosenFile));
#else
    QVERIFY(QDir(rig.dir.filePath("gone")).removeRecursively());
#endif
    rig.session.Tick();
    QVERIFY(!rig.session.Log().LoggingActive);
    QCOMPARE(rig.told.size(), 2);
    QVERIFY(rig.told[1].contains("run.csv"));
    QCOMPARE(rig.loggingSwitches, (std::vector<bool>{true, false}));
    QCOMPARE(rig.readings.size(), 1u);
    rig.TickAfter(1);
    QCOMPARE(rig.readings.size(), 2u);
    QVERIFY(rig.failures.empty());
}

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
