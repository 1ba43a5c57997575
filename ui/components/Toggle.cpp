/*
 * Paints a round lamp whose colour follows a boolean and tells accessibility when it changes.
 * setValue repaints and sends a state-change event for the checked state; paintEvent draws a bezel
 * disc and then a shaded glass disc inside it.
 */
#include "ui/components/Toggle.h"

#include "ui/components/Accessibility.h"

#include <QAccessible>
#include <QPainter>
#include <QRadialGradient>

namespace kt {

namespace {
const QColor kOff(20, 170, 40); // green: all is well
const QColor kOn(225, 25, 25);  // red: the flag is set
const QColor kBezel(70, 72, 76);
} // namespace

Toggle::Toggle(QWidget* parent) : QWidget(parent) {
    InstallAccessibility();
    // A fixed policy keeps the lamp at its 17 × 17 hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Toggle::sizeHint() const {
    return QSize(17, 17);
}

bool Toggle::Value() const {
    return value_;
}

void Toggle::setValue(bool value) {
    // An unchanged value causes no repaint and no accessibility event.
    if (value_ == value)
        return;
    value_ = value;
    update();
    if (QAccessible::isActive()) {
        // The event names only which state changed; the screen reader reads the new value itself.
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent event(this, checked);
        QAccessible::updateAccessibility(&event);
    }
}

void Toggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double side = std::min(r.width(), r.height());
    const QRectF lamp(r.center().x() - side / 2, r.center().y() - side / 2, side, side);

    // Bezel, then the glass with a highlight towards the upper left.
    p.setPen(Qt::NoPen);
    p.setBrush(kBezel);
    p.drawEllipse(lamp);
    const QRectF glass = lamp.adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor c = value_ ? kOn : kOff;
    // The focal point sits a fifth of the width up and left, giving the highlight; the colour runs
    // from lighter at the centre to darker at the rim.
    QRadialGradient g(glass.center(), glass.width() / 2,
                      glass.center() - QPointF(glass.width() / 5, glass.height() / 5));
    g.setColorAt(0, c.lighter(170));
    g.setColorAt(0.55, c);
    g.setColorAt(1, c.darker(150));
    p.setBrush(g);
    p.drawEllipse(glass);
}

} // namespace kt
