#pragma once
// A strip chart of named, coloured channels against the time of day, that keeps every sample
// of a run of days and draws each frame at about the same cost.
//
// The view follows the newest readings over the last minute. Two arrow handles below the
// plot's lower corners zoom it: the left arrow dragged right shows less time (half for every
// 60 pixels), dragged left more (double for every 60 pixels), the end staying on the newest
// reading; the right arrow dragged left moves the end back in time and the view stops
// following, dragged right brings it forward until it reaches the newest reading and follows
// again. A double click, or writing ResetSetting, returns to following the last minute.
// Nothing is ever dropped from the history.

#include "ui/components/StripGeometry.h"
#include "ui/components/StripHistory.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kt {

class Strip : public QWidget {
    Q_OBJECT
  public:
    explicit Strip(QWidget* parent = nullptr);

    // Adds a channel; channels are numbered from 0 in the order added.
    void addChannel(const QString& name, const QColor& color);
    // Appends a value to a channel as its newest point, stamped with the time of the call.
    void AddSample(int16_t channel, double value);
    int16_t ResetSetting() const;
    // Setting it (any value) returns the view to following the newest samples over the last
    // minute; the samples are kept.
    void setResetSetting(int16_t value);
    QString Caption() const;
    void setCaption(const QString& caption);
    bool Visible() const { return !isHidden(); }

    // Milliseconds since the epoch, local time of day on the axis; replaceable in tests.
    void setTimeSource(std::function<qint64()> now);

    // As AddSample, stamped with `timeMs` (ms since the epoch) instead of the time source's.
    // The channels of one reading share the time of its first value: a value for a channel
    // that the newest reading already has starts the next reading.
    void addSampleAt(int16_t channel, double value, qint64 timeMs);
    int channelCount() const { return static_cast<int>(channels_.size()); }
    QString channelName(int channel) const;
    QColor channelColor(int channel) const;
    // Every reading of the run; null until the first sample.
    const StripHistory* history() const { return history_.get(); }

    // The time shown now.
    strip::View view() const;
    bool following() const { return mode_ != Mode::Fixed; }
    // Follows the newest readings over the last `spanMs`.
    void followLatest(qint64 spanMs = strip::kDefaultSpanMs);
    // Follows the newest readings while showing the whole run from the first reading.
    void showWholeRun();

    // Draws the chart at the widget's size, as a frame on screen shows it.
    void paintChart(QPainter& p);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    enum class Mode { FollowSpan, FollowAll, Fixed };
    struct Channel {
        QString name;
        QColor color;
    };

    void applyView(const strip::View& v);
    void scheduleRepaint();
    void paintBackground(QPainter& p, const strip::Layout& l) const;
    void paintTimeAxis(QPainter& p, const strip::Layout& l, const strip::View& v);
    void paintTraces(QImage& frame, const QRect& plot, const strip::View& v);
    void paintOverlay(QPainter& p, const strip::Layout& l, const strip::View& v) const;
    int localOffsetSeconds(qint64 atMs);

    std::vector<Channel> channels_;
    std::unique_ptr<StripHistory> history_;
    uint64_t newestFilled_ = 0; // channels that the newest reading has a value for
    std::function<qint64()> now_;
    QString caption_;
    int16_t resetSetting_ = 0;

    Mode mode_ = Mode::FollowSpan;
    qint64 span_ = strip::kDefaultSpanMs;
    qint64 fixedStart_ = 0;
    qint64 fixedEnd_ = 0;

    int dragging_ = 0; // 1 left arrow, 2 right arrow, 0 none
    double pressX_ = 0;
    strip::View atPress_;

    QTimer repaintTimer_;
    QImage background_;
    QImage frame_;
    bool backgroundValid_ = false;
    qint64 offsetHour_ = -1;
    int offsetSeconds_ = 0;

    // Reused from frame to frame.
    std::vector<int64_t> bounds_;
    std::vector<MinMax> minMax_;
    std::vector<std::vector<QPoint>> points_;
};

} // namespace kt
