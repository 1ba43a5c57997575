/*
 * Implements spin arrows that keep their own number and, when joined to a line edit, write each
 * stepped value into it. step takes its starting number from countsFrom, which prefers the number
 * at the start of the buddy's text. setValueByUser stores the result, writes it to the buddy and
 * notifies accessibility. A press starts the repeat timer, tracked through pressed_ and
 * overArrow_, and stopRepeating ends it on release or hide. UpDownAccessible offers the same value
 * and steps to screen readers.
 */
#include "ui/UpDown.h"

#include "common/NumberText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace kt {

// A screen reader's view: a spin box with a value and the increase and decrease actions.
class UpDownAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit UpDownAccessible(UpDown* spin) : QAccessibleWidget(spin, QAccessible::SpinBox) {}
    UpDown* spin() const { return static_cast<UpDown*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(spin()->countsFrom());
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return spin()->countsFrom(); }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // Non-numeric, NaN or infinite input is ignored. Other values are rounded and clamped but
        // not snapped to kStep: 123.6 gives 124, and 9000 gives 5000.
        if (ok && std::isfinite(v))
            spin()->setValueByUser(static_cast<int>(
                std::clamp(std::round(v), double(UpDown::kMin), double(UpDown::kMax))));
    }
    QVariant maximumValue() const override { return UpDown::kMax; }
    QVariant minimumValue() const override { return UpDown::kMin; }
    QVariant minimumStepSize() const override { return UpDown::kStep; }

    QStringList actionNames() const override {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == increaseAction())
            spin()->step(1);
        else if (name == decreaseAction())
            spin()->step(-1);
        else
            QAccessibleWidget::doAction(name);
    }
};

namespace {
QAccessibleInterface* upDownFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(UpDown::staticMetaObject.className()))
        if (auto* spin = qobject_cast<UpDown*>(object))
            return new UpDownAccessible(spin);
    // Null lets Qt fall back to other factories or its built-in interfaces.
    return nullptr;
}
} // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    // A function-local static, so the factory is installed once, by the first UpDown built.
    static const bool accessible = [] {
        QAccessible::installFactory(upDownFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    repeat_.setObjectName(QStringLiteral("autoRepeat"));
    // The first tick comes after the click threshold set in mousePressEvent; this handler then
    // switches to the repeat rate. While the pointer is off the arrow, ticks still arrive but step
    // nothing.
    connect(&repeat_, &QTimer::timeout, this, [this] {
        // After the first, slower wait, the arrow repeats at the faster pace.
        repeat_.setInterval(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate));
        if (overArrow_)
            step(pressed_);
    });
}

void UpDown::setBuddy(QLineEdit* buddy) {
    // Removes the old buddy's filter and its destroyed connection, so a replaced box can neither
    // step this control nor clear buddy_.
    if (buddy_) {
        buddy_->removeEventFilter(this);
        disconnect(buddyGone_);
    }
    buddy_ = buddy;
    if (buddy_) {
        buddy_->installEventFilter(this);
        // Clearing buddy_ on destruction keeps countsFrom and setValueByUser from using a deleted
        // line edit.
        buddyGone_ = connect(buddy_, &QObject::destroyed, this, [this] { buddy_ = nullptr; });
    }
}

int UpDown::countsFrom() const {
    if (buddy_) {
        // A number beyond the range (an infinity too) counts from the nearest end of it.
        if (const std::optional<double> shown = ReadLeadingNumber(buddy_->text().toStdString()))
            return static_cast<int>(RoundHalfEven(std::clamp<double>(*shown, kMin, kMax)));
    }
    // Also reached when the box's text yields no leading number.
    return value_;
}

void UpDown::step(int direction) {
    // The sum is clamped again: from 4950, Up would give 5050 and becomes 5000.
    setValueByUser(std::clamp(countsFrom() + direction * kStep, kMin, kMax));
}

void UpDown::setValueByUser(int value) {
    value_ = value;
    // Writing the box makes the next countsFrom read this same value back.
    if (buddy_)
        buddy_->setText(QString::number(value_));
    // The event is built only while an assistive tool is listening.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value_);
        QAccessible::updateAccessibility(&event);
    }
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == buddy_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out so the keypad's arrows step too. Up or Down with Shift,
        // Ctrl or Alt passes on to the line edit.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            step(key->key() == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the line edit does not also act on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int UpDown::arrowAt(QPointF pos) const {
    if (!QRectF(rect()).contains(pos))
        return 0;
    // Above the midpoint is up: with height 21, y 10.4 is up and 10.5 is down.
    return pos.y() < height() / 2.0 ? 1 : -1;
}

void UpDown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int half = height() / 2;
    // For an odd height the lower half takes the extra pixel: height 21 gives halves of 10 and 11.
    const QRect halves[] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    const QStyle::PrimitiveElement arrows[] = {QStyle::PE_IndicatorArrowUp,
                                               QStyle::PE_IndicatorArrowDown};
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = halves[i];
        // Only the held arrow is drawn sunken, and only while the pointer is on it.
        const bool down = overArrow_ && pressed_ == (i == 0 ? 1 : -1);
        button.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &button, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        // The arrow is inset from the bevel and shifted one pixel down and right while sunken.
        arrow.rect = halves[i].adjusted(3, 2, -3, -2).translated(down ? 1 : 0, down ? 1 : 0);
        style()->drawPrimitive(arrows[i], &arrow, &painter, this);
    }
}

void UpDown::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and presses while an arrow is already held, are ignored, so only one arrow
    // drives the timer.
    if (event->button() != Qt::LeftButton || pressed_ != 0)
        return;
    pressed_ = arrowAt(event->position());
    if (pressed_ == 0)
        return;
    overArrow_ = true;
    update();
    // The press itself steps once; the timer adds steps only if the arrow is still held after the
    // threshold.
    step(pressed_);
    repeat_.start(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold));
}

void UpDown::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ == 0)
        return;
    // Off the arrow the repeating pauses, and goes on when the pointer comes back.
    const bool over = arrowAt(event->position()) == pressed_;
    if (over != overArrow_) {
        overArrow_ = over;
        update();
    }
}

void UpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        stopRepeating();
}

void UpDown::hideEvent(QHideEvent* event) {
    // Ends any hold, since a release may never arrive once the widget is hidden.
    stopRepeating();
    QWidget::hideEvent(event);
}

void UpDown::stopRepeating() {
    repeat_.stop();
    // The timer is stopped in every case; the state is reset and repainted only if an arrow was
    // held.
    if (pressed_ == 0)
        return;
    pressed_ = 0;
    overArrow_ = false;
    update();
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    // Up and Down step whatever the modifiers; other keys go to QWidget.
    if (event->key() == Qt::Key_Up)
        step(1);
    else if (event->key() == Qt::Key_Down)
        step(-1);
    else
        QWidget::keyPressEvent(event);
}

} // namespace kt
