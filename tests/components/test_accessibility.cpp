// What a screen reader finds through QAccessible: the gauge's temperature, its two limit
// sliders (read, set and stepped as the arrow keys do) and a description of what it has, the
// lamps as check boxes that no one can change, and the chart's description.

#include "support/Unowned.h"
#include "ui/components/Accessibility.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace kt;

namespace {
// The gauge's size for these tests; sliders() compares the sliders' rectangles with the gauge's,
// so the widget needs a real size before it is shown.
constexpr QSize kGaugeSize(88, 329);

// A gauge with sliders whose limits sit at pointers 2 (lower, default 10) and 3 (upper, default
// 30). setPointerValue writes whichever pointer setCurrentPointer chose last, so each value
// follows its own selection and pointer 3 is left current. The defaults are what setSliderValue
// and sliderActions expect of the slider they leave alone.
struct Gauge {
    LGauge gauge{true};
    Gauge(double low = 10, double high = 30) {
        gauge.resize(kGaugeSize);
        gauge.setCurrentPointer(2);
        gauge.setPointerValue(low);
        gauge.setCurrentPointer(3);
        gauge.setPointerValue(high);
        gauge.setAccessibleName(QStringLiteral("KT5820 temperature and alert limits"));
    }
    QAccessibleInterface* iface() { return QAccessible::queryAccessibleInterface(&gauge); }
    // Pointer 2 is child 0 and pointer 3 is child 1, the order of the names that sliders() checks.
    QAccessibleInterface* slider(int pointer) { return iface()->child(pointer - 2); }
    // Reads a pointer by making it current first, so each call leaves that pointer selected for
    // any later setPointerValue.
    double value(int pointer) {
        gauge.setCurrentPointer(static_cast<int16_t>(pointer));
        return gauge.PointerValue();
    }
};
} // namespace

// QTest runs the private slots in the order declared, initTestCase first, and feeds each slot the
// rows of the _data slot of the same name.
class TestAccessibility : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void gaugeValue_data();
    void gaugeValue();
    void sliders();
    void setSliderValue_data();
    void setSliderValue();
    void sliderActions_data();
    void sliderActions();
    void lamp_data();
    void lamp();
    void chart();
};

// Runs before every other slot, so each interface queried below is made after
// InstallAccessibility.
void TestAccessibility::initTestCase() {
    InstallAccessibility();
    InstallAccessibility(); // a second call changes nothing
}

// The value text is the caption without its leading space (" 25.25°C" gives "25.25°C"); with no
// caption yet it is the needle's number with a space before the degree sign. The description is
// the tooltip only for a gauge with sliders; one without gets the scale's range instead.
void TestAccessibility::gaugeValue_data() {
    QTest::addColumn<bool>("sliders");
    QTest::addColumn<float>("needle");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description"); // both gauges carry the sliders' tooltip
    const QString sliders = QStringLiteral("Drag the sliders to change the limits");
    const QString scale =
        QStringLiteral("The temperature, on a scale from -128 \u00b0C to 127 \u00b0C");
    QTest::newRow("KT5820's gauge") << true << 25.25f << " 25.25°C"
                                    << "25.25°C" << sliders;
    QTest::newRow("KT5821's gauge: no sliders to tell of") << false << -0.75f << "-.75°C"
                                                           << "-.75°C" << scale;
    QTest::newRow("before the first caption") << false << 21.5f << ""
                                              << "21.5 \u00b0C" << scale;
}

// A gauge reads as a read-only progress bar over the scale's -128 to 127, its current value the
// needle's. A screen reader can't set the needle, and only a gauge with sliders has children, one
// per slider.
void TestAccessibility::gaugeValue() {
    QFETCH(bool, sliders);
    QFETCH(float, needle);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(QString, description);
    LGauge g(sliders);
    g.setAccessibleName(QStringLiteral("Temperature"));
    g.setToolTip(QStringLiteral("Drag the sliders to change the limits"));
    g.setNeedlePointer(1);
    g.setNeedleValue(needle);
    g.setCaption(caption);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&g);
    QVERIFY(a && a->isValid());
    QCOMPARE(a->role(), QAccessible::ProgressBar);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Temperature"));
    QCOMPARE(a->text(QAccessible::Value), text);
    QCOMPARE(a->text(QAccessible::Description), description);
    QAccessibleValueInterface* v = a->valueInterface();
    QVERIFY(v);
    QCOMPARE(v->currentValue().toDouble(), double(needle));
    QCOMPARE(v->minimumValue().toDouble(), -128.0);
    QCOMPARE(v->maximumValue().toDouble(), 127.0);
    QVERIFY(a->state().readOnly);
    v->setCurrentValue(50.0); // the needle is the program's
    QCOMPARE(g.NeedleValue(), needle);
    QCOMPARE(a->childCount(), sliders ? 2 : 0);
}

// Shown and exposed first, so the rectangles are the sliders' places on the screen and childAt,
// which takes screen coordinates, can find them.
void TestAccessibility::sliders() {
    Gauge g(12, 34);
    g.gauge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g.gauge));
    QAccessibleInterface* a = g.iface();
    const QStringList names{"Lower limit (T Low)", "Upper limit (T High)"};
    const double values[] = {12, 34};
    const QRect gaugeRect = a->rect();
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* s = a->child(i);
        QVERIFY(s && s->isValid());
        QCOMPARE(s, a->child(i)); // the same interface each time
        QCOMPARE(s->role(), QAccessible::Slider);
        QCOMPARE(s->text(QAccessible::Name), names[i]);
        // The value text is the limit's number, a space and the degree sign: 12 gives "12 °C".
        QCOMPARE(s->text(QAccessible::Value), QString::number(values[i]) + " \u00b0C");
        QCOMPARE(s->valueInterface()->currentValue().toDouble(), values[i]);
        QCOMPARE(s->parent(), a);
        QCOMPARE(a->indexOfChild(s), i);
        QVERIFY(s->state().focusable);
        QVERIFY(gaugeRect.contains(s->rect()));
        // Hit testing at a slider's centre gives back that slider, so its rectangle and childAt
        // agree.
        QCOMPARE(a->childAt(s->rect().center().x(), s->rect().center().y()), s);
    }
    // There are only two children: index 2 gives no interface.
    QVERIFY(a->child(2) == nullptr);
    // The upper one of two sliders far apart sits above the lower one.
    QVERIFY(a->child(1)->rect().bottom() < a->child(0)->rect().top());
}

// A value set through the slider is rounded to a whole degree (12.4 gives 12) and held to the
// scale's ends. PointerMoved fires once, unless the value is the one already there: 30 is the
// upper limit's default.
void TestAccessibility::setSliderValue_data() {
    QTest::addColumn<int>("pointer");
    QTest::addColumn<double>("set");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("notified");
    QTest::newRow("lower limit") << 2 << 15.0 << 15.0 << 1;
    QTest::newRow("upper limit") << 3 << 40.0 << 40.0 << 1;
    QTest::newRow("whole degrees, as the keys give") << 2 << 12.4 << 12.0 << 1;
    QTest::newRow("no further than the scale's top") << 3 << 500.0 << 127.0 << 1;
    QTest::newRow("nor its bottom") << 2 << -500.0 << -128.0 << 1;
    QTest::newRow("the same value: no notification") << 3 << 30.0 << 30.0 << 0;
}

void TestAccessibility::setSliderValue() {
    QFETCH(int, pointer);
    QFETCH(double, set);
    QFETCH(double, value);
    QFETCH(int, notified);
    Gauge g;
    QSignalSpy moved(&g.gauge, &LGauge::PointerMoved);
    g.slider(pointer)->valueInterface()->setCurrentValue(set);
    QCOMPARE(g.value(pointer), value);
    QCOMPARE(moved.count(), notified);
    QCOMPARE(g.value(pointer == 2 ? 3 : 2), pointer == 2 ? 30.0 : 10.0); // the other stays
    // The keys then move the slider that the screen reader moved.
    QTest::keyClick(&g.gauge, Qt::Key_Down);
    // Down takes the slider one degree lower, but no further than -128, so the row set to -500
    // stays at -128.
    QCOMPARE(g.value(pointer), std::max(value - 1, -128.0));
}

// Increase and decrease go to the next whole degree in their direction, so 10.5 up gives 11 and
// 30.5 down gives 30, not a degree from the fraction. At 127, increase changes nothing and sends
// no PointerMoved.
void TestAccessibility::sliderActions_data() {
    QTest::addColumn<int>("pointer");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("increase");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("notified");
    QTest::newRow("up a degree") << 3 << 30.0 << true << 31.0 << 1;
    QTest::newRow("down a degree") << 2 << 10.0 << false << 9.0 << 1;
    QTest::newRow("up from between two degrees") << 2 << 10.5 << true << 11.0 << 1;
    QTest::newRow("down from between two degrees") << 3 << 30.5 << false << 30.0 << 1;
    QTest::newRow("up at the top") << 3 << 127.0 << true << 127.0 << 0;
}

void TestAccessibility::sliderActions() {
    QFETCH(int, pointer);
    QFETCH(double, start);
    QFETCH(bool, increase);
    QFETCH(double, value);
    QFETCH(int, notified);
    // Only the slider under test starts at start; the other keeps its default, 10 or 30.
    Gauge g(pointer == 2 ? start : 10, pointer == 3 ? start : 30);
    QSignalSpy moved(&g.gauge, &LGauge::PointerMoved);
    QAccessibleActionInterface* actions = g.slider(pointer)->actionInterface();
    QVERIFY(actions);
    // Both actions are listed whatever the slider's place, even at the top end.
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));
    actions->doAction(increase ? QAccessibleActionInterface::increaseAction()
                               : QAccessibleActionInterface::decreaseAction());
    QCOMPARE(g.value(pointer), value);
    QCOMPARE(moved.count(), notified);
}

void TestAccessibility::lamp_data() {
    QTest::addColumn<bool>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("clear") << false << "clear";
    QTest::newRow("set") << true << "set";
}

// A check box that no one can change, named by its label, checked while set; nothing of it
// needs the lamp's colours.
void TestAccessibility::lamp() {
    QFETCH(bool, value);
    QFETCH(QString, text);
    Toggle lamp;
    lamp.setAccessibleName(QStringLiteral("T High"));
    lamp.setToolTip(QStringLiteral("Interrupt Status: Green=OK, Red=Bad, Invisible=Disabled"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&lamp);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::CheckBox);
    // Set to the opposite value first, so the last call is a change whatever value a new Toggle
    // starts with.
    lamp.setValue(!value);
    lamp.setValue(value);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("T High"));
    QCOMPARE(a->text(QAccessible::Value), text);
    const QAccessible::State state = a->state();
    QVERIFY(state.checkable);
    QCOMPARE(bool(state.checked), value);
    QVERIFY(state.readOnly);
    QVERIFY(!state.focusable);
    // There is nothing to do on it: either no action interface or one with no actions.
    QVERIFY(a->actionInterface() == nullptr || a->actionInterface()->actionNames().isEmpty());
    const QString description = a->text(QAccessible::Description);
    QVERIFY(!description.isEmpty());
    // The tooltip speaks of colours, and none of them, in either case, may reach the description.
    for (const char* colour : {"Green", "Red", "green", "red"})
        QVERIFY2(!description.contains(QLatin1String(colour)), qPrintable(description));
}

// The chart reads as a focusable chart named by its caption until it has a name of its own. Its
// description is summary(), which then tells of the newest reading.
void TestAccessibility::chart() {
    Strip s;
    s.resize(465, 329);
    s.addChannel(QStringLiteral("Temperature"), Qt::red);
    s.setCaption(QStringLiteral("KT5821 Temperature (\u00b0C)"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&s);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Chart);
    QVERIFY(a->state().focusable);
    QCOMPARE(a->text(QAccessible::Name), s.Caption()); // without a name of its own
    s.setAccessibleName(QStringLiteral("KT5821 chart"));
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("KT5821 chart"));
    QCOMPARE(a->text(QAccessible::Description), s.summary());
    // A temperature-only history is handed to the strip through kt::test::Unowned. The strip hears
    // of the appended reading through readingAppended, after which the description carries it.
    ReadingHistory history(ReadingHistory::kTemperatureOnly);
    s.setHistory(kt::test::Unowned(history));
    const float value = 23.5f;
    history.append(1'700'000'000'000, &value);
    s.readingAppended();
    QVERIFY(a->text(QAccessible::Description).contains(QStringLiteral("Temperature 23.5")));
}

// Returns the number of failed tests, which main adds to those of the other classes.
int runAccessibilityTests(int argc, char** argv) {
    TestAccessibility t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_accessibility.moc"
