#include "ui/components/Strip.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kt {

namespace {
const QColor kPanel(244, 245, 247);
const QColor kPanelEdge(150, 154, 160);
const QColor kPlotBack(255, 255, 255);
const QColor kPlotEdge(110, 114, 120);
const QColor kGrid(228, 230, 233);
const QColor kZeroLine(190, 194, 200);
const QColor kInk(40, 42, 46);
const QColor kNote(96, 100, 108);
const QColor kHandle(84, 90, 100);
const QColor kHandleActive(30, 110, 200);

constexpr int kMaxChannels = 64;

qint64 systemNow() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A 1-pixel line through the points, written straight into a 32-bit image, within `clip`.
void drawPolyline(QImage& image, const QRect& clip, const std::vector<QPoint>& points, QRgb color) {
    if (points.empty())
        return;
    const QRect r = clip.intersected(image.rect());
    if (r.isEmpty())
        return;
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto px = [&](int x, int y) { reinterpret_cast<QRgb*>(bits + y * stride)[x] = color; };
    const auto inside = [&](QPoint p) {
        return QPoint(std::clamp(p.x(), r.left(), r.right()),
                      std::clamp(p.y(), r.top(), r.bottom()));
    };
    QPoint a = inside(points.front());
    px(a.x(), a.y());
    for (size_t i = 1; i < points.size(); ++i) {
        const QPoint b = inside(points[i]);
        int x = a.x();
        int y = a.y();
        if (x == b.x()) {
            // Most segments are the vertical spans of the columns.
            const int step = b.y() >= y ? 1 : -1;
            for (; y != b.y(); y += step)
                px(x, y);
            px(x, y);
        } else {
            // Bresenham's line, all octants.
            const int dx = std::abs(b.x() - x);
            const int dy = -std::abs(b.y() - y);
            const int sx = x < b.x() ? 1 : -1;
            const int sy = y < b.y() ? 1 : -1;
            int err = dx + dy;
            for (;;) {
                px(x, y);
                if (x == b.x() && y == b.y())
                    break;
                const int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
        a = b;
    }
}
} // namespace

Strip::Strip(QWidget* parent) : QWidget(parent), now_(systemNow) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Samples arrive faster than frames are worth drawing: a new sample asks for a frame,
    // and the frame comes at most once per refresh of the screen.
    repaintTimer_.setSingleShot(true);
    const qreal rate = screen() ? screen()->refreshRate() : 60.0;
    repaintTimer_.setInterval(std::max(1, static_cast<int>(1000.0 / (rate > 1 ? rate : 60.0))));
    connect(&repaintTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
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
    channels_.push_back(Channel{name, color});
    if (history_ && history_->channelCount() < channelCount()) {
        // A channel added after the first samples: carry the readings over, without values
        // for the new channel.
        auto grown = std::make_unique<StripHistory>(channelCount());
        std::vector<float> values(static_cast<size_t>(channelCount()),
                                  std::numeric_limits<float>::quiet_NaN());
        for (int64_t i = 0; i < history_->size(); ++i) {
            for (int ch = 0; ch < history_->channelCount(); ++ch)
                values[static_cast<size_t>(ch)] = history_->valueAt(i, ch);
            grown->append(history_->timeAt(i), values.data());
        }
        history_ = std::move(grown);
    }
    backgroundValid_ = false;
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

void Strip::AddSample(int16_t channel, double value) {
    addSampleAt(channel, value, now_());
}

void Strip::addSampleAt(int16_t channel, double value, qint64 timeMs) {
    if (channel < 0 || channel >= channelCount())
        return;
    if (!history_)
        history_ = std::make_unique<StripHistory>(channelCount());
    const uint64_t bit = uint64_t{1} << channel;
    if (history_->empty() || (newestFilled_ & bit) != 0) {
        history_->appendEmpty(timeMs);
        newestFilled_ = 0;
    }
    history_->fillNewest(channel, static_cast<float>(value));
    newestFilled_ |= bit;
    scheduleRepaint();
}

void Strip::scheduleRepaint() {
    // A reading after the end of a view that does not follow changes nothing on screen.
    if (mode_ == Mode::Fixed && history_->newestTime() > fixedEnd_)
        return;
    if (!repaintTimer_.isActive())
        repaintTimer_.start();
}

int16_t Strip::ResetSetting() const {
    return resetSetting_;
}

void Strip::setResetSetting(int16_t value) {
    resetSetting_ = value;
    followLatest(strip::kDefaultSpanMs);
}

QString Strip::Caption() const {
    return caption_;
}

void Strip::setCaption(const QString& caption) {
    if (caption_ == caption)
        return;
    caption_ = caption;
    backgroundValid_ = false;
    update();
}

void Strip::setTimeSource(std::function<qint64()> now) {
    now_ = now ? std::move(now) : systemNow;
}

strip::View Strip::view() const {
    const bool any = history_ && !history_->empty();
    const qint64 newest = any ? history_->newestTime() : now_();
    switch (mode_) {
    case Mode::FollowSpan:
        return {newest - span_, newest, true};
    case Mode::FollowAll: {
        const qint64 first = any ? history_->firstTime() : newest;
        return {std::min(first, newest - strip::kMinSpanMs), newest, true};
    }
    case Mode::Fixed:
        break;
    }
    return {fixedStart_, fixedEnd_, false};
}

void Strip::followLatest(qint64 spanMs) {
    mode_ = Mode::FollowSpan;
    span_ = std::clamp<qint64>(spanMs, strip::kMinSpanMs, strip::kMaxSpanMs);
    update();
}

void Strip::showWholeRun() {
    mode_ = Mode::FollowAll;
    update();
}

void Strip::applyView(const strip::View& v) {
    if (v.following) {
        mode_ = Mode::FollowSpan;
        span_ = v.span();
    } else {
        mode_ = Mode::Fixed;
        fixedStart_ = v.start;
        fixedEnd_ = v.end;
    }
    update();
}

int Strip::localOffsetSeconds(qint64 atMs) {
    // The offset from UTC changes at most on the hour; asking the time zone costs more than
    // the rest of a frame's text.
    const qint64 hour = atMs / 3'600'000;
    if (hour != offsetHour_) {
        offsetHour_ = hour;
        offsetSeconds_ = QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc();
    }
    return offsetSeconds_;
}

void Strip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintChart(p);
}

void Strip::resizeEvent(QResizeEvent* event) {
    backgroundValid_ = false;
    QWidget::resizeEvent(event);
}

void Strip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        backgroundValid_ = false;
    QWidget::changeEvent(event);
}

void Strip::paintChart(QPainter& p) {
    const strip::Layout l = strip::layoutFor(size());
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!backgroundValid_ || background_.size() != pixels) {
        // Everything that does not move with time is drawn once and kept.
        background_ = QImage(pixels, QImage::Format_RGB32);
        background_.setDevicePixelRatio(dpr);
        QPainter bp(&background_);
        paintBackground(bp, l);
        backgroundValid_ = true;
    }
    // The frame is put together in an image of its own: the background, the time axis, the
    // traces written straight into the pixels (far cheaper than stroking them), the note; then
    // it goes to the screen in one copy.
    if (frame_.size() != pixels)
        frame_ = QImage(pixels, QImage::Format_RGB32);
    frame_.setDevicePixelRatio(dpr);
    std::memcpy(frame_.bits(), background_.constBits(),
                static_cast<size_t>(background_.sizeInBytes()));
    const strip::View v = view();
    {
        QPainter fp(&frame_);
        paintTimeAxis(fp, l, v);
    }
    // The traces are drawn in device pixels: one column per pixel of the screen.
    const QRect devicePlot(
        QPoint(qRound(l.plot.left() * dpr), qRound(l.plot.top() * dpr)),
        QPoint(qRound((l.plot.right() + 1) * dpr) - 1, qRound((l.plot.bottom() + 1) * dpr) - 1));
    paintTraces(frame_, devicePlot, v);
    {
        QPainter fp(&frame_);
        paintOverlay(fp, l, v);
    }
    p.drawImage(QPointF(0, 0), frame_);
}

void Strip::paintBackground(QPainter& p, const strip::Layout& l) const {
    const QRect all(QPoint(0, 0), size());
    p.fillRect(all, kPanel);
    p.setPen(kPanelEdge);
    p.drawRect(all.adjusted(0, 0, -1, -1));

    // Caption on the left of the header, the legend on the right.
    QFont cf = font();
    cf.setPixelSize(12);
    cf.setBold(true);
    p.setFont(cf);
    p.setPen(kInk);
    const QRect header(l.plot.left(), l.header.top() + 3, l.plot.width(), l.header.height() - 3);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, caption_);
    const int captionRight = l.plot.left() + QFontMetrics(cf).horizontalAdvance(caption_);

    QFont lf = font();
    lf.setPixelSize(10);
    p.setFont(lf);
    const QFontMetrics lm(lf);
    constexpr int kSwatch = 14;
    constexpr int kGap = 10;
    int legendWidth = 0;
    for (const Channel& c : channels_)
        legendWidth += kSwatch + 4 + lm.horizontalAdvance(c.name) + kGap;
    legendWidth -= kGap;
    int x = std::max(captionRight + 16, l.plot.right() + 1 - legendWidth);
    const int cy = header.center().y() + 1;
    for (const Channel& c : channels_) {
        p.setPen(QPen(c.color, 2));
        p.drawLine(x, cy, x + kSwatch - 1, cy);
        x += kSwatch + 4;
        p.setPen(kInk);
        const int w = lm.horizontalAdvance(c.name);
        p.drawText(QRect(x, header.top(), w + 2, header.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   c.name);
        x += w + kGap;
    }

    // Plot area, its grid and the temperature labels.
    p.fillRect(l.plot, kPlotBack);
    QFont af = font();
    af.setPixelSize(9);
    p.setFont(af);
    const QFontMetrics am(af);
    for (int t = -40; t <= 120; t += 20) {
        const int y = strip::valueToY(l.plot, t);
        p.setPen(t == 0 ? kZeroLine : kGrid);
        p.drawLine(l.plot.left(), y, l.plot.right(), y);
        p.setPen(kPlotEdge);
        p.drawLine(l.plot.left() - 4, y, l.plot.left() - 2, y);
        p.setPen(kInk);
        p.drawText(QRect(0, y - am.height() / 2, l.plot.left() - 6, am.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(t));
    }
    p.setPen(kPlotEdge);
    p.drawRect(l.plot.adjusted(-1, -1, 0, 0));

    // The zoom arrows at the plot's lower corners.
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const QRect& r : {l.leftHandle, l.rightHandle}) {
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(kHandle);
        p.drawRoundedRect(box, 3, 3);
        p.setBrush(Qt::white);
        const QPointF c = box.center();
        p.drawPolygon(
            QPolygonF({c + QPointF(-6, 0), c + QPointF(-1.5, -3.5), c + QPointF(-1.5, 3.5)}));
        p.drawPolygon(
            QPolygonF({c + QPointF(6, 0), c + QPointF(1.5, -3.5), c + QPointF(1.5, 3.5)}));
    }
}

void Strip::paintTimeAxis(QPainter& p, const strip::Layout& l, const strip::View& v) {
    QFont af = font();
    af.setPixelSize(9);
    p.setFont(af);
    const QFontMetrics am(af);
    const int labelWidth = am.horizontalAdvance(QStringLiteral("00 00 00"));
    const int columns = l.plot.width();
    const int64_t span = std::max<int64_t>(1, v.span());
    const int64_t step = strip::tickStepMs(span, columns, labelWidth + 24);
    const int offset = localOffsetSeconds(v.end);

    QLine grid[64];
    int lines = 0;
    p.setPen(kInk);
    for (int64_t t = strip::firstTick(v.start, step, offset); t <= v.end && lines < 64; t += step) {
        const int x = l.plot.left() + static_cast<int>((t - v.start) * columns / span);
        if (x <= l.plot.left() || x >= l.plot.right())
            continue;
        grid[lines++] = QLine(x, l.plot.top(), x, l.plot.bottom());
        const QRect box(x - labelWidth / 2 - 2, l.timeLabels.top(), labelWidth + 4,
                        l.timeLabels.height());
        // Keep clear of the zoom arrows.
        if (box.left() <= l.leftHandle.right() + 2 || box.right() >= l.rightHandle.left() - 2)
            continue;
        p.drawText(box, Qt::AlignCenter, strip::timeOfDayLabel(t, offset));
    }
    p.setPen(kGrid);
    p.drawLines(grid, lines);
    p.setPen(kPlotEdge);
    for (int i = 0; i < lines; ++i)
        p.drawLine(grid[i].x1(), l.plot.bottom() + 1, grid[i].x1(), l.plot.bottom() + 4);
}

void Strip::paintTraces(QImage& frame, const QRect& plot, const strip::View& v) {
    const int nch = channelCount();
    if (!history_ || history_->empty() || nch == 0 || v.span() <= 0)
        return;
    const StripHistory& h = *history_;
    const int columns = plot.width();

    // Readings [bounds_[c], bounds_[c + 1]) fall in pixel column c.
    bounds_.resize(static_cast<size_t>(columns) + 1);
    const int64_t lo = h.lowerBound(v.start);
    const int64_t hi = h.lowerBound(v.end + 1, lo);
    bounds_[0] = lo;
    int64_t at = lo;
    // Guess each boundary from the pace of the readings in view.
    const double perColumn = static_cast<double>(hi - lo) / columns;
    for (int c = 1; c < columns; ++c) {
        const auto guess = lo + static_cast<int64_t>(perColumn * c);
        at = h.lowerBoundNear(strip::columnStart(v, c, columns), guess, at);
        bounds_[static_cast<size_t>(c)] = std::min(at, hi);
    }
    bounds_[static_cast<size_t>(columns)] = hi;

    points_.resize(static_cast<size_t>(nch));
    for (auto& pts : points_) {
        pts.clear();
        pts.reserve(static_cast<size_t>(2 * columns + 4));
    }
    minMax_.resize(static_cast<size_t>(nch));

    // A reading just outside the view on either side: the line towards it is drawn up to the
    // plot's edge.
    const auto edgeValue = [&](int64_t before, int ch, int64_t atTime) {
        const float a = h.valueAt(before, ch);
        const float b = h.valueAt(before + 1, ch);
        const int64_t ta = h.timeAt(before);
        const int64_t tb = h.timeAt(before + 1);
        if (tb <= ta)
            return static_cast<double>(b);
        return a + (b - a) * static_cast<double>(atTime - ta) / static_cast<double>(tb - ta);
    };
    if (lo > 0 && lo < h.size()) {
        for (int ch = 0; ch < nch; ++ch) {
            const double e = edgeValue(lo - 1, ch, v.start);
            if (!std::isnan(e))
                points_[static_cast<size_t>(ch)].emplace_back(plot.left(),
                                                              strip::valueToY(plot, e));
        }
    }

    for (int c = 0; c < columns; ++c) {
        const int64_t first = bounds_[static_cast<size_t>(c)];
        const int64_t last = bounds_[static_cast<size_t>(c) + 1];
        if (first >= last)
            continue;
        std::fill(minMax_.begin(), minMax_.end(), MinMax{});
        h.rangeMinMax(first, last, minMax_.data());
        const int x = plot.left() + c;
        for (int ch = 0; ch < nch; ++ch) {
            const MinMax& m = minMax_[static_cast<size_t>(ch)];
            if (!m.valid())
                continue;
            std::vector<QPoint>& pts = points_[static_cast<size_t>(ch)];
            const int yLow = strip::valueToY(plot, m.min);
            const int yHigh = strip::valueToY(plot, m.max);
            if (yLow == yHigh) {
                pts.emplace_back(x, yLow);
                continue;
            }
            // Enter the column at the end nearer to where the line comes from.
            const int from = pts.empty() ? yLow : pts.back().y();
            if (std::abs(from - yLow) <= std::abs(from - yHigh)) {
                pts.emplace_back(x, yLow);
                pts.emplace_back(x, yHigh);
            } else {
                pts.emplace_back(x, yHigh);
                pts.emplace_back(x, yLow);
            }
        }
    }

    if (hi > 0 && hi < h.size()) {
        for (int ch = 0; ch < nch; ++ch) {
            const double e = edgeValue(hi - 1, ch, v.end);
            if (!std::isnan(e))
                points_[static_cast<size_t>(ch)].emplace_back(plot.right(),
                                                              strip::valueToY(plot, e));
        }
    }

    for (int ch = 0; ch < nch; ++ch)
        drawPolyline(frame, plot, points_[static_cast<size_t>(ch)],
                     channels_[static_cast<size_t>(ch)].color.rgb());
}

void Strip::paintOverlay(QPainter& p, const strip::Layout& l, const strip::View& v) const {
    // A note in the plot's upper right corner: how much time is shown, and whether the view
    // follows the newest readings.
    QFont nf = font();
    nf.setPixelSize(9);
    p.setFont(nf);
    const QString note =
        mode_ == Mode::Fixed
            ? strip::spanText(v.span()) + QStringLiteral(" \u00b7 paused, double-click to follow")
            : (mode_ == Mode::FollowAll ? QStringLiteral("whole run")
                                        : QStringLiteral("last ") + strip::spanText(v.span()));
    const QFontMetrics nm(nf);
    const QRect box(l.plot.right() - nm.horizontalAdvance(note) - 8, l.plot.top() + 2,
                    nm.horizontalAdvance(note) + 6, nm.height() + 1);
    p.fillRect(box, QColor(255, 255, 255, 210));
    p.setPen(mode_ == Mode::Fixed ? kHandleActive : kNote);
    p.drawText(box, Qt::AlignCenter, note);

    if (dragging_ != 0) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(kHandleActive, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect((dragging_ == 1 ? l.leftHandle : l.rightHandle).adjusted(-1, -1, 0, 0));
    }
}

void Strip::mousePressEvent(QMouseEvent* event) {
    const strip::Layout l = strip::layoutFor(size());
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (l.leftHandle.adjusted(-3, -3, 3, 3).contains(pos))
            dragging_ = 1;
        else if (l.rightHandle.adjusted(-3, -3, 3, 3).contains(pos))
            dragging_ = 2;
    }
    if (dragging_ == 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressX_ = event->position().x();
    atPress_ = view();
    update();
    event->accept();
}

void Strip::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ == 0) {
        const strip::Layout l = strip::layoutFor(size());
        const QPoint pos = event->position().toPoint();
        const bool over = l.leftHandle.adjusted(-3, -3, 3, 3).contains(pos) ||
                          l.rightHandle.adjusted(-3, -3, 3, 3).contains(pos);
        if (over)
            setCursor(Qt::SizeHorCursor);
        else
            unsetCursor();
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - pressX_;
    const bool any = history_ && !history_->empty();
    const qint64 newest = any ? history_->newestTime() : now_();
    applyView(dragging_ == 1 ? strip::dragLeftArrow(atPress_, dx)
                             : strip::dragRightArrow(atPress_, dx, newest));
    event->accept();
}

void Strip::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ == 0 || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    mouseMoveEvent(event);
    dragging_ = 0;
    update();
    event->accept();
}

void Strip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_ == 0) {
        followLatest(strip::kDefaultSpanMs);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace kt
