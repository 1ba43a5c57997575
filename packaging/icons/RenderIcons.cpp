// Writes the program's window icon as PNG files for the desktop's icon theme:
//   kt5820eval-icons FOLDER NAME SIZE...
// makes FOLDER/<SIZE>x<SIZE>/apps/NAME.png for each size.

#include "packaging/icons/IconSizes.h"
#include "ui/Artwork.h"

#include <QDir>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    // Painting into an image needs no application object, and so no display.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s FOLDER NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage icon = kt::WindowIcon();
    for (const QString& text : args.mid(3)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", qPrintable(text));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(size);
        const QString file = folder + QLatin1Char('/') + args[2] + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !kt::IconAtSize(icon, size).save(file, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
