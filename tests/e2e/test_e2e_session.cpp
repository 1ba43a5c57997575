// One run of the program on the simulated board at a fixed 25.25 °C, worked like a user: what
// it asks of the board at start-up and while it polls, and the requests that follow the user's
// commands, limit-pointer drags and device choice. The cases run in order on the same run.

#include "E2eSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace e2e;

namespace {

const QString kPollRequests[] = {QStringLiteral("DC 4A 0000 1 2"), QStringLiteral("DE 4A 0000 1 1"),
                                 QStringLiteral("DE 4A 0002 1 1"),
                                 QStringLiteral("DE 4A 0003 1 1")};

// A read of the configuration register directly followed by its write, as a command makes.
struct ReadModifyWrite {
    int read = -1;
    int written = -1;
};

// The read-modify-write pairs of register 1 at `address` among `lines`; nothing when a write of
// register 1 does not directly follow a successful read of it at the same address.
std::optional<QList<ReadModifyWrite>> ConfigurationWrites(const QStringList& lines, int address) {
    QList<ReadModifyWrite> pairs;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TraceLine line = TraceLine::parse(lines[i]);
        if (!line.isWrite() || line.writeRegister() != 1 || line.address != address)
            continue;
        if (i == 0)
            return std::nullopt;
        const TraceLine before = TraceLine::parse(lines[i - 1]);
        if (before.code != 0xDE || before.address != address || before.index != 1 ||
            before.direction != 1 || before.result != 0 || line.result != 0)
            return std::nullopt;
        pairs.append({before.data.value(0).toInt(nullptr, 16), line.index >> 8});
    }
    return pairs;
}

} // namespace

class E2eSession : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startUpRequestsThenPolling();
    void configurationCommands_data();
    void configurationCommands();
    void limitPointerDrags_data();
    void limitPointerDrags();
    void deviceChoice();
    void commandsInFastSuccession();

  private:
    XServer x_;
    std::optional<QTemporaryDir> folder_;
    std::optional<Session> session_;
};

void E2eSession::initTestCase() {
    if (const auto why = StartSession(x_, folder_, session_))
        QFAIL(qPrintable(*why));
}

void E2eSession::init() {
    QVERIFY2(session_ && session_->program().running(), "the program is no longer running");
    QVERIFY(session_->focus());
}

void E2eSession::cleanupTestCase() {
    if (session_) {
        QVERIFY2(session_->program().running(), "the program ended during the session");
        session_->program().kill();
    }
    session_.reset();
    x_.stop();
}

void E2eSession::startUpRequestsThenPolling() {
    const Trace& trace = session_->trace();
    const QStringList expected = {
        QStringLiteral("LoadFirmWare %1/KT5820FW.Hex -> 0").arg(session_->folder()),
        QStringLiteral("VendorIORequest DD 30 0033 0 0 -> 0"),
        // The temperature (25.25 °C, alert pin high), the limits, then the configuration.
        QStringLiteral("VendorIORequest DC 4A 0000 1 2 -> 0 19 60"),
        QStringLiteral("VendorIORequest DE 4A 0000 1 1 -> 0 19"),
        QStringLiteral("VendorIORequest DE 4A 0002 1 1 -> 0 1E"),
        QStringLiteral("VendorIORequest DE 4A 0003 1 1 -> 0 0A"),
        QStringLiteral("VendorIORequest DE 4A 0001 1 1 -> 0 00"),
    };
    QCOMPARE(trace.lines().mid(0, expected.size()), expected);

    // The main window stands centred on the screen; the connecting notice is gone.
    const std::optional<QRect> geometry = session_->xdo().geometry(session_->window());
    QVERIFY(geometry);
    QCOMPARE(geometry->size(), QSize(719, 400));
    QVERIFY2(qAbs(geometry->center().x() - 512) <= 3 && qAbs(geometry->center().y() - 384) <= 3,
             qPrintable(QStringLiteral("at %1,%2").arg(geometry->x()).arg(geometry->y())));
    QVERIFY(session_->xdo().waitForNoWindow(QString::fromLatin1(kProgramTitle)));

    // Polling: more than 50 ms between reads, so 30 of them take at least 29 gaps of 50 ms.
    const auto polls = [&] { return CountRequests(trace.lines(), kPollRequests[0]); };
    const int first = polls();
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(WaitFor([&] { return polls() >= first + 30; }, 15000), "fewer than 2 reads a second");
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= 29 * 50, qPrintable(QStringLiteral("30 reads in %1 ms").arg(elapsed)));
    qInfo("polling: %.1f reads a second", 30 * 1000.0 / double(elapsed));

    // Every read cycle: the temperature word, its high byte again, THIGH, TLOW, all answered.
    const QStringList polling = trace.lines().mid(expected.size());
    QVERIFY(polling.size() >= 4 * 30);
    for (qsizetype i = 0; i + 4 <= polling.size(); ++i) {
        const TraceLine line = TraceLine::parse(polling[i]);
        QCOMPARE(line.request, kPollRequests[i % 4]);
        QCOMPARE(line.result, 0);
    }
}

void E2eSession::configurationCommands_data() {
    QTest::addColumn<QPoint>("tab");
    QTest::addColumn<QPoint>("control");
    QTest::addColumn<QString>("item"); // for a drop-down list: "Home" first item, "End" last
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("effect"); // 1 set, 0 clear, -1 nothing goes to the board

    // One user's sequence: each row starts from the register that the rows before it left.
    const QPoint settings = at::kTabSettings;
    const QPoint readings = at::kTabReadings;
    QTest::newRow("Powered Down") << settings << at::kPowerDown << "End" << 0x80 << 1;
    QTest::newRow("One-Shot while powered down") << readings << at::kOneShot << "" << 0x04 << 1;
    QTest::newRow("Power Up") << settings << at::kPowerDown << "Home" << 0x80 << 0;
    QTest::newRow("One-Shot gone after Power Up") << readings << at::kOneShot << "" << 0x04 << -1;
    QTest::newRow("filter Disabled") << settings << at::kFilter << "End" << 0x40 << 1;
    QTest::newRow("filter Enabled") << settings << at::kFilter << "Home" << 0x40 << 0;
    QTest::newRow("filter Enabled again") << settings << at::kFilter << "Home" << 0x40 << 0;
    QTest::newRow("Alert Disabled") << settings << at::kAlert << "End" << 0x20 << 1;
    QTest::newRow("Alert Enabled") << settings << at::kAlert << "Home" << 0x20 << 0;
    QTest::newRow("Active High") << settings << at::kAlertPolarity << "End" << 0x10 << 1;
    QTest::newRow("Active Low") << settings << at::kAlertPolarity << "Home" << 0x10 << 0;
    QTest::newRow("Clear Alert") << readings << at::kClearAlert << "" << 0x08 << 1;
}

void E2eSession::configurationCommands() {
    QFETCH(QPoint, tab);
    QFETCH(QPoint, control);
    QFETCH(QString, item);
    QFETCH(int, bit);
    QFETCH(int, effect);

    const int from = session_->trace().count();
    session_->showTab(tab);
    if (item.isEmpty())
        session_->click(control);
    else
        session_->pick(control, item);
    // The device choice made afterwards reads the configuration once more: when its read is
    // in the trace, the command before it has been handled.
    QVERIFY(session_->barrier());

    const QStringList lines = session_->trace().linesFrom(from);
    const auto writes = ConfigurationWrites(lines, 0x4A);
    QVERIFY2(writes, qPrintable(QStringLiteral("a write without its read:\n") +
                                lines.join(QLatin1Char('\n'))));
    if (effect < 0) {
        QVERIFY2(writes->isEmpty(), "the hidden button wrote to the board");
        return;
    }
    QCOMPARE(writes->size(), 1);
    const ReadModifyWrite w = writes->constFirst();
    const int expected = effect ? (w.read | bit) : (w.read & ~bit & 0xFF);
    QCOMPARE(w.written, expected);
    for (const QString& line : lines)
        QVERIFY2(TraceLine::parse(line).address != 0x49, "the KT5821 was touched");
}

void E2eSession::limitPointerDrags_data() {
    QTest::addColumn<int>("pointer"); // 2 lower limit (register 3), 3 upper limit (register 2)
    QTest::addColumn<int>("from");    // the pointer's value before the drag
    QTest::addColumn<int>("toY");     // where the drag ends, y in the window
    QTest::addColumn<int>("moved");   // the dragged limit written last
    QTest::addColumn<int>("other");   // the other limit, written unchanged

    // In order, from the power-on limits TLOW 10, THIGH 30. 284 px of scale hold 255 degrees,
    // so 50 px up move a pointer by 45 degrees.
    const int y30 = at::LimitPointer(30).y();
    QTest::newRow("upper limit 50 px up") << 3 << 30 << y30 - 50 << 75 << 10;
    QTest::newRow("upper limit far above the scale") << 3 << 75 << -150 << 127 << 10;
    QTest::newRow("lower limit far below the scale") << 2 << 10 << 700 << -128 << 127;
}

void E2eSession::limitPointerDrags() {
    QFETCH(int, pointer);
    QFETCH(int, from);
    QFETCH(int, toY);
    QFETCH(int, moved);
    QFETCH(int, other);

    const int start = session_->trace().count();
    session_->showTab(at::kTabReadings);
    const QPoint grab = at::LimitPointer(from);
    const QPoint end(grab.x(), toY);
    session_->xdo().drag(session_->window(), grab, {(grab + end) / 2, end});
    QVERIFY(session_->barrier());

    // Every notice of a move writes both limits, TLOW (register 3) first, then THIGH.
    QList<TraceLine> writes;
    for (const QString& text : session_->trace().linesFrom(start)) {
        const TraceLine line = TraceLine::parse(text);
        if (line.isWrite() && line.writeRegister() != 1)
            writes.append(line);
    }
    QVERIFY2(!writes.isEmpty() && writes.size() % 2 == 0, "limits written in pairs");
    const int movedRegister = pointer == 2 ? 3 : 2;
    int previous = from;
    for (qsizetype i = 0; i < writes.size(); i += 2) {
        QCOMPARE(writes[i].address, 0x4A);
        QCOMPARE(writes[i].writeRegister(), 3);
        QCOMPARE(writes[i + 1].address, 0x4A);
        QCOMPARE(writes[i + 1].writeRegister(), 2);
        const TraceLine& movedWrite = movedRegister == 3 ? writes[i] : writes[i + 1];
        const TraceLine& otherWrite = movedRegister == 3 ? writes[i + 1] : writes[i];
        QCOMPARE(otherWrite.writeValue(), other);
        // The drag goes one way, so the written limit does too, and it stays on the scale.
        const int value = movedWrite.writeValue();
        QVERIFY(value >= -128 && value <= 127);
        QVERIFY(moved > from ? value >= previous : value <= previous);
        previous = value;
    }
    QVERIFY2(qAbs(previous - moved) <= 1,
             qPrintable(QStringLiteral("last written %1, expected %2").arg(previous).arg(moved)));

    // The next read cycles read the limits back as written.
    const QString readBack =
        QStringLiteral("DE 4A 000%1 1 1").arg(movedRegister); // register 2 or 3
    const auto readsBack = [&] {
        const QStringList lines = session_->trace().linesFrom(start);
        return std::any_of(lines.begin(), lines.end(), [&](const QString& text) {
            const TraceLine line = TraceLine::parse(text);
            return line.request == readBack &&
                   static_cast<int8_t>(line.data.value(0).toUInt(nullptr, 16)) == previous;
        });
    };
    QVERIFY(WaitFor(readsBack, 15000));
}

void E2eSession::deviceChoice() {
    const Trace& trace = session_->trace();
    const auto linesAfter = [&](const QString& request, int from) {
        const QStringList lines = trace.linesFrom(from);
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
            return TraceLine::parse(l).request == request;
        });
        return lines.mid(found - lines.begin());
    };

    // The KT5821: its configuration is read, then only its temperature word, once a cycle.
    int from = trace.count();
    session_->showTab(at::kTabSettings);
    session_->pick(at::kDevice, QStringLiteral("End"));
    const QString kt5821Read = QStringLiteral("DE 49 0001 1 1");
    QVERIFY(WaitFor([&] { return linesAfter(kt5821Read, from).size() > 5; }, 15000));
    QStringList after = linesAfter(kt5821Read, from);
    QCOMPARE(TraceLine::parse(after[0]).result, 0);
    for (const QString& line : after.mid(1))
        QCOMPARE(TraceLine::parse(line).request, QStringLiteral("DC 49 0000 1 2"));

    // Its power-down goes to its own address.
    from = trace.count();
    session_->pick(at::kPowerDown, QStringLiteral("End"));
    session_->pick(at::kPowerDown, QStringLiteral("Home"));
    QVERIFY(session_->barrier(QStringLiteral("End")));
    const auto writes = ConfigurationWrites(trace.linesFrom(from), 0x49);
    QVERIFY(writes);
    QCOMPARE(writes->size(), 2);
    QCOMPARE(writes->at(0).written, writes->at(0).read | 0x80);
    QCOMPARE(writes->at(1).written, writes->at(1).read & 0x7F);
    const auto kt5820Writes = ConfigurationWrites(trace.linesFrom(from), 0x4A);
    QVERIFY(kt5820Writes && kt5820Writes->isEmpty());

    // Back to the KT5820: its configuration, then its read cycles of four transfers.
    from = trace.count();
    session_->pick(at::kDevice, QStringLiteral("Home"));
    const QString kt5820Read = QStringLiteral("DE 4A 0001 1 1");
    QVERIFY(WaitFor([&] { return linesAfter(kt5820Read, from).size() > 9; }, 15000));
    after = linesAfter(kt5820Read, from);
    for (qsizetype i = 1; i + 4 <= after.size(); ++i)
        QCOMPARE(TraceLine::parse(after[i]).request, kPollRequests[(i - 1) % 4]);
}

void E2eSession::commandsInFastSuccession() {
    const Trace& trace = session_->trace();
    const int from = trace.count();
    const QString w = session_->window();
    const auto clickAt = [&](QPoint p) {
        return QStringList{
            QStringLiteral("mousemove"), QStringLiteral("--window"), w,
            QString::number(p.x()),      QString::number(p.y()),     QStringLiteral("click"),
            QStringLiteral("1")};
    };
    const auto pick = [&](QPoint p, const char* item) {
        return clickAt(p) + QStringList{QStringLiteral("key"), QString::fromLatin1(item),
                                        QStringLiteral("Return")};
    };
    // One burst, no pauses: lists, buttons, tabs and both devices, as a hasty user's clicks.
    QStringList burst;
    for (int round = 0; round < 3; ++round) {
        burst << clickAt(at::kTabSettings) << pick(at::kPowerDown, "End")
              << pick(at::kFilter, "End") << pick(at::kAlert, "End")
              << pick(at::kAlertPolarity, "End") << pick(at::kDevice, "End")
              << pick(at::kPowerDown, "Home") << pick(at::kDevice, "Home")
              << pick(at::kPowerDown, "End") << clickAt(at::kTabReadings) << clickAt(at::kOneShot)
              << clickAt(at::kClearAlert) << clickAt(at::kClearAlert) << clickAt(at::kTabSettings)
              << pick(at::kPowerDown, "Home") << pick(at::kFilter, "Home")
              << pick(at::kAlert, "Home") << pick(at::kAlertPolarity, "Home");
    }
    QVERIFY(session_->xdo().run(burst, 60000));
    QVERIFY(session_->barrier());

    // Still alive and polling, and no command was split by a read cycle.
    QVERIFY(session_->program().running());
    const int polls = CountRequests(trace.lines(), kPollRequests[0]);
    QVERIFY(WaitFor([&] { return CountRequests(trace.lines(), kPollRequests[0]) >= polls + 5; },
                    15000));
    // Each round makes 12 commands on the KT5820 and one on the KT5821, each a read directly
    // followed by its write.
    const QStringList lines = trace.linesFrom(from);
    for (const auto& [address, commands] : {std::pair{0x4A, 36}, std::pair{0x49, 3}}) {
        const auto writes = ConfigurationWrites(lines, address);
        QVERIFY2(writes,
                 qPrintable(QStringLiteral("a write without its read at %1").arg(address, 0, 16)));
        QCOMPARE(writes->size(), commands);
    }
    // The lists ended on their first items: the register reads back 0 at the end.
    QVERIFY(session_->barrier());
    const QStringList all = trace.lines();
    const auto last = std::find_if(all.rbegin(), all.rend(), [](const QString& line) {
        return TraceLine::parse(line).request == QLatin1String("DE 4A 0001 1 1");
    });
    QVERIFY(last != all.rend());
    QCOMPARE(TraceLine::parse(*last).data, QStringList{QStringLiteral("00")});
    for (const QString& line : lines)
        QVERIFY2(TraceLine::parse(line).result == 0, qPrintable(line));
}

QTEST_GUILESS_MAIN(E2eSession)
#include "test_e2e_session.moc"
