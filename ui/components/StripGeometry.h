#pragma once
// The strip chart's arithmetic, apart from its painting: where the plot sits, value to pixel,
// the time-axis steps and labels, and how a drag of the zoom arrows changes the view.

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

namespace kt::strip {

inline constexpr double kAxisMin = -55.0;
inline constexpr double kAxisMax = 127.0;

inline constexpr int64_t kMinSpanMs = 2'000;
inline constexpr int64_t kMaxSpanMs = int64_t{31} * 24 * 3600 * 1000;
inline constexpr int64_t kDefaultSpanMs = 60'000;
// Dragging a zoom arrow this far halves or doubles the time shown.
inline constexpr double kPixelsPerDoubling = 60.0;

struct Layout {
    QRect header; // caption and legend
    QRect plot;   // the traces' area; its pixel columns are the time columns
    QRect timeLabels;
    QRect leftHandle;
    QRect rightHandle;
};

Layout layoutFor(QSize size);

// The row of a value; values beyond the axis sit on the plot's top or bottom row.
inline int valueToY(const QRect& plot, double value) {
    const double v = value < kAxisMax ? (value > kAxisMin ? value : kAxisMin) : kAxisMax;
    return plot.top() +
           static_cast<int>((kAxisMax - v) * (plot.height() - 1) / (kAxisMax - kAxisMin) + 0.5);
}

// The time shown, from `start` to `end` in ms since the epoch. `following`: the view's end
// moves with the newest reading.
struct View {
    int64_t start = 0;
    int64_t end = 0;
    bool following = true;
    int64_t span() const { return end - start; }
    friend bool operator==(const View&, const View&) = default;
};

// A drag of the left arrow by dx pixels (positive: to the right) from the view at the press:
// the end stays; the span halves for every kPixelsPerDoubling to the right and doubles for
// every kPixelsPerDoubling to the left.
View dragLeftArrow(const View& atPress, double dx);
// A drag of the right arrow: the start stays; to the left the end goes back in time (the view
// stops following), to the right it comes forward, and once it reaches `newest` the view
// follows the newest reading again.
View dragRightArrow(const View& atPress, double dx, int64_t newest);

// The first ms of pixel column `column` of `columns` for a view.
inline int64_t columnStart(const View& v, int column, int columns) {
    return v.start + v.span() * column / columns;
}

// The distance between time-axis labels: the smallest of 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10,
// 15, 30 min, 1, 2, 3, 6, 12 h, 1, 2, 7 days that leaves at least `minPixels` between labels.
int64_t tickStepMs(int64_t spanMs, int plotWidth, int minPixels);
// "HH MM SS" of the local time of day, for a time in ms since the epoch and the local
// offset from UTC in seconds.
QString timeOfDayLabel(int64_t msSinceEpoch, int utcOffsetSeconds);
// The first label time at or after `fromMs` for a step, on whole steps of local time.
int64_t firstTick(int64_t fromMs, int64_t stepMs, int utcOffsetSeconds);
// The span in words, for the note in the plot's corner: "45 s", "5 min", "2.5 h", "3 d".
QString spanText(int64_t spanMs);

} // namespace kt::strip
