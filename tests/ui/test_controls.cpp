// The window's own controls: the tab control's keys from anywhere in the window, and the spin
// control's arrows (counting on from the number shown; held down, they repeat), its text box's
// Up and Down keys and what a screen reader finds of it.

#include "ui/TabControl.h"
#include "ui/UpDown.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

using namespace kt;

namespace {

// A window with a tab control of three pages (the last without a control that takes the
// focus) and a button beside it.
struct Tabs {
    QWidget window;
    // The tab control and the button are children of `window`, so `window`'s destructor deletes
    // them. `window` is declared first so that it exists when these initializers run.
    TabControl* tabs = new TabControl(&window);
    QPushButton* outside = new QPushButton(QStringLiteral("Outside"), &window);
    Tabs() {
        window.resize(400, 300);
        tabs->setGeometry(0, 0, 300, 300);
        outside->setGeometry(310, 10, 80, 24);
        outside->setObjectName(QStringLiteral("outside"));
        // Pages 0 and 1 each get two line edits, named "first0"/"second0" and "first1"/"second1".
        // Page 2 gets none, so a key that brings it up leaves the focus on the tab strip.
        for (int i = 0; i < 3; ++i) {
            QWidget* page = tabs->addTab(QStringLiteral("Tab %1").arg(i));
            if (i == 2)
                continue;
            for (const char* name : {"first", "second"}) {
                auto* edit = new QLineEdit(page);
                // For example, "first" with i = 1 gives "first1", the name that the tabKeys rows
                // look up with findChild.
                edit->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i));
                edit->setGeometry(20, name[0] == 'f' ? 40 : 80, 100, 24);
            }
        }
        // The name "bar" lets the tabKeys rows expect the focus on the tab strip itself.
        tabs->tabBar()->setObjectName(QStringLiteral("bar"));
    }
};

// The spin control beside its text box, as in the window.
struct Spin {
    QWidget window;
    QLineEdit* box = new QLineEdit(&window);
    UpDown* spin = new UpDown(&window);
    Spin(const QString& text) {
        box->setGeometry(10, 10, 40, 19);
        spin->setGeometry(50, 10, 17, 19);
        // The buddy ties the box to the control: the box's Up and Down keys step it, and the
        // arrows count on from the box's text.
        spin->setBuddy(box);
        spin->setAccessibleName(QStringLiteral("Log Interval"));
        box->setText(text);
    }
    // Gives a point on the up arrow (y = 2) or the down arrow (y = height − 3), at mid-width. For
    // the 17 × 19 control this is (8, 2) or (8, 16).
    QPoint arrow(int direction) const {
        return QPoint(spin->width() / 2, direction > 0 ? 2 : spin->height() - 3);
    }
    // Looks the repeat timer up by its object name. The result is null if no child has that name,
    // which heldArrowRepeats checks before using it.
    QTimer* repeat() const { return spin->findChild<QTimer*>(QStringLiteral("autoRepeat")); }
};

} // namespace

class TestControls : public QObject {
    Q_OBJECT

  private slots:
    void tabKeys_data();
    void tabKeys();
    void disabledTabIsPassedOver();
    void boxKeys_data();
    void boxKeys();
    void arrowsCountFromTheBox_data();
    void arrowsCountFromTheBox();
    void heldArrowRepeats();
    void spinForScreenReaders_data();
    void spinForScreenReaders();
};

void TestControls::tabKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("focus"); // the control with the focus before the key
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("focusAfter");
    // The modifiers are stored as int columns and cast back to Qt::KeyboardModifiers in tabKeys.
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Tab: the next page's first control")
        << int(Qt::Key_Tab) << ctrl << 0 << "second0" << 1 << "first1";
    QTest::newRow("Ctrl+Tab to a page without controls: the tab strip")
        << int(Qt::Key_Tab) << ctrl << 1 << "first1" << 2 << "bar";
    // On page 2 the focus is already on the strip. After wrapping to page 0 it stays there rather
    // than moving into the page.
    QTest::newRow("Ctrl+Tab wraps around") << int(Qt::Key_Tab) << ctrl << 2 << "bar" << 0 << "bar";
    QTest::newRow("Ctrl+Shift+Tab, as most keyboards send it")
        << int(Qt::Key_Backtab) << ctrlShift << 1 << "first1" << 0 << "first0";
    // Shift with Tab may arrive as Key_Tab instead of Key_Backtab, and both forms must step back.
    QTest::newRow("Ctrl+Shift+Tab, as Tab with Shift")
        << int(Qt::Key_Tab) << ctrlShift << 1 << "first1" << 0 << "first0";
    QTest::newRow("Ctrl+Shift+Tab wraps around")
        << int(Qt::Key_Backtab) << ctrlShift << 0 << "first0" << 2 << "bar";
    // The page changes, but a focus outside the tab control is left where it was.
    QTest::newRow("Ctrl+Page Down from outside the tabs: the focus stays")
        << int(Qt::Key_PageDown) << ctrl << 0 << "outside" << 1 << "outside";
    // Ctrl+Page Up from page 0 wraps around to the last page, 2.
    QTest::newRow("Ctrl+Page Up") << int(Qt::Key_PageUp) << ctrl << 0 << "outside" << 2
                                  << "outside";
    QTest::newRow("Tab alone moves the focus, not the page")
        << int(Qt::Key_Tab) << 0 << 0 << "first0" << 0 << "second0";
    QTest::newRow("Page Down alone does nothing")
        << int(Qt::Key_PageDown) << 0 << 1 << "first1" << 1 << "first1";
}

void TestControls::tabKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(QString, focus);
    QFETCH(int, to);
    QFETCH(QString, focusAfter);
    Tabs t;
    t.tabs->setCurrentIndex(from);
    t.window.show();
    t.window.activateWindow();
    // The window must be active for setFocus to take and for focusWidget() to report anything.
    QVERIFY(QTest::qWaitForWindowActive(&t.window));
    QWidget* start = t.window.findChild<QWidget*>(focus);
    QVERIFY(start);
    start->setFocus(Qt::OtherFocusReason);
    // Checking the starting focus makes a failure here point at the setup, not at the key
    // handling.
    QCOMPARE(QApplication::focusWidget(), start);

    QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(t.tabs->currentIndex(), to);
    // Only the current page is visible; the other two are hidden.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(t.tabs->page(i)->isVisible(), i == to);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
}

// With tab 1 disabled, Ctrl+Tab goes from 0 to 2. Ctrl+Page Up from 2 then goes back to 0, passing
// over 1 again.
void TestControls::disabledTabIsPassedOver() {
    Tabs t;
    t.tabs->tabBar()->setTabEnabled(1, false);
    t.window.show();
    t.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.window));
    t.outside->setFocus();
    QTest::keyClick(t.outside, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(t.tabs->currentIndex(), 2);
    QTest::keyClick(t.outside, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(t.tabs->currentIndex(), 0);
}

void TestControls::boxKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("after");
    // The step is 100 and the range is 10 to 5000: 250 goes to 350, 50 − 100 is held at 10, and
    // 5000 + 100 stays 5000.
    QTest::newRow("Up: as the up arrow") << "250" << int(Qt::Key_Up) << 0 << "350";
    QTest::newRow("Down: as the down arrow") << "250" << int(Qt::Key_Down) << 0 << "150";
    QTest::newRow("Down to the floor") << "50" << int(Qt::Key_Down) << 0 << "10";
    QTest::newRow("Up at the top") << "5000" << int(Qt::Key_Up) << 0 << "5000";
    // "abc" holds no number, so the step starts from the control's own 100 and gives 200.
    QTest::newRow("Up from text: from the control's own number")
        << "abc" << int(Qt::Key_Up) << 0 << "200";
    QTest::newRow("Down from a number above the range: from 5000")
        << "9000" << int(Qt::Key_Down) << 0 << "4900";
    QTest::newRow("Up on the keypad")
        << "250" << int(Qt::Key_Up) << int(Qt::KeypadModifier) << "350";
    // Shift+Up is left to the line edit, which only moves its selection, so the text is unchanged.
    QTest::newRow("Shift+Up is the box's own")
        << "250" << int(Qt::Key_Up) << int(Qt::ShiftModifier) << "250";
    QTest::newRow("typing still goes into the box") << "250" << int(Qt::Key_5) << 0 << "2505";
}

void TestControls::boxKeys() {
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, after);
    Spin s(text);
    // The cursor goes to the end so that a typed digit is appended: "250" becomes "2505".
    s.box->setCursorPosition(s.box->text().size());
    QTest::keyClick(s.box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(s.box->text(), after);
}

void TestControls::arrowsCountFromTheBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("direction"); // +1 up, -1 down
    QTest::addColumn<QString>("after");
    QTest::newRow("a number in range") << "250" << 1 << "350";
    QTest::newRow("above the range, down: from 5000") << "9000" << -1 << "4900";
    QTest::newRow("above the range, up: 5000") << "9000" << 1 << "5000";
    // "0" is first brought up to 10, then stepped: 10 + 100 = 110.
    QTest::newRow("zero, up: from 10") << "0" << 1 << "110";
    QTest::newRow("below the range, down: 10") << "-50" << -1 << "10";
    // "1e999" parses as infinity, is held at 5000, then stepped down to 4900.
    QTest::newRow("infinitely large, down") << "1e999" << -1 << "4900";
    // 250.5 rounds to 250 here, giving 350, not 351.
    QTest::newRow("a fraction: rounded") << "250.5" << 1 << "350";
    // Only the leading number counts: "250ms" is read as 250, giving 150.
    QTest::newRow("a unit after the number") << "250ms" << -1 << "150";
    QTest::newRow("no number: from its own 100") << "abc" << 1 << "200";
    // Empty text counts from 100; 100 − 100 = 0 is then held at the floor, 10.
    QTest::newRow("empty: from its own 100") << "" << -1 << "10";
    QTest::newRow("a sign alone: from its own 100") << "-" << 1 << "200";
}

// The arrows, clicked and as keys of the box, count on from the number the box shows, brought
// within 10 and 5000 first; from their own number when the box holds none.
void TestControls::arrowsCountFromTheBox() {
    QFETCH(QString, text);
    QFETCH(int, direction);
    QFETCH(QString, after);
    {
        Spin s(text);
        QTest::mouseClick(s.spin, Qt::LeftButton, {}, s.arrow(direction));
        QCOMPARE(s.box->text(), after);
    }
    {
        Spin s(text);
        QTest::keyClick(s.box, direction > 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(s.box->text(), after);
    }
}

void TestControls::heldArrowRepeats() {
    Spin s(QStringLiteral("250"));
    s.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    QTimer* repeat = s.repeat();
    QVERIFY(repeat);
    const QStyle* style = s.spin->style();

    // The press steps at once, then waits the style's longer time before the first repeat.
    QTest::mousePress(s.spin, Qt::LeftButton, {}, s.arrow(1));
    QCOMPARE(s.box->text(), QStringLiteral("350"));
    QVERIFY(repeat->isActive());
    QCOMPARE(repeat->interval(), style->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold));

    // Each time it comes round, one more step, then at the faster pace.
    QMetaObject::invokeMethod(repeat, "timeout");
    QCOMPARE(s.box->text(), QStringLiteral("450"));
    // After the first repeat the timer switches to the style's faster repeat rate.
    QCOMPARE(repeat->interval(), style->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate));
    QMetaObject::invokeMethod(repeat, "timeout");
    QCOMPARE(s.box->text(), QStringLiteral("550"));

    // Off the arrow it pauses; back on it, it goes on.
    QTest::mouseMove(s.spin, s.arrow(-1));
    QMetaObject::invokeMethod(repeat, "timeout");
    QCOMPARE(s.box->text(), QStringLiteral("550"));
    QTest::mouseMove(s.spin, s.arrow(1));
    QMetaObject::invokeMethod(repeat, "timeout");
    QCOMPARE(s.box->text(), QStringLiteral("650"));

    // Let go, it stops.
    QTest::mouseRelease(s.spin, Qt::LeftButton, {}, s.arrow(1));
    QVERIFY(!repeat->isActive());
    QCOMPARE(s.box->text(), QStringLiteral("650"));

    // A click on the down arrow: one step.
    QTest::mouseClick(s.spin, Qt::LeftButton, {}, s.arrow(-1));
    QCOMPARE(s.box->text(), QStringLiteral("550"));
    QVERIFY(!repeat->isActive());
}

void TestControls::spinForScreenReaders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // what the screen reader reads first
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("after");
    const QString inc = QAccessibleActionInterface::increaseAction();
    const QString dec = QAccessibleActionInterface::decreaseAction();
    QTest::newRow("the number in the box") << "250" << 250 << inc << "350";
    QTest::newRow("text in the box: the control's own number") << "abc" << 100 << inc << "200";
    QTest::newRow("above the range: its end") << "9000" << 5000 << dec << "4900";
    QTest::newRow("decrease") << "250" << 250 << dec << "150";
    // The act "777" parses as a number, so the row sets the value directly instead of running an
    // action.
    QTest::newRow("set") << "250" << 250 << "777"
                         << "777";
    // A set value is rounded to the nearest whole number: 320.6 becomes 321.
    QTest::newRow("set, rounded") << "250" << 250 << "320.6"
                                  << "321";
    // A set value beyond the range is held at the top, 5000.
    QTest::newRow("set beyond the range") << "250" << 250 << "99999"
                                          << "5000";
}

void TestControls::spinForScreenReaders() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, act);
    QFETCH(QString, after);
    Spin s(text);
    // The interface belongs to Qt's accessibility cache, so the test does not delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.spin);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::SpinBox);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Log Interval"));
    QAccessibleValueInterface* v = a->valueInterface();
    QVERIFY(v);
    // The first value read is the box's number brought into range, or 100 when the box holds no
    // number.
    QCOMPARE(v->currentValue().toInt(), value);
    QCOMPARE(a->text(QAccessible::Value), QString::number(value));
    QCOMPARE(v->minimumValue().toInt(), 10);
    QCOMPARE(v->maximumValue().toInt(), 5000);
    // The minimum step size matches the arrows' step of 100.
    QCOMPARE(v->minimumStepSize().toInt(), 100);
    bool isNumber = false;
    // Only a numeric act parses; the increase and decrease action names do not, so they go to
    // doAction.
    const double set = act.toDouble(&isNumber);
    if (isNumber)
        v->setCurrentValue(set);
    else
        a->actionInterface()->doAction(act);
    QCOMPARE(s.box->text(), after);
    // After the change, the value interface reads back the same number the box now shows.
    QCOMPARE(v->currentValue().toInt(), after.toInt());
}

// QTEST_MAIN creates the QApplication that the widgets and accessibility queries need.
QTEST_MAIN(TestControls)
#include "test_controls.moc"
