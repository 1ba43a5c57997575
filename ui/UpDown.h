#pragma once
// A spin control joined to a text box: its arrows add or take 100 and write the number into
// the box, kept within 10 and 5000. The box itself still accepts any text.
//
// An arrow steps once when pressed and, held down, again and again at the style's pace of
// spin boxes. Up and Down step it from the box as well as from the control itself. A screen
// reader sees a spin box whose value is the number the next step counts on from.

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace kt {

class UpDown : public QWidget {
    Q_OBJECT
  public:
    explicit UpDown(QWidget* parent = nullptr);

    // The text box it writes to, and whose Up and Down keys step it.
    void setBuddy(QLineEdit* buddy);
    QLineEdit* buddy() const { return buddy_; }
    int value() const { return value_; }

    static constexpr int kStep = 100;
    static constexpr int kMin = 10;
    static constexpr int kMax = 5000;

    // One click on an arrow: +1 up, -1 down. Counts on from the number the box shows,
    // brought within 10 and 5000 first (9000 then Down gives 4900, 0 then Up gives 110); from
    // the control's own number when the box holds no number.
    void step(int direction);
    // The number that step() counts on from.
    int countsFrom() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    friend class UpDownAccessible;

    // The arrow under a point: +1 up, -1 down, 0 outside the control.
    int arrowAt(QPointF pos) const;
    void stopRepeating();
    // Sets the number for a screen reader's user, as if stepped to it.
    void setValueByUser(int value);

    QLineEdit* buddy_ = nullptr; // let go when it is destroyed
    QMetaObject::Connection buddyGone_;
    int value_ = 100;
    int pressed_ = 0;        // the arrow held down: +1, -1 or 0
    bool overArrow_ = false; // the pointer is still on the arrow held down
    QTimer repeat_{this};
};

} // namespace kt
