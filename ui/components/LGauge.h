#pragma once
// A tall, narrow temperature gauge with a vertical scale of -128 to +127 °C, a needle
// (pointer 1, "Present") moved by the program and, optionally, two slider pointers
// (2 = lower limit, 3 = upper limit) that the user drags along the scale.

#include <QString>
#include <QWidget>

#include <cstdint>

namespace kt {

class LGauge : public QWidget {
    Q_OBJECT
public:
    // `sliders`: whether pointers 2 and 3 exist.
    explicit LGauge(bool sliders, QWidget* parent = nullptr);

    int16_t CurrentPointer() const;
    void setCurrentPointer(int16_t pointer);
    // The current pointer's position in °C; setting it moves the pointer without PointerMoved.
    double PointerValue() const;
    void setPointerValue(double value);
    int16_t NeedlePointer() const;
    void setNeedlePointer(int16_t pointer);
    float NeedleValue() const;
    void setNeedleValue(float value);
    QString Caption() const;
    void setCaption(const QString& caption);
    bool Visible() const { return !isHidden(); }

signals:
    // The user moved pointer 2 or 3 with the mouse or the keyboard.
    void PointerMoved();
};

} // namespace kt
