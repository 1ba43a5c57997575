#pragma once
// The strip chart's traces, apart from the widget: the readings that fall in each pixel column
// of the plot, reduced to the lowest and highest value of each channel; those turned into one
// line per channel; and the line written into the pixels of an image.
//
// A channel's line holds, from left to right: a point on the plot's left edge where the line
// from a reading before the view crosses it; for each column with a value, one point if its
// lowest and highest value fall on the same row, else two, the one nearer to the line's previous
// point first; and a point on the right edge towards a reading after the view. The line breaks
// (kBreak) where neighbouring readings lie further apart than the gap given, and where a column
// holds readings but none with a value for the channel: no line joins what was never measured.

#include "core/ReadingHistory.h"
#include "ui/components/StripGeometry.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <limits>
#include <vector>

namespace kt::strip {

// In a line's points: the pen is lifted here, so that no line joins its neighbours.
inline constexpr QPoint kBreak{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};

// Neighbouring readings further apart than this many read periods leave a gap in the traces.
inline constexpr int kGapPeriods = 5;

class Traces {
  public:
    // Builds the lines of every channel of `history` for the view, over the pixel columns of
    // `plot` (column c is x = plot.left() + c), with values placed on `axis`. Readings more than
    // `gapMs` apart are not joined.
    void build(const ReadingHistory& history, const View& view, const QRect& plot, const Axis& axis,
               int64_t gapMs);

    int channelCount() const { return static_cast<int>(points_.size()); }
    // The points of a channel's line, kBreak between its pieces.
    const std::vector<QPoint>& points(int channel) const {
        return points_[static_cast<size_t>(channel)];
    }
    // Whether both hold the same lines: drawn, they give the same pixels.
    bool sameLines(const Traces& other) const { return points_ == other.points_; }
    // Readings [bounds[c], bounds[c + 1]) fall in column c.
    const std::vector<int64_t>& columnBounds() const { return bounds_; }

  private:
    void findColumns(const ReadingHistory& h, const View& v, int columns);

    std::vector<int64_t> bounds_;
    std::vector<MinMax> minMax_;
    // Per channel: kStarted once its line has a point, kLifted while readings without its
    // value came after that point.
    std::vector<uint8_t> pens_;
    static constexpr uint8_t kStarted = 1;
    static constexpr uint8_t kLifted = 2;
    std::vector<std::vector<QPoint>> points_;
};

// The lowest and highest value that Traces::build draws for the view, over every channel: the
// readings in view, and where the lines to the readings either side cross its edges.
MinMax valueRange(const ReadingHistory& history, const View& view, int64_t gapMs);

// Writes a 1-pixel line through the points straight into a 32-bit image, kept within `clip`;
// kBreak lifts the pen. A piece of one point is one pixel. With `only` given, just the pixels
// inside it are written: those of the whole line that fall there.
void drawPolyline(QImage& image, const QRect& clip, const std::vector<QPoint>& points, QRgb color,
                  const QRect& only = QRect());

// Marks in `changed` (one entry per column of `plot`) the columns where the lines of `now`
// give other pixels than those of `before` moved left by `shift` columns: the columns that a
// piece of a line (a segment, or a lone point) in one of them and not in the other crosses.
void markChangedColumns(const Traces& now, const Traces& before, int shift, const QRect& plot,
                        std::vector<uint8_t>& changed);

} // namespace kt::strip
