// The window as a screen reader finds it, through AT-SPI: the program on the simulated board at
// a fixed 31.5 °C, above the power-on upper limit of 30 °C, read and worked by atspi_reader.py
// (Debian's Python with pyatspi) in a D-Bus session of its own. The readings, the limits, what
// the gauges describe, the drop-down lists, the lamps and the alert pin are read from the
// accessibility tree; a limit is changed through its value and the alert cleared through the
// button's action, as a screen reader's user does, and the board's trace shows the writes. The
// cases run in order on the same run.

#include "AtspiReader.h"
#include "E2eSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace e2e;

namespace {

constexpr double kTemperature = 31.5;
constexpr char kGauge[] = "KT5820 temperature and alert limits";
constexpr char kPinLabel[] = "Alert Pin Status";
QString Describe(const std::optional<Tree>& tree, const QString& role) {
    if (!tree)
        return QStringLiteral("no tree");
    QStringList seen;
    for (const Node& n : tree->nodes)
        if (n.role == role)
            seen << QStringLiteral("'%1'%2").arg(
                n.name, n.value ? QStringLiteral(" = %1").arg(*n.value) : QString());
    return QStringLiteral("%1s: %2").arg(role, seen.join(QStringLiteral(", ")));
}

// The value of the gauge's limit sliders, lower first.
QList<double> Limits(const Tree& tree) {
    QList<double> limits;
    const Node* gauge = tree.find(QStringLiteral("progress bar"), QString::fromLatin1(kGauge));
    if (!gauge)
        return limits;
    for (const Node* slider : tree.children(gauge, QStringLiteral("slider")))
        limits << slider->value.value_or(qQNaN());
    return limits;
}

QString NameOf(const Node* node) {
    return node ? node->name : QStringLiteral("(none)");
}

// A lamp: a check box that no one can change, named by its label; whether it is checked, or
// nothing when there is no such lamp.
std::optional<bool> LampChecked(const Tree& tree, const QString& name) {
    const Node* lamp = tree.find(QStringLiteral("check box"), name);
    if (!lamp || !lamp->states.contains(QLatin1String("read-only")))
        return std::nullopt;
    return lamp->states.contains(QLatin1String("checked"));
}

} // namespace

class E2eAccessibility : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readingsAndLimits();
    void gaugesDescribeWhatTheyHave();
    void comboBoxesNamedByTheirLabels();
    void lampsAndAlertPin();
    void limitSetThroughItsValue();
    void alertClearedThroughTheButtonsAction();

  private:
    XServer x_;
    QTemporaryDir folder_;
    std::optional<Trace> trace_;
    Reader reader_;
};

void E2eAccessibility::initTestCase() {
    if (const auto why = x_.start())
        QFAIL(qPrintable(*why));
    QVERIFY(folder_.isValid());
    const QString program = CopyProgram(folder_.path(), Library::Simulated, Firmware::Good);
    QVERIFY(!program.isEmpty());
    trace_.emplace(QDir(folder_.path()).filePath(QStringLiteral("trace.txt")));
    if (const auto why =
            reader_.start(x_.display(), program,
                          {{QStringLiteral("KT_SIM_TEMPERATURE"), QString::number(kTemperature)},
                           {QStringLiteral("KT_SIM_TRACE"), trace_->path()}}))
        QFAIL(qPrintable(*why));
    // The main window, on the bus.
    const std::optional<Tree> tree = reader_.waitFor(
        [](const Tree& t) { return t.named(QString::fromLatin1(kMainTitle)) != nullptr; });
    QVERIFY2(tree && tree->named(QString::fromLatin1(kMainTitle)), qPrintable(reader_.errors()));
}

void E2eAccessibility::init() {
    QVERIFY2(reader_.running(), qPrintable(reader_.errors()));
}

void E2eAccessibility::cleanupTestCase() {
    reader_.stop();
}

// The gauge's value is the temperature; its two sliders carry the limits read at start-up.
void E2eAccessibility::readingsAndLimits() {
    const std::optional<Tree> tree = reader_.waitFor([](const Tree& t) {
        const Node* gauge = t.find(QStringLiteral("progress bar"), QString::fromLatin1(kGauge));
        return gauge && gauge->value == kTemperature && Limits(t) == QList<double>{10, 30};
    });
    QVERIFY(tree);
    const Node* gauge = tree->find(QStringLiteral("progress bar"), QString::fromLatin1(kGauge));
    QVERIFY2(gauge, qPrintable(Describe(tree, QStringLiteral("progress bar"))));
    QCOMPARE(gauge->value, kTemperature);
    QCOMPARE(Limits(*tree), (QList<double>{10, 30}));
}

// The KT5820's gauge tells of its sliders; the KT5821's, which has none, of what it shows.
void E2eAccessibility::gaugesDescribeWhatTheyHave() {
    const std::optional<Tree> tree = reader_.tree();
    QVERIFY(tree);
    const Node* withSliders =
        tree->find(QStringLiteral("progress bar"), QString::fromLatin1(kGauge));
    const Node* without =
        tree->find(QStringLiteral("progress bar"), QStringLiteral("KT5821 temperature"));
    QVERIFY2(withSliders && without, qPrintable(Describe(tree, QStringLiteral("progress bar"))));
    QCOMPARE(withSliders->description, "Drag the sliders to change the limits");
    QCOMPARE(tree->children(withSliders, QStringLiteral("slider")).size(), 2);
    QCOMPARE(without->description, "The temperature, on a scale from -128 \u00b0C to 127 \u00b0C");
    QVERIFY(tree->children(without, QStringLiteral("slider")).isEmpty());
}

// Each drop-down list is named by the label beside it, and its text (where a screen reader
// reads the value of one) is the item shown. One reading of the tree for all of them: each
// reading takes seconds.
void E2eAccessibility::comboBoxesNamedByTheirLabels() {
    struct Expected {
        const char* label;
        const char* shown; // after start-up on the simulated board
    };
    const Expected combos[] = {{"Power Down", "Power Up"},
                               {"Bypass SCL/SDA Filter", "Enabled"},
                               {"Alert Polarity", "Active Low"},
                               {"Disable Alert", "Alert Enabled"},
                               {"Select Device", "KT5820"}};
    const std::optional<Tree> tree = reader_.tree();
    QVERIFY(tree);
    for (const Expected& e : combos) {
        const QString label = QString::fromLatin1(e.label);
        const QString shown = QString::fromLatin1(e.shown);
        const Node* combo = tree->find(QStringLiteral("combo box"), label);
        QVERIFY2(combo, qPrintable(label + ": " + Describe(tree, QStringLiteral("combo box"))));
        QCOMPARE(combo->text.value_or(QStringLiteral("(no text)")), shown);
        QVERIFY2(combo->labelledBy.contains(label), qPrintable(label));
        // Its items are there to be read.
        QStringList items;
        for (const Node* list : tree->children(combo, QStringLiteral("list")))
            for (const Node* item : tree->children(list, QStringLiteral("list item")))
                items << item->name;
        QVERIFY2(items.contains(shown), qPrintable(label + ": " + items.join(QLatin1String(", "))));
    }
}

// Above the upper limit: its lamp checked, the other not; the alert latched, so the pin,
// active low, is low. The lamps say so without their colours.
void E2eAccessibility::lampsAndAlertPin() {
    const std::optional<Tree> tree = reader_.waitFor([](const Tree& t) {
        return LampChecked(t, QStringLiteral("T High")) == true &&
               NameOf(t.labelledBy(QString::fromLatin1(kPinLabel))) == QLatin1String("Low");
    });
    QVERIFY(tree);
    QCOMPARE(LampChecked(*tree, QStringLiteral("T High")), std::optional<bool>(true));
    QCOMPARE(LampChecked(*tree, QStringLiteral("T Low")), std::optional<bool>(false));
    for (const QString& name : {QStringLiteral("T High"), QStringLiteral("T Low")}) {
        const Node* lamp = tree->find(QStringLiteral("check box"), name);
        for (const char* colour : {"Green", "Red", "green", "red"})
            QVERIFY2(!lamp->description.contains(QLatin1String(colour)),
                     qPrintable(lamp->description));
        QVERIFY2(!lamp->states.contains(QLatin1String("focusable")),
                 qPrintable(lamp->states.join(',')));
    }
    const Node* pin = tree->labelledBy(QString::fromLatin1(kPinLabel));
    QVERIFY2(pin, qPrintable(Describe(tree, QStringLiteral("label"))));
    QCOMPARE(pin->role, "label");
    QCOMPARE(pin->name, "Low");
    QCOMPARE(pin->description, kPinLabel);
}

// Setting the upper slider's value writes both limits, the lower one first as it is; the
// slider then reads back the new limit and the lamp goes out at the next reading.
void E2eAccessibility::limitSetThroughItsValue() {
    const std::optional<Tree> before = reader_.tree();
    QVERIFY(before);
    const Node* gauge = before->find(QStringLiteral("progress bar"), QString::fromLatin1(kGauge));
    QVERIFY(gauge);
    const QList<const Node*> sliders = before->children(gauge, QStringLiteral("slider"));
    QCOMPARE(sliders.size(), 2);
    const int from = trace_->count();

    const std::optional<QJsonObject> reply =
        reader_.ask(QStringLiteral("set slider|%1|35").arg(sliders[1]->name));
    QVERIFY(reply);
    QVERIFY2(reply->value(QLatin1String("done")).toBool(),
             QJsonDocument(*reply).toJson(QJsonDocument::Compact).constData());

    const QString lowWrite = QStringLiteral("DE 4A 0A03 0 0");  // TLOW 10
    const QString highWrite = QStringLiteral("DE 4A 2302 0 0"); // THIGH 35
    QVERIFY(
        WaitFor([&] { return CountRequests(trace_->linesFrom(from), highWrite) == 1; }, kWaitMs));
    QStringList writes;
    for (const QString& line : trace_->linesFrom(from))
        if (TraceLine::parse(line).isWrite())
            writes << TraceLine::parse(line).request;
    QCOMPARE(writes, (QStringList{lowWrite, highWrite}));

    const std::optional<Tree> after = reader_.waitFor([](const Tree& t) {
        return Limits(t) == QList<double>{10, 35} &&
               LampChecked(t, QStringLiteral("T High")) == false;
    });
    QVERIFY(after);
    QCOMPARE(Limits(*after), (QList<double>{10, 35}));
    QCOMPARE(LampChecked(*after, QStringLiteral("T High")), std::optional<bool>(false));
    // The alert stays latched until it is cleared.
    QCOMPARE(NameOf(after->labelledBy(QString::fromLatin1(kPinLabel))), "Low");
}

// "Clear Alert" pressed through its action: one read-modify-write of the configuration with
// bit 3 set; the pin goes back to its idle level, high.
void E2eAccessibility::alertClearedThroughTheButtonsAction() {
    const std::optional<Tree> tree = reader_.tree();
    QVERIFY(tree);
    const Node* button = tree->find(QStringLiteral("push button"), QStringLiteral("Clear Alert"));
    QVERIFY(button);
    QVERIFY2(button->actions.contains(QLatin1String("Press")),
             qPrintable(button->actions.join(QLatin1Char(','))));
    const int from = trace_->count();

    const std::optional<QJsonObject> reply =
        reader_.ask(QStringLiteral("do push button|Clear Alert|Press"));
    QVERIFY(reply);
    QVERIFY2(reply->value(QLatin1String("done")).toBool(),
             QJsonDocument(*reply).toJson(QJsonDocument::Compact).constData());

    const QString clear = QStringLiteral("DE 4A 0801 0 0"); // configuration 0x00 with bit 3
    QVERIFY(WaitFor([&] { return CountRequests(trace_->linesFrom(from), clear) == 1; }, kWaitMs));
    const std::optional<Tree> after = reader_.waitFor([](const Tree& t) {
        return NameOf(t.labelledBy(QString::fromLatin1(kPinLabel))) == QLatin1String("High");
    });
    QVERIFY(after);
    QCOMPARE(NameOf(after->labelledBy(QString::fromLatin1(kPinLabel))), "High");
}

QTEST_GUILESS_MAIN(E2eAccessibility)
#include "test_e2e_accessibility.moc"
