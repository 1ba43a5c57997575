#pragma once
// A spin control joined to a text box: its arrows add or take 100 and write the number into
// the box, kept within 10 and 5000. The box itself still accepts any text.

#include <QLineEdit>
#include <QWidget>

namespace kt {

class UpDown : public QWidget {
    Q_OBJECT
  public:
    explicit UpDown(QWidget* parent = nullptr);

    void setBuddy(QLineEdit* buddy) { buddy_ = buddy; }
    int value() const { return value_; }

    static constexpr int kStep = 100;
    static constexpr int kMin = 10;
    static constexpr int kMax = 5000;

    // One click on an arrow: +1 up, -1 down. Counts on from the number in the box when it
    // holds one within range, else from the control's own number.
    void step(int direction);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLineEdit* buddy_ = nullptr;
    int value_ = 100;
    int pressed_ = 0; // the arrow held down: +1, -1 or 0
};

} // namespace kt
