/*
 * A vertical temperature gauge that keeps its pointers' values in values_, takes them from the
 * program through the current and needle pointer properties and from the user through mouse drags
 * and keys, and paints them over a cached picture of the face. The setters here store a value, ask
 * for a repaint and announce the change to a screen reader; user moves go through
 * moveSliderByUser, which also emits PointerMoved. Positions come from gauge::layoutFor,
 * recomputed from the size on each call, so no geometry is kept between events. Painting lays down
 * the face, then the caption, the column, the sliders and the needle, each later part covering the
 * earlier ones.
 */
#include "ui/components/LGauge.h"

#include "ui/components/Accessibility.h"
#include "ui/components/GaugeGeometry.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kt {

namespace {
const QColor kFace(250, 250, 247);
const QColor kFaceEdge(96, 100, 106);
const QColor kInk(40, 42, 46);
const QColor kMinorTick(120, 124, 130);
const QColor kReadout(28, 32, 36);
const QColor kReadoutText(236, 242, 236);
const QColor kTrackBack(232, 234, 236);
const QColor kMercury(214, 30, 30);
const QColor kMercuryDark(150, 12, 12);
// The limit sliders carry the colours of the limit traces on the strip chart.
const QColor kLowColor(0, 0, 255);
const QColor kHighColor(0, 128, 0);

// Any pointer other than kLowSlider gets the upper limit's colour; paintEvent passes only 2 or 3.
QColor sliderColor(int pointer) {
    return pointer == gauge::kLowSlider ? kLowColor : kHighColor;
}

// std::lround rounds halves away from zero: 29.5 shows as 30 and -29.5 as -30.
QString wholeDegrees(double v) {
    return QString::number(static_cast<int>(std::lround(v)));
}
} // namespace

// Without sliders the gauge takes no keyboard focus. WA_OpaquePaintEvent holds because paintEvent
// covers the whole widget with the face picture before anything else.
LGauge::LGauge(bool sliders, QWidget* parent) : QWidget(parent), sliders_(sliders) {
    InstallAccessibility();
    setFocusPolicy(sliders ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize LGauge::sizeHint() const {
    return QSize(88, 329);
}
QSize LGauge::minimumSizeHint() const {
    return QSize(sliders_ ? 84 : 50, 160);
}

// The needle (1) always exists, 2 and 3 only with sliders; any other number, 0 included, is no
// pointer, so the getters read 0 for it and the setters do nothing.
bool LGauge::hasPointer(int pointer) const {
    return pointer == gauge::kNeedle ||
           (sliders_ && (pointer == gauge::kLowSlider || pointer == gauge::kHighSlider));
}

int16_t LGauge::CurrentPointer() const {
    return currentPointer_;
}
void LGauge::setCurrentPointer(int16_t pointer) {
    currentPointer_ = pointer;
}

double LGauge::PointerValue() const {
    return hasPointer(currentPointer_) ? values_[currentPointer_] : 0.0;
}

// An equal value returns early, so it causes no repaint and no announcement. The value is stored
// as given, without rounding or clamping, and the whole widget is repainted because the current
// pointer may be any of the three.
void LGauge::setPointerValue(double value) {
    if (!hasPointer(currentPointer_) || values_[currentPointer_] == value)
        return;
    values_[currentPointer_] = value;
    update();
    announceValue(currentPointer_);
}

int16_t LGauge::NeedlePointer() const {
    return needlePointer_;
}
void LGauge::setNeedlePointer(int16_t pointer) {
    needlePointer_ = pointer;
}

// The stored double is narrowed to float; a value that came in through setNeedleValue reads back
// exactly.
float LGauge::NeedleValue() const {
    return hasPointer(needlePointer_) ? static_cast<float>(values_[needlePointer_]) : 0.0f;
}

void LGauge::setNeedleValue(float value) {
    if (!hasPointer(needlePointer_) || values_[needlePointer_] == double(value))
        return;
    // Only the needle and the column below it change: the rest stays on the screen.
    if (needlePointer_ == gauge::kNeedle)
        update(gauge::needleBand(layout(), values_[gauge::kNeedle], value).toAlignedRect());
    else
        update();
    // Stored only after the update call above, because needleBand needs the old value as one end:
    // a move from 20 to 25 repaints the strip that covers both needle positions and the column
    // between them.
    values_[needlePointer_] = value;
    announceValue(needlePointer_);
}

QString LGauge::Caption() const {
    return caption_;
}

// Only the readout box is repainted; paintEvent draws the caption text only when the dirty region
// meets that box.
void LGauge::setCaption(const QString& caption) {
    if (caption_ == caption)
        return;
    caption_ = caption;
    update(layout().caption.toAlignedRect());
}

// Each event handler and paint step takes one copy, so that all positions within it come from the
// same size.
gauge::Layout LGauge::layout() const {
    return gauge::layoutFor(size(), sliders_);
}

// It does not check hasPointer; the handlers below reach it only with sliders and with pointer 2
// or 3. PointerMoved comes only when the value changed, so a drag that stays on one degree emits
// nothing.
void LGauge::moveSliderByUser(int pointer, double value) {
    if (values_[pointer] == value)
        return;
    values_[pointer] = value;
    update();
    announceValue(pointer);
    emit PointerMoved();
}

void LGauge::stepSliderByUser(int pointer, int degrees) {
    const double v = values_[pointer];
    // Up from 29.4 goes to floor 29 + 1 = 30, down from it to ceil 30 - 1 = 29; from a whole 29,
    // up gives 30 and down 28. Page Up from 125 gives 135, which the clamp brings to 127.
    const double target = degrees > 0 ? std::floor(v) + degrees : std::ceil(v) + degrees;
    moveSliderByUser(pointer, std::clamp(target, gauge::kScaleMin, gauge::kScaleMax));
}

// Sliders are the gauge interface's children at pointer - kLowSlider, so the lower limit is child
// 0 and the upper child 1; the needle's change is reported on the gauge itself. The value sent is
// the stored one, unclamped.
void LGauge::announceValue(int pointer) {
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* target =
        pointer == gauge::kNeedle ? gauge
                                  : (gauge ? gauge->child(pointer - gauge::kLowSlider) : nullptr);
    if (!target)
        return;
    QAccessibleValueChangeEvent event(target, values_[pointer]);
    QAccessible::updateAccessibility(&event);
}

// A press on a slider starts a drag and makes it the keys' slider. grabOffset_ keeps the press's
// distance from the slider's point so the slider does not jump: a press at y 103 on a point at y
// 100 stores 3, and a move to y 113 asks for the value at y 110.
void LGauge::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !sliders_) {
        QWidget::mousePressEvent(event);
        return;
    }
    const gauge::Layout l = layout();
    const QPointF pos = event->position();
    const int hit =
        gauge::sliderAt(l, pos, values_[gauge::kLowSlider], values_[gauge::kHighSlider]);
    if (hit == 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = hit;
    keySlider_ = hit;
    grabOffset_ = pos.y() - gauge::valueToY(l, values_[hit]);
    // The pressed slider is now drawn on top and may carry the focus frame.
    update();
    event->accept();
}

// No button is checked here: dragging_ alone decides, and sliderValueAt keeps the value in whole
// degrees within the scale.
void LGauge::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ == 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const gauge::Layout l = layout();
    moveSliderByUser(dragging_, gauge::sliderValueAt(l, event->position().y() - grabOffset_));
    event->accept();
}

// A release of another button during a drag goes to QWidget and the drag goes on.
void LGauge::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ == 0 || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const gauge::Layout l = layout();
    const int pointer = dragging_;
    dragging_ = 0;
    // The release position sets the final value by the same rule as a move; when it equals the
    // last move's value, moveSliderByUser does nothing, and the update below still repaints.
    moveSliderByUser(pointer, gauge::sliderValueAt(l, event->position().y() - grabOffset_));
    update();
    event->accept();
}

// Only the arrow and page keys are used; every other key goes to QWidget.
void LGauge::keyPressEvent(QKeyEvent* event) {
    if (!sliders_) {
        QWidget::keyPressEvent(event);
        return;
    }
    int degrees = 0;
    switch (event->key()) {
    case Qt::Key_Up:
        degrees = 1;
        break;
    case Qt::Key_Down:
        degrees = -1;
        break;
    case Qt::Key_PageUp:
        degrees = 10;
        break;
    case Qt::Key_PageDown:
        degrees = -10;
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Left and Right both toggle between the two sliders, whatever their direction.
        keySlider_ = keySlider_ == gauge::kLowSlider ? gauge::kHighSlider : gauge::kLowSlider;
        update();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    stepSliderByUser(keySlider_, degrees);
    event->accept();
}

// The dotted focus frame is drawn only while the widget has focus, so gaining or losing it needs a
// repaint.
void LGauge::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void LGauge::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

// Ticks every 5 °C from -120 to 120, long ones every 20 °C, numbers every 40 °C (-120, -80 … 120),
// right-aligned in a 30 px box ending at labelRight. Antialiasing is off and y is rounded so
// one-pixel lines fall on whole pixels.
void LGauge::paintScale(QPainter& p) const {
    const gauge::Layout l = layout();

    QFont f = font();
    f.setPixelSize(9);
    p.setFont(f);
    const QFontMetrics fm(f);

    p.setRenderHint(QPainter::Antialiasing, false);
    for (int t = -120; t <= 120; t += 5) {
        const int y = qRound(gauge::valueToY(l, t));
        const bool major = t % 20 == 0;
        const double len = major ? 8 : 4;
        p.setPen(major ? kInk : kMinorTick);
        p.drawLine(QPointF(l.tickRight - len, y), QPointF(l.tickRight - 1, y));
        if (t % 40 == 0) {
            const QString text = QString::number(t);
            const QRectF box(l.labelRight - 30, y - fm.height() / 2.0, 30, fm.height());
            p.setPen(kInk);
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }
    // The ends of the scale.
    p.setPen(kInk);
    // The ends -128 and +127 are not multiples of 5, so they get their own long ticks, joined by
    // the vertical line below.
    for (double end : {gauge::kScaleMin, gauge::kScaleMax}) {
        const int y = qRound(gauge::valueToY(l, end));
        p.drawLine(QPointF(l.tickRight - 8, y), QPointF(l.tickRight - 1, y));
    }
    p.drawLine(QPointF(l.tickRight - 1, qRound(l.scaleTop)),
               QPointF(l.tickRight - 1, qRound(l.scaleBottom)));
}

// A value beyond the scale is placed at the scale's end by valueToY, but its number shows the
// stored value, for example 140. The number is drawn white between the point's end and the body's
// right edge.
void LGauge::paintSlider(QPainter& p, int pointer) {
    const gauge::Layout l = layout();
    const double value = values_[pointer];
    const QColor c = sliderColor(pointer);
    const double y = gauge::valueToY(l, value);

    // Its mark across the track.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(c, 1));
    p.drawLine(QPointF(l.track.left() + 1, qRound(y)), QPointF(l.track.right() - 1, qRound(y)));

    p.setRenderHint(QPainter::Antialiasing, true);
    const QPolygonF shape = gauge::sliderShape(l, value);
    QLinearGradient g(0, y - l.sliderHalf, 0, y + l.sliderHalf);
    g.setColorAt(0, c.lighter(135));
    g.setColorAt(1, c.darker(115));
    p.setBrush(g);
    p.setPen(QPen(c.darker(170), 1));
    p.drawPolygon(shape);

    QFont f = font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    const QRectF box(l.sliderTip + l.sliderHalf, y - l.sliderHalf,
                     l.sliderRight - l.sliderTip - l.sliderHalf - 1, 2 * l.sliderHalf);
    const QStaticText& text = sliderTexts_.get(wholeDegrees(value), f).text;
    p.drawStaticText(LaidOutTexts::centredIn(box, text), text);

    if (hasFocus() && pointer == keySlider_) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, 1, Qt::DotLine));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawRect(gauge::sliderHitRect(l, value).adjusted(0, 0, -1, -1).toAlignedRect());
    }
}

// paintEvent redraws the face whenever face_ differs in size from the widget in device pixels; a
// null image never matches.
void LGauge::resizeEvent(QResizeEvent* event) {
    face_ = QImage();
    QWidget::resizeEvent(event);
}

// Font and palette changes keep the size, so the picture must be dropped here for paintEvent to
// redraw it.
void LGauge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        face_ = QImage();
    QWidget::changeEvent(event);
}

// The window colour goes under everything first, because the rounded face leaves corners uncovered
// and the widget is opaque to Qt.
void LGauge::paintFace(QPainter& p) const {
    const gauge::Layout l = layout();
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient face(0, 0, width(), 0);
    face.setColorAt(0, kFace.darker(104));
    face.setColorAt(0.5, kFace);
    face.setColorAt(1, kFace.darker(104));
    p.setPen(QPen(kFaceEdge, 1));
    p.setBrush(face);
    p.drawRoundedRect(l.face, 4, 4);

    // The readout box that holds the caption.
    p.setPen(Qt::NoPen);
    p.setBrush(kReadout);
    p.drawRoundedRect(l.caption, 3, 3);

    paintScale(p);

    // The empty track.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kFaceEdge, 1));
    p.setBrush(kTrackBack);
    p.drawRoundedRect(l.track, 3, 3);
}

void LGauge::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const gauge::Layout l = layout();
    const QRegion& dirty = event->region();

    // What never moves is drawn once and kept.
    const qreal dpr = devicePixelRatioF();
    // The picture is kept in device pixels: at a ratio of 1.5 an 88×329 widget needs 132×494
    // (493.5 rounded by toSize). A move to a screen with another ratio changes this size and so
    // redraws the face.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (face_.size() != pixels) {
        face_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        face_.setDevicePixelRatio(dpr);
        QPainter fp(&face_);
        paintFace(fp);
    }
    p.drawImage(QPointF(0, 0), face_);

    // The caption and sliders are skipped when the dirty region misses them; the column and needle
    // are always drawn.
    if (dirty.intersects(l.caption.toAlignedRect())) {
        QFont cf = font();
        cf.setPixelSize(12);
        cf.setBold(true);
        p.setFont(cf);
        p.setPen(kReadoutText);
        const QStaticText& text = captionTexts_.get(caption_, cf).text;
        p.drawStaticText(LaidOutTexts::centredIn(l.caption.adjusted(2, 0, -2, 0), text), text);
    }

    // The column up to the present temperature.
    p.setRenderHint(QPainter::Antialiasing, true);
    // valueToY puts a value beyond the scale at its end, so the column then fills to that end.
    const double present = values_[gauge::kNeedle];
    const double yPresent = gauge::valueToY(l, present);
    QLinearGradient mercury(l.track.left(), 0, l.track.right(), 0);
    mercury.setColorAt(0, kMercury.lighter(130));
    mercury.setColorAt(0.45, kMercury);
    mercury.setColorAt(1, kMercuryDark);
    p.setPen(Qt::NoPen);
    p.setBrush(mercury);
    const QRectF column(l.track.left() + 1.5, yPresent, l.track.width() - 3,
                        l.track.bottom() - 1.5 - yPresent);
    p.drawRoundedRect(column, 2, 2);

    if (sliders_) {
        // The slider being moved is drawn on top.
        const int top = keySlider_;
        const int other = top == gauge::kLowSlider ? gauge::kHighSlider : gauge::kLowSlider;
        for (int pointer : {other, top})
            if (dirty.intersects(gauge::sliderBounds(l, values_[pointer]).toAlignedRect()))
                paintSlider(p, pointer);
    }

    // The needle: a pointer over the scale aimed at the track.
    p.setRenderHint(QPainter::Antialiasing, true);
    // A triangle 10 px wide and 10 px tall with its point half a pixel left of the track, plus a
    // line across the track; drawn after the sliders, it lies over their marks.
    const double tip = l.track.left() - 0.5;
    const QPolygonF needle(
        {QPointF(tip, yPresent), QPointF(tip - 10, yPresent - 5), QPointF(tip - 10, yPresent + 5)});
    p.setPen(QPen(kMercuryDark, 1));
    p.setBrush(kMercury);
    p.drawPolygon(needle);
    p.setPen(QPen(kMercuryDark, 1.5));
    p.drawLine(QPointF(l.track.left() + 1, yPresent), QPointF(l.track.right() - 1, yPresent));
}

} // namespace kt
