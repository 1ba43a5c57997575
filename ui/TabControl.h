#pragma once
// A tab control whose pages cover the whole control, tab strip included, so that the
// controls on a page are placed from the control's outer top-left corner.
//
// Besides Left and Right on the focused tab strip, Ctrl+Tab and Ctrl+Page Down show the next
// tab and Ctrl+Shift+Tab and Ctrl+Page Up the one before, wrapping around, from anywhere in the
// window. If the focus was on the page that goes, it moves to the first control of the new page
// that takes it (else to the tab strip).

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

    // Shows the next tab (+1) or the one before (-1), wrapping around, as the keys do.
    void stepTab(int direction);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showPage(int index);
    void addShortcut(const QKeySequence& keys, int direction);

    QTabBar* bar_;
    std::vector<QWidget*> pages_;
};

} // namespace kt
