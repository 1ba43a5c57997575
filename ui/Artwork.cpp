/*
 * Paints the program's two built-in pictures with QPainter: a drawing of an evaluation board and a
 * 32 × 32 window icon. BoardPicture paints in layers, so traces go down first, the chips then
 * cover their ends, and the labels come last. The icon is painted in full colour first. It is then
 * reduced to an 8-bit image with a fixed 16-colour table, whose first entry is made transparent.
 * DrawChip is the shared helper for the chip shapes, and the colour constants are shared by both
 * pictures.
 */
#include "ui/Artwork.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace kt {
namespace {

const QColor kBoardGreen(18, 94, 52);
const QColor kCopper(196, 160, 72);
const QColor kSilk(236, 240, 232);
const QColor kChip(30, 30, 34);

// Pins go outside the body: left ones end at body.left() - 1, right ones start just past
// body.right(). Pins are spaced evenly: for a body 170 high with 8 pins per side, pitch = 170 / 9
// = 18, and each 6-pixel pin is centred on top + 18·i.
void DrawChip(QPainter& p, const QRect& body, int pinsPerSide, const QString& label) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 204));
    const int pitch = body.height() / (pinsPerSide + 1);
    for (int i = 1; i <= pinsPerSide; ++i) {
        const int y = body.top() + i * pitch - 3;
        p.drawRect(body.left() - 12, y, 12, 6);
        p.drawRect(body.right() + 1, y, 12, 6);
    }
    p.setBrush(kChip);
    p.drawRoundedRect(body, 4, 4);
    p.setBrush(QColor(70, 70, 76));
    // A small dot in the body's top-left corner, drawn over the body after it.
    p.drawEllipse(body.left() + 8, body.top() + 8, 8, 8);
    p.setPen(QColor(210, 210, 214));
    QFont font(QStringLiteral("DejaVu Sans"));
    // The label scales with the chip width but never goes below 10 pixels: 170 wide gives 24, and
    // 90 wide gives 12.
    font.setPixelSize(std::max(10, body.width() / 7));
    font.setBold(true);
    p.setFont(font);
    p.drawText(body, Qt::AlignCenter, label);
}

} // namespace

QImage BoardPicture() {
    QImage image(612, 875, QImage::Format_RGB32);
    image.fill(QColor(242, 242, 238));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Every other shape is placed in absolute pixels inside this 500 × 760 rectangle, so moving or
    // resizing it means moving them all.
    const QRect board(56, 70, 500, 760);
    p.setPen(QPen(QColor(8, 60, 30), 4));
    p.setBrush(kBoardGreen);
    p.drawRoundedRect(board, 22, 22);

    // Traces from the USB controller down to the sensors.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 128, 74), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Four traces start 30 pixels apart at y 420, just below the USB chip (250 to 419). Each is
    // stepped further along by i, and all end at y 690, the top of the two lower chips. They are
    // drawn before the chips, which then cover their ends.
    for (int i = 0; i < 4; ++i) {
        QPainterPath trace(QPointF(260 + i * 30, 420));
        trace.lineTo(260 + i * 30, 520 + i * 10);
        trace.lineTo(180 + i * 20, 600 + i * 10);
        trace.lineTo(180 + i * 20, 690);
        p.drawPath(trace);
    }
    p.setPen(QPen(QColor(40, 128, 74), 6));
    // The two lines run from the board's top edge to the USB chip's top. The connector drawn next
    // covers their upper part.
    p.drawLine(306, 70, 306, 250);
    p.drawLine(336, 70, 336, 250);

    // USB connector at the top edge.
    p.setPen(QPen(QColor(120, 120, 126), 2));
    p.setBrush(QColor(190, 192, 198));
    p.drawRect(262, 22, 118, 90);
    p.setBrush(QColor(90, 90, 96));
    p.drawRect(282, 40, 78, 30);

    DrawChip(p, QRect(236, 250, 170, 170), 8, QStringLiteral("USB"));
    DrawChip(p, QRect(150, 690, 90, 70), 3, QStringLiteral("KT5820"));
    DrawChip(p, QRect(380, 690, 90, 70), 3, QStringLiteral("KT5821"));

    // Mounting holes.
    p.setPen(QPen(kCopper, 8));
    p.setBrush(QColor(242, 242, 238));
    // The holes are filled with the image's background colour, so they read as holes through the
    // board.
    for (const QPoint c : {QPoint(100, 114), QPoint(512, 114), QPoint(100, 786), QPoint(512, 786)})
        p.drawEllipse(c, 14, 14);

    // Pin header for the bus.
    p.setPen(Qt::NoPen);
    // Each copper square is centred in its black pad: (28 − 10) / 2 = 9 pixels in from each side.
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(20, 20, 20));
        p.drawRect(110 + i * 32, 480, 28, 28);
        p.setBrush(kCopper);
        p.drawRect(119 + i * 32, 489, 10, 10);
    }

    p.setPen(kSilk);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    // The text rectangles span the board's full width, so AlignCenter centres the lines on the
    // board.
    p.drawText(QRect(56, 560, 500, 40), Qt::AlignCenter, QStringLiteral("KT5820 / KT5821"));
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(QRect(56, 600, 500, 30), Qt::AlignCenter, QStringLiteral("EVALUATION BOARD"));
    font.setPixelSize(16);
    font.setBold(false);
    p.setFont(font);
    // This label sits just above the pin header, which starts at y 480.
    p.drawText(QRect(110, 450, 200, 24), Qt::AlignLeft, QStringLiteral("SCL SDA ALERT"));
    return image;
}

QImage WindowIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 128, 0));
        p.drawRoundedRect(2, 2, 28, 28, 4, 4);
        // A thermometer: white tube, red bulb and column.
        p.setBrush(Qt::white);
        p.drawRoundedRect(13, 5, 7, 18, 3, 3);
        p.drawEllipse(10, 19, 12, 10);
        p.setBrush(QColor(255, 0, 0));
        p.drawRect(15, 11, 3, 12);
        p.drawEllipse(12, 21, 8, 7);
        p.setPen(QColor(128, 128, 128));
        // Four tick marks, at y 8, 12, 16 and 20.
        for (int y = 8; y <= 20; y += 4)
            p.drawLine(21, y, 23, y);
    }
    // The 16 colours of the classic palette; transparency stays through the alpha entry.
    QList<QRgb> palette;
    for (const QColor c :
         {QColor(0, 0, 0), QColor(128, 0, 0), QColor(0, 128, 0), QColor(128, 128, 0),
          QColor(0, 0, 128), QColor(128, 0, 128), QColor(0, 128, 128), QColor(192, 192, 192),
          QColor(128, 128, 128), QColor(255, 0, 0), QColor(0, 255, 0), QColor(255, 255, 0),
          QColor(0, 0, 255), QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 255)})
        palette << c.rgb();
    // Each pixel is mapped to a colour from the table without dithering. Fully transparent pixels
    // then land on an opaque entry, so the loop below sends every pixel under half alpha to index
    // 0.
    QImage indexed = image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(image.pixel(x, y)) < 128)
                indexed.setPixel(x, y, 0);
    palette[0] = qRgba(0, 0, 0, 0); // index 0 is the transparent background
    indexed.setColorTable(palette);
    return indexed;
}

} // namespace kt
