#pragma once
// The strip chart's painting, apart from the widget: a frame is put together in an image of
// its own from a background drawn once and kept (the panel, the caption and legend, the
// temperature grid and labels, the zoom arrows), the time axis, the traces written straight
// into the pixels, and the note in the plot's corner; then it goes to the screen in one copy.
// The painter keeps what it drew last, so that the chart can tell whether a new reading
// changes the frame, and so that a frame whose columns are the last one's moved by whole
// columns (the view following the newest readings) is made from the last frame: its plot
// scrolled, and only the columns whose pixels differ drawn again (the new columns on the right,
// the first ones on the left, those of the note, and any others where a trace or a grid line
// changed), pixel for pixel the frame that a whole drawing gives. The chart hands it a Scene:
// what to draw, in plain values.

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
    // The background changes (caption, channels, axis, font, palette): drawn again next frame,
    // as it is on a frame of another size.
    void invalidateBackground() { backgroundValid_ = false; }
    // The history changes: the next frame is drawn whatever the last one was.
    void forgetFrame() { drawn_.valid = false; }

    // The labels of the time axis that a frame of `size` draws for the view, from left to right.
    QStringList timeLabels(QSize size, const QFont& font, const strip::View& view);

    // How the last frame was made: drawn whole, or scrolled by `scrolled` columns of which
    // `redrawn` were drawn again.
    struct LastFrame {
        bool whole = true;
        int scrolled = 0;
        int redrawn = 0;
    };
    LastFrame lastFrame() const { return last_; }

  private:
    // The time axis of a view: the columns of its grid lines, the labels and their boxes.
    struct TimeAxis {
        QVarLengthArray<int, 16> lines;
        std::vector<std::pair<QRect, QString>> labels;
    };
    static constexpr qsizetype kMaxTimeLines = 64;

    void paintBackground(QPainter& p, const Scene& s, const strip::Layout& l) const;
    // The frame drawn whole, or made from the last one scrolled by `shift` columns.
    void paintWhole(const Scene& s, const strip::Layout& l, const TimeAxis& axis,
                    const QString& note);
    void paintScrolled(const Scene& s, const strip::Layout& l, const TimeAxis& axis,
                       const QString& note, int shift);
    // The columns by which the scene's frame is the last one's moved, or -1 when it is to be
    // drawn whole.
    int shiftFrom(const Scene& s, const QString& note) const;
    // The traces' frame drawn: its view and plot.
    void remember(const Scene& s, const QRect& plot);
    // The time axis of a view over a plot `columns` device pixels wide.
    TimeAxis timeAxis(const strip::Layout& l, const QFont& font, const strip::View& v, int columns);
    // The width of a time label in the widget's `font`, with or without the date.
    int timeLabelWidth(const QFont& font, bool withDate);
    // The time labels and ticks below the plot, and the grid lines in it.
    void paintTimeLabels(QPainter& p, const strip::Layout& l, const Scene& s, const TimeAxis& axis);
    static void paintGrid(QPainter& p, const strip::Layout& l, const TimeAxis& axis);
    // The note in the plot's corner, the frame of an arrow held and of the focus.
    void paintOverlay(QPainter& p, const strip::Layout& l, const Scene& s, const QString& note);
    // Where the note stands.
    QRect noteBox(const strip::Layout& l, const QFont& font, const QString& note);
    int localOffsetSeconds(qint64 atMs) const { return clock_->LocalOffsetSeconds(atMs); }

    QImage background_;
    QImage frame_;
    bool backgroundValid_ = false;
    const Clock* clock_ = &SystemClock();

    QFont labelWidthFont_;
    int labelWidths_[2] = {-1, -1};
    LaidOutTexts texts_;   // the time labels and the note
    strip::Traces traces_; // the last frame's, its room reused from frame to frame
    // What the last frame drew, to tell whether a new reading changes it and whether the next
    // frame can be made from it.
    struct Drawn {
        bool valid = false;
        strip::View view;
        int64_t gapMs = 0;
        QRect plot;
        // What else the frame in frame_ shows (valid: it shows traces_ and nothing else moved).
        bool inFrame = false;
        strip::Axis axis;
        QString note;
        bool overlaid = false; // an arrow held or the focus framed
        QVarLengthArray<int, 16> gridLines;
    } drawn_;
    strip::Traces probe_; // a new reading's traces, compared with the last frame's
    LastFrame last_;
};

} // namespace kt
