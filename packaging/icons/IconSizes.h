#pragma once
// The program's window icon at the sizes of the desktop's icon theme.

#include <QImage>

namespace kt {

// The icon enlarged by whole pixels to the first multiple of its size that reaches `size`, so
// that its pixels stay sharp, then smoothly reduced to `size` where that is smaller.
QImage IconAtSize(const QImage& icon, int size);

} // namespace kt
