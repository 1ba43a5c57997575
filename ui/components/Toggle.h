#pragma once
// A 17 × 17 lamp: green while its value is false, red while true. A screen reader hears it as
// a read-only check box named by its accessible name, checked while the value is true.

#include <QWidget>

namespace kt {

class Toggle : public QWidget {
    Q_OBJECT
  public:
    explicit Toggle(QWidget* parent = nullptr);
    bool Value() const;
    void setValue(bool value);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool value_ = false;
};

} // namespace kt
