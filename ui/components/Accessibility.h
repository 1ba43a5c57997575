#pragma once
// What a screen reader learns of the display components:
// - the gauge (LGauge): a value, the temperature shown by its needle, with the caption as its
//   text; the two limit sliders of a gauge that has them as its children, each a slider whose
//   value the screen reader can read and set, and step with the increase and decrease actions,
//   as the arrow keys do (PointerMoved raised);
// - the gauge without sliders: a description of what it shows, not the tooltip's sliders;
// - the lamp (Toggle): a check box that can't be changed, named by its accessible name and
//   checked while its value is true;
// - the strip chart (Strip): a chart whose description tells the newest reading and the time
//   shown (Strip::summary()).

namespace kt {

// Installs the components' accessible interfaces with Qt; later calls do nothing. Each
// component calls it when it is built, so that none is ever without them.
void InstallAccessibility();

} // namespace kt
