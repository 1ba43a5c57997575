/*
 * A grid of labelled statistics for the span a strip chart shows, refreshed by a timer only while
 * the panel is visible. refresh takes the chart's history and view, compares them with the key of
 * the last computation and recomputes only when the history, its size or the view's ends differ.
 * display turns a SpanStats into texts, hides the limit rows for readings without limits and sets
 * a label only when its text changes.
 */
#include "ui/components/SpanStatsPanel.h"

#include "ui/components/Strip.h"

#include <QDateTime>
#include <QGridLayout>

namespace kt {

namespace {
// Four refreshes a second; each is cheap when nothing changed, because refresh compares keys
// first.
constexpr int kRefreshMs = 250;
} // namespace

// Indexed by Row, so kNames must keep the enum's order; tr gets the English name as its source
// text.
QString SpanStatsPanel::rowName(Row row) {
    static const char* const kNames[kRows] = {
        "Readings",        "First",        "Last",          "Minimum",
        "Maximum",         "Mean",         "Std deviation", "Time above THIGH",
        "Time below TLOW", "Alerts raised"};
    return tr(kNames[row]);
}

SpanStatsPanel::SpanStatsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("spanStats"));
    setAccessibleName(tr("Statistics of the span shown"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    // Two columns of rows: the readings and times, then the temperatures and the limits.
    for (int r = 0; r < kRows; ++r) {
        const Row row = static_cast<Row>(r);
        names_[r] = new QLabel(rowName(row) + QLatin1Char(':'), this);
        values_[r] = new QLabel(this);
        values_[r]->setAccessibleName(rowName(row));
        values_[r]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        names_[r]->setBuddy(values_[r]);
        const int column = r < 5 ? 0 : 2;
        const int line = r < 5 ? r : r - 5;
        grid->addWidget(names_[r], line, column);
        grid->addWidget(values_[r], line, column + 1);
    }
    // Only the value columns stretch, so the names stay as narrow as their text.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &SpanStatsPanel::refresh);
    // Gives the labels text from a default SpanStats before any chart is followed.
    display(SpanStats{});
}

void SpanStatsPanel::follow(const Strip* chart) {
    chart_ = chart;
    // A reset key makes the refresh below recompute even when the new chart shows the same history
    // and view.
    key_ = Key{};
    refresh();
}

void SpanStatsPanel::showEvent(QShowEvent* event) {
    // Nothing was refreshed while hidden, so the panel catches up at once.
    refresh();
    timer_.start();
    QWidget::showEvent(event);
}

void SpanStatsPanel::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void SpanStatsPanel::refresh() {
    const ReadingHistory* h = chart_ ? chart_->history() : nullptr;
    if (!h) {
        display(SpanStats{});
        return;
    }
    const strip::View v = chart_->view();
    // New readings raise the size and scrolling or zooming moves the ends, so either makes the key
    // differ.
    const Key key{h, h->size(), v.start, v.end};
    if (key == key_)
        return;
    key_ = key;
    display(h->statsBetween(v.start, v.end));
}

// With an origin the time is elapsed h:mm:ss.zzz with unbounded hours: 3 723 045 ms after it gives
// 1:02:03.045. Without one it is the local date and time of the epoch milliseconds.
QString SpanStatsPanel::timeText(int64_t ms) const {
    if (origin_) {
        const int64_t t = ms - *origin_;
        const int64_t s = t / 1000;
        return QStringLiteral("%1:%2:%3.%4")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'))
            .arg(t % 1000, 3, 10, QLatin1Char('0'));
    }
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Minimum and maximum take up to 7 significant digits, the mean and deviation three decimals;
// durations are seconds with up to 15 significant digits, so 2500 ms shows as 2.5 s.
void SpanStatsPanel::display(const SpanStats& s) {
    stats_ = s;
    const bool any = s.count > 0;
    const auto degrees = [](double v, int places = -1) {
        return (places < 0 ? QString::number(v, 'g', 7) : QString::number(v, 'f', places)) +
               QStringLiteral(" \u00b0C");
    };
    const auto duration = [](int64_t ms) {
        return QString::number(static_cast<double>(ms) / 1000, 'g', 15) + QStringLiteral(" s");
    };
    const QString none = QStringLiteral("\u2013");
    QString text[kRows];
    text[kCount] = QString::number(s.count);
    text[kFirst] = any ? timeText(s.firstMs) : none;
    text[kLast] = any ? timeText(s.lastMs) : none;
    text[kMinimum] = any ? tr("%1 at %2").arg(degrees(s.min), timeText(s.minMs)) : none;
    text[kMaximum] = any ? tr("%1 at %2").arg(degrees(s.max), timeText(s.maxMs)) : none;
    text[kMean] = any ? degrees(s.mean, 3) : none;
    text[kStdDev] = any ? degrees(s.stdDev, 3) : none;
    text[kAbove] = duration(s.aboveMs);
    text[kBelow] = duration(s.belowMs);
    text[kRaised] = QString::number(s.alertsRaised);
    for (int r = 0; r < kRows; ++r) {
        // The first seven rows always show; the time above, time below and alerts rows only when
        // the statistics have limits.
        const bool shown = s.hasLimits || r < kAbove;
        names_[r]->setVisible(shown);
        values_[r]->setVisible(shown);
        // Comparing first avoids setting unchanged text and description on every refresh.
        if (values_[r]->text() != text[r]) {
            values_[r]->setText(text[r]);
            values_[r]->setAccessibleDescription(text[r]);
        }
    }
}

QString SpanStatsPanel::valueText(Row row) const {
    return values_[row]->text();
}

} // namespace kt
