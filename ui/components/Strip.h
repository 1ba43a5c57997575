#pragma once
// A strip chart of named, coloured channels against the time of day: a view of a history of
// readings (core/ReadingHistory) that runs for days, each frame drawn at about the same cost.
// The chart does not own the history; whoever appends to it tells the chart, which draws a new
// frame only when something it shows has changed.
//
// The view follows the newest readings over the last minute, on a temperature axis of -55 to
// 127. The user changes it with the mouse:
// - the left arrow handle below the plot's lower left corner, dragged right, shows less time
//   (half for every 60 pixels), dragged left more (double for every 60 pixels), the end staying
//   where it is;
// - the right arrow handle below the lower right corner, and the plot itself, pan: dragging
//   the right arrow left, or the plot right, shows earlier readings with the span kept, and the
//   view stops following; panned forward as far as the newest reading, it follows again;
// - the wheel zooms the time about the pointer; with Ctrl held, the temperature axis;
// and, with the focus on the chart, with keys: + and - zoom the time in and out (the end stays
// while the view follows, else the middle), Left and Right pan by a tenth of the span, Home
// follows the newest reading again, F fits the temperature axis to the readings shown and 0
// returns it to -55 to 127. A double click, or writing ResetSetting, returns to following the
// last minute on the full axis. The context menu copies the chart as an image or saves it as a
// PNG file, and says why when the file can't be written.
//
// The readout: with the pointer over the plot, the reading nearest to it is marked by a line and
// its time and values are written in the plot's upper corner (and told to a screen reader, at
// the start of the chart's description). With the focus on the chart, Shift+Left and
// Shift+Right step the readout from reading to reading (the view pans to keep it in sight;
// the first step starts at the newest reading shown), and Escape takes it away. The plain
// arrows keep panning, so the readout has the Shift keys of its own.
//
// Readings further apart than a few read periods (the usual distance between the newest
// readings) are not joined: the traces break where nothing was measured.
//
// The chart's jobs, each in its own place: the widget and what it shows (the channels, the
// time and temperatures in view, the screen-reader text) in Strip.cpp; the mouse, the keys and
// the context menu in StripInput.cpp; the painting in StripPainter, which the widget hands
// what to draw; the arithmetic of the view in StripGeometry, the traces in StripTraces.

#include "common/Clock.h"
#include "core/ReadingHistory.h"
#include "ui/components/StripGeometry.h"
#include "ui/components/StripPainter.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace kt {

class Strip : public QWidget {
    Q_OBJECT
  public:
    explicit Strip(QWidget* parent = nullptr);

    // Names and colours the history's next channel; channels are numbered from 0 in the order
    // added. A channel of the history that the chart has not named is not drawn.
    void addChannel(const QString& name, const QColor& color);
    // The readings shown, or none (null); the history must outlive the chart or be replaced.
    void setHistory(const ReadingHistory* history);
    const ReadingHistory* history() const { return history_; }
    // To be called after each reading appended to the history: asks for a frame if the reading
    // changes what the chart shows (a new pixel column, a trace that moves), at most at the
    // screen's pace.
    void readingAppended();
    // Whether a frame drawn now would differ from the last one drawn (true before the first).
    bool frameOutdated();
    int16_t ResetSetting() const;
    // Setting it (any value) returns the view to following the newest samples over the last
    // minute on the full temperature axis; the samples are kept.
    void setResetSetting(int16_t value);
    QString Caption() const;
    void setCaption(const QString& caption);
    bool Visible() const { return !isHidden(); }

    // The clock of the time shown before the first reading and of the labels' local time;
    // the system's unless a test sets one. It must outlive the chart.
    void setClock(const Clock* clock);

    int channelCount() const { return static_cast<int>(channels_.size()); }
    QString channelName(int channel) const;
    QColor channelColor(int channel) const;

    // The time shown now.
    strip::View view() const;
    // The time that a frame `columns` pixels wide draws: while the view follows the newest
    // reading over a span, its start is put forward to the next edge of the span's grid of
    // columns (column k starts at k * span / columns ms since the epoch), so that frames in a
    // row differ only when the readings move on by a column or a trace changes, and a frame's
    // columns are the last one's moved by whole columns; over the whole run, its end is put
    // forward to the next whole step of the power of two at or below a column.
    strip::View frameView(int columns) const;
    bool following() const { return follow_ != strip::Follow::Paused; }
    // Follows the newest readings over the last `spanMs`.
    void followLatest(qint64 spanMs = strip::kDefaultSpanMs);
    // Follows the newest readings while showing the whole run from the first reading.
    void showWholeRun();

    // The temperatures shown.
    strip::Axis axis() const { return axis_; }
    void setAxis(const strip::Axis& axis);
    // Fits the temperature axis to the readings shown (every channel); without readings in
    // view the axis stays.
    void fitAxisToReadings();

    // Neighbouring readings further apart than this are not joined: kGapPeriods times the
    // median distance between the 16 newest readings (none before there are two readings).
    int64_t gapMs() const;

    // The newest reading and the time shown, in words, for a screen reader.
    QString summary() const;
    // The labels of the time axis as drawn now, from left to right: "HH MM SS" of the local
    // time of day, after the date ("29 Mar 14 00 00") while the view spans more than a day.
    QStringList timeLabels();

    // The chart as it shows now.
    QImage image();
    // Writes image() as a PNG file; false if it could not be written, with the reason in `why`.
    bool saveImage(const QString& fileName, QString* why = nullptr);
    // Asks for the file name that "Save image…" writes to; an empty name cancels. The chart's
    // own shows a file dialog; tests replace it.
    using FileNameChooser = std::function<QString(QWidget* parent)>;
    void setImageFileChooser(FileNameChooser chooser);

    // Draws the chart at the widget's size, as a frame on screen shows it.
    void paintChart(QPainter& p);
    // How the last frame was made: drawn whole, or the one before scrolled.
    StripPainter::LastFrame lastFrame() const { return painter_.lastFrame(); }

    // The reading of the readout, or -1 when there is none.
    int64_t readoutIndex() const { return readout_; }
    // Marks the reading `index` (-1: none).
    void setReadout(int64_t index);
    // The readout in words ("Reading at 14:03:59.250: Temperature 25.25, T High 30, T Low 10."),
    // empty without one.
    QString readoutText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The readout moved to another reading, or went.
    void readoutChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void applyView(const strip::View& v);
    // The readout at the reading nearest to the plot's x, or none outside the plot.
    void readoutAt(QPointF pos);
    // The readout `steps` readings on, the view panned to keep it in sight.
    void stepReadout(int steps);
    void paintReadout(QPainter& p);
    // Time shown scaled by `factor` by a key: about the end while the view follows, else about
    // the middle.
    void zoomByKey(double factor);
    void addContextMenu();
    void copyImage();
    void saveImageAs();
    qint64 newestTime() const;
    // What a frame drawn now on a device of `dpr` shows.
    StripPainter::Scene scene(qreal dpr) const;
    // The part of the chart that a new reading can change.
    QRect movingPart() const;

    std::vector<strip::Channel> channels_;
    const ReadingHistory* history_ = nullptr;
    const Clock* clock_ = &SystemClock();
    QString caption_;
    int16_t resetSetting_ = 0;

    strip::Follow follow_ = strip::Follow::Span;
    qint64 span_ = strip::kDefaultSpanMs;
    qint64 fixedStart_ = 0;
    qint64 fixedEnd_ = 0;

    strip::Axis axis_;

    strip::Part dragging_ = strip::Part::None;
    double pressX_ = 0;
    bool dragStarted_ = false; // a drag of the plot pans once it has gone a few pixels
    strip::View atPress_;

    FileNameChooser chooseImageFile_;
    int64_t readout_ = -1;
    bool readoutByMouse_ = false;

    QTimer repaintTimer_;
    int refreshMs_ = 16;
    QElapsedTimer sinceFrame_;
    bool framePending_ = false; // asked for by a reading, not yet drawn
    StripPainter painter_;
};

} // namespace kt
