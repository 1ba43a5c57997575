// The strip chart: time labels and steps, the arithmetic of the arrows, the pan and the zoom of
// both axes, the view driven with the mouse, the wheel and the keys, what a frame shows, gaps,
// when a new reading needs a new frame, and the images it exports.

#include "ui/components/Strip.h"

#include "core/ReadingHistory.h"
#include "support/FakeClock.h"
#include "support/Unowned.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace kt;
using kt::test::FakeClock;

namespace {
constexpr QSize kSize(465, 329); // Strip2's size in the main window
constexpr int64_t kT0 = 1'700'000'000'000;
// A multiple of 150 and 300 ms: where a pixel column ends in the frame's time (400 columns).
constexpr int64_t kColumnEdge = kT0 + 100;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);

// A chart and the history it shows, as the main window sets up the KT5820's (three channels)
// or the KT5821's (one), on a clock that the test moves.
struct Chart {
    ReadingHistory history;
    Strip strip;
    FakeClock clock = [] {
        FakeClock c;
        c.wallMs = kT0;
        return c;
    }();
    int64_t& now = clock.wallMs;
    explicit Chart(int channels = ReadingHistory::kWithLimits) : history(channels) {
        strip.resize(kSize);
        strip.addChannel(QStringLiteral("Temperature"), kRed);
        if (channels == ReadingHistory::kWithLimits) {
            strip.addChannel(QStringLiteral("Thigh"), kGreen);
            strip.addChannel(QStringLiteral("Tlow"), kBlue);
        }
        strip.setCaption(channels == ReadingHistory::kWithLimits
                             ? QStringLiteral("KT5820 Temperature (\u00b0C)")
                             : QStringLiteral("KT5821 Temperature (\u00b0C)"));
        strip.setClock(&clock);
        strip.setHistory(kt::test::Unowned(history));
    }
    // A reading at `timeMs`: the temperature, and the limits where the history has them.
    void add(qint64 timeMs, double t, double high = 30, double low = 10) {
        const float values[3] = {float(t), float(high), float(low)};
        history.append(timeMs, values);
        strip.readingAppended();
    }
    // One reading every 50 ms, as the polling timer gives them.
    void readings(int count, double t, double high, double low) {
        for (int i = 0; i < count; ++i) {
            add(now, t, high, low);
            now += 50;
        }
    }
};

// Whether any pixel of column x within the rows of the plot has the colour.
bool colourInColumn(const QImage& img, int x, const QRect& plot, const QColor& c) {
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        if (img.pixelColor(x, y) == c)
            return true;
    return false;
}

// Turns the wheel over the chart by `notches` (positive: away from the user).
void turnWheel(QWidget& w, QPoint at, double notches, Qt::KeyboardModifiers modifiers = {}) {
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(), QPoint(0, qRound(notches * 120)), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

// Whether any pixel of column x within the rows [y - 1, y + 1] has the colour.
bool colourNear(const QImage& img, int x, int y, const QColor& c) {
    for (int dy = -1; dy <= 1; ++dy)
        if (y + dy >= 0 && y + dy < img.height() && img.pixelColor(x, y + dy) == c)
            return true;
    return false;
}

} // namespace

class TestStrip : public QObject {
    Q_OBJECT

  private slots:
    void timeOfDayLabel_data();
    void timeOfDayLabel();
    void timeLabel_data();
    void timeLabel();
    void tickStep_data();
    void tickStep();
    void firstTick_data();
    void firstTick();
    void valueToY_data();
    void valueToY();
    void valueToYOnAxis_data();
    void valueToYOnAxis();
    void partAt_data();
    void partAt();
    void dragArrows_data();
    void dragArrows();
    void zoomAbout_data();
    void zoomAbout();
    void zoomAxis_data();
    void zoomAxis();
    void fitAxis_data();
    void fitAxis();
    void valueStep_data();
    void valueStep();

    void namedChannelsOnly();
    void zoomWithTheArrows_data();
    void zoomWithTheArrows();
    void timeLabelsOfTheChart_data();
    void timeLabelsOfTheChart();
    void clickOnThePlotKeepsTheView();
    void followingAgain();
    void wheelZoomsAboutThePointer();
    void ctrlWheelZoomsTheTemperatureAxis();
    void keys_data();
    void keys();
    void takesTheFocus();
    void fitAndResetTheTemperatureAxis();
    void gapFromTheReadPace_data();
    void gapFromTheReadPace();
    void grabBreaksAtGaps();
    void grabOnAZoomedAxis();
    void copyImage();
    void saveImage_data();
    void saveImage();
    void summary_data();
    void summary();
    void grabShowsTraces_data();
    void grabShowsTraces();
    void grabPlacesReadingsInTime();
    void grabOfWholeRunMatchesItsReadings();
    void grabJoinsSparseReadings();
    void frameView_data();
    void frameView();
    void newReadingNeedsAFrame_data();
    void newReadingNeedsAFrame();
    void shownChartDrawsANewColumn();
    void screenFollowsTheReadings();
    void scrolledFramesAreWholeFrames_data();
    void scrolledFramesAreWholeFrames();
};

void TestStrip::timeOfDayLabel_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("label");
    const qint64 day = 1'699'920'000'000; // 2023-11-14 00:00:00 UTC
    QTest::newRow("afternoon") << day + (14 * 3600 + 3 * 60 + 59) * 1000LL << 0 << "14 03 59";
    QTest::newRow("fraction of a second dropped")
        << day + (14 * 3600 + 3 * 60 + 59) * 1000LL + 999 << 0 << "14 03 59";
    QTest::newRow("midnight") << day << 0 << "00 00 00";
    QTest::newRow("last second of the day") << day - 1 << 0 << "23 59 59";
    QTest::newRow("east of UTC") << day + 3600'000LL << 3600 << "02 00 00";
    QTest::newRow("west of UTC, day before") << day + 3600'000LL << -5 * 3600 << "20 00 00";
    QTest::newRow("half-hour zone") << day << 19800 << "05 30 00";
}

void TestStrip::timeOfDayLabel() {
    QFETCH(qint64, ms);
    QFETCH(int, offset);
    QFETCH(QString, label);
    QCOMPARE(strip::timeOfDayLabel(ms, offset), label);
}

void TestStrip::timeLabel_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("offset");
    QTest::addColumn<qint64>("span"); // of the view the label is in
    QTest::addColumn<QString>("label");
    const qint64 day = 1'699'920'000'000; // 2023-11-14 00:00:00 UTC
    const qint64 dayMs = strip::kDayMs;
    const qint64 afternoon = day + (14 * 3600 + 3 * 60 + 59) * 1000LL;
    QTest::newRow("a minute: the time of day") << afternoon << 0 << 60'000LL << "14 03 59";
    QTest::newRow("a day: the time of day") << afternoon << 0 << dayMs << "14 03 59";
    QTest::newRow("over a day: the date first") << afternoon << 0 << dayMs + 1 << "14 Nov 14 03 59";
    QTest::newRow("31 days") << afternoon << 0 << 31 * dayMs << "14 Nov 14 03 59";
    QTest::newRow("the local date, east of UTC")
        << day - 3600'000LL << 7200 << 2 * dayMs << "14 Nov 01 00 00";
    QTest::newRow("the local date, west of UTC")
        << day + 3600'000LL << -5 * 3600 << 2 * dayMs << "13 Nov 20 00 00";
    QTest::newRow("a single-digit day, another month")
        << 1'680'307'200'000LL << 0 << 2 * dayMs << "01 Apr 00 00 00";
    QTest::newRow("before the epoch") << -1LL << 0 << 2 * dayMs << "31 Dec 23 59 59";
}

// The date and the time are the same in every locale, as the time always was.
void TestStrip::timeLabel() {
    QFETCH(qint64, ms);
    QFETCH(int, offset);
    QFETCH(qint64, span);
    QFETCH(QString, label);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString made = strip::timeLabel(ms, offset, span);
    QLocale::setDefault(before);
    QCOMPARE(made, label);
}

void TestStrip::tickStep_data() {
    QTest::addColumn<qint64>("span");
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("step");
    // At least 70 pixels between labels.
    QTest::newRow("a minute") << 60'000LL << 420 << 10'000LL;
    QTest::newRow("a minute, wider") << 60'000LL << 530 << 10'000LL;
    QTest::newRow("short") << 2'000LL << 420 << 1'000LL;
    QTest::newRow("ten minutes") << 600'000LL << 420 << 120'000LL;
    QTest::newRow("a day") << 86'400'000LL << 420 << 21'600'000LL;
    QTest::newRow("a month") << 31 * 86'400'000LL << 420 << 7 * 86'400'000LL;
}

void TestStrip::tickStep() {
    QFETCH(qint64, span);
    QFETCH(int, width);
    QFETCH(qint64, step);
    QCOMPARE(strip::tickStepMs(span, width, 70), step);
}

void TestStrip::firstTick_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<int>("offset");
    QTest::addColumn<qint64>("tick");
    QTest::newRow("on a tick") << 60'000LL << 10'000LL << 0 << 60'000LL;
    QTest::newRow("just after") << 60'001LL << 10'000LL << 0 << 70'000LL;
    QTest::newRow("before the epoch") << -15'000LL << 10'000LL << 0 << -10'000LL;
    // Six-hour steps fall on local 00, 06, 12, 18 h.
    QTest::newRow("local hours") << 1'000LL << 21'600'000LL << 3600 << 18'000'000LL;
}

void TestStrip::firstTick() {
    QFETCH(qint64, from);
    QFETCH(qint64, step);
    QFETCH(int, offset);
    QFETCH(qint64, tick);
    QCOMPARE(strip::firstTick(from, step, offset), tick);
}

void TestStrip::valueToY_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row"); // from the plot's top
    // A plot of 183 rows: one row per degree from 127 down to -55.
    QTest::newRow("top of the axis") << 127.0 << 0;
    QTest::newRow("bottom of the axis") << -55.0 << 182;
    QTest::newRow("zero") << 0.0 << 127;
    QTest::newRow("room temperature") << 25.0 << 102;
    QTest::newRow("above the axis") << 200.0 << 0;
    QTest::newRow("below the axis") << -128.0 << 182;
}

void TestStrip::valueToY() {
    QFETCH(double, value);
    QFETCH(int, row);
    const QRect plot(30, 20, 400, 183);
    QCOMPARE(strip::valueToY(plot, value), plot.top() + row);
}

void TestStrip::valueToYOnAxis_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row"); // from the top of a plot of 101 rows
    QTest::newRow("top") << 20.0 << 30.0 << 30.0 << 0;
    QTest::newRow("bottom") << 20.0 << 30.0 << 20.0 << 100;
    QTest::newRow("a tenth of a degree is a row") << 20.0 << 30.0 << 25.1 << 49;
    QTest::newRow("above: top row") << 20.0 << 30.0 << 31.0 << 0;
    QTest::newRow("below: bottom row") << 20.0 << 30.0 << -55.0 << 100;
    QTest::newRow("beyond the full axis") << 100.0 << 200.0 << 150.0 << 50;
}

void TestStrip::valueToYOnAxis() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, value);
    QFETCH(int, row);
    const QRect plot(30, 20, 400, 101);
    const strip::Axis axis{min, max};
    QCOMPARE(strip::valueToY(plot, value, axis), plot.top() + row);
    if (value >= min && value <= max)
        QVERIFY(std::abs(strip::yToValue(plot, plot.top() + row, axis) - value) <= 0.05);
}

void TestStrip::partAt_data() {
    QTest::addColumn<QPoint>("offset"); // from the centre of the named place
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("part");
    const int left = int(strip::Part::LeftArrow);
    const int right = int(strip::Part::RightArrow);
    const int plot = int(strip::Part::Plot);
    const int none = int(strip::Part::None);
    QTest::newRow("left arrow") << QPoint(0, 0) << "left" << left;
    QTest::newRow("just beside the left arrow") << QPoint(13, 0) << "left" << left;
    QTest::newRow("clear of the left arrow") << QPoint(0, 12) << "left" << none;
    QTest::newRow("right arrow") << QPoint(0, 0) << "right" << right;
    QTest::newRow("right arrow's top edge over the plot") << QPoint(0, -9) << "right" << right;
    QTest::newRow("plot") << QPoint(0, 0) << "plot" << plot;
    QTest::newRow("header") << QPoint(0, -200) << "plot" << none;
}

void TestStrip::partAt() {
    QFETCH(QPoint, offset);
    QFETCH(QString, from);
    QFETCH(int, part);
    const strip::Layout l = strip::layoutFor(kSize);
    const QPoint centre = from == "left"    ? l.leftHandle.center()
                          : from == "right" ? l.rightHandle.center()
                                            : l.plot.center();
    QCOMPARE(int(strip::partAt(l, centre + offset)), part);
}

void TestStrip::dragArrows_data() {
    QTest::addColumn<int>("part"); // what is dragged
    QTest::addColumn<bool>("following");
    QTest::addColumn<double>("dx");
    QTest::addColumn<qint64>("start"); // of the view after the drag, relative to the newest
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("followsAfter");
    // Before each drag the view shows the minute up to the newest reading (or, not
    // following, the minute up to two minutes before it), on a plot 600 pixels wide: 100 ms
    // to a pixel.
    const int left = int(strip::Part::LeftArrow);
    const int right = int(strip::Part::RightArrow);
    const int plot = int(strip::Part::Plot);
    QTest::newRow("left arrow in: half") << left << true << 60.0 << -30'000LL << 0LL << true;
    QTest::newRow("left arrow out: double") << left << true << -60.0 << -120'000LL << 0LL << true;
    QTest::newRow("left arrow far in: shortest")
        << left << true << 1000.0 << -2'000LL << 0LL << true;
    QTest::newRow("left arrow, history view")
        << left << false << 120.0 << -135'000LL << -120'000LL << false;
    QTest::newRow("right arrow left: back in time, span kept")
        << right << true << -60.0 << -66'000LL << -6'000LL << false;
    QTest::newRow("right arrow right while following")
        << right << true << 60.0 << -60'000LL << 0LL << true;
    QTest::newRow("right arrow right, not yet the newest")
        << right << false << 300.0 << -150'000LL << -90'000LL << false;
    QTest::newRow("right arrow right to the newest")
        << right << false << 1200.0 << -60'000LL << 0LL << true;
    QTest::newRow("right arrow right beyond the newest")
        << right << false << 2000.0 << -60'000LL << 0LL << true;
    QTest::newRow("plot right: back in time")
        << plot << true << 60.0 << -66'000LL << -6'000LL << false;
    QTest::newRow("plot left while following") << plot << true << -60.0 << -60'000LL << 0LL << true;
    QTest::newRow("plot left, towards the newest")
        << plot << false << -300.0 << -150'000LL << -90'000LL << false;
}

void TestStrip::dragArrows() {
    QFETCH(int, part);
    QFETCH(bool, following);
    QFETCH(double, dx);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, followsAfter);
    const int64_t newest = kT0;
    const strip::View before = following ? strip::View{newest - 60'000, newest, true}
                                         : strip::View{newest - 180'000, newest - 120'000, false};
    const strip::View after = part == int(strip::Part::LeftArrow) ? strip::dragLeftArrow(before, dx)
                              : part == int(strip::Part::RightArrow)
                                  ? strip::dragRightArrow(before, dx, 600, newest)
                                  : strip::dragPlot(before, dx, 600, newest);
    QCOMPARE(after.start - newest, start);
    QCOMPARE(after.end - newest, end);
    QCOMPARE(after.following, followsAfter);
}

void TestStrip::zoomAbout_data() {
    QTest::addColumn<bool>("following");
    QTest::addColumn<qint64>("anchor"); // relative to the view's start
    QTest::addColumn<double>("factor");
    QTest::addColumn<qint64>("start"); // after, relative to the newest reading
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("followsAfter");
    // Before: the minute up to the newest reading, or (not following) the minute up to two
    // minutes before it.
    QTest::newRow("in about the middle: stops following")
        << true << 30'000LL << 0.5 << -45'000LL << -15'000LL << false;
    QTest::newRow("in about the end: still following")
        << true << 60'000LL << 0.5 << -30'000LL << 0LL << true;
    QTest::newRow("out about the middle: the end stays on the newest")
        << true << 30'000LL << 2.0 << -120'000LL << 0LL << true;
    QTest::newRow("in about a quarter, history view")
        << false << 15'000LL << 0.5 << -172'500LL << -142'500LL << false;
    QTest::newRow("out, history view, reaching the newest")
        << false << 30'000LL << 8.0 << -480'000LL << 0LL << true;
    QTest::newRow("in no further than the shortest span")
        << false << 30'000LL << 0.001 << -151'000LL << -149'000LL << false;
}

void TestStrip::zoomAbout() {
    QFETCH(bool, following);
    QFETCH(qint64, anchor);
    QFETCH(double, factor);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, followsAfter);
    const int64_t newest = kT0;
    const strip::View before = following ? strip::View{newest - 60'000, newest, true}
                                         : strip::View{newest - 180'000, newest - 120'000, false};
    const strip::View after = strip::zoomAbout(before, before.start + anchor, factor, newest);
    QCOMPARE(after.start - newest, start);
    QCOMPARE(after.end - newest, end);
    QCOMPARE(after.following, followsAfter);
}

void TestStrip::zoomAxis_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("anchor");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("minAfter");
    QTest::addColumn<double>("maxAfter");
    QTest::newRow("in about zero") << -55.0 << 127.0 << 0.0 << 0.5 << -27.5 << 63.5;
    QTest::newRow("in about the top") << -55.0 << 127.0 << 127.0 << 0.5 << 36.0 << 127.0;
    QTest::newRow("out about the middle") << 20.0 << 30.0 << 25.0 << 2.0 << 15.0 << 35.0;
    QTest::newRow("no narrower than a degree") << 20.0 << 30.0 << 25.0 << 0.01 << 24.5 << 25.5;
    QTest::newRow("out as far as the full axis") << 20.0 << 30.0 << 25.0 << 100.0 << -55.0 << 127.0;
}

void TestStrip::zoomAxis() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, anchor);
    QFETCH(double, factor);
    QFETCH(double, minAfter);
    QFETCH(double, maxAfter);
    const strip::Axis after = strip::zoomAxis(strip::Axis{min, max}, anchor, factor);
    QCOMPARE(after.min, minAfter);
    QCOMPARE(after.max, maxAfter);
}

void TestStrip::fitAxis_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("a swing of five degrees, a tenth of it above and below")
        << 20.0 << 25.0 << 19.5 << 25.5;
    QTest::newRow("a flat line: half a degree either side") << 25.0 << 25.0 << 24.5 << 25.5;
    QTest::newRow("beyond the full axis") << -60.0 << 140.0 << -80.0 << 160.0;
}

void TestStrip::fitAxis() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, min);
    QFETCH(double, max);
    const strip::Axis a = strip::fitAxis(low, high);
    QCOMPARE(a.min, min);
    QCOMPARE(a.max, max);
}

void TestStrip::valueStep_data() {
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("step");
    // A plot of 274 rows, at least 24 rows between labels.
    QTest::newRow("the full axis: every 20 degrees") << 182.0 << 20.0;
    QTest::newRow("ten degrees: every 1") << 10.0 << 1.0;
    QTest::newRow("one degree: every 0.1") << 1.0 << 0.1;
    QTest::newRow("wider than the full axis") << 400.0 << 50.0;
}

void TestStrip::valueStep() {
    QFETCH(double, span);
    QFETCH(double, step);
    QCOMPARE(strip::valueStep(span, 274, 24), step);
}

void TestStrip::namedChannelsOnly() {
    // A chart that names fewer channels than its history has draws and tells only those.
    ReadingHistory history(ReadingHistory::kWithLimits);
    FakeClock clock;
    clock.wallMs = kT0;
    Strip s;
    s.resize(kSize);
    s.addChannel(QStringLiteral("Temperature"), kRed);
    s.setClock(&clock);
    s.setHistory(kt::test::Unowned(history));
    for (int i = 0; i < 600; ++i) {
        const float values[3] = {25, 30, 10};
        history.append(kT0 - 30'000 + i * 50, values);
    }
    const QImage img = s.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    const int x = plot.right() - 5;
    QVERIFY(colourNear(img, x, strip::valueToY(plot, 25), kRed));
    QVERIFY(!colourNear(img, x, strip::valueToY(plot, 30), kGreen));
    QVERIFY(!colourNear(img, x, strip::valueToY(plot, 10), kBlue));
    QVERIFY2(s.summary().contains(QStringLiteral(": Temperature 25. ")), qPrintable(s.summary()));
    // Without a history it draws an empty plot and says so.
    s.setHistory(nullptr);
    QVERIFY(!colourInColumn(s.grab().toImage(), x, plot, kRed));
    QVERIFY(s.summary().startsWith(QStringLiteral("No readings yet.")));
}

void TestStrip::zoomWithTheArrows_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("dx");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<bool>("following");
    const int left = int(strip::Part::LeftArrow);
    const int right = int(strip::Part::RightArrow);
    const int plot = int(strip::Part::Plot);
    QTest::newRow("left arrow right: zoom in") << left << 60 << 30'000LL << true;
    QTest::newRow("left arrow left: zoom out") << left << -30 << 84'853LL << true;
    QTest::newRow("right arrow left: back in time") << right << -60 << 60'000LL << false;
    QTest::newRow("right arrow right: stays at the newest") << right << 40 << 60'000LL << true;
    QTest::newRow("plot right: back in time") << plot << 60 << 60'000LL << false;
    QTest::newRow("plot left: stays at the newest") << plot << -60 << 60'000LL << true;
}

void TestStrip::zoomWithTheArrows() {
    QFETCH(int, part);
    QFETCH(int, dx);
    QFETCH(qint64, span);
    QFETCH(bool, following);
    Chart c;
    c.readings(2400, 25, 30, 10); // two minutes
    c.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.strip));
    const strip::View before = c.strip.view();
    QCOMPARE(before.span(), strip::kDefaultSpanMs);
    QVERIFY(before.following);

    const strip::Layout l = strip::layoutFor(c.strip.size());
    const QPoint from = part == int(strip::Part::LeftArrow)    ? l.leftHandle.center()
                        : part == int(strip::Part::RightArrow) ? l.rightHandle.center()
                                                               : l.plot.center();
    const QPoint to = from + QPoint(dx, 0);
    QTest::mousePress(&c.strip, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&c.strip, from + QPoint(dx / 2, 0));
    QTest::mouseMove(&c.strip, to);
    QTest::mouseRelease(&c.strip, Qt::LeftButton, Qt::NoModifier, to);

    const strip::View after = c.strip.view();
    QCOMPARE(after.span(), span);
    QCOMPARE(after.following, following);
    QCOMPARE(c.strip.following(), following);
    const qint64 newest = c.strip.history()->newestTime();
    if (following) {
        QCOMPARE(after.end, newest);
    } else {
        // The end went back by the time that the pointer's way stands for on the time axis.
        const qint64 back = std::llround(std::abs(dx) * double(before.span()) / l.plot.width());
        QCOMPARE(after.end, newest - back);
    }

    // New readings move a following view along and leave a paused one where it is.
    c.readings(20, 25, 30, 10);
    const strip::View later = c.strip.view();
    QCOMPARE(later.span(), span);
    if (following)
        QCOMPARE(later.end, c.strip.history()->newestTime());
    else
        QCOMPARE(later, after);
}

void TestStrip::timeLabelsOfTheChart_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<bool>("dated");
    const qint64 dayMs = strip::kDayMs;
    QTest::newRow("the last minute") << "follow" << 60'000LL << false;
    QTest::newRow("the last day") << "follow" << dayMs << false;
    QTest::newRow("the last day and a half") << "follow" << dayMs * 3 / 2 << true;
    QTest::newRow("the last 31 days") << "follow" << qint64(strip::kMaxSpanMs) << true;
    QTest::newRow("two days, paused") << "paused" << 2 * dayMs << true;
    QTest::newRow("the whole run of three days") << "whole" << 3 * dayMs << true;
    QTest::newRow("the whole run of an hour") << "whole" << 3'600'000LL << false;
}

// Over more than a day, each label of the chart (and so of its images) carries the local date
// of its time, the days in order; over a day or less the labels are the time of day alone.
void TestStrip::timeLabelsOfTheChart() {
    QFETCH(QString, view);
    QFETCH(qint64, span);
    QFETCH(bool, dated);
    Chart c;
    c.readings(1, 25, 30, 10);
    if (view == "whole") {
        c.now = kT0 + span;
        c.readings(1, 25, 30, 10);
        c.strip.showWholeRun();
    } else {
        c.now = kT0 + 40 * strip::kDayMs;
        c.readings(1, 25, 30, 10);
        c.strip.followLatest(span);
        if (view == "paused")
            QTest::keyClick(&c.strip, Qt::Key_Left);
    }
    const strip::View v = c.strip.view();
    QCOMPARE(v.following, view != "paused");
    QVERIFY(std::abs(v.span() - span) <= 50);

    const QStringList labels = c.strip.timeLabels();
    QVERIFY2(labels.size() >= 2, qPrintable(labels.join(" | ")));
    const QRegularExpression time(QStringLiteral("^\\d\\d \\d\\d \\d\\d$"));
    const QRegularExpression dateAndTime(
        QStringLiteral("^(\\d\\d [A-Z][a-z][a-z]) \\d\\d \\d\\d \\d\\d$"));
    // The local dates of the view, in order.
    QStringList days;
    for (QDate d = QDateTime::fromMSecsSinceEpoch(v.start).date();
         d <= QDateTime::fromMSecsSinceEpoch(v.end).date(); d = d.addDays(1))
        days << QLocale::c().toString(d, QStringLiteral("dd MMM"));
    qsizetype lastDay = -1;
    for (const QString& label : labels) {
        if (!dated) {
            QVERIFY2(time.match(label).hasMatch(), qPrintable(label));
            continue;
        }
        const QRegularExpressionMatch m = dateAndTime.match(label);
        QVERIFY2(m.hasMatch(), qPrintable(label));
        const qsizetype day = days.indexOf(m.captured(1));
        QVERIFY2(day >= 0 && day >= lastDay, qPrintable(label + " of " + days.join(", ")));
        lastDay = day;
    }
}

void TestStrip::clickOnThePlotKeepsTheView() {
    // A click to give the chart the focus, with the hand slipping a pixel or two, does not pan.
    Chart c;
    c.readings(2400, 25, 30, 10);
    c.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.strip));
    const QPoint at = strip::layoutFor(c.strip.size()).plot.center();
    QTest::mousePress(&c.strip, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(&c.strip, at + QPoint(2, 0));
    QTest::mouseRelease(&c.strip, Qt::LeftButton, Qt::NoModifier, at + QPoint(2, 0));
    QVERIFY(c.strip.following());
    QCOMPARE(c.strip.view().span(), strip::kDefaultSpanMs);
}

void TestStrip::followingAgain() {
    Chart c;
    c.readings(2400, 25, 30, 10);
    c.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.strip));
    const strip::Layout l = strip::layoutFor(c.strip.size());

    // Back in time with the right arrow, then a double click in the plot.
    const QPoint from = l.rightHandle.center();
    QTest::mousePress(&c.strip, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&c.strip, from - QPoint(120, 0));
    QTest::mouseRelease(&c.strip, Qt::LeftButton, Qt::NoModifier, from - QPoint(120, 0));
    QVERIFY(!c.strip.following());
    QTest::mouseDClick(&c.strip, Qt::LeftButton, Qt::NoModifier, l.plot.center());
    QVERIFY(c.strip.following());
    QCOMPARE(c.strip.view().span(), strip::kDefaultSpanMs);

    // Back in time again, then the window writes 0 to ResetSetting.
    QTest::mousePress(&c.strip, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&c.strip, from - QPoint(120, 0));
    QTest::mouseRelease(&c.strip, Qt::LeftButton, Qt::NoModifier, from - QPoint(120, 0));
    QVERIFY(!c.strip.following());
    c.strip.setResetSetting(0);
    QCOMPARE(c.strip.ResetSetting(), int16_t{0});
    QVERIFY(c.strip.following());
    QCOMPARE(c.strip.view().end, c.strip.history()->newestTime());
    QCOMPARE(c.strip.view().span(), strip::kDefaultSpanMs);
    // The readings are all still there.
    QCOMPARE(c.strip.history()->size(), 2400);
}

void TestStrip::grabShowsTraces_data() {
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("low");
    QTest::newRow("room") << 25.25 << 30.0 << 10.0;
    QTest::newRow("cold") << -40.0 << 0.0 << -50.0;
    QTest::newRow("beyond the axis: on its edges") << 150.0 << 60.0 << -128.0;
}

void TestStrip::grabShowsTraces() {
    QFETCH(double, temperature);
    QFETCH(double, high);
    QFETCH(double, low);
    Chart c;
    c.readings(1200, temperature, high, low);
    const QImage img = c.strip.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    for (int x : {plot.left() + 5, plot.center().x(), plot.left() + plot.width() * 3 / 4}) {
        QVERIFY(colourNear(img, x, strip::valueToY(plot, temperature), kRed));
        QVERIFY(colourNear(img, x, strip::valueToY(plot, high), kGreen));
        QVERIFY(colourNear(img, x, strip::valueToY(plot, low), kBlue));
    }
    // Nothing of the traces outside the plot.
    for (int x = 0; x < kSize.width(); x += 7) {
        for (int y : {plot.top() - 3, plot.bottom() + 3}) {
            const QColor px = img.pixelColor(x, y);
            QVERIFY(px != kRed && px != kGreen && px != kBlue);
        }
    }
}

void TestStrip::grabPlacesReadingsInTime() {
    // Half a minute at 0 °C, then half a minute at 100 °C: the step lies in the middle of the
    // minute shown, the newest reading at the right edge.
    Chart c;
    c.readings(600, 0, 30, 10);
    c.readings(600, 100, 30, 10);
    const QImage img = c.strip.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    const int yCold = strip::valueToY(plot, 0);
    const int yHot = strip::valueToY(plot, 100);
    const int quarter = plot.left() + plot.width() / 4;
    const int threeQuarters = plot.left() + plot.width() * 3 / 4;
    QVERIFY(colourNear(img, quarter, yCold, kRed));
    QVERIFY(!colourNear(img, quarter, yHot, kRed));
    QVERIFY(colourNear(img, threeQuarters, yHot, kRed));
    QVERIFY(!colourNear(img, threeQuarters, yCold, kRed));
    QVERIFY(colourNear(img, plot.right(), yHot, kRed));
    // The step: a vertical run of red within a few columns of the middle.
    bool step = false;
    for (int x = plot.center().x() - 3; x <= plot.center().x() + 3; ++x)
        step |= colourNear(img, x, (yCold + yHot) / 2, kRed);
    QVERIFY(step);
}

void TestStrip::grabOfWholeRunMatchesItsReadings() {
    // Many readings per pixel column: each column's red pixels reach from the lowest to the
    // highest temperature of its readings, as the summary gives them (to the row, give or take
    // where the rasteriser starts and ends a steep line).
    Chart c;
    c.strip.resize(300, 329);
    double x = 20;
    QRandomGenerator rng(7);
    std::vector<double> temps;
    for (int i = 0; i < 40'000; ++i) {
        x += (rng.bounded(9) - 4) * 0.25; // the sensor's steps, exact in the chart's floats
        x = std::clamp(x, -50.0, 120.0);
        temps.push_back(x);
        c.readings(1, x, 200, 200); // limits above the axis, out of the way on the top row
    }
    c.strip.showWholeRun();
    const QImage img = c.strip.grab().toImage();
    const strip::Layout l = strip::layoutFor(c.strip.size());
    const int columns = l.plot.width();
    // The time the frame draws: the whole run, to the end of the newest reading's column.
    const strip::View v = c.strip.frameView(columns);
    const qint64 newest = c.strip.history()->newestTime();
    QCOMPARE(v.start, kT0);
    QVERIFY(v.end >= newest && v.end - newest <= v.span() / columns);
    // The lowest and highest temperature of the readings of a column, as rows.
    const auto rows = [&](int col) {
        const int64_t t0 = strip::columnStart(v, col, columns);
        const int64_t t1 = strip::columnStart(v, col + 1, columns);
        double lo = 1e9, hi = -1e9;
        for (int64_t i = (t0 - kT0 + 49) / 50; kT0 + i * 50 < t1; ++i) {
            lo = std::min(lo, temps[static_cast<size_t>(i)]);
            hi = std::max(hi, temps[static_cast<size_t>(i)]);
        }
        return std::pair(strip::valueToY(l.plot, hi), strip::valueToY(l.plot, lo));
    };
    int checked = 0;
    for (int col = 2; col < columns - 2; col += 3) {
        const int px = l.plot.left() + col;
        const auto [yTop, yBottom] = rows(col);
        QVERIFY(colourNear(img, px, yTop, kRed));
        QVERIFY(colourNear(img, px, yBottom, kRed));
        // The lines joining the neighbouring columns reach no further than their readings
        // (give or take the row where the rasteriser ends a steep line).
        const auto [prevTop, prevBottom] = rows(col - 1);
        const auto [nextTop, nextBottom] = rows(col + 1);
        const int top = std::min({yTop, prevTop, nextTop}) - 1;
        const int bottom = std::max({yBottom, prevBottom, nextBottom}) + 1;
        for (int y = l.plot.top() + 1; y <= l.plot.bottom(); ++y)
            if (y < top || y > bottom)
                QVERIFY2(img.pixelColor(px, y) != kRed,
                         qPrintable(QStringLiteral("column %1, row %2").arg(col).arg(y)));
        ++checked;
    }
    QVERIFY(checked > 50);
}

void TestStrip::grabJoinsSparseReadings() {
    // Three readings half a minute apart: straight lines join them across the empty columns,
    // and the line from a reading before the view comes in at the plot's edge.
    Chart c(ReadingHistory::kTemperatureOnly);
    Strip& s = c.strip;
    c.add(kT0 - 30'000, 100);
    c.add(kT0, 0);
    c.add(kT0 + 30'000, 100);
    c.add(kT0 + 60'000, 0);
    const QImage img = s.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    const int w = plot.width();
    QVERIFY(colourNear(img, plot.left(), strip::valueToY(plot, 0), kRed));
    QVERIFY(colourNear(img, plot.left() + w / 4, strip::valueToY(plot, 50), kRed));
    QVERIFY(colourNear(img, plot.left() + w / 2, strip::valueToY(plot, 100), kRed));
    QVERIFY(colourNear(img, plot.left() + w * 3 / 4, strip::valueToY(plot, 50), kRed));
    QVERIFY(colourNear(img, plot.right(), strip::valueToY(plot, 0), kRed));
    // Nothing of the reading before the view: no red at its level near the left edge.
    QVERIFY(!colourNear(img, plot.left() + 3, strip::valueToY(plot, 100), kRed));
    // Zoomed in with the left arrow, the edge of the view falls between two readings.
    s.followLatest(20'000);
    const QImage zoomed = s.grab().toImage();
    // From 40 s to 60 s the line falls from 66.7 to 0.
    QVERIFY(colourNear(zoomed, plot.left(), strip::valueToY(plot, 200.0 / 3), kRed));
    QVERIFY(colourNear(zoomed, plot.left() + w / 2, strip::valueToY(plot, 100.0 / 3), kRed));
}

void TestStrip::wheelZoomsAboutThePointer() {
    Chart c;
    c.readings(2400, 25, 30, 10);
    const QRect plot = strip::layoutFor(c.strip.size()).plot;
    const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
    const auto timeUnderPointer = [&](const strip::View& v) {
        return v.start + (at.x() - plot.left()) * v.span() / plot.width();
    };
    const qint64 anchor = timeUnderPointer(c.strip.view());

    turnWheel(c.strip, at, 1); // away from the user: in
    strip::View v = c.strip.view();
    QCOMPARE(v.span(), 42'426LL); // a notch is a factor of the square root of 2
    QVERIFY(!v.following);
    QVERIFY(std::abs(timeUnderPointer(v) - anchor) <= 1);

    turnWheel(c.strip, at, -2); // out, past the newest reading: following again
    v = c.strip.view();
    QCOMPARE(v.span(), 84'852LL);
    QVERIFY(v.following);
    QCOMPARE(v.end, c.strip.history()->newestTime());
    QVERIFY(c.strip.axis().isFull()); // the temperature axis stays
}

void TestStrip::ctrlWheelZoomsTheTemperatureAxis() {
    Chart c;
    c.readings(1200, 25, 30, 10);
    const QRect plot = strip::layoutFor(c.strip.size()).plot;
    const QPoint at(plot.center().x(), strip::valueToY(plot, 25.0));
    const double valueUnderPointer = strip::yToValue(plot, at.y(), c.strip.axis());

    turnWheel(c.strip, at, 2, Qt::ControlModifier);
    const strip::Axis a = c.strip.axis();
    QCOMPARE(a.span(), 91.0);
    QVERIFY(std::abs(strip::yToValue(plot, at.y(), a) - valueUnderPointer) < 1e-9);
    QVERIFY(c.strip.following()); // the time axis stays
    QCOMPARE(c.strip.view().span(), strip::kDefaultSpanMs);

    turnWheel(c.strip, at, -10, Qt::ControlModifier);
    QVERIFY(c.strip.axis().isFull());
}

void TestStrip::keys_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<qint64>("start"); // of the view after the keys, relative to the newest
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("following");
    // From the last minute, followed.
    QTest::newRow("+: half the time, following")
        << QList<int>{Qt::Key_Plus} << -30'000LL << 0LL << true;
    QTest::newRow("= as +") << QList<int>{Qt::Key_Equal} << -30'000LL << 0LL << true;
    QTest::newRow("-: double the time") << QList<int>{Qt::Key_Minus} << -120'000LL << 0LL << true;
    QTest::newRow("Left: back a tenth")
        << QList<int>{Qt::Key_Left} << -66'000LL << -6'000LL << false;
    QTest::newRow("Right while following") << QList<int>{Qt::Key_Right} << -60'000LL << 0LL << true;
    QTest::newRow("Left, Left, Right")
        << QList<int>{Qt::Key_Left, Qt::Key_Left, Qt::Key_Right} << -66'000LL << -6'000LL << false;
    QTest::newRow("Left, Home: following again")
        << QList<int>{Qt::Key_Left, Qt::Key_Home} << -60'000LL << 0LL << true;
    QTest::newRow("-, Left, Home: following, the span kept")
        << QList<int>{Qt::Key_Minus, Qt::Key_Left, Qt::Key_Home} << -120'000LL << 0LL << true;
    QTest::newRow("Left, +: about the middle")
        << QList<int>{Qt::Key_Left, Qt::Key_Plus} << -51'000LL << -21'000LL << false;
    QTest::newRow("Left, Left, -: out to the newest")
        << QList<int>{Qt::Key_Left, Qt::Key_Left, Qt::Key_Minus} << -120'000LL << 0LL << true;
    QTest::newRow("other keys do nothing")
        << QList<int>{Qt::Key_A, Qt::Key_Up} << -60'000LL << 0LL << true;
}

void TestStrip::keys() {
    QFETCH(QList<int>, keys);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, following);
    Chart c;
    c.readings(2400, 25, 30, 10);
    for (int k : keys)
        QTest::keyClick(&c.strip, Qt::Key(k));
    const qint64 newest = c.strip.history()->newestTime();
    const strip::View v = c.strip.view();
    QCOMPARE(v.start - newest, start);
    QCOMPARE(v.end - newest, end);
    QCOMPARE(v.following, following);
    QVERIFY(c.strip.axis().isFull());
}

void TestStrip::takesTheFocus() {
    Chart c;
    c.readings(100, 25, 30, 10);
    QCOMPARE(c.strip.focusPolicy(), Qt::StrongFocus);
    c.strip.show();
    c.strip.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.strip));
    c.strip.clearFocus();
    QVERIFY(!c.strip.hasFocus());
    QTest::mouseClick(&c.strip, Qt::LeftButton, Qt::NoModifier,
                      strip::layoutFor(c.strip.size()).plot.center());
    QVERIFY(c.strip.hasFocus());
    // The keys then work on it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus);
    QCOMPARE(c.strip.view().span(), 30'000LL);
}

void TestStrip::fitAndResetTheTemperatureAxis() {
    Chart c;
    c.readings(600, 20, 24, 18);
    c.readings(600, 22.5, 24, 18);
    QVERIFY(c.strip.axis().isFull());
    QTest::keyClick(&c.strip, Qt::Key_F);
    // Every trace shown, from 18 to 24, and a tenth of that above and below.
    QCOMPARE(c.strip.axis().min, 17.4);
    QCOMPARE(c.strip.axis().max, 24.6);
    QTest::keyClick(&c.strip, Qt::Key_0);
    QVERIFY(c.strip.axis().isFull());

    // Only the readings shown count: half a minute at 20 °C, then at 30 °C, of which the
    // last 20 s are shown.
    Chart e(ReadingHistory::kTemperatureOnly);
    Strip& d = e.strip;
    for (int i = 0; i < 1200; ++i)
        e.add(kT0 + i * 50, i < 600 ? 20 : 30);
    d.followLatest(20'000);
    QTest::keyClick(&d, Qt::Key_F);
    QCOMPARE(d.axis().min, 29.5);
    QCOMPARE(d.axis().max, 30.5);

    // A double click, and the window's reset, return to the full axis.
    QTest::keyClick(&c.strip, Qt::Key_F);
    QVERIFY(!c.strip.axis().isFull());
    const QPoint in = strip::layoutFor(c.strip.size()).plot.center();
    QTest::mouseDClick(&c.strip, Qt::LeftButton, Qt::NoModifier, in);
    QVERIFY(c.strip.axis().isFull());
    QTest::keyClick(&c.strip, Qt::Key_F);
    c.strip.setResetSetting(0);
    QVERIFY(c.strip.axis().isFull());
}

void TestStrip::gapFromTheReadPace_data() {
    QTest::addColumn<QList<qint64>>("times"); // of the readings, from kT0
    QTest::addColumn<qint64>("gap");
    const qint64 none = std::numeric_limits<int64_t>::max();
    QList<qint64> steady;
    for (int i = 0; i < 40; ++i)
        steady << i * 100;
    QList<qint64> paused = steady;
    for (int i = 0; i < 10; ++i)
        paused << 16'000 + i * 100; // 12 s without readings
    QList<qint64> jittery;
    for (int i = 0; i < 20; ++i)
        jittery << i * 100 + (i % 3 == 0 ? 30 : 0);
    QTest::newRow("no readings") << QList<qint64>{} << none;
    QTest::newRow("one reading") << QList<qint64>{0} << none;
    QTest::newRow("every 100 ms: 5 read periods") << steady << 500LL;
    QTest::newRow("a pause does not change the pace") << paused << 500LL;
    QTest::newRow("the median of the recent distances") << jittery << 500LL;
    QTest::newRow("half a minute apart") << QList<qint64>{0, 30'000, 60'000} << 150'000LL;
}

void TestStrip::gapFromTheReadPace() {
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, gap);
    Chart c(ReadingHistory::kTemperatureOnly);
    for (qint64 t : times)
        c.add(kT0 + t, 20);
    QCOMPARE(c.strip.gapMs(), gap);
}

void TestStrip::grabBreaksAtGaps() {
    // Half a minute at 0 °C, 12 s without readings (the other sensor chosen), then 100 °C:
    // nothing is drawn over the 12 s, and the readings either side are drawn.
    Chart c(ReadingHistory::kTemperatureOnly);
    Strip& s = c.strip;
    qint64 t = kT0;
    for (int i = 0; i < 300; ++i, t += 100)
        c.add(t, 0);
    t += 12'000;
    for (int i = 0; i < 180; ++i, t += 100)
        c.add(t, 100);
    const qint64 newest = s.history()->newestTime();
    const QImage img = s.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    // The time the frame draws: the last minute to the end of the newest reading's column.
    const strip::View v = s.frameView(plot.width());
    QVERIFY(v.end >= newest && v.end - newest <= v.span() / plot.width());
    const auto column = [&](qint64 time) {
        return plot.left() + static_cast<int>((time - v.start) * plot.width() / v.span());
    };
    const int lastBefore = column(kT0 + 29'900);
    const int firstAfter = column(kT0 + 42'000);
    QVERIFY(colourNear(img, lastBefore, strip::valueToY(plot, 0), kRed));
    QVERIFY(colourNear(img, firstAfter, strip::valueToY(plot, 100), kRed));
    for (int x = lastBefore + 1; x < firstAfter; ++x)
        QVERIFY2(!colourInColumn(img, x, plot, kRed), qPrintable(QString::number(x)));
}

void TestStrip::grabOnAZoomedAxis() {
    Chart c;
    c.readings(1200, 25, 30, 10);
    c.strip.setAxis(strip::Axis{20, 30});
    const QImage img = c.strip.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    const strip::Axis a = c.strip.axis();
    for (int x : {plot.left() + 5, plot.center().x(), plot.right() - 5}) {
        QVERIFY(colourNear(img, x, strip::valueToY(plot, 25, a), kRed));
        QVERIFY(!colourNear(img, x, strip::valueToY(plot, 25), kRed)); // not where 25 sat before
        QVERIFY(colourNear(img, x, plot.top(), kGreen));               // 30: the top row
        QVERIFY(colourNear(img, x, plot.bottom(), kBlue));             // 10, below: the bottom
    }
}

void TestStrip::copyImage() {
    Chart c;
    c.readings(1200, 25.25, 30, 10);
    QCOMPARE(c.strip.contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* copy = nullptr;
    for (QAction* a : c.strip.actions())
        if (a->text() == QStringLiteral("Copy image"))
            copy = a;
    QVERIFY(copy);
    QApplication::clipboard()->clear();
    copy->trigger();
    const QImage img = QApplication::clipboard()->image();
    QCOMPARE(img.size(), kSize);
    const QRect plot = strip::layoutFor(kSize).plot;
    QVERIFY(colourNear(img, plot.center().x(), strip::valueToY(plot, 25.25), kRed));
}

void TestStrip::saveImage_data() {
    QTest::addColumn<QString>("answer");   // the name that the file chooser gives, "" to cancel
    QTest::addColumn<QString>("written");  // the file in the test's folder
    QTest::addColumn<QStringList>("told"); // parts of the message when it can't be written
    QTest::newRow("a PNG name") << "chart.png"
                                << "chart.png" << QStringList{};
    QTest::newRow("no suffix: .png added") << "chart"
                                           << "chart.png" << QStringList{};
    QTest::newRow("cancelled") << ""
                               << "" << QStringList{};
#if defined(Q_OS_WIN)
    // The system's reasons there; Windows has no /dev/full to stand for a full disk.
    QTest::newRow("a folder that isn't there")
        << "missing/chart.png"
        << "" << QStringList{"missing\\chart.png", qt_error_string(ERROR_PATH_NOT_FOUND)};
    QTest::newRow("a folder's name")
        << "folder.png"
        << "" << QStringList{"folder.png", qt_error_string(ERROR_ACCESS_DENIED)};
#else
    QTest::newRow("a folder that isn't there")
        << "missing/chart.png"
        << "" << QStringList{"missing/chart.png", "No such file or directory"};
    QTest::newRow("a folder's name") << "folder.png"
                                     << "" << QStringList{"folder.png", "directory"};
    QTest::newRow("a full disk") << "full.png"
                                 << "" << QStringList{"full.png", "No space left on device"};
#endif
}

// "Save image…" asks for a name and writes the chart there as a PNG file; when it can't, a
// message names the file and the reason, and no broken file is left.
void TestStrip::saveImage() {
    QFETCH(QString, answer);
    QFETCH(QString, written);
    QFETCH(QStringList, told);
    Chart c;
    c.readings(1200, 25.25, 30, 10);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder in the way, and a file on a disk that is full.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
#if !defined(Q_OS_WIN)
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("full.png"))));
#endif
    int asked = 0;
    QWidget* dialogParent = nullptr;
    c.strip.setImageFileChooser([&](QWidget* parent) {
        ++asked;
        dialogParent = parent;
        return answer.isEmpty() ? answer : dir.filePath(answer);
    });
    QAction* save = nullptr;
    for (QAction* a : c.strip.actions())
        if (a->text() == QStringLiteral("Save image\u2026"))
            save = a;
    QVERIFY(save);
    save->trigger();
    QCOMPARE(asked, 1);
    QCOMPARE(dialogParent, &c.strip); // the dialog belongs to the chart
    QStringList files =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    files.removeAll(QStringLiteral("folder.png"));
    files.removeAll(QStringLiteral("full.png"));
    QCOMPARE(files, written.isEmpty() ? QStringList{} : QStringList{written});
    auto* box = c.strip.findChild<QMessageBox*>();
    QCOMPARE(box != nullptr, !told.isEmpty());
    if (box) {
        QCOMPARE(box->icon(), QMessageBox::Warning);
        for (const QString& part : told)
            QVERIFY2(box->text().contains(part), qPrintable(box->text()));
        // One full stop, whatever the system's reason ends in.
        QVERIFY2(box->text().endsWith(QLatin1Char('.')) &&
                     !box->text().endsWith(QLatin1String("..")),
                 qPrintable(box->text()));
    }
    if (written.isEmpty())
        return;
    QImage img;
    QVERIFY(img.load(dir.filePath(written), "PNG"));
    QCOMPARE(img.size(), kSize);
    const QRect plot = strip::layoutFor(kSize).plot;
    QVERIFY(colourNear(img, plot.center().x(), strip::valueToY(plot, 25.25), kRed));
}

void TestStrip::summary_data() {
    QTest::addColumn<int>("readings");
    QTest::addColumn<QString>("change"); // what is done to the view
    QTest::addColumn<QString>("text");   // %1: the newest reading's time, %2: the view's end
    QTest::newRow("no readings") << 0 << ""
                                 << "No readings yet. Showing the last 60 s.";
    QTest::newRow("following")
        << 1200 << ""
        << "Newest reading at %1: Temperature 25.25, Thigh 30, Tlow -5. Showing the last 60 s.";
    QTest::newRow("paused") << 1200 << "left"
                            << "Newest reading at %1: Temperature 25.25, Thigh 30, Tlow -5. "
                               "Showing 60 s up to %2, paused.";
    QTest::newRow("whole run") << 1200 << "whole"
                               << "Newest reading at %1: Temperature 25.25, Thigh 30, Tlow -5. "
                                  "Showing the whole run.";
    QTest::newRow("paused over two days: with the dates")
        << 1200 << "two days"
        << "Newest reading at %1: Temperature 25.25, Thigh 30, Tlow -5. "
           "Showing 2 d up to %2, paused.";
    QTest::newRow("zoomed temperatures")
        << 1200 << "axis"
        << "Newest reading at %1: Temperature 25.25, Thigh 30, Tlow -5. Showing the last 60 s. "
           "Temperatures from 20.0 to 30.5.";
}

void TestStrip::summary() {
    QFETCH(int, readings);
    QFETCH(QString, change);
    QFETCH(QString, text);
    Chart c;
    c.readings(readings, 25.25, 30, -5);
    if (change == "left")
        QTest::keyClick(&c.strip, Qt::Key_Left);
    else if (change == "whole")
        c.strip.showWholeRun();
    else if (change == "axis")
        c.strip.setAxis(strip::Axis{20, 30.5});
    else if (change == "two days") {
        c.strip.followLatest(2 * strip::kDayMs);
        QTest::keyClick(&c.strip, Qt::Key_Left);
    }
    const QString format =
        change == "two days" ? QStringLiteral("dd MMM hh:mm:ss") : QStringLiteral("hh:mm:ss");
    const auto clock = [&format](qint64 ms) {
        return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), format);
    };
    QString expected = text;
    if (expected.contains(QStringLiteral("%2")))
        expected = expected.arg(clock(c.strip.history()->newestTime()), clock(c.strip.view().end));
    else if (readings > 0)
        expected = expected.arg(clock(c.strip.history()->newestTime()));
    QCOMPARE(c.strip.summary(), expected);
}

void TestStrip::frameView_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qint64>("newest"); // ms after kColumnEdge
    QTest::addColumn<qint64>("start");  // of the frame's view, ms after kColumnEdge
    QTest::addColumn<qint64>("end");
    // 400 columns: a minute has 150 ms to a column.
    QTest::newRow("following: on a column's end") << "last minute" << 0LL << -60'000LL << 0LL;
    QTest::newRow("following: just after it") << "last minute" << 1LL << -59'850LL << 150LL;
    QTest::newRow("following: up to the next") << "last minute" << 150LL << -59'850LL << 150LL;
    // From the first reading a minute before kColumnEdge: 2 min over 400 columns, 300 ms
    // each, and the span grows in steps of 256 ms, the power of two below.
    QTest::newRow("whole run: the span grows by steps")
        << "whole run" << 60'001LL << -60'000LL << 60'064LL;
    // Left: back by a tenth of the minute.
    QTest::newRow("paused: as shown") << "paused" << 1LL << -65'999LL << -5'999LL;
}

void TestStrip::frameView() {
    QFETCH(QString, mode);
    QFETCH(qint64, newest);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    Chart c;
    c.add(kColumnEdge - 60'000, 25);
    c.add(kColumnEdge + newest, 25);
    if (mode == "whole run")
        c.strip.showWholeRun();
    else if (mode == "paused")
        QTest::keyClick(&c.strip, Qt::Key_Left);
    const strip::View v = c.strip.frameView(400);
    QCOMPARE(v.start - kColumnEdge, start);
    QCOMPARE(v.end - kColumnEdge, end);
    QCOMPARE(v.following, mode != "paused");
    QCOMPARE(c.strip.view().end - kColumnEdge, mode == "paused" ? end : newest);
}

void TestStrip::newReadingNeedsAFrame_data() {
    QTest::addColumn<qint64>("after"); // ms after the newest reading; -1: a column after it
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("outdated");
    QTest::newRow("the same column, the same pixels") << 1LL << 25.0 << 30.0 << false;
    QTest::newRow("the same column, the trace moves") << 1LL << 27.0 << 30.0 << true;
    QTest::newRow("the same column, a limit moves") << 1LL << 25.0 << 33.0 << true;
    QTest::newRow("the next column") << -1LL << 25.0 << 30.0 << true;
}

void TestStrip::newReadingNeedsAFrame() {
    QFETCH(qint64, after);
    QFETCH(double, temperature);
    QFETCH(double, high);
    QFETCH(bool, outdated);
    // A minute of readings every 50 ms, the newest just after the end of a pixel column of
    // the frame's view.
    Chart c;
    const int columns = strip::layoutFor(kSize).plot.width();
    const qint64 step = strip::kDefaultSpanMs / columns;
    const qint64 newest = strip::roundUpTo(kT0, step) + 1;
    c.now = newest - 1199 * 50;
    c.readings(1200, 25, 30, 10);
    QCOMPARE(c.history.newestTime(), newest);
    QVERIFY(c.strip.frameOutdated()); // nothing drawn yet
    c.strip.grab();
    QVERIFY(!c.strip.frameOutdated());

    c.add(newest + (after < 0 ? step : after), temperature, high, 10);
    QCOMPARE(c.strip.frameOutdated(), outdated);
    // Whatever it asked, the frame drawn now is the one it tells of.
    c.strip.grab();
    QVERIFY(!c.strip.frameOutdated());
}

// The parts of a widget that it paints.
struct PaintedParts : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
};

// What the screen shows of a widget: its window's pixels as the toolkit keeps them.
QImage onScreen(QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void TestStrip::shownChartDrawsANewColumn() {
    Chart c;
    c.readings(1200, 25, 30, 10);
    c.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.strip));
    QTRY_VERIFY(!c.strip.frameOutdated());
    PaintedParts painted;
    c.strip.installEventFilter(&painted);
    c.now += strip::kDefaultSpanMs / 4; // a quarter of the view later: new columns
    c.readings(1, 40, 30, 10);
    QVERIFY(c.strip.frameOutdated());
    QTRY_VERIFY(!c.strip.frameOutdated()); // drawn, unasked
    // The frame repaints the plot and the time axis below it, not the caption and the legend
    // above it.
    const strip::Layout l = strip::layoutFor(kSize);
    QVERIFY(!painted.rects.isEmpty());
    for (const QRect& r : painted.rects) {
        QVERIFY(r.contains(l.plot));
        QVERIFY(r.contains(l.timeLabels));
        QVERIFY(!r.intersects(l.header));
    }
    const QImage img = c.strip.grab().toImage();
    const QRect plot = strip::layoutFor(kSize).plot;
    const int y = strip::valueToY(plot, 40);
    QVERIFY(colourNear(img, plot.right(), y, kRed) || colourNear(img, plot.right() - 1, y, kRed));
}

// Where two images first differ, or an empty text if they are the same.
QString firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row))
                return QStringLiteral("at (%1, %2): %3 against %4")
                    .arg(col)
                    .arg(row)
                    .arg(QColor(x.pixel(col, row)).name(), QColor(y.pixel(col, row)).name());
    return {};
}

void TestStrip::scrolledFramesAreWholeFrames_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("span");    // followed; 0: the whole run
    QTest::addColumn<QString>("course"); // of the readings after the first minute
    const int one = 1;
    const int three = ReadingHistory::kWithLimits;
    QTest::newRow("steady readings") << one << qint64(strip::kDefaultSpanMs) << "steady";
    QTest::newRow("a step") << one << qint64(strip::kDefaultSpanMs) << "step";
    QTest::newRow("limits on a KT5820") << three << qint64(strip::kDefaultSpanMs) << "limits";
    QTest::newRow("a gap in the readings") << three << qint64(strip::kDefaultSpanMs) << "gap";
    QTest::newRow("a readout shown") << three << qint64(strip::kDefaultSpanMs) << "readout";
    // 30 s (the + key): 71.4 ms to a column; 2 s: several columns between readings.
    QTest::newRow("a zoomed span") << three << 30'000LL << "step";
    QTest::newRow("zoomed in to 2 s") << three << qint64(strip::kMinSpanMs) << "step";
    QTest::newRow("zoomed out by the wheel") << one << 84'853LL << "step";
    QTest::newRow("the whole run") << one << 0LL << "step";
}

void TestStrip::scrolledFramesAreWholeFrames() {
    QFETCH(int, channels);
    QFETCH(qint64, span);
    QFETCH(QString, course);
    // A minute of readings, then one reading every 50 ms with a frame after each, as the
    // chart draws them; the frames are compared with those of a second chart of the same
    // readings that draws each whole.
    Chart c(channels);
    QRandomGenerator noise(27);
    const auto temperature = [&](int i) {
        const double base = course == "steady" || i < 40 ? 25.0 : 40.0;
        return base + 0.25 * noise.bounded(3);
    };
    for (int i = 0; i < 1200; ++i)
        c.add(c.now += 50, 25 + 0.25 * noise.bounded(3));
    const auto show = [&](Strip& s) {
        if (span > 0)
            s.followLatest(span);
        else
            s.showWholeRun();
    };
    show(c.strip);
    c.strip.grab();
    Chart fresh(channels);
    fresh.strip.setClock(&c.clock);
    show(fresh.strip);
    int scrolled = 0;
    int redrawn = 0;
    for (int i = 0; i < 150; ++i) {
        c.now += 50;
        if (course == "gap" && i >= 40 && i < 80)
            continue;
        c.add(c.now, temperature(i), course == "limits" && i >= 60 ? 24.5 : 30,
              course == "limits" && i >= 90 ? 26 : 10);
        if (course == "readout")
            c.strip.setReadout(c.history.size() - 30);
        // A frame as the screen gets it; every tenth, and the last, grabbed and compared.
        QImage frame(kSize, QImage::Format_RGB32);
        QPainter painter(&frame);
        c.strip.paintChart(painter);
        if (!c.strip.lastFrame().whole) {
            ++scrolled;
            redrawn += c.strip.lastFrame().redrawn;
        }
        if (i % 10 != 9)
            continue;
        const QImage scrolledFrame = c.strip.grab().toImage();

        fresh.strip.setHistory(kt::test::Unowned(c.history)); // forgets its last frame
        fresh.strip.setReadout(c.strip.readoutIndex());
        const QImage whole = fresh.strip.grab().toImage();
        QVERIFY(fresh.strip.lastFrame().whole);
        const QString difference = firstDifference(scrolledFrame, whole);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("reading %1: %2").arg(i).arg(difference)));
    }
    if (span > 0) {
        // Following a span, frames come from the last one, each drawing a small part of the
        // plot again (the whole run's span grows, so many of its frames are drawn whole).
        QVERIFY2(scrolled > 100, qPrintable(QString::number(scrolled)));
        const int columns = strip::layoutFor(kSize).plot.width();
        QVERIFY2(redrawn / scrolled < columns / 3, qPrintable(QString::number(redrawn / scrolled)));
    }
}

void TestStrip::screenFollowsTheReadings() {
    // A shown chart following the readings, one every 50 ms, its frames made from the last
    // ones: what the screen shows is, pixel for pixel, the frame that a whole drawing of the
    // same readings gives.
    Chart c(ReadingHistory::kWithLimits);
    QRandomGenerator noise(5);
    for (int i = 0; i < 1200; ++i)
        c.add(c.now += 50, 25 + 0.25 * noise.bounded(3));
    c.strip.setFocusPolicy(Qt::NoFocus); // a focused chart draws its frames whole
    c.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.strip));
    QTRY_VERIFY(!c.strip.frameOutdated());
    Chart fresh(ReadingHistory::kWithLimits);
    fresh.strip.setClock(&c.clock);
    for (int i = 0; i < 60; ++i) {
        c.now += 50;
        c.add(c.now, (i < 20 ? 25 : 38) + 0.25 * noise.bounded(3), i < 40 ? 30 : 27);
        // The screen's pace: a frame at most once per refresh.
        QTest::qWait(20);
        if (i % 10 != 9)
            continue;
        QTRY_VERIFY(!c.strip.frameOutdated());
        QCoreApplication::processEvents();
        fresh.strip.setHistory(kt::test::Unowned(c.history));
        const QString difference = firstDifference(onScreen(c.strip), fresh.strip.grab().toImage());
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("reading %1: %2").arg(i).arg(difference)));
    }
}

int runStripTests(int argc, char** argv) {
    TestStrip t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_strip.moc"
