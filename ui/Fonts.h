#pragma once
// The fonts the window is drawn in, the same on every system: the layout's "MS Sans Serif"
// maps to Liberation Sans (else DejaVu Sans), and the board picture is drawn in DejaVu Sans.

namespace kt {

// Sets the mapping up. On Windows, which has neither font, the program brings them in the
// fonts folder beside it and adds them to its own font list first (once), and takes DejaVu
// Sans for the text of its dialogs and message boxes too, as on Linux.
void UseLayoutFonts();

} // namespace kt
