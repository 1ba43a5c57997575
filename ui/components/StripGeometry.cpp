/*
 * Pure functions, holding no state, behind the strip chart: the rectangles of a layout, which part
 * a point hits, value-to-row conversion, axis zoom and fit, label steps, new views from a drag, a
 * pan or a zoom, and the time-axis texts in local time. Each takes a view or axis and returns a
 * new one. The drag functions start from the view at the press, so a drag's result depends only on
 * the total dx, not on the move events in between.
 */
#include "ui/components/StripGeometry.h"

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kt::strip {

Layout layoutFor(QSize size) {
    Layout l;
    const int w = size.width();
    const int h = size.height();
    l.header = QRect(0, 0, w, 22);
    // Room on the left for the temperature labels, at the bottom for the arrows and the time
    // labels.
    l.plot = QRect(QPoint(34, 24), QPoint(std::max(44, w - 12), std::max(34, h - 32)));
    l.timeLabels = QRect(QPoint(0, l.plot.bottom() + 8), QPoint(w - 1, l.plot.bottom() + 21));
    // Each handle is 21 pixels wide and centred on the plot's corner column (left - 10 to left +
    // 10).
    l.leftHandle = QRect(l.plot.left() - 10, l.plot.bottom() + 3, 21, 13);
    l.rightHandle = QRect(l.plot.right() - 10, l.plot.bottom() + 3, 21, 13);
    return l;
}

Part partAt(const Layout& l, QPoint pos) {
    // The arrows are tested before the plot: grown by 3, a handle's top reaches the plot's bottom
    // row, so a press there near a corner takes the arrow.
    if (l.leftHandle.adjusted(-3, -3, 3, 3).contains(pos))
        return Part::LeftArrow;
    if (l.rightHandle.adjusted(-3, -3, 3, 3).contains(pos))
        return Part::RightArrow;
    if (l.plot.contains(pos))
        return Part::Plot;
    return Part::None;
}

double yToValue(const QRect& plot, double y, const Axis& axis) {
    // This is the inverse of valueToY; the std::max keeps a one-row plot from dividing by zero.
    return axis.max - (y - plot.top()) * axis.span() / std::max(1, plot.height() - 1);
}

Axis zoomAxis(const Axis& axis, double anchor, double factor) {
    const Axis full;
    const double span = std::max(axis.span() * factor, kMinAxisSpan);
    // Written as a negation so that a NaN span also gives the full axis.
    if (!(span < full.span()))
        return full;
    // Example: axis 0..10, anchor 2.5, factor 0.5 gives share 0.25 and span 5, so min is 1.25 and
    // the axis is 1.25..6.25, with the anchor still a quarter of the way up.
    const double share = (anchor - axis.min) / axis.span(); // the anchor's height in the plot
    const double min = anchor - share * span;
    return Axis{min, min + span};
}

Axis fitAxis(double low, double high) {
    // The negation catches low > high and NaN, giving the full axis.
    if (!(low <= high))
        return Axis{};
    // The margin is 10% of the range, at least 0.5 on each side: low = high = 20 gives 19.5..20.5.
    const double room = std::max((high - low) * 0.1, kMinAxisSpan / 2);
    return Axis{low - room, high + room};
}

double valueStep(double axisSpan, int plotHeight, int minPixels) {
    static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100};
    // This compares pixels per step with minPixels without dividing. For a span of 182, a height
    // of 201 and minPixels 20, it needs s * 200 >= 3640, giving 20.
    for (double s : kSteps)
        if (s * (plotHeight - 1) >= minPixels * axisSpan)
            return s;
    return kSteps[std::size(kSteps) - 1];
}

namespace {
int64_t scaledSpan(int64_t span, double factor) {
    const double s = static_cast<double>(span) * factor;
    // The cap at 1e15 keeps llround within int64 before the clamp.
    return std::clamp(static_cast<int64_t>(std::llround(std::min(s, 1e15))), kMinSpanMs,
                      kMaxSpanMs);
}
// The time that dx pixels stand for in a view `columns` pixels wide.
int64_t pixelsToMs(const View& v, double dx, int columns) {
    return std::llround(dx * static_cast<double>(v.span()) / std::max(1, columns));
}
} // namespace

View dragLeftArrow(const View& atPress, double dx) {
    // dx = 60 halves the span; dx = -120 quadruples it.
    const int64_t span = scaledSpan(atPress.span(), std::exp2(-dx / kPixelsPerDoubling));
    return View{atPress.end - span, atPress.end, atPress.following};
}

View pan(const View& from, int64_t deltaMs, int64_t newest) {
    const int64_t span = from.span();
    const int64_t end = (from.following ? newest : from.end) + deltaMs;
    // A pan that reaches or passes the newest reading snaps to following it, so the view never
    // goes into the future.
    if (end >= newest)
        return View{newest - span, newest, true};
    return View{end - span, end, false};
}

View dragRightArrow(const View& atPress, double dx, int columns, int64_t newest) {
    return pan(atPress, pixelsToMs(atPress, dx, columns), newest);
}

View dragPlot(const View& atPress, double dx, int columns, int64_t newest) {
    return pan(atPress, -pixelsToMs(atPress, dx, columns), newest);
}

View zoomAbout(const View& v, int64_t anchorMs, double factor, int64_t newest) {
    const int64_t span = scaledSpan(v.span(), factor);
    // A zero span is taken as anchored at its end. Example: view 0..60000, anchor 45000, factor
    // 0.5 gives share 0.75 and span 30000, so the view becomes 22500..52500.
    const double share =
        v.span() > 0 ? static_cast<double>(anchorMs - v.start) / static_cast<double>(v.span())
                     : 1.0;
    const int64_t start = anchorMs - std::llround(share * static_cast<double>(span));
    const int64_t end = start + span;
    if (end >= newest)
        return View{newest - span, newest, true};
    return View{start, end, false};
}

int64_t tickStepMs(int64_t spanMs, int plotWidth, int minPixels) {
    static constexpr int64_t kSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                         120,   300,   600,   900,   1800,   3600,  7200,
                                         10800, 21600, 43200, 86400, 172800, 604800};
    for (int64_t s : kSteps) {
        const int64_t ms = s * 1000;
        // The comparison is done in doubles to avoid overflow. For a span of 60000, a width of 600
        // and minPixels 80, it needs ms >= 8000, giving 10 s.
        if (static_cast<double>(ms) * plotWidth >= static_cast<double>(minPixels) * spanMs)
            return ms;
    }
    return kSteps[std::size(kSteps) - 1] * 1000;
}

namespace {
// Local ms since the epoch divided by `unit`, rounded down (also for times before the epoch).
int64_t localUnits(int64_t msSinceEpoch, int utcOffsetSeconds, int64_t unit) {
    const int64_t local = msSinceEpoch + int64_t{utcOffsetSeconds} * 1000;
    // Division truncates toward zero, so a negative remainder steps down: -1500 / 1000 gives -2.
    return local / unit - (local % unit < 0 ? 1 : 0);
}
} // namespace

QString timeOfDayLabel(int64_t msSinceEpoch, int utcOffsetSeconds) {
    const int64_t sec = localUnits(msSinceEpoch, utcOffsetSeconds, 1000);
    const int64_t day = ((sec % 86400) + 86400) % 86400;
    return QStringLiteral("%1 %2 %3")
        .arg(day / 3600, 2, 10, QLatin1Char('0'))
        .arg(day / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(day % 60, 2, 10, QLatin1Char('0'));
}

QString dateLabel(int64_t msSinceEpoch, int utcOffsetSeconds) {
    const QDate date =
        QDate(1970, 1, 1).addDays(localUnits(msSinceEpoch, utcOffsetSeconds, kDayMs));
    return QStringLiteral("%1 %2")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLocale::c().monthName(date.month(), QLocale::ShortFormat));
}

QString timeLabel(int64_t msSinceEpoch, int utcOffsetSeconds, int64_t spanMs) {
    const QString time = timeOfDayLabel(msSinceEpoch, utcOffsetSeconds);
    if (!labelsCarryDate(spanMs))
        return time;
    return dateLabel(msSinceEpoch, utcOffsetSeconds) + QLatin1Char(' ') + time;
}

// This floors, then rounds up to a whole step. For a step of 10000, an offset of 3600 s and fromMs
// 12345: local 3612345, q 361 then 362, which returns 20000.
int64_t firstTick(int64_t fromMs, int64_t stepMs, int utcOffsetSeconds) {
    const int64_t off = int64_t{utcOffsetSeconds} * 1000;
    const int64_t local = fromMs + off;
    int64_t q = local / stepMs;
    if (local % stepMs != 0 && local < 0)
        --q; // floor
    if (q * stepMs < local)
        ++q;
    return q * stepMs - off;
}

QString spanText(int64_t spanMs) {
    const double s = spanMs / 1000.0;
    // Values below 10 keep one decimal (2.5 shows "2.5", 2.0 shows "2"). Each unit gives way to
    // the next at 90 of it, so 90 s shows "1.5 min".
    const auto trimmed = [](double v) {
        return v < 10 ? QString::number(std::round(v * 10) / 10, 'g', 3)
                      : QString::number(std::llround(v));
    };
    if (s < 90)
        return trimmed(s) + QStringLiteral(" s");
    if (s < 90 * 60)
        return trimmed(s / 60) + QStringLiteral(" min");
    if (s < 48 * 3600)
        return trimmed(s / 3600) + QStringLiteral(" h");
    return trimmed(s / 86400) + QStringLiteral(" d");
}

} // namespace kt::strip
