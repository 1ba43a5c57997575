// The strip chart's traces on their own: which readings fall in each pixel column, the exact
// points of each channel's line (edges, the order within a column, gaps, missing values), and
// the exact pixels of the line drawing.

#include "ui/components/StripTraces.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kt;
using strip::kBreak;

namespace {
// Quiet NaN stands for a channel with no value in a reading, and in the low and high columns for a
// view with no valid range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A plot of 10 columns from x = 10, with one row per degree from 100 (row 0) down to 0 (row
// 100): a value v sits on row 100 - v.
const QRect kPlot(10, 0, 10, 101);
// With 101 rows, a value above 100 lands on row 0 and one below 0 on row 100, as the "values
// beyond the axis" row expects (150 to row 0, -20 to row 100).
const strip::Axis kAxis{0, 100};

// Readings as rows of the time (ms) followed by one value per channel.
using Readings = QList<QList<double>>;
using Lines = QList<QList<QPoint>>; // one per channel

// Column 0 of each row is truncated to an int64 time, and the others become floats. Each row needs
// at least channels + 1 entries.
std::unique_ptr<ReadingHistory> historyOf(const Readings& readings, int channels) {
    auto h = std::make_unique<ReadingHistory>(channels);
    for (const QList<double>& r : readings) {
        std::vector<float> values;
        for (int ch = 0; ch < channels; ++ch)
            values.push_back(static_cast<float>(r[ch + 1]));
        h->append(static_cast<int64_t>(r[0]), values.data());
    }
    return h;
}

// Renders points for a failure message, with kBreak shown as "|" so that a missing or extra break
// stands out.
QString describe(const std::vector<QPoint>& points) {
    QStringList parts;
    for (const QPoint& p : points)
        parts << (p == kBreak ? QStringLiteral("|")
                              : QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y()));
    return parts.join(QLatin1Char(' '));
}
} // namespace

class TestStripTraces : public QObject {
    Q_OBJECT

  private slots:
    void columnBounds();
    void lines_data();
    void lines();
    void noReadings();
    void drawPolyline_data();
    void drawPolyline();
};

void TestStripTraces::columnBounds() {
    // Ten columns of 100 ms from 0; the view's end is inside it, a reading after it is not.
    const auto h =
        historyOf({{0, 1}, {99, 1}, {100, 1}, {250, 1}, {999, 1}, {1000, 1}, {1001, 1}}, 1);
    strip::Traces t;
    t.build(*h, strip::View{0, 1000, true}, kPlot, kAxis, 1000);
    // The eleven bounds are reading indices, and column c holds [bounds[c], bounds[c+1]). Column 0
    // holds 0 and 99, column 1 holds 100 and column 2 holds 250. Columns 3 to 8 are empty at 4,
    // and column 9 holds 999 and 1000 but not 1001.
    const std::vector<int64_t> expected{0, 2, 3, 4, 4, 4, 4, 4, 4, 4, 6};
    QCOMPARE(t.columnBounds(), expected);
}

void TestStripTraces::lines_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<qint64>("start"); // of the view; it shows 1000 ms, 100 ms a column
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<double>("low"); // the range of the values drawn
    QTest::addColumn<double>("high");
    const qint64 far = 1'000'000;

    QTest::newRow("one reading a column") << Readings{{50, 10}, {150, 20}, {250, 30}} << 0LL << far
                                          << Lines{{{10, 90}, {11, 80}, {12, 70}}} << 10.0 << 30.0;
    // Column 1 follows row 55 (value 45), so row 60 (value 40, 5 rows off) comes before row 40.
    // Column 2 follows row 40, so row 35 (value 65) comes before row 80.
    QTest::newRow("a column's lowest and highest, the nearer end first")
        << Readings{{10, 45}, {110, 40}, {120, 60}, {210, 20}, {220, 65}} << 0LL << far
        << Lines{{{10, 55}, {11, 60}, {11, 40}, {12, 35}, {12, 80}}} << 20.0 << 65.0;
    // Both values fall on row 50 and collapse to one point, yet the range keeps the unrounded
    // 50.2.
    QTest::newRow("lowest and highest on one row: one point")
        << Readings{{10, 50}, {20, 50.2}} << 0LL << far << Lines{{{10, 50}}} << 50.0 << 50.2;
    // Time 550 is column 5, and the line runs straight from column 0 to it with no points between.
    QTest::newRow("empty columns between readings are joined")
        << Readings{{50, 0}, {550, 100}} << 0LL << far << Lines{{{10, 100}, {15, 0}}} << 0.0
        << 100.0;
    // 150 to 700 is 550 ms, more than the 300 ms gap, so a break goes between columns 1 and 7.
    QTest::newRow("readings further apart than the gap are not")
        << Readings{{50, 0}, {150, 0}, {700, 0}, {800, 0}} << 0LL << 300LL
        << Lines{{{10, 100}, {11, 100}, kBreak, {17, 100}, {18, 100}}} << 0.0 << 0.0;
    QTest::newRow("exactly the gap apart: joined") << Readings{{50, 0}, {350, 0}} << 0LL << 300LL
                                                   << Lines{{{10, 100}, {13, 100}}} << 0.0 << 0.0;
    // At the view's start (100) the line between 0 and 200 is at value 10, row 90. The range
    // counts that edge value and not the reading of 0 outside the view.
    QTest::newRow("a reading before the view: the line comes in at the left edge")
        << Readings{{0, 0}, {200, 20}} << 100LL << far << Lines{{{10, 90}, {11, 80}}} << 10.0
        << 20.0;
    // The 200 ms between the readings exceeds the 150 ms gap, so there is no edge point and the
    // range holds only 20.
    QTest::newRow("but not across a gap")
        << Readings{{0, 0}, {200, 20}} << 100LL << 150LL << Lines{{{11, 80}}} << 20.0 << 20.0;
    // At the view's end (1000) the value is 50. The edge point shares column 19 with the reading
    // at 950.
    QTest::newRow("a reading after the view: the line goes out at the right edge")
        << Readings{{950, 0}, {1050, 100}} << 0LL << far << Lines{{{19, 100}, {19, 50}}} << 0.0
        << 50.0;
    // Value 5 at time 100 goes on row 95 at x = 10, and value 55 at time 1100 goes on row 45 on
    // the last column, x = 19.
    QTest::newRow("no reading in view: the line crosses it")
        << Readings{{0, 0}, {2000, 100}} << 100LL << far << Lines{{{10, 95}, {19, 45}}} << 5.0
        << 55.0;
    // The 2000 ms between the readings exceeds the 1000 ms gap, so there are no points and the
    // range is invalid.
    QTest::newRow("a gap over the whole view: nothing")
        << Readings{{0, 0}, {2000, 100}} << 100LL << 1000LL << Lines{{}} << kNaN << kNaN;
    QTest::newRow("values beyond the axis on its edges")
        << Readings{{50, 150}, {150, -20}} << 0LL << far << Lines{{{10, 0}, {11, 100}}} << -20.0
        << 150.0;
    // Channel 1's NaN at 150 puts a break in place of its column 1 point. Channel 0 is untouched.
    QTest::newRow("a column without a channel's value breaks that channel only")
        << Readings{{50, 10, 10}, {150, 20, kNaN}, {250, 30, 30}} << 0LL << far
        << Lines{{{10, 90}, {11, 80}, {12, 70}}, {{10, 90}, kBreak, {12, 70}}} << 10.0 << 30.0;
    // Channel 1 has no value at 0, so it gets no left-edge point. The range of 10 to 20 comes from
    // channel 0.
    QTest::newRow("a channel without a value at the edge")
        << Readings{{0, 0, kNaN}, {200, 20, 20}} << 100LL << far
        << Lines{{{10, 90}, {11, 80}}, {{11, 80}}} << 10.0 << 20.0;
    // A NaN before the first or after the last value adds no break, and leaves one point.
    QTest::newRow("a channel missing at first and last is not broken")
        << Readings{{50, 10, kNaN}, {150, 20, 20}, {250, 30, kNaN}} << 0LL << far
        << Lines{{{10, 90}, {11, 80}, {12, 70}}, {{11, 80}}} << 10.0 << 30.0;
}

void TestStripTraces::lines() {
    QFETCH(Readings, readings);
    QFETCH(qint64, start);
    QFETCH(qint64, gap);
    QFETCH(Lines, lines);
    QFETCH(double, low);
    QFETCH(double, high);
    // The channel count comes from the width of the first row less its time column.
    const int channels = static_cast<int>(readings.front().size()) - 1;
    const auto h = historyOf(readings, channels);
    strip::Traces t;
    t.build(*h, strip::View{start, start + 1000, false}, kPlot, kAxis, gap);
    QCOMPARE(t.channelCount(), channels);
    for (int ch = 0; ch < channels; ++ch) {
        const std::vector<QPoint> expected(lines[ch].begin(), lines[ch].end());
        QVERIFY2(t.points(ch) == expected,
                 qPrintable(QStringLiteral("channel %1: %2, expected %3")
                                .arg(ch)
                                .arg(describe(t.points(ch)), describe(expected))));
    }
    // The view and gap here are the same as in the build above, and the range is compared as float
    // because the history keeps floats.
    const MinMax range = strip::valueRange(*h, strip::View{start, start + 1000, false}, gap);
    if (std::isnan(low)) {
        QVERIFY(!range.valid());
    } else {
        QCOMPARE(range.min, float(low));
        QCOMPARE(range.max, float(high));
    }
}

// A history with no readings still gives as many channels as it was made with, each with no points
// and no valid range.
void TestStripTraces::noReadings() {
    ReadingHistory h(3);
    strip::Traces t;
    t.build(h, strip::View{0, 1000, true}, kPlot, kAxis, 1000);
    QCOMPARE(t.channelCount(), 3);
    for (int ch = 0; ch < 3; ++ch)
        QVERIFY(t.points(ch).empty());
    QVERIFY(!strip::valueRange(h, strip::View{0, 1000, true}, 1000).valid());
}

void TestStripTraces::drawPolyline_data() {
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QPoint>>("pixels");
    QTest::newRow("a column's span")
        << QList<QPoint>{{1, 1}, {1, 3}} << QList<QPoint>{{1, 1}, {1, 2}, {1, 3}};
    // The middle pixel of the slope lands on (4, 2), which pins the line's rounding.
    QTest::newRow("a slope") << QList<QPoint>{{3, 1}, {5, 2}}
                             << QList<QPoint>{{3, 1}, {4, 2}, {5, 2}};
    QTest::newRow("a break lifts the pen") << QList<QPoint>{{0, 0}, {2, 0}, kBreak, {5, 0}, {6, 0}}
                                           << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {5, 0}, {6, 0}};
    // A piece of one point is drawn as one pixel, and leading and trailing breaks draw nothing.
    QTest::newRow("a piece of one point")
        << QList<QPoint>{kBreak, {4, 4}, kBreak} << QList<QPoint>{{4, 4}};
    // The clip's last row is 4, so the line toward (2, 9) stops there.
    QTest::newRow("kept within the clip")
        << QList<QPoint>{{2, 3}, {2, 9}} << QList<QPoint>{{2, 3}, {2, 4}};
    QTest::newRow("nothing") << QList<QPoint>{} << QList<QPoint>{};
}

void TestStripTraces::drawPolyline() {
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QPoint>, pixels);
    // The image is one row taller than the clip, so a pixel drawn past the clip would show on row
    // 5.
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRgb red = qRgb(255, 0, 0);
    strip::drawPolyline(img, QRect(0, 0, 8, 5), std::vector<QPoint>(points.begin(), points.end()),
                        red);
    QList<QPoint> drawn;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == red)
                drawn << QPoint(x, y);
    // The image is scanned row by row, so the expected pixels are sorted by y and then x before
    // comparing.
    std::sort(pixels.begin(), pixels.end(),
              [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    QCOMPARE(drawn, pixels);
}

// Returns QTest's result, which is nonzero if any test failed.
int runStripTracesTests(int argc, char** argv) {
    TestStripTraces t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_strip_traces.moc"
