// The desktop's icons drawn from the program's window icon: the theme's sizes, the icon's
// transparency and colours kept, and sharp pixels where the size allows.

#include "packaging/icons/IconSizes.h"
#include "ui/Artwork.h"

#include <QTest>

namespace {

// A point of the 32-pixel design, at the same place in an icon of `size` pixels.
QPoint At(int size, double x, double y) {
    return {int(x * size / 32), int(y * size / 32)};
}

QColor Unpremultiplied(const QImage& image, QPoint p) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(p));
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

  private slots:
    void sizes_data() {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%d", size) << size;
    }

    void sizes() {
        QFETCH(int, size);
        const QImage icon = kt::IconAtSize(kt::WindowIcon(), size);
        QCOMPARE(icon.size(), QSize(size, size));

        // The corners stay transparent, outside the rounded body.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
            QCOMPARE(qAlpha(icon.pixel(corner)), 0);

        // The green body beside the thermometer, the red bulb, the white tube.
        const QColor body = Unpremultiplied(icon, At(size, 6, 16));
        QCOMPARE(body.alpha(), 255);
        QVERIFY2(body.green() > 100 && body.red() < 40 && body.blue() < 40,
                 qPrintable(body.name()));
        const QColor bulb = Unpremultiplied(icon, At(size, 16.5, 25));
        QVERIFY2(bulb.red() > 200 && bulb.green() < 60 && bulb.blue() < 60,
                 qPrintable(bulb.name()));
        const QColor tube = Unpremultiplied(icon, At(size, 14, 8));
        QVERIFY2(tube.red() > 200 && tube.green() > 200 && tube.blue() > 200,
                 qPrintable(tube.name()));

        // The only partly transparent pixels are at the body's rim: green, never a dark
        // fringe from the transparent pixels' colour.
        const QImage plain = icon.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = QColor::fromRgba(plain.pixel(x, y));
                if (c.alpha() > 0 && c.alpha() < 255 && (c.green() < 100 || c.red() > 40))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3 at alpha %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(c.name())
                                         .arg(c.alpha())));
            }
    }

    // At whole multiples of the window icon's size, each of its pixels becomes a square.
    void sharpAtMultiples_data() {
        QTest::addColumn<int>("size");
        for (const int size : {32, 64, 128, 256})
            QTest::addRow("%d", size) << size;
    }

    void sharpAtMultiples() {
        QFETCH(int, size);
        const QImage source = kt::WindowIcon().convertToFormat(QImage::Format_ARGB32);
        const QImage icon =
            kt::IconAtSize(kt::WindowIcon(), size).convertToFormat(QImage::Format_ARGB32);
        const int factor = size / source.width();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (icon.pixel(x, y) != source.pixel(x / factor, y / factor))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    }
};

QTEST_GUILESS_MAIN(TestIcons)
#include "test_icons.moc"
