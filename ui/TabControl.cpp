/*
 * Lays a tab strip over a stack of pages that each fill the whole control. The strip's
 * currentChanged signal drives showPage, which makes only the current page visible. resizeEvent
 * keeps every page's geometry equal to the control's rect, and paintEvent draws a tab-widget frame
 * below the strip. Window-wide shortcuts call stepTab, which skips disabled tabs and carries
 * keyboard focus to the new page if it was on the old one.
 */
#include "ui/TabControl.h"

#include <QApplication>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionTabWidgetFrame>

namespace kt {

TabControl::TabControl(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    bar_->setDrawBase(false);
    bar_->setExpanding(false);
    connect(bar_, &QTabBar::currentChanged, this, &TabControl::showPage);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // Qt matches it also when Shift+Tab comes as Backtab, as most keyboards send it.
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

void TabControl::addShortcut(const QKeySequence& keys, int direction) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, direction] { stepTab(direction); });
}

QWidget* TabControl::addTab(const QString& title) {
    auto* page = new QWidget(this);
    // Set here because resizeEvent only reaches the pages that exist at the time of a resize.
    page->setGeometry(rect());
    // Pushed before bar_->addTab, because adding the first tab makes it current and the
    // currentChanged handler must then find its page.
    pages_.push_back(page);
    bar_->addTab(title);
    bar_->adjustSize();
    bar_->raise(); // the pages lie under the strip; the strip stays clickable
    // Hides every page except the current one, including the page just added unless it is current.
    showPage(bar_->currentIndex());
    return page;
}

void TabControl::stepTab(int direction) {
    const int count = bar_->count();
    if (count < 2)
        return;
    QWidget* focus = QApplication::focusWidget();
    const int from = bar_->currentIndex();
    // Checked before switching, because hiding the old page can move the focus elsewhere.
    const bool focusOnPage = focus && from >= 0 && page(from)->isAncestorOf(focus);
    int to = from;
    // Adding count keeps the sum non-negative for -1: with count 4, going back from 0 gives
    // (0-1+4)%4 = 3. If every other tab is disabled, the loop comes back to from and the tab
    // stays.
    do
        to = (to + direction + count) % count;
    while (to != from && !bar_->isTabEnabled(to));
    bar_->setCurrentIndex(to);
    if (!focusOnPage)
        return;
    // The first control of the new page in the focus chain, counted from the tab strip.
    QWidget* target = bar_;
    // Walks the chain once around from the strip. If no control on the new page takes Tab focus,
    // target stays the strip.
    for (QWidget* w = bar_->nextInFocusChain(); w && w != bar_; w = w->nextInFocusChain()) {
        if (page(to)->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            target = w;
            break;
        }
    }
    target->setFocus(Qt::TabFocusReason);
}

void TabControl::showPage(int index) {
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(static_cast<int>(i) == index);
}

void TabControl::resizeEvent(QResizeEvent*) {
    for (QWidget* page : pages_)
        page->setGeometry(rect());
}

void TabControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame's top starts one pixel above the strip's bottom, so its edge lies under the
    // strip's last row.
    frame.rect = rect().adjusted(0, bar_->height() - 1, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = bar_->size();
    frame.tabBarRect = bar_->geometry();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

} // namespace kt
