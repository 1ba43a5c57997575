/*
 * Turns a ReadingHistory into one pixel line per channel and writes such lines into an image.
 * build first splits the readings in view into pixel columns (findColumns fills bounds_), then
 * reduces each column to each channel's lowest and highest value and emits one or two points per
 * column, with kBreak where the pen lifts and crossing giving the points on the plot's edges.
 * valueRange takes the same readings and edge crossings over the whole view. drawPolyline writes
 * the points pixel by pixel; markChangedColumns compares two Traces after a shift to find the
 * columns whose pixels differ.
 */
#include "ui/components/StripTraces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <tuple>

namespace kt::strip {

namespace {
// The value where the line between readings i and i + 1 crosses `atTime`; NaN if either has
// no value or they are too far apart to be joined.
double crossing(const ReadingHistory& h, int64_t i, int ch, int64_t atTime, int64_t gapMs) {
    const int64_t ta = h.timeAt(i);
    const int64_t tb = h.timeAt(i + 1);
    if (tb - ta > gapMs)
        return std::numeric_limits<double>::quiet_NaN();
    const float a = h.valueAt(i, ch);
    const float b = h.valueAt(i + 1, ch);
    // Equal times would divide by zero; the later reading's value is taken. Otherwise, e.g. ta =
    // 1000, tb = 2000, a = 20, b = 22, atTime = 1500 gives 21.
    if (tb <= ta)
        return static_cast<double>(b);
    return a + (b - a) * static_cast<double>(atTime - ta) / static_cast<double>(tb - ta);
}
} // namespace

void Traces::findColumns(const ReadingHistory& h, const View& v, int columns) {
    // One more entry than columns: column c spans bounds_[c] to bounds_[c + 1]; lo is the first
    // reading at or after v.start, hi the first after v.end, so v.end itself is in view.
    bounds_.resize(static_cast<size_t>(columns) + 1);
    const int64_t lo = h.lowerBound(v.start);
    const int64_t hi = h.lowerBound(v.end + 1, lo);
    bounds_[0] = lo;
    int64_t at = lo;
    // Guess each boundary from the pace of the readings in view.
    const double perColumn = static_cast<double>(hi - lo) / columns;
    for (int c = 1; c < columns; ++c) {
        const auto guess = lo + static_cast<int64_t>(perColumn * c);
        at = h.lowerBoundNear(columnStart(v, c, columns), guess, at);
        // Clamped to hi so that no column takes readings past the view's last one.
        bounds_[static_cast<size_t>(c)] = std::min(at, hi);
    }
    bounds_[static_cast<size_t>(columns)] = hi;
}

void Traces::build(const ReadingHistory& h, const View& v, const QRect& plot, const Axis& axis,
                   int64_t gapMs) {
    const int nch = h.channelCount();
    const int columns = plot.width();
    // Every vector is reset on each call, keeping its room, so the lines reflect only this build.
    points_.resize(static_cast<size_t>(nch));
    for (auto& pts : points_) {
        pts.clear();
        pts.reserve(static_cast<size_t>(2 * columns + 8));
    }
    pens_.assign(static_cast<size_t>(nch), 0);
    minMax_.resize(static_cast<size_t>(nch));
    bounds_.clear();
    // Empty history, empty view or zero-width plot: points_ still has one empty line per channel
    // and bounds_ is empty.
    if (h.empty() || v.span() <= 0 || columns <= 0)
        return;
    findColumns(h, v, columns);
    const int64_t lo = bounds_.front();
    const int64_t hi = bounds_.back();

    // A reading just outside the view on either side: the line towards it is drawn up to the
    // plot's edge.
    if (lo > 0 && lo < h.size()) {
        for (int ch = 0; ch < nch; ++ch) {
            const double e = crossing(h, lo - 1, ch, v.start, gapMs);
            if (std::isnan(e))
                continue;
            points_[static_cast<size_t>(ch)].emplace_back(plot.left(), valueToY(plot, e, axis));
            pens_[static_cast<size_t>(ch)] = kStarted;
        }
    }

    // The time of the newest reading before the column at hand, if there is one.
    bool anyBefore = lo > 0;
    // The time of the last reading of the previous non-empty column, so the gap test spans empty
    // columns too.
    int64_t before = anyBefore ? h.timeAt(lo - 1) : 0;
    for (int c = 0; c < columns; ++c) {
        const int64_t first = bounds_[static_cast<size_t>(c)];
        const int64_t last = bounds_[static_cast<size_t>(c) + 1];
        if (first >= last)
            continue;
        const int64_t firstTime = h.timeAt(first);
        const bool apart = anyBefore && firstTime - before > gapMs;
        anyBefore = true;
        before = h.timeAt(last - 1);
        // Each column starts from empty MinMax entries.
        std::fill(minMax_.begin(), minMax_.end(), MinMax{});
        h.rangeMinMax(first, last, minMax_.data());
        const int x = plot.left() + c;
        for (int ch = 0; ch < nch; ++ch) {
            const MinMax& m = minMax_[static_cast<size_t>(ch)];
            uint8_t& pen = pens_[static_cast<size_t>(ch)];
            if (!m.valid()) {
                // Readings without this channel: its line does not cross them.
                if (pen & kStarted)
                    pen |= kLifted;
                continue;
            }
            std::vector<QPoint>& pts = points_[static_cast<size_t>(ch)];
            if ((pen & kStarted) && ((pen & kLifted) || apart))
                pts.push_back(kBreak);
            // Clears kLifted: the line is down again.
            pen = kStarted;
            const int yLow = valueToY(plot, m.min, axis);
            const int yHigh = valueToY(plot, m.max, axis);
            if (yLow == yHigh) {
                pts.emplace_back(x, yLow);
                continue;
            }
            // Enter the column at the end nearer to where the line comes from.
            const int from = pts.empty() || pts.back() == kBreak ? yLow : pts.back().y();
            if (std::abs(from - yLow) <= std::abs(from - yHigh)) {
                pts.emplace_back(x, yLow);
                pts.emplace_back(x, yHigh);
            } else {
                pts.emplace_back(x, yHigh);
                pts.emplace_back(x, yLow);
            }
        }
    }

    // The reading before it has the channel's value and is near enough (else no crossing), so
    // the line goes on to the edge without a break.
    if (hi > 0 && hi < h.size()) {
        for (int ch = 0; ch < nch; ++ch) {
            const double e = crossing(h, hi - 1, ch, v.end, gapMs);
            if (std::isnan(e))
                continue;
            points_[static_cast<size_t>(ch)].emplace_back(plot.right(), valueToY(plot, e, axis));
        }
    }
}

// The view's readings are reduced in one rangeMinMax call over [lo, hi), since only the extremes
// matter, not the columns.
MinMax valueRange(const ReadingHistory& h, const View& v, int64_t gapMs) {
    MinMax range;
    if (h.empty() || v.span() <= 0)
        return range;
    const int nch = h.channelCount();
    const int64_t lo = h.lowerBound(v.start);
    const int64_t hi = h.lowerBound(v.end + 1, lo);
    std::vector<MinMax> each(static_cast<size_t>(nch));
    h.rangeMinMax(lo, hi, each.data());
    for (const MinMax& m : each)
        range.take(m);
    for (int ch = 0; ch < nch; ++ch) {
        if (lo > 0 && lo < h.size())
            range.take(static_cast<float>(crossing(h, lo - 1, ch, v.start, gapMs)));
        if (hi > 0 && hi < h.size())
            range.take(static_cast<float>(crossing(h, hi - 1, ch, v.end, gapMs)));
    }
    return range;
}

void drawPolyline(QImage& image, const QRect& clip, const std::vector<QPoint>& points, QRgb color,
                  const QRect& only) {
    if (points.empty())
        return;
    // r lies inside the image, so clamped points never index outside it; written narrows it
    // further by `only`.
    const QRect r = clip.intersected(image.rect());
    const QRect written = only.isNull() ? r : only.intersected(r);
    if (written.isEmpty())
        return;
    // Rows are reached through bytesPerLine and each pixel is written as one QRgb, so the image
    // must hold 32 bits per pixel.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Every pixel of the line is walked, but only those inside written are stored, so drawing with
    // `only` gives exactly those pixels of the whole line.
    const auto px = [&](int x, int y) {
        if (written.contains(x, y))
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = color;
    };
    // Points off the plot are moved onto its border rather than dropped; kBreak is tested before
    // this, so it never becomes a corner point.
    const auto inside = [&](QPoint p) {
        return QPoint(std::clamp(p.x(), r.left(), r.right()),
                      std::clamp(p.y(), r.top(), r.bottom()));
    };
    QPoint a;
    bool penDown = false;
    for (const QPoint& p : points) {
        if (p == kBreak) {
            penDown = false;
            continue;
        }
        const QPoint b = inside(p);
        // The first point after a break is written at once, so a lone point still shows as one
        // pixel.
        if (!penDown) {
            px(b.x(), b.y());
            a = b;
            penDown = true;
            continue;
        }
        int x = a.x();
        int y = a.y();
        if (x == b.x()) {
            // Most segments are the vertical spans of the columns.
            const int step = b.y() >= y ? 1 : -1;
            // Both ends are written: the loop stops on b's row and the line after writes it.
            for (; y != b.y(); y += step)
                px(x, y);
            px(x, y);
        } else {
            // Bresenham's line, all octants.
            const int dx = std::abs(b.x() - x);
            const int dy = -std::abs(b.y() - y);
            const int sx = x < b.x() ? 1 : -1;
            const int sy = y < b.y() ? 1 : -1;
            // dy is negative. E.g. from (0,0) to (3,1): dx = 3, dy = -1, err = 2, and the pixels
            // written are (0,0), (1,0), (2,1), (3,1).
            int err = dx + dy;
            for (;;) {
                px(x, y);
                if (x == b.x() && y == b.y())
                    break;
                const int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
        // The next segment starts where this one ended.
        a = b;
    }
}

namespace {
// A piece of a drawn line: a segment from a to b, or a lone point (a == b).
struct Piece {
    QPoint a;
    QPoint b;
    // Compared as a tuple of coordinates, so pieces can be sorted and set operations used on them.
    friend bool operator<(const Piece& p, const Piece& q) {
        return std::make_tuple(p.a.x(), p.a.y(), p.b.x(), p.b.y()) <
               std::make_tuple(q.a.x(), q.a.y(), q.b.x(), q.b.y());
    }
    friend bool operator==(const Piece&, const Piece&) = default;
};

// The pieces that drawPolyline draws for the points, moved by dx, in order.
void piecesOf(const std::vector<QPoint>& points, int dx, std::vector<Piece>& out) {
    out.clear();
    bool penDown = false;
    QPoint a;
    for (const QPoint& p : points) {
        if (p == kBreak) {
            penDown = false;
            continue;
        }
        const QPoint b(p.x() + dx, p.y());
        // A piece's direction is kept: Bresenham from a to b may choose other pixels than from b
        // to a.
        out.push_back(penDown ? Piece{a, b} : Piece{b, b});
        a = b;
        penDown = true;
    }
    // Sorted because std::set_symmetric_difference needs sorted ranges; the order of drawing does
    // not change the pixels of one colour.
    std::sort(out.begin(), out.end());
}
} // namespace

void markChangedColumns(const Traces& now, const Traces& before, int shift, const QRect& plot,
                        std::vector<uint8_t>& changed) {
    std::vector<Piece> was;
    std::vector<Piece> is;
    std::vector<Piece> differ;
    // The larger count, so that a channel only one of them has is compared against an empty line
    // and all its columns are marked.
    const int channels = std::max(now.channelCount(), before.channelCount());
    static const std::vector<QPoint> none;
    for (int ch = 0; ch < channels; ++ch) {
        piecesOf(ch < now.channelCount() ? now.points(ch) : none, 0, is);
        // The last frame's pieces are moved left by shift, e.g. with shift 3 a piece at x = 105 is
        // compared as one at x = 102.
        piecesOf(ch < before.channelCount() ? before.points(ch) : none, -shift, was);
        differ.clear();
        std::set_symmetric_difference(is.begin(), is.end(), was.begin(), was.end(),
                                      std::back_inserter(differ));
        for (const Piece& p : differ) {
            // Each differing piece marks every column it spans, clipped to the plot; `changed`
            // needs plot.width() entries and is only set here, never cleared.
            const int from = std::max(std::min(p.a.x(), p.b.x()), plot.left());
            const int to = std::min(std::max(p.a.x(), p.b.x()), plot.right());
            for (int x = from; x <= to; ++x)
                changed[static_cast<size_t>(x - plot.left())] = 1;
        }
    }
}

} // namespace kt::strip
