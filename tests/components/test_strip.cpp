// The strip chart: time labels and steps, the zoom arrows' arithmetic, readings made of the
// channels' samples, the zoom driven with the mouse, and what a frame shows.

#include "ui/components/Strip.h"

#include <QTest>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kt;

namespace {
constexpr QSize kSize(465, 329); // Strip2's size in the main window
constexpr int64_t kT0 = 1'700'000'000'000;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);

// The KT5820's chart as the main window sets it up, on a clock that the test moves.
struct Chart {
    Strip strip;
    qint64 now = kT0;
    Chart() {
        strip.resize(kSize);
        strip.addChannel(QStringLiteral("Temperature"), kRed);
        strip.addChannel(QStringLiteral("Thigh"), kGreen);
        strip.addChannel(QStringLiteral("Tlow"), kBlue);
        strip.setCaption(QStringLiteral("KT5820 Temperature (\u00b0C)"));
        strip.setTimeSource([this] { return now; });
    }
    // One reading every 50 ms, as the polling timer gives them.
    void readings(int count, double t, double high, double low) {
        for (int i = 0; i < count; ++i) {
            strip.AddSample(0, t);
            strip.AddSample(1, high);
            strip.AddSample(2, low);
            now += 50;
        }
    }
};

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
    void tickStep_data();
    void tickStep();
    void firstTick_data();
    void firstTick();
    void valueToY_data();
    void valueToY();
    void dragArrows_data();
    void dragArrows();

    void samplesMakeReadings();
    void oneChannelChart();
    void zoomWithTheArrows_data();
    void zoomWithTheArrows();
    void followingAgain();
    void grabShowsTraces_data();
    void grabShowsTraces();
    void grabPlacesReadingsInTime();
    void grabOfWholeRunMatchesItsReadings();
    void grabJoinsSparseReadings();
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

void TestStrip::dragArrows_data() {
    QTest::addColumn<bool>("left"); // which arrow
    QTest::addColumn<bool>("following");
    QTest::addColumn<double>("dx");
    QTest::addColumn<qint64>("start"); // of the view after the drag, relative to the newest
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("followsAfter");
    // Before each drag the view shows the minute up to the newest reading (or, not
    // following, the minute up to two minutes before it).
    QTest::newRow("left arrow in: half") << true << true << 60.0 << -30'000LL << 0LL << true;
    QTest::newRow("left arrow out: double") << true << true << -60.0 << -120'000LL << 0LL << true;
    QTest::newRow("left arrow far in: shortest")
        << true << true << 1000.0 << -2'000LL << 0LL << true;
    QTest::newRow("left arrow, history view")
        << true << false << 120.0 << -135'000LL << -120'000LL << false;
    QTest::newRow("right arrow in: back in time")
        << false << true << -60.0 << -60'000LL << -30'000LL << false;
    QTest::newRow("right arrow out while following")
        << false << true << 60.0 << -60'000LL << 0LL << true;
    QTest::newRow("right arrow out, not yet the newest")
        << false << false << 60.0 << -180'000LL << -60'000LL << false;
    QTest::newRow("right arrow out to the newest")
        << false << false << 120.0 << -180'000LL << 0LL << true;
}

void TestStrip::dragArrows() {
    QFETCH(bool, left);
    QFETCH(bool, following);
    QFETCH(double, dx);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, followsAfter);
    const int64_t newest = kT0;
    const strip::View before = following ? strip::View{newest - 60'000, newest, true}
                                         : strip::View{newest - 180'000, newest - 120'000, false};
    const strip::View after =
        left ? strip::dragLeftArrow(before, dx) : strip::dragRightArrow(before, dx, newest);
    QCOMPARE(after.start - newest, start);
    QCOMPARE(after.end - newest, end);
    QCOMPARE(after.following, followsAfter);
}

void TestStrip::samplesMakeReadings() {
    Chart c;
    QVERIFY(c.strip.history() == nullptr || c.strip.history()->empty());
    c.strip.AddSample(0, 25.25);
    c.now += 1; // the three calls of one reading come a moment apart
    c.strip.AddSample(1, 30.0);
    c.now += 1;
    c.strip.AddSample(2, -5.0);
    c.now = kT0 + 50;
    c.strip.AddSample(0, 25.5);
    c.strip.AddSample(1, 300.0); // beyond the axis: kept as given
    c.now = kT0 + 100;
    c.strip.AddSample(1, 31.0); // channel 1 again: a new reading, without channels 0 and 2
    c.strip.AddSample(-1, 1.0); // no such channels: ignored
    c.strip.AddSample(3, 1.0);

    const StripHistory* h = c.strip.history();
    QVERIFY(h);
    QCOMPARE(h->size(), 3);
    QCOMPARE(h->timeAt(0), kT0);
    QCOMPARE(h->timeAt(1), kT0 + 50);
    QCOMPARE(h->timeAt(2), kT0 + 100);
    QCOMPARE(h->valueAt(0, 0), 25.25f);
    QCOMPARE(h->valueAt(0, 1), 30.0f);
    QCOMPARE(h->valueAt(0, 2), -5.0f);
    QCOMPARE(h->valueAt(1, 0), 25.5f);
    QCOMPARE(h->valueAt(1, 1), 300.0f);
    QVERIFY(std::isnan(h->valueAt(1, 2)));
    QVERIFY(std::isnan(h->valueAt(2, 0)));
    QCOMPARE(h->valueAt(2, 1), 31.0f);
}

void TestStrip::oneChannelChart() {
    Strip s;
    s.resize(577, 329);
    s.addChannel(QStringLiteral("Temperature"), kRed);
    s.setCaption(QStringLiteral("KT5821 Temperature (\u00b0C)"));
    qint64 now = kT0;
    s.setTimeSource([&now] { return now; });
    for (int i = 0; i < 5; ++i, now += 50)
        s.AddSample(0, 20 + i);
    s.AddSample(1, 5); // Strip3 has no channel 1
    QCOMPARE(s.history()->size(), 5);
    QCOMPARE(s.history()->channelCount(), 1);
    QCOMPARE(s.history()->newestTime(), kT0 + 200);
    QCOMPARE(s.Caption(), QStringLiteral("KT5821 Temperature (\u00b0C)"));
}

void TestStrip::zoomWithTheArrows_data() {
    QTest::addColumn<bool>("left");
    QTest::addColumn<int>("dx");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<bool>("following");
    QTest::newRow("left arrow right: zoom in") << true << 60 << 30'000LL << true;
    QTest::newRow("left arrow left: zoom out") << true << -30 << 84'853LL << true;
    QTest::newRow("right arrow left: back in time") << false << -60 << 30'000LL << false;
    QTest::newRow("right arrow right: stays at the newest") << false << 40 << 60'000LL << true;
}

void TestStrip::zoomWithTheArrows() {
    QFETCH(bool, left);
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
    const QPoint from = left ? l.leftHandle.center() : l.rightHandle.center();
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
    if (left)
        QCOMPARE(after.end, newest); // the left arrow keeps the end
    else
        QCOMPARE(after.start, before.start); // the right arrow keeps the start

    // New readings move a following view along and leave a paused one where it is.
    c.readings(20, 25, 30, 10);
    const strip::View later = c.strip.view();
    QCOMPARE(later.span(), span);
    if (following)
        QCOMPARE(later.end, c.strip.history()->newestTime());
    else
        QCOMPARE(later, after);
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
    const strip::View v = c.strip.view();
    QCOMPARE(v.start, kT0);
    QCOMPARE(v.end, c.strip.history()->newestTime());
    const int columns = l.plot.width();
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
    Strip s;
    s.resize(kSize);
    s.addChannel(QStringLiteral("Temperature"), kRed);
    s.addSampleAt(0, 100, kT0 - 30'000);
    s.addSampleAt(0, 0, kT0);
    s.addSampleAt(0, 100, kT0 + 30'000);
    s.addSampleAt(0, 0, kT0 + 60'000);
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

int runStripTests(int argc, char** argv) {
    TestStrip t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_strip.moc"
