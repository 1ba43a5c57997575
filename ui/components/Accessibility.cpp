/*
 * Supplies Qt accessible interfaces for the gauge, its limit sliders, the lamp and the strip
 * chart, all through one factory that InstallAccessibility installs once. GaugeAccessible reads
 * the gauge's values_, sliders_ and keySlider_ directly. It creates one GaugeSliderAccessible per
 * slider only when first asked, registers it with Qt and keeps its id, so the same object answers
 * each time and is deleted with the gauge's interface. Slider interfaces have no QObject of their
 * own; they hold the gauge through a QPointer. Their value changes and actions first point
 * keySlider_ at the slider, then call the gauge's moveSliderByUser or stepSliderByUser.
 */
#include "ui/components/Accessibility.h"

#include "ui/components/GaugeGeometry.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>

namespace kt {

namespace {
QString degreesText(double value) {
    // The number, a space and the degree-Celsius sign: 21.5 gives "21.5 °C".
    return QString::number(value) + QStringLiteral(" \u00b0C");
}
} // namespace

// One of the gauge's limit sliders: not a widget of its own, a part of the gauge.
class GaugeSliderAccessible : public QAccessibleInterface,
                              public QAccessibleValueInterface,
                              public QAccessibleActionInterface {
  public:
    GaugeSliderAccessible(LGauge* gauge, int pointer) : gauge_(gauge), pointer_(pointer) {}

    // The QPointer becomes null when the gauge is destroyed. Every method that reads the gauge's
    // state checks this first and returns an empty or invalid answer.
    bool isValid() const override { return gauge_ && gauge_->sliders_; }
    // No QObject: the slider is a drawn part of the gauge.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return gauge_ ? gauge_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        // Its parent is the gauge's own interface, so a screen reader finds the slider inside the
        // gauge.
        return QAccessible::queryAccessibleInterface(gauge_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name:
            // Any pointer_ other than kLowSlider is named as the upper limit.
            return pointer_ == gauge::kLowSlider ? LGauge::tr("Lower limit (T Low)")
                                                 : LGauge::tr("Upper limit (T High)");
        case QAccessible::Value:
            return degreesText(gauge_->values_[pointer_]);
        case QAccessible::Description:
            return LGauge::tr("Up and Down move it by one degree, Page Up and Page Down by ten");
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return QRect();
        // Laid out with sliders, since a valid slider means the gauge has them. The rect is mapped
        // to screen coordinates, as Qt's accessibility rect expects.
        const gauge::Layout l = gauge::layoutFor(gauge_->size(), true);
        const QRect local = gauge::sliderHitRect(l, gauge_->values_[pointer_]).toAlignedRect();
        return QRect(gauge_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        // Focused only while the gauge has focus and its keyboard slider is this one.
        s.focused = gauge_->hasFocus() && gauge_->keySlider_ == pointer_;
        s.invisible = !gauge_->isVisible();
        s.disabled = !gauge_->isEnabled();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        // No base class here to defer to, so any other interface type gets null.
        return nullptr;
    }

    // As the arrow keys do: whole degrees within the scale, PointerMoved raised.
    QVariant currentValue() const override {
        return isValid() ? QVariant(gauge_->values_[pointer_]) : QVariant();
    }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // NaN is refused because rounding and clamping would carry it through; infinities clamp to
        // the scale's ends, and 37.4 becomes 37.
        if (!isValid() || !ok || std::isnan(v))
            return;
        // Set first, so the gauge's keyboard focus and later arrow keys follow the slider just
        // moved.
        gauge_->keySlider_ = pointer_;
        gauge_->moveSliderByUser(pointer_,
                                 std::clamp(std::round(v), gauge::kScaleMin, gauge::kScaleMax));
    }
    QVariant maximumValue() const override { return gauge::kScaleMax; }
    QVariant minimumValue() const override { return gauge::kScaleMin; }
    QVariant minimumStepSize() const override { return 1.0; }

    QStringList actionNames() const override {
        // Only these three actions; there is no base class to add others.
        return {increaseAction(), decreaseAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        if (name == setFocusAction()) {
            gauge_->keySlider_ = pointer_;
            gauge_->setFocus(Qt::OtherFocusReason);
            gauge_->update();
        } else if (name == increaseAction() || name == decreaseAction()) {
            gauge_->keySlider_ = pointer_;
            gauge_->stepSliderByUser(pointer_, name == increaseAction() ? 1 : -1);
        }
    }
    // Advertises no key bindings for any action.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<LGauge> gauge_;
    int pointer_;
};

// The gauge: the temperature as its value; the sliders, if any, as its children.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit GaugeAccessible(LGauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
    // Deletes the slider interfaces that child() registered; an id still 0 was never created.
    ~GaugeAccessible() override {
        for (QAccessible::Id id : sliderIds_)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

    LGauge* gauge() const { return static_cast<LGauge*>(widget()); }

    // Two children while the gauge has sliders, none otherwise.
    int childCount() const override { return gauge()->sliders_ ? 2 : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A reference into the mutable array, so this const method can record the id it registers.
        // The index is added to kLowSlider to get the slider's number.
        QAccessible::Id& id = sliderIds_[static_cast<size_t>(index)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(
                new GaugeSliderAccessible(gauge(), gauge::kLowSlider + index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only registered ids are compared, since a child never requested cannot be the one asked
        // about.
        for (int i = 0; i < childCount(); ++i)
            if (sliderIds_[static_cast<size_t>(i)] != 0 &&
                QAccessible::accessibleInterface(sliderIds_[static_cast<size_t>(i)]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Searches from the last child, so where the two hit rects overlap, child 1 answers.
        for (int i = childCount() - 1; i >= 0; --i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!gauge()->hasFocus() || childCount() == 0)
            return nullptr;
        // Subtracting kLowSlider turns the gauge's slider number into a child index; child()
        // returns null when that is out of range.
        return child(gauge()->keySlider_ - gauge::kLowSlider);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return gauge()->Caption().isEmpty() ? degreesText(gauge()->values_[gauge::kNeedle])
                                                : gauge()->Caption().trimmed();
        // The tooltip speaks of the limit sliders; a gauge without them says what it shows.
        if (t == QAccessible::Description && !gauge()->sliders_ &&
            gauge()->accessibleDescription().isEmpty())
            return LGauge::tr("The temperature, on a scale from %1 to %2")
                .arg(degreesText(gauge::kScaleMin), degreesText(gauge::kScaleMax));
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Read-only, matching setCurrentValue, which ignores what it is given.
        s.readOnly = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return gauge()->values_[gauge::kNeedle]; }
    void setCurrentValue(const QVariant&) override {} // the program moves the needle
    QVariant maximumValue() const override { return gauge::kScaleMax; }
    QVariant minimumValue() const override { return gauge::kScaleMin; }
    QVariant minimumStepSize() const override { return 0.0; }

  private:
    // One id per slider, with 0 meaning not yet registered; mutable so the const child() can fill
    // it.
    mutable std::array<QAccessible::Id, 2> sliderIds_{};
};

namespace {

// The lamp: a check box that the user can't change, checked while the lamp's value is true.
// Qt's own role for a lamp, the indicator, reaches AT-SPI as "unknown", which a screen reader
// passes over or can't present; a read-only check box is a role every screen reader speaks,
// with its state ("T High, check box, checked") in words rather than in the lamp's colours.
class LampAccessible : public QAccessibleWidget {
  public:
    explicit LampAccessible(Toggle* lamp) : QAccessibleWidget(lamp, QAccessible::CheckBox) {}
    Toggle* lamp() const { return static_cast<Toggle*>(widget()); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = lamp()->Value();
        s.readOnly = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return lamp()->Value() ? Toggle::tr("set") : Toggle::tr("clear");
        // Its tooltip tells the colours; this tells the state without them.
        if (t == QAccessible::Description && lamp()->accessibleDescription().isEmpty())
            return Toggle::tr("Checked while the flag is set");
        return QAccessibleWidget::text(t);
    }
};

// The chart: its description tells the newest reading and the time shown.
class ChartAccessible : public QAccessibleWidget {
  public:
    explicit ChartAccessible(Strip* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}
    QString text(QAccessible::Text t) const override {
        Strip* chart = static_cast<Strip*>(widget());
        if (t == QAccessible::Description)
            return chart->summary();
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(QAccessible::Name);
            // An accessible name set on the chart wins; Caption() is the fallback.
            return name.isEmpty() ? chart->Caption() : name;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* componentFactory(const QString& className, QObject* object) {
    // Each qobject_cast makes sure the static_cast inside the interface is sound. An unmatched
    // class returns null, so Qt moves on to other factories.
    if (className == QLatin1String(LGauge::staticMetaObject.className()))
        if (auto* gauge = qobject_cast<LGauge*>(object))
            return new GaugeAccessible(gauge);
    if (className == QLatin1String(Toggle::staticMetaObject.className()))
        if (auto* lamp = qobject_cast<Toggle*>(object))
            return new LampAccessible(lamp);
    if (className == QLatin1String(Strip::staticMetaObject.className()))
        if (auto* chart = qobject_cast<Strip*>(object))
            return new ChartAccessible(chart);
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    // A function-local static, so repeat calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(componentFactory);
        return true;
    }();
    (void)installed;
}

} // namespace kt
