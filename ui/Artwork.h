#pragma once
// The pictures the program draws for itself: the evaluation board on the title page and the
// window icon.

#include <QImage>

namespace kt {

// The evaluation board, 612 × 875 pixels.
QImage BoardPicture();
// A thermometer on a chip, 32 × 32 pixels in 16 colours.
QImage WindowIcon();

} // namespace kt
