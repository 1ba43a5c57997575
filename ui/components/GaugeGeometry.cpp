/*
 * Computes the gauge's layout from its size, and maps values to heights on its scale and back,
 * along with the slider and needle shapes and hit regions. layoutFor centres a fixed row of
 * columns horizontally: labels, ticks, track and, optionally, sliders. It then places the vertical
 * scale under the caption. Every other function takes that Layout, so it must be recomputed when
 * the size changes. Values are clamped to the scale, and sliderAt settles which slider a point
 * falls on when the two overlap.
 */
#include "ui/components/GaugeGeometry.h"

#include <algorithm>
#include <cmath>

namespace kt::gauge {

namespace {
// Widths of the columns from left to right, in pixels.
constexpr double kLabelWidth = 26;
constexpr double kTickGap = 2;
constexpr double kTickLength = 8;
constexpr double kTrackGap = 2;
constexpr double kTrackWidth = 8;
constexpr double kSliderGap = 1;
constexpr double kSliderWidth = 35;
// These last three are heights and margins, not column widths.
constexpr double kCaptionHeight = 18;
constexpr double kMargin = 3;
constexpr double kSliderHalf = 7;
} // namespace

Layout layoutFor(QSizeF size, bool sliders) {
    Layout l;
    l.sliders = sliders;
    // The face is inset half a pixel, so a one-pixel pen line falls on pixel centres.
    l.face = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    l.caption = QRectF(kMargin, kMargin, size.width() - 2 * kMargin, kCaptionHeight);
    // The scale's ends leave room for half a slider, plus 6 below the caption and 4 above the
    // bottom edge, so a slider at either end stays inside the face.
    l.scaleTop = l.caption.bottom() + kSliderHalf + 6;
    l.scaleBottom = size.height() - kSliderHalf - 4;

    // Without sliders, 26+2+8+2+8 = 46. With them, 46+1+35 = 82. At width 120 with sliders: left =
    // floor(38/2) = 19, labelRight 45, tickRight 55, track 57 to 65, sliderTip 66, sliderRight
    // 101.
    const double group = kLabelWidth + kTickGap + kTickLength + kTrackGap + kTrackWidth +
                         (sliders ? kSliderGap + kSliderWidth : 0);
    // Flooring keeps the columns on whole pixels. On a control narrower than the group, the max
    // pins it to the left edge and its right part falls outside.
    const double left = std::max(0.0, std::floor((size.width() - group) / 2));
    l.labelRight = left + kLabelWidth;
    l.tickRight = l.labelRight + kTickGap + kTickLength;
    const double trackLeft = l.tickRight + kTrackGap;
    // The track reaches a little beyond both ends of the scale, like a thermometer's bulb.
    l.track = QRectF(trackLeft, l.scaleTop - 3, kTrackWidth, l.scaleBottom - l.scaleTop + 6);
    l.sliderTip = l.track.right() + kSliderGap;
    l.sliderRight = l.sliderTip + kSliderWidth;
    l.sliderHalf = kSliderHalf;
    return l;
}

double valueToY(const Layout& l, double value) {
    const double v = std::clamp(value, kScaleMin, kScaleMax);
    // kScaleMin sits at scaleBottom and kScaleMax at scaleTop, so y falls as the value rises.
    // Values off the scale pin to its ends.
    return l.scaleBottom - (v - kScaleMin) * (l.scaleBottom - l.scaleTop) / (kScaleMax - kScaleMin);
}

double yToValue(const Layout& l, double y) {
    const double v =
        kScaleMin + (l.scaleBottom - y) * (kScaleMax - kScaleMin) / (l.scaleBottom - l.scaleTop);
    // The inverse of valueToY; a point above the top or below the bottom gives the scale's maximum
    // or minimum.
    return std::clamp(v, kScaleMin, kScaleMax);
}

double sliderValueAt(const Layout& l, double y) {
    // Rounded to whole units, so a dragged slider moves in whole steps.
    return std::clamp(std::round(yToValue(l, y)), kScaleMin, kScaleMax);
}

QRectF needleBand(const Layout& l, double from, double to) {
    // The needle reaches 10 pixels left of the track and 5 above and below its point.
    const double a = valueToY(l, from);
    const double b = valueToY(l, to);
    // from and to may come in either order; the band covers both points.
    const double top = std::min(a, b);
    const double bottom = std::max(a, b);
    return QRectF(QPointF(l.track.left() - 12, top - 7), QPointF(l.track.right() + 1, bottom + 7));
}

QPolygonF sliderShape(const Layout& l, double value) {
    const double y = valueToY(l, value);
    const double h = l.sliderHalf;
    const double body = l.sliderTip + h; // the point is as long as half the body's height
    // The tip sits at sliderTip on the value's height, with two slanted edges to the body. With
    // sliderHalf 7, the body is 14 pixels high and the point 7 pixels long.
    return QPolygonF({QPointF(l.sliderTip, y), QPointF(body, y - h), QPointF(l.sliderRight, y - h),
                      QPointF(l.sliderRight, y + h), QPointF(body, y + h)});
}

QRectF sliderHitRect(const Layout& l, double value) {
    const double y = valueToY(l, value);
    // A 2-pixel margin on the tip side and 1 pixel on the others: from sliderTip-2 to
    // sliderRight+1, and 16 pixels high for sliderHalf 7.
    return QRectF(l.sliderTip - 2, y - l.sliderHalf - 1, l.sliderRight - l.sliderTip + 3,
                  2 * l.sliderHalf + 2);
}

QRectF sliderBounds(const Layout& l, double value) {
    // From its mark across the track to its hit region's right edge, with a pixel to spare.
    const double y = valueToY(l, value);
    return QRectF(QPointF(l.track.left(), y - l.sliderHalf - 2),
                  QPointF(l.sliderRight + 2, y + l.sliderHalf + 2));
}

int sliderAt(const Layout& l, QPointF pos, double lowValue, double highValue) {
    if (!l.sliders)
        return 0;
    const bool onLow = sliderHitRect(l, lowValue).contains(pos);
    const bool onHigh = sliderHitRect(l, highValue).contains(pos);
    // If exactly one rect holds the point, that slider wins.
    if (onLow != onHigh)
        return onLow ? kLowSlider : kHighSlider;
    if (!onLow)
        return 0;
    // When both rects hold the point, the nearer slider centre wins. At equal distances, as when
    // both sliders share a value, a point above picks the high slider and one on or below picks
    // the low.
    const double dLow = pos.y() - valueToY(l, lowValue);
    const double dHigh = pos.y() - valueToY(l, highValue);
    if (std::abs(dLow) < std::abs(dHigh))
        return kLowSlider;
    if (std::abs(dHigh) < std::abs(dLow))
        return kHighSlider;
    return dHigh < 0 ? kHighSlider : kLowSlider;
}

} // namespace kt::gauge
