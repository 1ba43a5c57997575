#pragma once
// What a screen reader learns of a pick-only drop-down list (QComboBox): its name is its
// label's text (the accessible name, else the label whose buddy it is), its value is the item
// shown. Qt's own on Linux gives the item shown as the name, so that the label is found only
// through a relation. The item shown is also the list's text: that is where a screen reader on
// AT-SPI (Orca) reads a drop-down list's value, as Qt's bridge offers no selection of it.

namespace kt {

// Installs it with Qt for every drop-down list that can't be typed into; later calls do
// nothing. Call it once the application exists.
void InstallComboBoxAccessibility();

} // namespace kt
