#pragma once
// Makes the window's controls from the layout table: each control of its kind in its
// container, with its text, place, size, font, colour, style and tooltip; the labels joined to
// what they name; the keyboard's order by the table's tab indices. The window then takes the
// controls it works with by name.

#include "ui/Layout.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QWidget>

#include <span>

namespace kt {

// The font of a control: "MS Sans Serif" at the size and weight the table gives.
QFont LayoutFont(const layout::FontStyle& style);

// The controls made from a table, by their names (each control's objectName).
class LayoutControls {
  public:
    // The control of that name as the type asked for; null when there is none, or when it is
    // of another type.
    template <typename T> T* get(const char* name) const {
        return qobject_cast<T*>(widget(QString::fromLatin1(name)));
    }
    QWidget* widget(const QString& name) const { return byName_.value(name); }

  private:
    friend LayoutControls BuildLayout(QWidget& window, std::span<const layout::Control> table,
                                      std::span<const layout::LabelFor> labels);
    QHash<QString, QWidget*> byName_;
};

// Makes one control of the table's kind in `parent`, placed and styled from its row.
QWidget* BuildControl(const layout::Control& control, QWidget* parent);

// Builds `table` on `window`, containers before what they hold ("frmMain" is the window
// itself, "SSTab1:N" page N of the tab control). Then:
// - each label of `labels` names its control for screen readers and is its buddy, so that the
//   keyboard and a screen reader find the control by the label's text; a control that is
//   itself a label showing a value keeps its own text as its name, the label becomes its
//   description, and the relation says which label it stands under;
// - the controls with a tab index that take the focus follow each other by rising index;
// - Return and Enter click a focused push button, as Space does.
LayoutControls BuildLayout(QWidget& window,
                           std::span<const layout::Control> table = layout::Controls(),
                           std::span<const layout::LabelFor> labels = layout::Labels());

} // namespace kt
