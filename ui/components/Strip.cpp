// The chart as a widget: its channels and caption, the history it shows, the time and the
// temperatures in view, when a new frame is worth drawing, and the screen-reader text.
#include "ui/components/Strip.h"

#include "ui/components/Accessibility.h"

#include <QAccessible>
#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace kt {

namespace {
constexpr int kMaxChannels = 64;

// Division rounding down and up, for a divisor above 0.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}
int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}

// "14:03:59" for speech, after the date ("29 Mar 14:03:59") in a view whose labels carry it.
QString spokenTime(qint64 ms, int64_t viewSpanMs, const Clock& clock) {
    const int offset = clock.LocalOffsetSeconds(ms);
    const QString time =
        strip::timeOfDayLabel(ms, offset).replace(QLatin1Char(' '), QLatin1Char(':'));
    return strip::labelsCarryDate(viewSpanMs)
               ? strip::dateLabel(ms, offset) + QLatin1Char(' ') + time
               : time;
}

} // namespace

Strip::Strip(QWidget* parent) : QWidget(parent) {
    InstallAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    addContextMenu();

    // A new reading asks for a frame, which comes at most once per refresh of the screen.
    repaintTimer_.setSingleShot(true);
    const qreal rate = screen() ? screen()->refreshRate() : 60.0;
    refreshMs_ = std::max(1, static_cast<int>(1000.0 / (rate > 1 ? rate : 60.0)));
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { update(movingPart()); });
}

QSize Strip::sizeHint() const {
    return QSize(465, 329);
}
QSize Strip::minimumSizeHint() const {
    return QSize(160, 120);
}

void Strip::addChannel(const QString& name, const QColor& color) {
    if (channelCount() >= kMaxChannels)
        return;
    channels_.push_back(strip::Channel{name, color});
    painter_.invalidateBackground();
    update();
}

void Strip::setHistory(const ReadingHistory* history) {
    history_ = history;
    setReadout(-1);
    painter_.forgetFrame();
    update();
}

QString Strip::channelName(int channel) const {
    return channel >= 0 && channel < channelCount() ? channels_[static_cast<size_t>(channel)].name
                                                    : QString();
}

QColor Strip::channelColor(int channel) const {
    return channel >= 0 && channel < channelCount() ? channels_[static_cast<size_t>(channel)].color
                                                    : QColor();
}

void Strip::readingAppended() {
    // A hidden chart draws a whole frame when it is shown; one is coming already.
    if (!isVisible() || framePending_ || !frameOutdated())
        return;
    framePending_ = true;
    // Drawn in the same pass as the other displays that the reading changes, so that they
    // reach the screen together, unless the last frame is less than a refresh ago.
    const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : refreshMs_;
    if (since >= refreshMs_)
        update(movingPart());
    else
        repaintTimer_.start(static_cast<int>(refreshMs_ - since));
}

QRect Strip::movingPart() const {
    // The plot with its edges, the time axis's ticks and labels below it: the caption, the
    // legend and the arrows stay as they are.
    const strip::Layout l = strip::layoutFor(size());
    return QRect(QPoint(0, l.plot.top() - 1), QPoint(width() - 1, l.timeLabels.bottom()));
}

bool Strip::frameOutdated() {
    return painter_.outdated(scene(devicePixelRatioF()));
}

int16_t Strip::ResetSetting() const {
    return resetSetting_;
}

void Strip::setResetSetting(int16_t value) {
    resetSetting_ = value;
    followLatest(strip::kDefaultSpanMs);
    setAxis(strip::Axis{});
}

QString Strip::Caption() const {
    return caption_;
}

void Strip::setCaption(const QString& caption) {
    if (caption_ == caption)
        return;
    caption_ = caption;
    painter_.invalidateBackground();
    update();
}

void Strip::setClock(const Clock* clock) {
    clock_ = clock ? clock : &SystemClock();
    painter_.setClock(clock_);
    painter_.invalidateBackground();
    painter_.forgetFrame();
    update();
}

qint64 Strip::newestTime() const {
    return history_ && !history_->empty() ? history_->newestTime() : clock_->WallMs();
}

strip::View Strip::view() const {
    const bool any = history_ && !history_->empty();
    const qint64 newest = newestTime();
    switch (follow_) {
    case strip::Follow::Span:
        return {newest - span_, newest, true};
    case strip::Follow::WholeRun: {
        const qint64 first = any ? history_->firstTime() : newest;
        return {std::min(first, newest - strip::kMinSpanMs), newest, true};
    }
    case strip::Follow::Paused:
        break;
    }
    return {fixedStart_, fixedEnd_, false};
}

strip::View Strip::frameView(int columns) const {
    const strip::View v = view();
    if (columns <= 0)
        return v;
    const auto column = static_cast<uint64_t>(std::max<int64_t>(1, v.span() / columns));
    switch (follow_) {
    case strip::Follow::Span: {
        // Column k of the span's grid starts at k * span / columns ms since the epoch; the
        // frame starts at the first column edge at or after the view's start. A later frame
        // starts some whole columns on, so that its columns are this one's moved (the painter
        // scrolls the pixels by as many).
        const int64_t span = v.span();
        const int64_t k = ceilDiv((v.end - span) * columns, span);
        const int64_t start = floorDiv(k * span, columns);
        return {start, start + span, true, k * span - start * columns};
    }
    case strip::Follow::WholeRun: {
        // The span grows with the run: in steps of a power of two, which stays the same until
        // the run has doubled, so that the columns' times stay put in between.
        const auto step = static_cast<int64_t>(std::bit_floor(column));
        return {v.start, v.start + strip::roundUpTo(v.span(), step), true};
    }
    case strip::Follow::Paused:
        break;
    }
    return v;
}

void Strip::followLatest(qint64 spanMs) {
    follow_ = strip::Follow::Span;
    span_ = std::clamp<qint64>(spanMs, strip::kMinSpanMs, strip::kMaxSpanMs);
    update();
}

void Strip::showWholeRun() {
    follow_ = strip::Follow::WholeRun;
    update();
}

void Strip::setAxis(const strip::Axis& axis) {
    if (!(axis.min < axis.max) || axis == axis_)
        return;
    axis_ = axis;
    painter_.invalidateBackground();
    update();
}

void Strip::fitAxisToReadings() {
    if (!history_)
        return;
    const MinMax range = strip::valueRange(*history_, view(), gapMs());
    if (range.valid())
        setAxis(strip::fitAxis(range.min, range.max));
}

int64_t Strip::gapMs() const {
    // The median distance between the newest readings: the read pace, which a pause now and
    // then does not change.
    constexpr int64_t kRecent = 15;
    const int64_t n = history_ ? std::min(history_->size() - 1, kRecent) : 0;
    if (n <= 0)
        return std::numeric_limits<int64_t>::max();
    std::array<int64_t, kRecent> distances{};
    const int64_t newest = history_->size() - 1;
    for (int64_t i = 0; i < n; ++i)
        distances[static_cast<size_t>(i)] =
            history_->timeAt(newest - i) - history_->timeAt(newest - i - 1);
    const auto middle = distances.begin() + n / 2;
    std::nth_element(distances.begin(), middle, distances.begin() + n);
    return std::max<int64_t>(1, *middle) * strip::kGapPeriods;
}

QString Strip::summary() const {
    const strip::View v = view();
    QString text = readoutText();
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    if (!history_ || history_->empty()) {
        text += tr("No readings yet.");
    } else {
        const int64_t i = history_->size() - 1;
        QStringList values;
        const int named = std::min(history_->channelCount(), channelCount());
        for (int ch = 0; ch < named; ++ch) {
            const float v = history_->valueAt(i, ch);
            if (!std::isnan(v))
                values << channelName(ch) + QLatin1Char(' ') + QString::number(double(v));
        }
        text += tr("Newest reading at %1: %2.")
                    .arg(spokenTime(history_->timeAt(i), v.span(), *clock_),
                         values.join(QStringLiteral(", ")));
    }
    switch (follow_) {
    case strip::Follow::Span:
        text += QLatin1Char(' ') + tr("Showing the last %1.").arg(strip::spanText(v.span()));
        break;
    case strip::Follow::WholeRun:
        text += QLatin1Char(' ') + tr("Showing the whole run.");
        break;
    case strip::Follow::Paused:
        text += QLatin1Char(' ') +
                tr("Showing %1 up to %2, paused.")
                    .arg(strip::spanText(v.span()), spokenTime(v.end, v.span(), *clock_));
        break;
    }
    if (!axis_.isFull())
        text += QLatin1Char(' ') +
                tr("Temperatures from %1 to %2.")
                    .arg(QString::number(axis_.min, 'f', 1), QString::number(axis_.max, 'f', 1));
    return text;
}

QImage Strip::image() {
    return grab().toImage();
}

void Strip::applyView(const strip::View& v) {
    if (v.following) {
        follow_ = strip::Follow::Span;
        span_ = v.span();
    } else {
        follow_ = strip::Follow::Paused;
        fixedStart_ = v.start;
        fixedEnd_ = v.end;
    }
    update();
}

StripPainter::Scene Strip::scene(qreal dpr) const {
    StripPainter::Scene s;
    s.size = size();
    s.dpr = dpr;
    s.font = font();
    s.channels = channels_;
    s.caption = caption_;
    s.axis = axis_;
    s.history = history_;
    s.view = frameView(StripPainter::devicePlot(s.size, dpr).width());
    s.follow = follow_;
    s.gapMs = gapMs();
    s.held = dragging_;
    s.focused = hasFocus();
    return s;
}

void Strip::paintChart(QPainter& p) {
    painter_.paint(p, scene(p.device() ? p.device()->devicePixelRatioF() : 1.0));
}

void Strip::paintEvent(QPaintEvent*) {
    framePending_ = false;
    sinceFrame_.start();
    QPainter p(this);
    paintChart(p);
    paintReadout(p);
}

void Strip::setReadout(int64_t index) {
    if (!history_ || index >= history_->size())
        index = -1;
    if (index == readout_)
        return;
    readout_ = index;
    update();
    emit readoutChanged();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString Strip::readoutText() const {
    if (readout_ < 0 || !history_ || readout_ >= history_->size())
        return {};
    QStringList values;
    const int named = std::min(history_->channelCount(), channelCount());
    for (int ch = 0; ch < named; ++ch) {
        const float v = history_->valueAt(readout_, ch);
        if (!std::isnan(v))
            values << channelName(ch) + QLatin1Char(' ') + QString::number(double(v));
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(history_->timeAt(readout_));
    return tr("Reading at %1: %2.")
        .arg(at.toString(QStringLiteral("HH:mm:ss.zzz")), values.join(QStringLiteral(", ")));
}

void Strip::readoutAt(QPointF pos) {
    const QRect plot = strip::layoutFor(size()).plot;
    if (!history_ || history_->empty() || !plot.contains(pos.toPoint())) {
        setReadout(-1);
        return;
    }
    const strip::View v = view();
    const double x = (pos.x() - plot.left()) / std::max(1, plot.width());
    const auto t = v.start + std::llround(x * static_cast<double>(v.span()));
    int64_t i = history_->lowerBound(t);
    if (i == history_->size() || (i > 0 && t - history_->timeAt(i - 1) < history_->timeAt(i) - t))
        --i;
    const int64_t at = history_->timeAt(i);
    readoutByMouse_ = true;
    setReadout(at >= v.start && at <= v.end ? i : -1);
}

void Strip::stepReadout(int steps) {
    if (!history_ || history_->empty())
        return;
    const strip::View v = view();
    int64_t i = readout_;
    if (i < 0) {
        // The newest reading in view, or the newest of all.
        i = std::max<int64_t>(0, history_->lowerBound(v.end + 1) - 1);
    } else {
        i = std::clamp<int64_t>(i + steps, 0, history_->size() - 1);
    }
    readoutByMouse_ = false;
    setReadout(i);
    const int64_t t = history_->timeAt(i);
    if (t < v.start)
        applyView(strip::pan(v, t - v.start, newestTime()));
    else if (t > v.end)
        applyView(strip::pan(v, t - v.end, newestTime()));
}

void Strip::paintReadout(QPainter& p) {
    if (readout_ < 0 || !history_ || readout_ >= history_->size())
        return;
    const strip::View v = view();
    const int64_t t = history_->timeAt(readout_);
    if (t < v.start || t > v.end || v.span() <= 0)
        return;
    const QRect plot = strip::layoutFor(size()).plot;
    const int x =
        plot.left() +
        static_cast<int>(std::lround(static_cast<double>(t - v.start) * plot.width() / v.span()));
    p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    p.drawLine(x, plot.top(), x, plot.bottom());
    QString text = readoutText();
    text = text.mid(text.indexOf(QLatin1Char(' ')) + 1); // "at 14:03:59.250: ..."
    text = text.mid(text.indexOf(QLatin1Char(' ')) + 1);
    const QFontMetrics fm(font());
    const QRect box = fm.boundingRect(text).adjusted(-4, -2, 4, 2);
    QRect placed = box.translated(plot.left() + 4 - box.left(), plot.top() + 4 - box.top());
    if (placed.right() > plot.right())
        placed.moveRight(plot.right() - 2);
    p.fillRect(placed, QColor(255, 255, 225));
    p.setPen(QColor(60, 60, 60));
    p.drawRect(placed.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    p.drawText(placed, Qt::AlignCenter, text);
}

void Strip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        painter_.invalidateBackground();
    QWidget::changeEvent(event);
}

QStringList Strip::timeLabels() {
    return painter_.timeLabels(size(), font(), view());
}

} // namespace kt
