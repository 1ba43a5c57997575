/*
 * Turns layout rows into Qt widgets and wires them together. BuildLayout walks the table once,
 * resolving each row's container to the window, a tab page or an earlier frame by name.
 * BuildControl then makes the widget (MakeControl) and styles it (ApplyLayout), and the result is
 * recorded by its objectName. Once every control exists, the label pairs are joined and the
 * collected tab indices are sorted into one focus chain.
 */
#include "ui/LayoutBuilder.h"

#include "ui/Artwork.h"
#include "ui/ComboBoxAccessible.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <utility>
#include <vector>

namespace kt {

namespace {

constexpr char kTabsPrefix[] = "SSTab1:";

// Return and Enter click the button they are sent to, as they do a dialog's default button;
// a held key clicks once.
class ReturnClicks : public QObject {
  public:
    // Parented to the button, so the filter is deleted along with it.
    explicit ReturnClicks(QAbstractButton* button) : QObject(button) {
        button->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Only an unmodified key counts. The keypad flag is masked out so that keypad Enter, which
        // carries it, still clicks, while Ctrl+Return or Shift+Return pass on to other handlers.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The first press clicks; its auto-repeats, and the release, are swallowed by returning
        // true, so the button never handles either key itself.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
            static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
};

QWidget* MakeControl(const layout::Control& c, QWidget* parent) {
    using layout::Kind;
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case Kind::Tabs: {
        auto* tabs = new TabControl(parent);
        for (const char* title : layout::kTabs)
            tabs->addTab(QString::fromLatin1(title));
        return tabs;
    }
    case Kind::Picture: {
        auto* picture = new QLabel(parent);
        picture->setPixmap(QPixmap::fromImage(BoardPicture()));
        picture->setScaledContents(true);
        return picture;
    }
    case Kind::Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment((c.style & layout::kCentred) ? Qt::AlignCenter
                                                         : Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case Kind::Frame:
        return new QGroupBox(text, parent);
    case Kind::Button: {
        auto* button = new QPushButton(text, parent);
        new ReturnClicks(button);
        return button;
    }
    case Kind::DropDown: {
        // Called for every drop-down row, since calls after the first do nothing.
        InstallComboBoxAccessibility(); // named by its label, its item as its value
        auto* combo = new QComboBox(parent);
        // The items come from the row's text split on '|': "Power Up|Powered Down" gives items 0
        // and 1.
        combo->addItems(text.split(QLatin1Char('|')));
        combo->setCurrentIndex(-1); // nothing is chosen until start-up
        return combo;
    }
    case Kind::TextBox:
        return new QLineEdit(parent);
    case Kind::Spin:
        return new UpDown(parent);
    case Kind::Gauge:
        // Only the gauge of the type with alert limits has the limit sliders.
        return new LGauge(
            /*sliders=*/qstrcmp(c.name, layout::TypeDisplayOf(kAlertType.device).gauge) == 0,
            parent);
    case Kind::Chart:
        return new Strip(parent);
    case Kind::Lamp:
        return new Toggle(parent);
    }
    return nullptr;
}

// Place, size, font, colour and style from the table.
void ApplyLayout(const layout::Control& c, QWidget* w) {
    w->setObjectName(QString::fromLatin1(c.name));
    // Each twip value is divided by 15, truncating: Frame7 at 5040, 1320 sized 4575 by 3375 lands
    // at 336, 88 with 305 by 225 pixels.
    w->setGeometry(layout::Px(c.left), layout::Px(c.top), layout::Px(c.width),
                   layout::Px(c.height));
    w->setFont(LayoutFont(c.font));
    // Runs after setGeometry and setFont, so the top-left from the table stays and the size hint
    // reflects the font just set.
    if (c.style & layout::kAutoSize)
        w->resize(w->sizeHint());
    if (c.color.isValid()) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, c.color);
        w->setPalette(palette);
    }
    // kBorder only takes effect on QFrame widgets such as labels; on other widgets the bit is
    // ignored.
    if (auto* frame = qobject_cast<QFrame*>(w); frame && (c.style & layout::kBorder))
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (*c.tooltip)
        w->setToolTip(QString::fromLatin1(c.tooltip));
    if (c.style & layout::kHidden)
        w->hide();
}

void JoinLabel(QLabel* label, QWidget* control) {
    if (qobject_cast<QLabel*>(control)) {
        // A label showing a value ("High", "Low"): its text stays its name.
        control->setAccessibleDescription(label->text());
        label->setBuddy(control);
        return;
    }
    control->setAccessibleName(label->text());
    // A label that names two controls (the interval box and its arrows) leads to the first.
    if (control->focusPolicy() != Qt::NoFocus && !label->buddy())
        label->setBuddy(control);
}

} // namespace

QWidget* BuildControl(const layout::Control& control, QWidget* parent) {
    QWidget* w = MakeControl(control, parent);
    ApplyLayout(control, w);
    return w;
}

// The family is the table's font name; the substitutions set by UseLayoutFonts decide which
// installed font draws it.
QFont LayoutFont(const layout::FontStyle& style) {
    QFont font(QString::fromLatin1(layout::kFontFamily));
    font.setPointSizeF(style.points);
    font.setBold(style.bold);
    return font;
}

LayoutControls BuildLayout(QWidget& window, std::span<const layout::Control> table,
                           std::span<const layout::LabelFor> labels) {
    LayoutControls made;
    std::vector<std::pair<int, QWidget*>> tabOrder;

    for (const layout::Control& c : table) {
        const QString container = QString::fromLatin1(c.container);
        QWidget* parent = &window;
        // "SSTab1:1" takes page 1 of the tab control. This relies on SSTab1's row having been
        // inserted into byName_ earlier in this loop.
        if (container.startsWith(QLatin1String(kTabsPrefix))) {
            auto* tabs = qobject_cast<TabControl*>(made.widget(QStringLiteral("SSTab1")));
            parent = tabs->page(container.mid(qstrlen(kTabsPrefix)).toInt());
        } else if (container != QLatin1String("frmMain")) {
            // A frame's name; the frame's own row must come earlier in the table.
            parent = made.widget(container);
        }
        QWidget* w = BuildControl(c, parent);
        // Rows with index -1 and widgets without Tab focus, such as plain labels, stay out of the
        // chain.
        if (c.tabIndex >= 0 && (w->focusPolicy() & Qt::TabFocus))
            tabOrder.emplace_back(c.tabIndex, w);
        // Keyed by the objectName that ApplyLayout set from the row's name.
        made.byName_.insert(w->objectName(), w);
    }

    // Done after the loop, so the label and its control both exist whatever their order in the
    // table.
    for (const layout::LabelFor& l : labels)
        JoinLabel(made.get<QLabel>(l.label), made.widget(QString::fromLatin1(l.control)));

    // stable_sort keeps table order for equal indices. On the Settings page, indices 8, 9, 10 and
    // 11 chain cmbPowerDown, cmbFilter, cmbAlert and cmbAlertPolarity in that order.
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
    return made;
}

} // namespace kt
