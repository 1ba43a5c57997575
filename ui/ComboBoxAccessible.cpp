/*
 * Gives a non-editable QComboBox its own accessibility interface, registered through a factory
 * installed once. Assistive tools get the popup list as its single child, and the shown item as
 * its value and, when it has no label, its name. They also get expandable and expanded states that
 * follow the popup's visibility, plus show-menu and press actions that toggle the popup. A
 * read-only text interface exposes the shown item, and its selection, cursor and geometry methods
 * report nothing.
 */
#include "ui/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

#include <algorithm>

namespace kt {

namespace {

// The list's popup is its one child; the item shown is its value and, read-only, its text.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit ComboBoxAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return combo()->currentText();
        const QString text = QAccessibleWidget::text(t);
        // Without a label, the item shown is better than no name at all.
        if (t == QAccessible::Name && text.isEmpty())
            return combo()->currentText();
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Expanded state follows the popup view's visibility, so it changes as the popup opens and
        // closes.
        s.expanded = combo()->view()->isVisible();
        return s;
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        // Index 0 maps to the popup's item view; any other index has no child.
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Both actions toggle the popup, so a second call closes what the first opened.
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

    // The text interface is handed out only when asked for by type; everything else goes to the
    // base class.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text: the item shown, which no one can select or edit here.
    QString text(int startOffset, int endOffset) const override {
        const QString shown = combo()->currentText();
        // Offsets are clamped into the text, and the end never comes before the start. For the
        // text "Celsius" (7 characters), offsets −2 and 20 give the whole text, and 5 and 3 give
        // an empty string.
        const qsizetype start = std::clamp<qsizetype>(startOffset, 0, shown.size());
        const qsizetype end = std::clamp<qsizetype>(endOffset, start, shown.size());
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(combo()->currentText().size()); }
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    // −1 means no character lies at the point, since no character rectangles are reported either.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports a single run covering the whole text, with no attributes.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }
};

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    // Qt passes the class name it is looking up. Only an exact match with QComboBox's name is
    // handled here, and any other name falls through to other factories.
    if (className != QLatin1String(QComboBox::staticMetaObject.className()))
        return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    // One that can be typed into keeps Qt's own, whose text child is its line edit.
    if (!combo || combo->isEditable())
        return nullptr;
    return new ComboBoxAccessible(combo);
}

} // namespace

void InstallComboBoxAccessibility() {
    // A function-local static runs its initialiser only once, so repeated calls do not register
    // the factory twice. It only affects interfaces Qt creates after this call.
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    (void)installed;
}

} // namespace kt
