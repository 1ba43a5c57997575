#pragma once
// A tall, narrow temperature gauge with a vertical scale of -128 to +127 °C, a needle
// (pointer 1, "Present") moved by the program and, optionally, two slider pointers
// (2 = lower limit, 3 = upper limit) that the user drags along the scale.
//
// The user moves a slider in whole degrees (the scale has about a pixel per degree, and the
// limits it stands for are whole degrees), never beyond -128 or +127: by dragging it, or, with
// the gauge focused, with Up/Down (1 °C) and Page Up/Page Down (10 °C); Left or Right picks the
// other slider for the keys (at first the upper one; a slider pressed with the mouse becomes
// the keys' slider). Each change the user makes raises PointerMoved, during a drag too; values
// set by the program raise nothing and are kept as given, also beyond the scale, where they are
// drawn at its end.
//
// A screen reader sees the gauge as a value (the temperature) with the two sliders as its
// children, each a value that the screen reader can change as the arrow keys do (whole degrees,
// within the scale, PointerMoved raised).

#include "ui/components/GaugeGeometry.h"
#include "ui/components/LaidOutTexts.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace kt {

class LGauge : public QWidget {
    Q_OBJECT
  public:
    // `sliders`: whether pointers 2 and 3 exist. Without them CurrentPointer 2 or 3 reads 0 and
    // takes nothing.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The user moved pointer 2 or 3 with the mouse or the keyboard.
    void PointerMoved();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    friend class GaugeAccessible;
    friend class GaugeSliderAccessible;

    bool hasPointer(int pointer) const;
    // Moves a slider for the user and tells of it when the value changed.
    void moveSliderByUser(int pointer, double value);
    // Moves a slider for the user by whole degrees, as the arrow keys do: from a value between
    // two degrees, one step up lands on the degree above.
    void stepSliderByUser(int pointer, int degrees);
    // Tells a screen reader that a pointer's value changed.
    void announceValue(int pointer);
    gauge::Layout layout() const;
    // What does not move: the face, the readout's box, the scale and the empty track.
    void paintFace(QPainter& p) const;
    void paintScale(QPainter& p) const;
    void paintSlider(QPainter& p, int pointer);

    bool sliders_;
    int16_t currentPointer_ = 1;
    int16_t needlePointer_ = 1;
    // Positions of pointers 1 to 3 (index 0 unused), as set: not rounded, not clamped.
    double values_[4] = {0.0, 0.0, 10.0, 30.0};
    QString caption_;
    int dragging_ = 0;      // the slider being dragged, 0 while none
    double grabOffset_ = 0; // press point minus the slider's point, in pixels
    int keySlider_ = 3;     // the slider that the arrow keys move
    QImage face_;           // paintFace's picture, kept until the size, font or palette change
    // The captions and the sliders' numbers, laid out once: the temperature comes back to the
    // same few values.
    LaidOutTexts captionTexts_;
    LaidOutTexts sliderTexts_;
};

} // namespace kt
