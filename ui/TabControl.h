#pragma once
// A tab control whose pages cover the whole control, tab strip included, so that the
// controls on a page are placed from the control's outer top-left corner.

#include <QTabBar>
#include <QWidget>

#include <vector>

namespace kt {

class TabControl : public QWidget {
    Q_OBJECT
  public:
    explicit TabControl(QWidget* parent = nullptr);

    // Adds a tab and returns its page, which spans the whole control.
    QWidget* addTab(const QString& title);
    QWidget* page(int index) const { return pages_.at(static_cast<size_t>(index)); }
    QTabBar* tabBar() const { return bar_; }
    int currentIndex() const { return bar_->currentIndex(); }
    void setCurrentIndex(int index) { bar_->setCurrentIndex(index); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showPage(int index);

    QTabBar* bar_;
    std::vector<QWidget*> pages_;
};

} // namespace kt
