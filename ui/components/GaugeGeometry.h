#pragma once
// Where the parts of the gauge sit for a given size, and the conversions between a
// temperature and a y coordinate, kept apart from the painting so that they can be checked
// on their own.

#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

namespace kt::gauge {

inline constexpr double kScaleMin = -128.0;
inline constexpr double kScaleMax = 127.0;

// Pointer numbers.
inline constexpr int kNeedle = 1;
inline constexpr int kLowSlider = 2;
inline constexpr int kHighSlider = 3;

struct Layout {
    QRectF face;        // the whole instrument face
    QRectF caption;     // the readout box at the top, holding the caption
    double scaleTop;    // y of the scale's top end (+127 °C)
    double scaleBottom; // y of the scale's bottom end (-128 °C)
    QRectF track;       // the column that fills up to the present temperature
    double labelRight;  // numbers end here
    double tickRight;   // ticks end here (just left of the track)
    double sliderTip;   // x where a slider's point touches the track
    double sliderRight; // right edge of a slider's body
    double sliderHalf;  // half the height of a slider's body
    bool sliders;
};

Layout layoutFor(QSizeF size, bool sliders);

// The y coordinate of a temperature; values beyond the scale sit at its ends.
double valueToY(const Layout& layout, double value);
// The temperature at a y coordinate, within the scale.
double yToValue(const Layout& layout, double y);
// The value a slider takes when dragged to y: whole degrees, within the scale.
double sliderValueAt(const Layout& layout, double y);

// What the needle and the column below it cover as the temperature goes from one value to
// another: the part of the gauge that a move of the needle changes.
QRectF needleBand(const Layout& layout, double from, double to);

// The outline of a slider pointing at `value`: a tab with a point towards the track.
QPolygonF sliderShape(const Layout& layout, double value);
// The region that takes a press for a slider (its outline and a little margin).
QRectF sliderHitRect(const Layout& layout, double value);
// All that a slider draws: its outline, its mark across the track and its focus frame.
QRectF sliderBounds(const Layout& layout, double value);
// The slider (kLowSlider or kHighSlider) that a press at `pos` takes, or 0 for none. Where
// the two overlap the nearer one wins; at equal distance, a press above the point takes the
// upper limit and a press below it the lower limit, so that two sliders on the same value
// can be parted either way.
int sliderAt(const Layout& layout, QPointF pos, double lowValue, double highValue);

} // namespace kt::gauge
