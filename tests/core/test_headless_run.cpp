// A logging run without a window: how it begins, goes on and ends, on a scripted board and a
// clock that the test moves.

#include "core/HeadlessRun.h"
#include "core/Session.h"
#include "support/FakeBoard.h"
#include "support/FakeClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <vector>

using namespace kt;
using namespace kt::test;

namespace {

// A run of the KT5821 on a scripted board, with everything it tells recorded.
struct Rig {
    FakeBoard board;
    FakeClock clock;
    QTemporaryDir dir;
    bool stop = false;
    Session session{board.Library(),
                    SessionSetup{.clock = &clock,
                                 .waitClock = [this] { return clock.now += 0.01; },
                                 .sleep = [this](double seconds) { clock.now += seconds; },
                                 .keepHistory = false,
                                 .stopRequested = [this] { return stop; }}};
    std::unique_ptr<HeadlessRun> run;
    std::vector<RunEnd> ends;
    QStringList boardFailures;
    QStringList fileFailures;
    std::vector<int> lost; // the retry interval each loss told
    std::vector<uint64_t> backs;
    int ticks = 0;

    explicit Rig(uint64_t lineLimit = 0, std::optional<int> reconnectMs = std::nullopt,
                 const QString& file = {}) {
        board.registers[{0x49, 0}] = {0x16, 0x80}; // 22.5 °C
        board.registers[{0x49, 1}] = {0x00};
        run = std::make_unique<HeadlessRun>(
            session,
            HeadlessPlan{.device = Device::KT5821,
                         .log = LogPlan{.fileName = file.isEmpty() ? Path() : file,
                                        .intervalMs = 100,
                                        .lineLimit = lineLimit},
                         .reconnectMs = reconnectMs,
                         .outputClosed = {}},
            [this] { return stop; }, clock);
        QObject::connect(run.get(), &HeadlessRun::ended,
                         [this](RunEnd end) { ends.push_back(end); });
        QObject::connect(
            run.get(), &HeadlessRun::boardFailed,
            [this](const QString& message, const QString&) { boardFailures << message; });
        QObject::connect(run.get(), &HeadlessRun::fileFailed,
                         [this](const QString& message) { fileFailures << message; });
        QObject::connect(
            run.get(), &HeadlessRun::boardLost,
            [this](const QString&, const QString&, int retryMs) { lost.push_back(retryMs); });
        QObject::connect(run.get(), &HeadlessRun::boardBack,
                         [this](uint64_t count, int64_t) { backs.push_back(count); });
        QObject::connect(run.get(), &HeadlessRun::ticked, [this] { ++ticks; });
    }

    QString Path() const { return dir.filePath("run.csv"); }

    // A tick `seconds` of real time after the last.
    void TickAfter(double seconds) {
        clock.now += seconds;
        clock.monotonic += seconds;
        session.Tick();
    }

    // The data lines of the log.
    QList<QByteArray> Lines() const {
        QFile file(Path());
        QList<QByteArray> lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() &&
                (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '.'))
                lines << line.trimmed();
        return lines;
    }

    // The next request to the board fails, and every one after it.
    void BoardLeaves() { board.failFrom = static_cast<int>(board.requests.size()) + 1; }
};

} // namespace

class TestHeadlessRun : public QObject {
    Q_OBJECT
  private slots:
    void runOfAGivenLength();
    void stopEndsTheRunBeforeAnotherLine();
    void endsBeforeLogging_data();
    void endsBeforeLogging();
    void boardFailureEndsARunThatDoesNotReconnect();
    void reconnectingRunGoesOn();
    void runOfAGivenLengthEndsOnTimeWhileTheBoardIsAway();
};

// A run of three lines ends after its third, once, with polling stopped.
void TestHeadlessRun::runOfAGivenLength() {
    Rig rig(3);
    QCOMPARE(rig.run->Begin(), std::nullopt);
    QVERIFY(rig.session.Polling());
    for (int i = 0; i < 10 && rig.ends.empty(); ++i)
        rig.TickAfter(0.1);
    QCOMPARE(rig.ends, std::vector<RunEnd>{RunEnd::Done});
    QCOMPARE(rig.Lines(), (QList<QByteArray>{"0, 22.5,", ".1, 22.5,", ".2, 22.5,"}));
    QCOMPARE(rig.session.Log().LinesWritten, 3u);
    QVERIFY(!rig.session.Polling());
    QCOMPARE(rig.run->ElapsedMs(), 300);
    QCOMPARE(rig.run->Reconnects(), std::nullopt);
}

// A stop asked for between ticks ends the run at the next tick, which reads nothing and
// writes no line.
void TestHeadlessRun::stopEndsTheRunBeforeAnotherLine() {
    Rig rig;
    QCOMPARE(rig.run->Begin(), std::nullopt);
    rig.TickAfter(0);
    rig.TickAfter(0.1);
    const size_t requests = rig.board.requests.size();
    rig.stop = true;
    rig.TickAfter(0.1);
    QCOMPARE(rig.ends, std::vector<RunEnd>{RunEnd::Done});
    QCOMPARE(rig.Lines().size(), 2);
    QCOMPARE(rig.board.requests.size(), requests);
    QVERIFY(!rig.session.Polling());
}

void TestHeadlessRun::endsBeforeLogging_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("boardFailures");
    QTest::addColumn<int>("fileFailures");
    QTest::newRow("the board can't be opened") << "board" << int(RunEnd::BoardFailure) << 1 << 0;
    QTest::newRow("a stop before logging") << "stop" << int(RunEnd::Done) << 0 << 0;
    QTest::newRow("the log can't be started") << "file" << int(RunEnd::FileFailure) << 0 << 1;
}

// What ends a run before its logging begins is Begin's answer, told once; no tick follows.
void TestHeadlessRun::endsBeforeLogging() {
    QFETCH(QString, cause);
    QFETCH(int, end);
    QFETCH(int, boardFailures);
    QFETCH(int, fileFailures);
    QTemporaryDir elsewhere;
    Rig rig(0, std::nullopt,
            cause == "file" ? elsewhere.filePath("no such folder/run.csv") : QString());
    if (cause == "board")
        rig.board.failFrom = 1;
    rig.stop = cause == "stop";
    QCOMPARE(rig.run->Begin(), std::optional(RunEnd(end)));
    QCOMPARE(rig.boardFailures.size(), boardFailures);
    QCOMPARE(rig.fileFailures.size(), fileFailures);
    QVERIFY(rig.ends.empty());
    QVERIFY(!rig.session.Polling());
    QVERIFY(rig.Lines().isEmpty());
}

// Without reconnecting, a failure of the board once logging runs ends the run, told once.
void TestHeadlessRun::boardFailureEndsARunThatDoesNotReconnect() {
    Rig rig;
    QCOMPARE(rig.run->Begin(), std::nullopt);
    rig.TickAfter(0);
    rig.BoardLeaves();
    rig.TickAfter(0.1);
    QCOMPARE(rig.boardFailures.size(), 1);
    QCOMPARE(rig.ends, std::vector<RunEnd>{RunEnd::BoardFailure});
    QVERIFY(!rig.session.Polling());
    QCOMPARE(rig.Lines().size(), 1);
}

// A run that reconnects goes on through a failure of the board: told as lost with its retry
// interval, then back, and the lines go on in the same file where the schedule is.
void TestHeadlessRun::reconnectingRunGoesOn() {
    Rig rig(0, 10);
    QCOMPARE(rig.run->Begin(), std::nullopt);
    rig.TickAfter(0);
    rig.BoardLeaves();
    rig.TickAfter(0.1);
    QCOMPARE(rig.lost, std::vector<int>{10});
    QVERIFY(rig.boardFailures.isEmpty());
    QVERIFY(rig.ends.empty());
    QVERIFY(rig.run->BoardAway());
    rig.clock.monotonic += 0.5;
    rig.board.failFrom = 0;
    QTRY_COMPARE(rig.backs, std::vector<uint64_t>{1});
    QVERIFY(!rig.run->BoardAway());
    QCOMPARE(rig.run->Reconnects(), std::optional<uint64_t>(1));
    rig.TickAfter(0.1);
    // The lines due while the board was away are left out; those due since it came back (at
    // 0.6 s) are written.
    QCOMPARE(rig.Lines(), (QList<QByteArray>{"0, 22.5,", ".6, 22.5,", ".7, 22.5,"}));
    QVERIFY(rig.ends.empty());
}

// While the board is away no tick runs; a run of a given length still ends when its time is
// up, seen by the watch that runs only then.
void TestHeadlessRun::runOfAGivenLengthEndsOnTimeWhileTheBoardIsAway() {
    Rig rig(5, 60'000);
    QCOMPARE(rig.run->Begin(), std::nullopt);
    rig.TickAfter(0);
    rig.BoardLeaves();
    rig.TickAfter(0.1);
    QCOMPARE(rig.lost.size(), 1u);
    const int ticks = rig.ticks;
    rig.clock.monotonic += 0.4; // five lines' time since logging began
    QTRY_COMPARE(rig.ends, std::vector<RunEnd>{RunEnd::Done});
    QCOMPARE(rig.ticks, ticks);
    QCOMPARE(rig.Lines().size(), 1);
}

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "test_headless_run.moc"
