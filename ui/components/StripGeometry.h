#pragma once
// The strip chart's arithmetic, apart from its painting: where the plot sits and which part a
// point falls on, value to pixel, the axes' steps and labels, and how a drag, the wheel or a key
// changes the time and the temperature shown.

#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace kt::strip {

inline constexpr double kAxisMin = -55.0;
inline constexpr double kAxisMax = 127.0;

inline constexpr int64_t kMinSpanMs = 2'000;
inline constexpr int64_t kMaxSpanMs = int64_t{31} * 24 * 3600 * 1000;
inline constexpr int64_t kDefaultSpanMs = 60'000;
// Dragging the left arrow this far halves or doubles the time shown.
inline constexpr double kPixelsPerDoubling = 60.0;
// One notch of the wheel (120 eighths of a degree) zooms by this factor.
inline constexpr double kWheelZoomPerNotch = 1.4142135623730951;
// The left and right keys move the view by this part of its span.
inline constexpr double kKeyPanFraction = 0.1;
// The narrowest temperature range shown, in degrees.
inline constexpr double kMinAxisSpan = 1.0;

struct Layout {
    QRect header; // caption and legend
    QRect plot;   // the traces' area; its pixel columns are the time columns
    QRect timeLabels;
    QRect leftHandle;
    QRect rightHandle;
};

Layout layoutFor(QSize size);

// The parts of the chart that the mouse works on.
enum class Part { None, LeftArrow, RightArrow, Plot };
// The part at `pos`; the arrows take a press a little beyond their edges, and over the plot.
Part partAt(const Layout& layout, QPoint pos);

// The temperatures shown, from the plot's bottom row to its top row.
struct Axis {
    double min = kAxisMin;
    double max = kAxisMax;
    double span() const { return max - min; }
    bool isFull() const { return min == kAxisMin && max == kAxisMax; }
    friend bool operator==(const Axis&, const Axis&) = default;
};

// The row of a value; values beyond the axis sit on the plot's top or bottom row.
inline int valueToY(const QRect& plot, double value, const Axis& axis) {
    const double v = value < axis.max ? (value > axis.min ? value : axis.min) : axis.max;
    return plot.top() +
           static_cast<int>((axis.max - v) * (plot.height() - 1) / (axis.max - axis.min) + 0.5);
}
inline int valueToY(const QRect& plot, double value) {
    return valueToY(plot, value, Axis{});
}
// The value at a row (not limited to the axis).
double yToValue(const QRect& plot, double y, const Axis& axis);

// The axis zoomed by `factor` (below 1: in) about the value `anchor`, which keeps its row. Never
// narrower than kMinAxisSpan; zoomed out as far as the full axis, it is the full axis.
Axis zoomAxis(const Axis& axis, double anchor, double factor);
// An axis that shows the values from `low` to `high` with a little room above and below.
Axis fitAxis(double low, double high);
// The distance between temperature labels: the smallest of 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50
// degrees that leaves at least `minPixels` between labels.
double valueStep(double axisSpan, int plotHeight, int minPixels);

// The time shown, from `start` to `end` in ms since the epoch. `following`: the view's end
// moves with the newest reading. A frame's view divides its span into pixel columns; `phase`
// (from 0 to the number of columns) places their edges: column c of n starts at
// start + (phase + span * c) / n ms (see columnStart). A frame that follows the newest reading
// takes its columns from one grid of the time fixed for the span and the width, so that the next
// frame's columns are this one's moved by whole columns (Strip::frameView).
struct View {
    int64_t start = 0;
    int64_t end = 0;
    bool following = true;
    int64_t phase = 0;
    int64_t span() const { return end - start; }
    friend bool operator==(const View&, const View&) = default;
};

// How the time shown moves with the readings: the last span up to the newest reading, the
// whole run up to it, or not at all (a view the user moved back, paused).
enum class Follow { Span, WholeRun, Paused };

// A drag of the left arrow by dx pixels (positive: to the right) from the view at the press:
// the end stays; the span halves for every kPixelsPerDoubling to the right and doubles for
// every kPixelsPerDoubling to the left.
View dragLeftArrow(const View& atPress, double dx);
// The view moved by `deltaMs` (negative: back in time) with its span kept; a view that
// follows moves from the newest reading. Moved back it stops following; moved forward as far
// as `newest` it follows the newest reading again.
View pan(const View& from, int64_t deltaMs, int64_t newest);
// A drag of the right arrow by dx pixels over a plot `columns` pixels wide: the end of the view
// goes with the arrow, back in time to the left and forward to the right, the span kept (pan).
View dragRightArrow(const View& atPress, double dx, int columns, int64_t newest);
// A drag of the plot itself by dx pixels: the readings go with the pointer, so a drag to the
// right shows earlier readings (pan).
View dragPlot(const View& atPress, double dx, int columns, int64_t newest);
// The view zoomed by `factor` (below 1: in) about the time `anchorMs`, which keeps its column;
// the span stays within kMinSpanMs and kMaxSpanMs. If the end reaches `newest`, the view
// follows the newest reading.
View zoomAbout(const View& v, int64_t anchorMs, double factor, int64_t newest);

// The smallest multiple of `step` (above 0) at or above `t`.
inline int64_t roundUpTo(int64_t t, int64_t step) {
    const int64_t below = t / step * step; // towards zero
    return below < t ? below + step : below;
}

// The first ms of pixel column `column` of `columns` for a view.
inline int64_t columnStart(const View& v, int column, int columns) {
    return v.start + (v.phase + v.span() * column) / columns;
}
// The pixel column of `columns` that holds the time `t` (at or after the view's start): the
// last column that starts at or before it.
inline int columnOf(const View& v, int64_t t, int columns) {
    return static_cast<int>(((t - v.start + 1) * columns - v.phase - 1) /
                            std::max<int64_t>(1, v.span()));
}

// The distance between time-axis labels: the smallest of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10,
// 15, 30 min, 1, 2, 3, 6, 12 h, 1, 2, 7 days that leaves at least `minPixels` between labels.
int64_t tickStepMs(int64_t spanMs, int plotWidth, int minPixels);
// "HH MM SS" of the local time of day, for a time in ms since the epoch and the local
// offset from UTC in seconds.
QString timeOfDayLabel(int64_t msSinceEpoch, int utcOffsetSeconds);
// "DD Mon" of the local date ("29 Mar"), in English whatever the locale, as the time is.
QString dateLabel(int64_t msSinceEpoch, int utcOffsetSeconds);
inline constexpr int64_t kDayMs = 86'400'000;
// Whether the time labels of a view carry the date: when it spans more than a day, so that
// the same time of day on different days can be told apart.
inline bool labelsCarryDate(int64_t spanMs) {
    return spanMs > kDayMs;
}
// A label of the time axis: the time of day, after the date when the view's span calls for it
// ("29 Mar 14 00 00").
QString timeLabel(int64_t msSinceEpoch, int utcOffsetSeconds, int64_t spanMs);
// The first label time at or after `fromMs` for a step, on whole steps of local time.
int64_t firstTick(int64_t fromMs, int64_t stepMs, int utcOffsetSeconds);
// The span in words, for the note in the plot's corner: "45 s", "5 min", "2.5 h", "3 d".
QString spanText(int64_t spanMs);

} // namespace kt::strip
