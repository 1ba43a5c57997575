// The polling tick on a scripted board and clocks the test steps: which log lines it writes
// at which times. (When it reads is tested on the session, which publishes the readings.)

#include "core/Poller.h"
#include "sensor/SensorModel.h"
#include "support/FakeBoard.h"
#include "support/FakeClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace kt;
using namespace kt::test;

namespace {

// A poller on a scripted KT5820 with a log file in a temporary folder.
struct Rig {
    FakeLink link;
    Sensors sensors;
    Reading latest;
    QTemporaryDir dir;
    DataLogger logger{LoggerHooks{}};
    FakeClock clock;
    double& now = clock.now;             // the time of day, from midnight
    double& monotonic = clock.monotonic; // the clock of the log's schedule
    int reads = 0;
    Poller poller{logger, clock,
                  [this](double) {
                      latest = ReadSensors(link.link, sensors);
                      ++reads;
                  },
                  [this] { return latest; }};

    Rig() {
        now = 0;
        link.board.registers[{0x4A, 0}] = {0x19, 0x40};
        link.board.registers[{0x4A, 2}] = {0x1E};
        link.board.registers[{0x4A, 3}] = {0xF6};
        sensors.Identify();
        sensors.SelectedDevice = Device::KT5820;
    }

    QString Path() const { return dir.filePath("log.csv"); }
    // Starts a run in the log file at `intervalMs`, with the header of the latest reading's type.
    bool StartLogging(int32_t intervalMs) {
        return logger.StartLogging(LogPlan{.fileName = Path(), .intervalMs = intervalMs},
                                   latest.device);
    }

    // Both clocks move on by `seconds`; the time of day falls back to 0 at midnight.
    void Pass(double seconds) {
        now = std::fmod(now + seconds, 86400.0);
        monotonic += seconds;
    }

    // The time column of the file's data lines, in seconds.
    QList<double> Times() const {
        QFile file(Path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<double> times;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty() || !(std::isdigit(line[0]) || line[0] == '.' || line[0] == '-'))
                continue;
            times << line.left(line.indexOf(',')).toDouble();
        }
        return times;
    }
};

constexpr double kTick = kPollIntervalMs / 1000.0;

} // namespace

class TestPoller : public QObject {
    Q_OBJECT
  private slots:
    void linesKeepToRealTime_data();
    void linesKeepToRealTime();
    void dueLines_data();
    void dueLines();
    void timeOfDayJumps_data();
    void timeOfDayJumps();
    void stallLeavesOutMissedLines();
    void failedLineStopsTheTick();
    void logDecision_data();
    void logDecision();
};

void TestPoller::logDecision_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("lastLog");
    QTest::addColumn<double>("now");
    QTest::addColumn<bool>("writes");
    QTest::newRow("off") << false << 250 << 100.0 << 200.0 << false;
    QTest::newRow("first line of a run, at once") << true << 250 << 100.0 << 100.01 << true;
    QTest::newRow("first line, a long interval") << true << 5000 << 100.0 << 100.01 << true;
    QTest::newRow("zero, later tick") << true << 0 << 100.0 << 100.001 << true;
    QTest::newRow("zero, same time") << true << 0 << 100.0 << 100.0 << false;
    QTest::newRow("negative") << true << -5 << 100.0 << 100.0 << true;
    QTest::newRow("zero, after midnight") << true << 0 << 86399.98 << 0.02 << true;
}

// Whether a tick without a read writes a line, of the latest reading (here one not read yet:
// all zeros); the schedule of the lines after the first is tested above.
void TestPoller::logDecision() {
    QFETCH(bool, active);
    QFETCH(int, interval);
    QFETCH(double, lastLog);
    QFETCH(double, now);
    QFETCH(bool, writes);
    Rig rig;
    rig.latest = rig.sensors.Latest();
    if (active)
        QVERIFY(rig.StartLogging(static_cast<int16_t>(interval)));
    rig.poller.LastLogTime = lastLog;
    rig.poller.LastReadTime = now; // no read in this tick
    rig.now = now;
    rig.poller.Tick();
    QCOMPARE(rig.reads, 0);
    QCOMPARE(rig.logger.state.LogSampleCount, writes ? 1u : 0u);
    QFile file(rig.Path());
    QCOMPARE(file.open(QIODevice::ReadOnly) && file.readAll().endsWith("\r\n0, 0, 0, 0,\r\n"),
             writes);
}

void TestPoller::linesKeepToRealTime_data() {
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<double>("start");  // clock at the start of logging
    QTest::addColumn<double>("jitter"); // each tick comes up to this much late
    for (int interval : {10, 100, 250, 1000}) {
        const QByteArray name = QByteArray::number(interval) + " ms";
        QTest::newRow(name + ", steady ticks") << interval << 36000.0 << 0.0;
        QTest::newRow(name + ", late ticks") << interval << 36000.0 << 0.013;
        QTest::newRow(name + ", across midnight") << interval << 86400.0 - 7.3 << 0.013;
    }
}

// Ten minutes of ticks, each up to `jitter` late: every line's time stays within one tick of
// the real time since logging started, the times count up one interval a line, and the
// number of lines is what the elapsed time holds.
void TestPoller::linesKeepToRealTime() {
    QFETCH(int, intervalMs);
    QFETCH(double, start);
    QFETCH(double, jitter);
#if defined(Q_OS_WIN)
    if (intervalMs < 100)
        QSKIP("Wine's server keeps every open of a locked file until the lock goes, and runs "
              "out of files after some 20,000 opens: 10 minutes at 10 ms are 60,000 lines");
#endif
    Rig rig;
    rig.now = start;
    rig.monotonic = 5000;
    QVERIFY(rig.StartLogging(static_cast<int16_t>(intervalMs)));

    double elapsed = 0;
    QList<double> writtenAt; // real time since the start at which each line came
    for (int tick = 0; elapsed < 600; ++tick) {
        elapsed = tick * kTick + jitter * ((tick * 7919) % 11) / 10.0;
        rig.now = std::fmod(start + elapsed, 86400.0);
        rig.monotonic = 5000 + elapsed;
        const uint64_t before = rig.logger.state.LogSampleCount;
        rig.poller.Tick();
        for (uint64_t k = before; k < rig.logger.state.LogSampleCount; ++k)
            writtenAt << elapsed;
    }

    const QList<double> times = rig.Times();
    QCOMPARE(times.size(), writtenAt.size());
    const double interval = intervalMs / 1000.0;
    QCOMPARE(times.size(), qsizetype(std::floor((elapsed + 1e-6) / interval)) + 1);
    for (qsizetype k = 0; k < times.size(); ++k) {
        QCOMPARE(times[k], double(k * intervalMs) / 1000.0);
        QVERIFY2(writtenAt[k] >= times[k] - 1e-6 &&
                     writtenAt[k] - times[k] <= kTick + jitter + 1e-6,
                 qPrintable(QStringLiteral("line %1 stamped %2 written at %3")
                                .arg(k)
                                .arg(times[k])
                                .arg(writtenAt[k])));
    }
}

void TestPoller::dueLines_data() {
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    QTest::newRow("line 0 at once") << 0 << 250 << 0.0 << 0 << 1;
    QTest::newRow("not yet") << 1 << 250 << 0.249 << 1 << 1;
    QTest::newRow("exactly due") << 1 << 250 << 0.25 << 1 << 2;
    QTest::newRow("a rounding error above") << 3 << 100 << 0.1 * 3 << 3 << 4;
    // 0.7 / 0.1 comes out as 6.999…: without the tolerance line 7 would wait a tick.
    QTest::newRow("a rounding error below") << 7 << 100 << 0.7 << 7 << 8;
    QTest::newRow("several in one tick") << 5 << 10 << 0.0501 << 5 << 6;
    QTest::newRow("short interval catches up") << 1 << 10 << 0.05 << 1 << 6;
    QTest::newRow("one second behind is still written") << 1 << 100 << 1.1 << 1 << 12;
    QTest::newRow("further behind: only the line due now") << 1 << 100 << 1.15 << 11 << 12;
    QTest::newRow("no interval") << 0 << 0 << 1.0 << 0 << 0;
}

void TestPoller::dueLines() {
    QFETCH(int, next);
    QFETCH(int, intervalMs);
    QFETCH(double, elapsed);
    QFETCH(int, first);
    QFETCH(int, end);
    const DueLines due = LinesDue(uint64_t(next), int16_t(intervalMs), elapsed);
    QCOMPARE(due.first, uint64_t(first));
    QCOMPARE(due.end, uint64_t(end));
}

void TestPoller::timeOfDayJumps_data() {
    QTest::addColumn<double>("start"); // the time of day at the start of logging
    QTest::addColumn<double>("jump");  // what the time of day does after a second
    QTest::newRow("an hour forward (summer time begins)") << 7190.0 << 3600.0;
    QTest::newRow("an hour back (summer time ends)") << 10790.0 << -3600.0;
    QTest::newRow("past midnight") << 86399.0 << 0.0;
    QTest::newRow("a day back (a clock set by hand)") << 50000.0 << -86000.0;
}

// The time of day jumps while the monotonic clock runs on: the lines keep to the monotonic
// clock, none twice, none left out, none late; and the sensor is read on every tick through
// the jump, as its cadence on the time of day asks.
void TestPoller::timeOfDayJumps() {
    QFETCH(double, start);
    QFETCH(double, jump);
    Rig rig;
    rig.now = start;
    rig.monotonic = 123.0;
    QVERIFY(rig.StartLogging(250));
    QList<double> writtenAt; // monotonic seconds since the start at which each line came
    for (int tick = 0; tick <= 60; ++tick) { // three seconds
        if (tick == 20)
            rig.now = std::fmod(rig.now + jump + 86400.0, 86400.0);
        const int reads = rig.reads;
        const uint64_t before = rig.logger.state.LogSampleCount;
        rig.poller.Tick();
        QVERIFY2(rig.reads == reads + 1,
                 qPrintable(QStringLiteral("no read at tick %1").arg(tick)));
        for (uint64_t k = before; k < rig.logger.state.LogSampleCount; ++k)
            writtenAt << rig.monotonic - 123.0;
        rig.Pass(kTick + 0.0001);
    }
    QCOMPARE(rig.Times(),
             (QList<double>{0, .25, .5, .75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75, 3}));
    for (qsizetype k = 0; k < writtenAt.size(); ++k)
        QVERIFY(writtenAt[k] >= k * 0.25 - 1e-6 && writtenAt[k] - k * 0.25 <= kTick + 1e-3);
}

// After a stall of the program, the lines it missed are left out rather than written late
// with old readings: the time column jumps, and goes on true to the clock.
void TestPoller::stallLeavesOutMissedLines() {
    Rig rig;
    rig.now = 1000;
    QVERIFY(rig.StartLogging(500));
    rig.poller.Tick();
    rig.Pass(10.2); // ten seconds without a tick
    rig.poller.Tick();
    rig.Pass(0.31);
    rig.poller.Tick();
    QCOMPARE(rig.Times(), (QList<double>{0, 10, 10.5}));
}

void TestPoller::failedLineStopsTheTick() {
    Rig rig;
    rig.now = 1000;
    QVERIFY(rig.StartLogging(10));
    rig.poller.Tick();
    rig.logger.state.LogFileName = "/dev/full";
    rig.Pass(kTick);
    rig.poller.Tick(); // five lines due; the first one fails
    QVERIFY(!rig.logger.state.LoggingActive);
    QCOMPARE(rig.logger.state.LogSampleCount, 1u);
    QCOMPARE(rig.Times(), QList<double>{0});
}

QTEST_GUILESS_MAIN(TestPoller)
#include "test_poller.moc"
