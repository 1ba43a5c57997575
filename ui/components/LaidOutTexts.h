#pragma once
// Texts laid out once in one font, for a widget that draws the same few texts frame after
// frame: laying a text out (shaping it) costs more than drawing it.

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QStaticText>
#include <QString>

namespace kt {

class LaidOutTexts {
  public:
    struct Text {
        QStaticText text;
        int advance = 0; // its width as QFontMetrics::horizontalAdvance tells it
    };

    // The text laid out in the font; kept while the font stays, up to a few dozen texts.
    const Text& get(const QString& text, const QFont& font) {
        if (texts_.size() >= kMaxTexts || font_ != font) {
            texts_.clear();
            font_ = font;
        }
        auto it = texts_.find(text);
        if (it == texts_.end()) {
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), font);
            it = texts_.insert(text, Text{laidOut, QFontMetrics(font).horizontalAdvance(text)});
        }
        return *it;
    }

    // Where a laid-out text stands centred in `box`.
    static QPointF centredIn(const QRectF& box, const QStaticText& text) {
        return QPointF(box.left() + (box.width() - text.size().width()) / 2,
                       box.top() + (box.height() - text.size().height()) / 2);
    }

  private:
    static constexpr qsizetype kMaxTexts = 64;
    QHash<QString, Text> texts_;
    QFont font_;
};

} // namespace kt
