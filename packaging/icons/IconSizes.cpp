#include "packaging/icons/IconSizes.h"

#include <algorithm>

namespace kt {

QImage IconAtSize(const QImage& icon, int size) {
    // Premultiplied, so that smoothing does not bleed the colour of transparent pixels.
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int factor = std::max(1, (size + source.width() - 1) / source.width());
    const QImage enlarged =
        source.scaled(source.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (enlarged.width() == size && enlarged.height() == size)
        return enlarged;
    return enlarged.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace kt
