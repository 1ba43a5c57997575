#include "ui/components/StripGeometry.h"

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
    l.leftHandle = QRect(l.plot.left() - 10, l.plot.bottom() + 3, 21, 13);
    l.rightHandle = QRect(l.plot.right() - 10, l.plot.bottom() + 3, 21, 13);
    return l;
}

namespace {
int64_t scaledSpan(int64_t span, double doublings) {
    const double s = static_cast<double>(span) * std::exp2(doublings);
    return std::clamp(static_cast<int64_t>(std::llround(std::min(s, 1e15))), kMinSpanMs,
                      kMaxSpanMs);
}
} // namespace

View dragLeftArrow(const View& atPress, double dx) {
    const int64_t span = scaledSpan(atPress.span(), -dx / kPixelsPerDoubling);
    return View{atPress.end - span, atPress.end, atPress.following};
}

View dragRightArrow(const View& atPress, double dx, int64_t newest) {
    const int64_t end = atPress.start + scaledSpan(atPress.span(), dx / kPixelsPerDoubling);
    if (end >= newest)
        return View{std::min(atPress.start, newest - kMinSpanMs), newest, true};
    return View{atPress.start, end, false};
}

int64_t tickStepMs(int64_t spanMs, int plotWidth, int minPixels) {
    static constexpr int64_t kSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                         120,   300,   600,   900,   1800,   3600,  7200,
                                         10800, 21600, 43200, 86400, 172800, 604800};
    for (int64_t s : kSteps) {
        const int64_t ms = s * 1000;
        if (static_cast<double>(ms) * plotWidth >= static_cast<double>(minPixels) * spanMs)
            return ms;
    }
    return kSteps[std::size(kSteps) - 1] * 1000;
}

QString timeOfDayLabel(int64_t msSinceEpoch, int utcOffsetSeconds) {
    const int64_t local = msSinceEpoch + int64_t{utcOffsetSeconds} * 1000;
    int64_t sec = local / 1000;
    if (local % 1000 < 0)
        --sec; // floor for times before the epoch
    const int64_t day = ((sec % 86400) + 86400) % 86400;
    return QStringLiteral("%1 %2 %3")
        .arg(day / 3600, 2, 10, QLatin1Char('0'))
        .arg(day / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(day % 60, 2, 10, QLatin1Char('0'));
}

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
