// The gauge: its scale arithmetic, which slider a press takes, and the widget driven like a
// user drives it.

#include "ui/components/GaugeGeometry.h"
#include "ui/components/LGauge.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace kt;

namespace {
constexpr QSize kSize(88, 329); // the size the main window gives the gauges

// Each test takes a range of shades rather than one exact colour, and no pixel passes two of them:
// isRed's red above 150 rules out isGreen's red below 80 and isBlue's below 110, and isBlue's blue
// above 150 rules out isGreen's below 80.
bool isRed(QColor c) {
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}
bool isBlue(QColor c) {
    return c.blue() > 150 && c.red() < 110 && c.green() < 110;
}
bool isGreen(QColor c) {
    return c.green() > 90 && c.red() < 80 && c.blue() < 80;
}

// A point inside a slider's pointed end, clear of its number.
// Places the lower and upper limit sliders as the program does.
void PlaceSliders(LGauge& g, double low, double high) {
    // setPointerValue writes the pointer that setCurrentPointer chose last, so each value follows
    // its own selection. Pointer 3 is left current, which is why pressOffTheSlidersMovesNothing
    // reads the upper limit without choosing it.
    g.setCurrentPointer(2);
    g.setPointerValue(low);
    g.setCurrentPointer(3);
    g.setPointerValue(high);
}

// x is sliderHalf - 2 pixels right of the slider's tip and y is the value's row on the scale, both
// rounded to the whole pixels that mouse events take.
QPoint sliderGrip(const gauge::Layout& l, double value) {
    return QPoint(qRound(l.sliderTip + l.sliderHalf - 2), qRound(gauge::valueToY(l, value)));
}
} // namespace

// The first group tests the gauge namespace's layout arithmetic on its own; the rest drive an
// LGauge as the program or a user would. QTest runs them in the declared order.
class TestGauge : public QObject {
    Q_OBJECT

  private slots:
    void scaleFillsTheFaceBelowTheCaption();
    void valueToY_data();
    void valueToY();
    void yToValue_data();
    void yToValue();
    void sliderValueAt_data();
    void sliderValueAt();
    void sliderAt_data();
    void sliderAt();

    void programSetValuesRaiseNothing_data();
    void programSetValuesRaiseNothing();
    void dragMovesSlider_data();
    void dragMovesSlider();
    void dragFromOffCentreKeepsTheGrip();
    void pressOffTheSlidersMovesNothing();
    void arrowKeys_data();
    void arrowKeys();
    void gaugeWithoutSliders();
    void grabShowsNeedleAndSliders_data();
    void grabShowsNeedleAndSliders();
    void grabShowsCaption();
    void screenMatchesAFullPaint_data();
    void screenMatchesAFullPaint();
};

// For both layouts, a slider at 127 reaches sliderHalf above scaleTop and must stay below the
// caption, while one at -128 must stay inside the widget. From left to right come the labels, the
// ticks and the track.
void TestGauge::scaleFillsTheFaceBelowTheCaption() {
    for (bool sliders : {true, false}) {
        const gauge::Layout l = gauge::layoutFor(kSize, sliders);
        QVERIFY(l.caption.bottom() < l.scaleTop - l.sliderHalf);
        QVERIFY(l.scaleBottom + l.sliderHalf < kSize.height());
        // About a pixel per degree: the whole degrees that a drag gives are all reachable.
        QVERIFY(l.scaleBottom - l.scaleTop >= 255);
        QVERIFY(l.labelRight < l.tickRight && l.tickRight < l.track.left());
        if (sliders)
            QVERIFY(l.sliderRight <= kSize.width());
    }
}

// fraction is (value + 128) / 255: 63.25 gives 191.25 / 255 = 0.75 and -0.5 gives 0.5. Values past
// either end give that end.
void TestGauge::valueToY_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("fraction"); // of the way from the bottom end to the top end
    QTest::newRow("bottom end") << -128.0 << 0.0;
    QTest::newRow("top end") << 127.0 << 1.0;
    QTest::newRow("middle") << -0.5 << 0.5;
    QTest::newRow("three quarters") << 63.25 << 0.75;
    QTest::newRow("zero") << 0.0 << 128.0 / 255.0;
    QTest::newRow("above the scale") << 300.0 << 1.0;
    QTest::newRow("below the scale") << -1000.0 << 0.0;
}

void TestGauge::valueToY() {
    QFETCH(double, value);
    QFETCH(double, fraction);
    const gauge::Layout l = gauge::layoutFor(kSize, true);
    // Rows grow downwards, so a fraction of 1 is scaleTop and 0 is scaleBottom.
    const double expected = l.scaleBottom - fraction * (l.scaleBottom - l.scaleTop);
    QVERIFY(qAbs(gauge::valueToY(l, value) - expected) < 1e-9);
}

// This is the inverse of valueToY: a quarter of the way up is -128 + 0.25 * 255 = -64.25, and a
// row past either end gives that end.
void TestGauge::yToValue_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("value");
    QTest::newRow("bottom end") << 0.0 << -128.0;
    QTest::newRow("top end") << 1.0 << 127.0;
    QTest::newRow("quarter") << 0.25 << -64.25;
    QTest::newRow("above the top") << 1.2 << 127.0;
    QTest::newRow("below the bottom") << -0.3 << -128.0;
}

void TestGauge::yToValue() {
    QFETCH(double, fraction);
    QFETCH(double, value);
    const gauge::Layout l = gauge::layoutFor(kSize, true);
    const double y = l.scaleBottom - fraction * (l.scaleBottom - l.scaleTop);
    QVERIFY(qAbs(gauge::yToValue(l, y) - value) < 1e-9);
}

// A slider takes the nearest whole degree: 20.4 gives 20, 20.6 gives 21 and -39.7 gives -40.
void TestGauge::sliderValueAt_data() {
    QTest::addColumn<double>("under"); // the value under the mouse
    QTest::addColumn<double>("value");
    QTest::newRow("whole") << 20.0 << 20.0;
    QTest::newRow("just below a half") << 20.4 << 20.0;
    QTest::newRow("just above a half") << 20.6 << 21.0;
    QTest::newRow("negative") << -39.7 << -40.0;
    QTest::newRow("top end") << 127.0 << 127.0;
    QTest::newRow("bottom end") << -128.0 << -128.0;
}

void TestGauge::sliderValueAt() {
    QFETCH(double, under);
    QFETCH(double, value);
    const gauge::Layout l = gauge::layoutFor(kSize, true);
    // Maps the value to a row and back, so the rounding is tested through valueToY's conversion
    // rather than on the value alone.
    QCOMPARE(gauge::sliderValueAt(l, gauge::valueToY(l, under)), value);
    // Beyond the ends of the scale, and outside the widget, a slider stays on the scale.
    QCOMPARE(gauge::sliderValueAt(l, -50), 127.0);
    QCOMPARE(gauge::sliderValueAt(l, kSize.height() + 50), -128.0);
}

// sliderAt returns 2 for the lower slider, 3 for the upper and 0 for none. A press 6 pixels below
// the upper slider's row still takes it. When both sit on one row, the upper half takes the upper
// slider and the lower half the lower. When they overlap, the nearer row wins. A limit beyond 127
// is taken at 127's row.
void TestGauge::sliderAt_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("atValue"); // press at the slider column, at this value's row
    QTest::addColumn<double>("dy");      // and this many pixels lower
    QTest::addColumn<int>("expected");
    QTest::newRow("upper slider") << 10.0 << 30.0 << 30.0 << 0.0 << 3;
    QTest::newRow("lower slider") << 10.0 << 30.0 << 10.0 << 0.0 << 2;
    QTest::newRow("edge of upper slider") << 10.0 << 30.0 << 30.0 << 6.0 << 3;
    QTest::newRow("between them") << 10.0 << 50.0 << 30.0 << 0.0 << 0;
    QTest::newRow("far from both") << 10.0 << 30.0 << 100.0 << 0.0 << 0;
    QTest::newRow("same value, upper half") << 20.0 << 20.0 << 20.0 << -3.0 << 3;
    QTest::newRow("same value, lower half") << 20.0 << 20.0 << 20.0 << 3.0 << 2;
    QTest::newRow("overlapping, nearer the lower") << 24.0 << 20.0 << 24.0 << 1.0 << 2;
    QTest::newRow("overlapping, nearer the upper") << 24.0 << 20.0 << 20.0 << 1.0 << 3;
    QTest::newRow("top end") << -128.0 << 127.0 << 127.0 << 0.0 << 3;
    QTest::newRow("out of scale drawn at the end") << -128.0 << 500.0 << 127.0 << 0.0 << 3;
}

void TestGauge::sliderAt() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, atValue);
    QFETCH(double, dy);
    QFETCH(int, expected);
    const gauge::Layout l = gauge::layoutFor(kSize, true);
    // The press sits in the slider column, sliderHalf + 4 pixels right of the tip, dy pixels below
    // atValue's row.
    const QPointF pos(l.sliderTip + l.sliderHalf + 4, gauge::valueToY(l, atValue) + dy);
    QCOMPARE(gauge::sliderAt(l, pos, low, high), expected);
    // Nothing on the scale's left side takes a press.
    QCOMPARE(gauge::sliderAt(l, QPointF(l.labelRight, pos.y()), low, high), 0);
    // A gauge without sliders has nothing to take.
    const gauge::Layout bare = gauge::layoutFor(kSize, false);
    QCOMPARE(gauge::sliderAt(bare, pos, low, high), 0);
}

// 300 fits an int16_t yet lies beyond the scale's 127.
void TestGauge::programSetValuesRaiseNothing_data() {
    QTest::addColumn<int>("limit"); // a 16-bit whole number, as start-up passes it
    QTest::newRow("-128") << -128;
    QTest::newRow("-40") << -40;
    QTest::newRow("0") << 0;
    QTest::newRow("30") << 30;
    QTest::newRow("127") << 127;
    QTest::newRow("beyond the scale") << 300;
}

// Setters called by the program never emit PointerMoved and keep what they are given: the 300 row
// reads back 300, not 127, and an upper limit set one below the lower is kept in that order.
void TestGauge::programSetValuesRaiseNothing() {
    QFETCH(int, limit);
    LGauge g(true);
    g.resize(kSize);
    QSignalSpy moved(&g, &LGauge::PointerMoved);
    const auto value = static_cast<int16_t>(limit);
    g.setCurrentPointer(2);
    g.setPointerValue(value);
    g.setCurrentPointer(3);
    g.setPointerValue(value - 1);
    g.setNeedlePointer(1);
    g.setNeedleValue(static_cast<float>(value) + 0.25f);
    g.setCaption(QStringLiteral(" 25.25\u00b0C"));

    g.setCurrentPointer(2);
    QCOMPARE(g.PointerValue(), static_cast<double>(value));
    g.setCurrentPointer(3);
    QCOMPARE(g.PointerValue(), static_cast<double>(value - 1));
    QCOMPARE(g.NeedleValue(), static_cast<float>(value) + 0.25f);
    // Pointer 1 is the needle. Read through PointerValue it gives the needle's float as a double,
    // value + 0.25, which is exact in both types.
    g.setCurrentPointer(1);
    QCOMPARE(g.PointerValue(), static_cast<double>(value) + 0.25);
    QCOMPARE(moved.count(), 0);
}

// A drag may take the lower limit above the upper (55 past 30); past either end it stops at 127 or
// -128.
void TestGauge::dragMovesSlider_data() {
    QTest::addColumn<int>("pointer");
    QTest::addColumn<double>("target"); // where the mouse is released, as a value
    QTest::addColumn<double>("expected");
    QTest::newRow("lower limit down") << 2 << -40.0 << -40.0;
    QTest::newRow("lower limit up past the upper") << 2 << 55.0 << 55.0;
    QTest::newRow("upper limit up") << 3 << 85.0 << 85.0;
    QTest::newRow("upper limit down") << 3 << 21.0 << 21.0;
    QTest::newRow("upper limit to the top end") << 3 << 127.0 << 127.0;
    QTest::newRow("lower limit to the bottom end") << 2 << -128.0 << -128.0;
    QTest::newRow("past the top") << 3 << 1000.0 << 127.0;
    QTest::newRow("past the bottom") << 2 << -1000.0 << -128.0;
}

void TestGauge::dragMovesSlider() {
    QFETCH(int, pointer);
    QFETCH(double, target);
    QFETCH(double, expected);
    LGauge g(true);
    g.resize(kSize);
    PlaceSliders(g, 10, 30);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QSignalSpy moved(&g, &LGauge::PointerMoved);

    const gauge::Layout l = gauge::layoutFor(g.size(), true);
    const double start = pointer == 2 ? 10.0 : 30.0;
    const QPoint from = sliderGrip(l, start);
    // Past the ends of the scale, drag to the widget's edge (and beyond it for the top).
    int toY = qRound(gauge::valueToY(l, target));
    if (target > 127)
        toY = -20;
    else if (target < -128)
        toY = g.height() - 1;
    const QPoint to(from.x(), toY);

    QTest::mousePress(&g, Qt::LeftButton, Qt::NoModifier, from);
    // A move half-way comes first, so the widget sees the drag in more than one step.
    QTest::mouseMove(&g, (from + to) / 2);
    QTest::mouseMove(&g, to);
    QTest::mouseRelease(&g, Qt::LeftButton, Qt::NoModifier, to);

    // Only at least one is required: this test does not fix the number of signals over two moves.
    QVERIFY(moved.count() >= 1);
    g.setCurrentPointer(static_cast<int16_t>(pointer));
    QCOMPARE(g.PointerValue(), expected);
    // 5 - pointer picks the other slider (2 and 3 swap), which must keep its placed value.
    g.setCurrentPointer(static_cast<int16_t>(5 - pointer));
    QCOMPARE(g.PointerValue(), pointer == 2 ? 30.0 : 10.0);
}

void TestGauge::dragFromOffCentreKeepsTheGrip() {
    // Taking a slider a few pixels off its point does not make it jump to the mouse.
    LGauge g(true);
    g.resize(kSize);
    g.setCurrentPointer(3);
    g.setPointerValue(30);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QSignalSpy moved(&g, &LGauge::PointerMoved);
    const gauge::Layout l = gauge::layoutFor(g.size(), true);
    // The press lands four pixels below the slider's grip, still on the slider.
    const QPoint grip = sliderGrip(l, 30) + QPoint(0, 4);
    QTest::mousePress(&g, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseRelease(&g, Qt::LeftButton, Qt::NoModifier, grip);
    // A press and release without a move leaves 30 and sends nothing: a press doesn't move the
    // slider to the pointer's row.
    QCOMPARE(g.PointerValue(), 30.0);
    QCOMPARE(moved.count(), 0);

    // Moving the grip by the rows between 30 and 0 lands on 0 exactly, because the slider keeps
    // the 4-pixel offset taken at the press.
    const int down = qRound(gauge::valueToY(l, 0) - gauge::valueToY(l, 30)); // 30 degrees
    QTest::mousePress(&g, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(&g, grip + QPoint(0, down));
    QTest::mouseRelease(&g, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, down));
    QCOMPARE(g.PointerValue(), 0.0);
    QVERIFY(moved.count() >= 1);
}

// Each press drags 40 pixels down, and still no limit changes.
void TestGauge::pressOffTheSlidersMovesNothing() {
    LGauge g(true);
    g.resize(kSize);
    PlaceSliders(g, 10, 30);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QSignalSpy moved(&g, &LGauge::PointerMoved);
    const gauge::Layout l = gauge::layoutFor(g.size(), true);
    // On the track at the needle, and in the slider column away from both sliders.
    for (QPoint from : {QPoint(qRound(l.track.center().x()), qRound(gauge::valueToY(l, 30))),
                        sliderGrip(l, 80)}) {
        QTest::mousePress(&g, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&g, from + QPoint(0, 40));
        QTest::mouseRelease(&g, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 40));
    }
    QCOMPARE(moved.count(), 0);
    // Reads pointer 3, which PlaceSliders left current.
    QCOMPARE(g.PointerValue(), 30.0);
    g.setCurrentPointer(2);
    QCOMPARE(g.PointerValue(), 10.0);
}

// The gauge starts on the upper slider. Up and Down step a degree, Page Up and Page Down step ten,
// and Left and Right switch to the other slider (two Lefts come back). From 30, nine Page Ups
// reach 120, the tenth stops at 127 and the eleventh changes nothing, so there are ten
// notifications.
void TestGauge::arrowKeys_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("notifications");
    // Builds a QList<int> from a braced list so each row can write its keys inline.
    const auto k = [](std::initializer_list<int> keys) { return QList<int>(keys); };
    QTest::newRow("up moves the upper limit") << k({Qt::Key_Up}) << 10.0 << 31.0 << 1;
    QTest::newRow("down") << k({Qt::Key_Down, Qt::Key_Down}) << 10.0 << 28.0 << 2;
    QTest::newRow("page up") << k({Qt::Key_PageUp}) << 10.0 << 40.0 << 1;
    QTest::newRow("page down") << k({Qt::Key_PageDown}) << 10.0 << 20.0 << 1;
    QTest::newRow("right chooses the other slider")
        << k({Qt::Key_Right, Qt::Key_Up}) << 11.0 << 30.0 << 1;
    QTest::newRow("left and back")
        << k({Qt::Key_Left, Qt::Key_Left, Qt::Key_Down}) << 10.0 << 29.0 << 1;
    QTest::newRow("stops at the top end")
        << k({Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp,
              Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp,
              Qt::Key_PageUp})
        << 10.0 << 127.0 << 10;
    QTest::newRow("other keys do nothing") << k({Qt::Key_A, Qt::Key_Space}) << 10.0 << 30.0 << 0;
}

void TestGauge::arrowKeys() {
    QFETCH(QList<int>, keys);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, notifications);
    LGauge g(true);
    g.resize(kSize);
    PlaceSliders(g, 10, 30);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    g.setFocus();
    QSignalSpy moved(&g, &LGauge::PointerMoved);
    for (int key : keys)
        QTest::keyClick(&g, static_cast<Qt::Key>(key));
    QCOMPARE(moved.count(), notifications);
    g.setCurrentPointer(2);
    QCOMPARE(g.PointerValue(), low);
    g.setCurrentPointer(3);
    QCOMPARE(g.PointerValue(), high);
}

// With no sliders the gauge takes no focus and ignores a value set on pointer 3, which reads back
// 0. A drag or a key moves nothing, while the needle still takes its value.
void TestGauge::gaugeWithoutSliders() {
    LGauge g(false);
    g.resize(kSize);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QCOMPARE(g.focusPolicy(), Qt::NoFocus);
    QSignalSpy moved(&g, &LGauge::PointerMoved);
    g.setCurrentPointer(3);
    g.setPointerValue(50);
    QCOMPARE(g.PointerValue(), 0.0);
    // Where a slider would be on the other gauge.
    const gauge::Layout withSliders = gauge::layoutFor(g.size(), true);
    const QPoint from = sliderGrip(withSliders, 30);
    QTest::mousePress(&g, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&g, from + QPoint(0, 30));
    QTest::mouseRelease(&g, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 30));
    QTest::keyClick(&g, Qt::Key_Up);
    QCOMPARE(moved.count(), 0);
    g.setNeedleValue(-12.5f);
    QCOMPARE(g.NeedleValue(), -12.5f);
}

// The needle at 300 lies beyond the scale; rows without sliders leave low and high unused.
void TestGauge::grabShowsNeedleAndSliders_data() {
    QTest::addColumn<bool>("sliders");
    QTest::addColumn<double>("needle");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("room temperature") << true << 25.25 << 10.0 << 30.0;
    QTest::newRow("cold") << true << -40.0 << -60.0 << 0.0;
    QTest::newRow("hot, limits wide apart") << true << 100.0 << -100.0 << 120.0;
    QTest::newRow("without sliders") << false << 60.0 << 0.0 << 0.0;
    QTest::newRow("needle beyond the top") << false << 300.0 << 0.0 << 0.0;
}

void TestGauge::grabShowsNeedleAndSliders() {
    QFETCH(bool, sliders);
    QFETCH(double, needle);
    QFETCH(double, low);
    QFETCH(double, high);
    LGauge g(sliders);
    g.resize(kSize);
    g.setNeedlePointer(1);
    g.setNeedleValue(static_cast<float>(needle));
    if (sliders) {
        g.setCurrentPointer(2);
        g.setPointerValue(low);
        g.setCurrentPointer(3);
        g.setPointerValue(high);
    }
    // grab() paints the gauge into a pixmap without the widget being shown.
    const QImage img = g.grab().toImage();
    const gauge::Layout l = gauge::layoutFor(kSize, sliders);
    const int x = qRound(l.track.center().x());
    const int yNeedle = qRound(gauge::valueToY(l, needle));

    // The column is red below the needle and not above it.
    QVERIFY(isRed(img.pixelColor(x, yNeedle + 6)));
    QVERIFY(isRed(img.pixelColor(x, qRound(l.scaleBottom) - 2)));
    // Skipped from 120 up, which includes the 300 row, whose row valueToY puts at scaleTop.
    if (needle < 120)
        QVERIFY(!isRed(img.pixelColor(x, yNeedle - 6)));
    // The needle's point on the scale side of the track.
    QVERIFY(isRed(img.pixelColor(qRound(l.track.left()) - 5, yNeedle)));

    if (sliders) {
        const QPoint lowGrip = sliderGrip(l, low);
        const QPoint highGrip = sliderGrip(l, high);
        // The lower limit's slider is blue and the upper's green, at the same grip points a drag
        // would press.
        QVERIFY(isBlue(img.pixelColor(lowGrip)));
        QVERIFY(isGreen(img.pixelColor(highGrip)));
        // Nothing of a slider half-way between the two.
        const QColor between = img.pixelColor(highGrip.x(), (lowGrip.y() + highGrip.y()) / 2);
        QVERIFY(!isBlue(between) && !isGreen(between));
    }
}

// Counts light pixels (grey level above 160) inside the caption box, inset 2 and 3 pixels from its
// edges. There are none before a caption is set, more than 20 for a short one, and more still for
// the longer "-100.75°C".
void TestGauge::grabShowsCaption() {
    LGauge g(true);
    g.resize(kSize);
    const gauge::Layout l = gauge::layoutFor(kSize, true);
    const QRect box = l.caption.toAlignedRect();
    const auto lightPixels = [&] {
        const QImage img = g.grab().toImage();
        int n = 0;
        for (int y = box.top() + 2; y < box.bottom() - 2; ++y)
            for (int x = box.left() + 3; x < box.right() - 3; ++x)
                n += qGray(img.pixel(x, y)) > 160;
        return n;
    };
    QCOMPARE(lightPixels(), 0);
    g.setCaption(QStringLiteral(" 25.25\u00b0C"));
    QCOMPARE(g.Caption(), QStringLiteral(" 25.25\u00b0C"));
    const int shortText = lightPixels();
    QVERIFY(shortText > 20);
    g.setCaption(QStringLiteral("-100.75\u00b0C"));
    QVERIFY(lightPixels() > shortText);
}

void TestGauge::screenMatchesAFullPaint_data() {
    QTest::addColumn<QList<double>>("temperatures"); // set one after another, each shown
    QTest::addColumn<bool>("sliders");
    QTest::newRow("a quarter degree up") << QList<double>{25, 25.25} << true;
    QTest::newRow("far down") << QList<double>{25, -40} << true;
    QTest::newRow("up past both sliders") << QList<double>{0, 8, 12, 45} << true;
    QTest::newRow("beyond the scale and back") << QList<double>{100, 200, -200, 21.5} << true;
    QTest::newRow("without sliders") << QList<double>{22.5, 23, -5} << false;
}

// The gauge repaints only what a new temperature changes; what the screen then shows is what a
// whole new paint gives.
void TestGauge::screenMatchesAFullPaint() {
    QFETCH(QList<double>, temperatures);
    QFETCH(bool, sliders);
    LGauge g(sliders);
    g.resize(kSize);
    PlaceSliders(g, 10, 30);
    g.setNeedlePointer(1);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    for (double t : temperatures) {
        g.setNeedleValue(static_cast<float>(t));
        g.setCaption(QString::number(t) + QStringLiteral("\u00b0C"));
        // Lets each change paint before the next, so the screen gets the partial repaints one
        // after another.
        QCoreApplication::processEvents();
    }
    // The window's pixels as the screen has them are compared with a whole fresh paint from
    // grab(); both are converted to RGB32 so that only the colours are compared.
    const QImage screen =
        g.screen()->grabWindow(g.winId(), 0, 0, kSize.width(), kSize.height()).toImage();
    const QImage whole = g.grab().toImage();
    QCOMPARE(screen.convertToFormat(QImage::Format_RGB32),
             whole.convertToFormat(QImage::Format_RGB32));
}

// Returns the failure count that main adds up.
int runGaugeTests(int argc, char** argv) {
    TestGauge t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_gauge.moc"
