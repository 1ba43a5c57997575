#pragma once
// The strip chart's painting, apart from the widget: a frame is put together in an image of
// its own from a background drawn once and kept (the panel, the caption and legend, the
// temperature grid and labels, the zoom arrows), the time axis, the traces written straight
// into the pixels, and the note in the plot's corner; then it goes to the screen in one copy.
// The painter keeps what it drew last, so that the chart can tell whether a new reading
// changes the frame. The chart hands it a Scene: what to draw, in plain values.

#include "common/Clock.h"
#include "core/ReadingHistory.h"
#include "ui/components/LaidOutTexts.h"
#include "ui/components/StripGeometry.h"
#include "ui/components/StripTraces.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace kt {

namespace strip {
// A channel of the history as the chart names and colours it.
struct Channel {
    QString name;
    QColor color;
};
} // namespace strip

class StripPainter {
  public:
    // What a frame shows.
    struct Scene {
        QSize size;      // the widget's, in logical pixels
        qreal dpr = 1.0; // device pixels per logical pixel
        QFont font;      // the widget's; the painter sizes its texts from it
        std::span<const strip::Channel> channels;
        QString caption;
        strip::Axis axis;
        const ReadingHistory* history = nullptr; // none: no traces
        strip::View view;                        // the time the frame draws
        strip::Follow follow = strip::Follow::Span;
        int64_t gapMs = 0;
        strip::Part held = strip::Part::None; // an arrow held is drawn framed
        bool focused = false;                 // the keys work on the chart
    };

    // The plot in device pixels: one column of the traces per pixel of the screen.
    static QRect devicePlot(QSize size, qreal dpr);

    // Draws the scene with `p`, at the scene's size.
    void paint(QPainter& p, const Scene& scene);
    // Whether a frame of the scene would differ from the last one drawn (true before the
    // first, and without a history).
    bool outdated(const Scene& scene);
    // The clock whose local offset the time labels follow.
    void setClock(const Clock* clock) { clock_ = clock; }
    // The background changes (caption, channels, axis, size, font): drawn again next frame.
    void invalidateBackground() { backgroundValid_ = false; }
    // The history changes: the next frame is drawn whatever the last one was.
    void forgetFrame() { drawn_.valid = false; }

    // The labels of the time axis that a frame of `size` draws for the view, from left to right.
    QStringList timeLabels(QSize size, const QFont& font, const strip::View& view);

  private:
    // The time axis of a view: the columns of its grid lines, the labels and their boxes.
    struct TimeAxis {
        QVarLengthArray<int, 16> lines;
        std::vector<std::pair<QRect, QString>> labels;
    };
    static constexpr qsizetype kMaxTimeLines = 64;

    void paintBackground(QPainter& p, const Scene& s, const strip::Layout& l) const;
    TimeAxis timeAxis(const strip::Layout& l, const QFont& font, const strip::View& v);
    // The width of a time label in the widget's `font`, with or without the date.
    int timeLabelWidth(const QFont& font, bool withDate);
    void paintTimeAxis(QPainter& p, const strip::Layout& l, const Scene& s);
    void paintOverlay(QPainter& p, const strip::Layout& l, const Scene& s);
    int localOffsetSeconds(qint64 atMs) const { return clock_->LocalOffsetSeconds(atMs); }

    QImage background_;
    QImage frame_;
    bool backgroundValid_ = false;
    const Clock* clock_ = &SystemClock();

    QFont labelWidthFont_;
    int labelWidths_[2] = {-1, -1};
    LaidOutTexts texts_;   // the time labels and the note
    strip::Traces traces_; // the last frame's, its room reused from frame to frame
    // What the last frame drew, to tell whether a new reading changes it.
    struct Drawn {
        bool valid = false;
        strip::View view;
        int64_t gapMs = 0;
        QRect plot;
    } drawn_;
    strip::Traces probe_; // a new reading's traces, compared with the last frame's
};

} // namespace kt
