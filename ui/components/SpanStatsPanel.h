#pragma once
// The statistics of the readings that a strip chart shows (core/ReadingStats.h): readings,
// first and last time, minimum and maximum with their times, mean, standard deviation, and for
// readings with alert limits the time above THIGH, below TLOW and the alerts raised. It follows
// the chart's view as it scrolls or zooms. Each value is a label named by its row for a screen
// reader, the value its description.

#include "core/ReadingStats.h"

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

namespace kt {

class Strip;

class SpanStatsPanel : public QWidget {
    Q_OBJECT
  public:
    enum Row {
        kCount,
        kFirst,
        kLast,
        kMinimum,
        kMaximum,
        kMean,
        kStdDev,
        kAbove,
        kBelow,
        kRaised,
        kRows
    };
    explicit SpanStatsPanel(QWidget* parent = nullptr);

    // Shows the statistics of what `chart` shows, refreshed a few times a second while the
    // panel is visible.
    void follow(const Strip* chart);
    // Times told as the time since this point of the time line (a log without the wall clock),
    // or as the time of day (none).
    void setElapsedOrigin(std::optional<int64_t> originMs) { origin_ = originMs; }
    // Works out the statistics of the chart's view now, if it has changed.
    void refresh();
    // The statistics shown.
    const SpanStats& stats() const { return stats_; }
    // The text of a row's value.
    QString valueText(Row row) const;
    static QString rowName(Row row);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void display(const SpanStats& s);
    QString timeText(int64_t ms) const;

    const Strip* chart_ = nullptr;
    std::optional<int64_t> origin_;
    SpanStats stats_;
    std::array<QLabel*, kRows> names_{};
    std::array<QLabel*, kRows> values_{};
    QTimer timer_;
    // What the statistics shown were worked out from.
    struct Key {
        const void* history = nullptr;
        int64_t size = -1, start = 0, end = 0;
        bool operator==(const Key&) const = default;
    } key_;
};

} // namespace kt
