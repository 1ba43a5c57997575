#include "ui/components/Strip.h"

#include "ui/components/Accessibility.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStaticText>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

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

// Where a text of `size` stands centred in `box`.
QPointF centredIn(const QRect& box, QSizeF size) {
    return QPointF(box.left() + (box.width() - size.width()) / 2,
                   box.top() + (box.height() - size.height()) / 2);
}

qint64 systemNow() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString askForImageFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, Strip::tr("Save image"), QString(),
                                        Strip::tr("PNG images (*.png)"));
}

// "14:03:59" for speech, after the date ("29 Mar 14:03:59") in a view whose labels carry it.
QString spokenTime(qint64 ms, int64_t viewSpanMs) {
    const int offset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
    const QString time =
        strip::timeOfDayLabel(ms, offset).replace(QLatin1Char(' '), QLatin1Char(':'));
    return strip::labelsCarryDate(viewSpanMs)
               ? strip::dateLabel(ms, offset) + QLatin1Char(' ') + time
               : time;
}

} // namespace

Strip::Strip(QWidget* parent)
    : QWidget(parent), now_(systemNow), chooseImageFile_(askForImageFile) {
    InstallAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    auto* copy = new QAction(tr("Copy image"), this);
    connect(copy, &QAction::triggered, this, &Strip::copyImage);
    auto* save = new QAction(tr("Save image\u2026"), this);
    connect(save, &QAction::triggered, this, &Strip::saveImageAs);
    addActions({copy, save});
    setContextMenuPolicy(Qt::ActionsContextMenu);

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
    backgroundValid_ = false;
    update();
}

void Strip::setHistory(const ReadingHistory* history) {
    history_ = history;
    drawn_.valid = false;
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
    if (!isVisible() || repaintTimer_.isActive())
        return;
    if (frameOutdated())
        repaintTimer_.start();
}

bool Strip::frameOutdated() {
    if (!drawn_.valid || !history_)
        return true;
    const strip::Layout l = strip::layoutFor(size());
    const QRect plot = devicePlot(l, devicePixelRatioF());
    const strip::View v = frameView(plot.width());
    const int64_t gap = gapMs();
    if (plot != drawn_.plot || v != drawn_.view || gap != drawn_.gapMs)
        return true;
    // The same time shown: the reading changes the frame only if it moves a trace.
    probe_.build(*history_, v, plot, axis_, gap);
    return !probe_.sameLines(traces_);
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
    backgroundValid_ = false;
    update();
}

void Strip::setTimeSource(std::function<qint64()> now) {
    now_ = now ? std::move(now) : systemNow;
}

qint64 Strip::newestTime() const {
    return history_ && !history_->empty() ? history_->newestTime() : now_();
}

strip::View Strip::view() const {
    const bool any = history_ && !history_->empty();
    const qint64 newest = newestTime();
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

strip::View Strip::frameView(int columns) const {
    const strip::View v = view();
    if (columns <= 0)
        return v;
    const auto column = static_cast<uint64_t>(std::max<int64_t>(1, v.span() / columns));
    switch (mode_) {
    case Mode::FollowSpan: {
        const int64_t end = strip::roundUpTo(v.end, static_cast<int64_t>(column));
        return {end - v.span(), end, true};
    }
    case Mode::FollowAll: {
        // The span grows with the run: in steps of a power of two, which stays the same until
        // the run has doubled, so that the columns' times stay put in between.
        const auto step = static_cast<int64_t>(std::bit_floor(column));
        return {v.start, v.start + strip::roundUpTo(v.span(), step), true};
    }
    case Mode::Fixed:
        break;
    }
    return v;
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

void Strip::setAxis(const strip::Axis& axis) {
    if (!(axis.min < axis.max) || axis == axis_)
        return;
    axis_ = axis;
    backgroundValid_ = false;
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
    QString text;
    if (!history_ || history_->empty()) {
        text = tr("No readings yet.");
    } else {
        const int64_t i = history_->size() - 1;
        QStringList values;
        const int named = std::min(history_->channelCount(), channelCount());
        for (int ch = 0; ch < named; ++ch) {
            const float v = history_->valueAt(i, ch);
            if (!std::isnan(v))
                values << channelName(ch) + QLatin1Char(' ') + QString::number(double(v));
        }
        text =
            tr("Newest reading at %1: %2.")
                .arg(spokenTime(history_->timeAt(i), v.span()), values.join(QStringLiteral(", ")));
    }
    switch (mode_) {
    case Mode::FollowSpan:
        text += QLatin1Char(' ') + tr("Showing the last %1.").arg(strip::spanText(v.span()));
        break;
    case Mode::FollowAll:
        text += QLatin1Char(' ') + tr("Showing the whole run.");
        break;
    case Mode::Fixed:
        text += QLatin1Char(' ') + tr("Showing %1 up to %2, paused.")
                                       .arg(strip::spanText(v.span()), spokenTime(v.end, v.span()));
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

bool Strip::saveImage(const QString& fileName, QString* why) {
    // Written in place, not through a file put in its place: the name may be a device's.
    QFile file(fileName);
    const bool existed = file.exists();
    QString reason;
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
    } else {
        QImageWriter writer(&file, "PNG");
        if (!writer.write(image()) || !file.flush())
            reason =
                file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.close();
        if (!reason.isEmpty() && !existed)
            file.remove(); // no broken image left behind
    }
    if (why)
        *why = reason;
    return reason.isEmpty();
}

void Strip::setImageFileChooser(FileNameChooser chooser) {
    chooseImageFile_ = chooser ? std::move(chooser) : askForImageFile;
}

void Strip::copyImage() {
    QApplication::clipboard()->setImage(image());
}

void Strip::saveImageAs() {
    QString name = chooseImageFile_(this);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    QString why;
    if (saveImage(name, &why))
        return;
    // Not modal to the readings, which go on while it is shown.
    auto* box = new QMessageBox(
        QMessageBox::Warning, tr("Save image"),
        tr("The image could not be written to %1: %2.").arg(QDir::toNativeSeparators(name), why),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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

QRect Strip::devicePlot(const strip::Layout& l, qreal dpr) const {
    return QRect(
        QPoint(qRound(l.plot.left() * dpr), qRound(l.plot.top() * dpr)),
        QPoint(qRound((l.plot.right() + 1) * dpr) - 1, qRound((l.plot.bottom() + 1) * dpr) - 1));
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
    // The traces are drawn in device pixels: one column per pixel of the screen.
    const QRect plot = devicePlot(l, dpr);
    const strip::View v = frameView(plot.width());
    {
        QPainter fp(&frame_);
        paintTimeAxis(fp, l, v);
    }
    if (history_) {
        const int64_t gap = gapMs();
        traces_.build(*history_, v, plot, axis_, gap);
        const int drawn = std::min(traces_.channelCount(), channelCount());
        for (int ch = 0; ch < drawn; ++ch)
            strip::drawPolyline(frame_, plot, traces_.points(ch),
                                channels_[static_cast<size_t>(ch)].color.rgb());
        drawn_ = Drawn{true, v, gap, plot};
    }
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
    const double step = strip::valueStep(axis_.span(), l.plot.height(), 24);
    for (double k = std::ceil(axis_.min / step); k * step <= axis_.max; ++k) {
        const double t = k * step;
        const int y = strip::valueToY(l.plot, t, axis_);
        p.setPen(k == 0 ? kZeroLine : kGrid);
        p.drawLine(l.plot.left(), y, l.plot.right(), y);
        p.setPen(kPlotEdge);
        p.drawLine(l.plot.left() - 4, y, l.plot.left() - 2, y);
        p.setPen(kInk);
        p.drawText(QRect(0, y - am.height() / 2, l.plot.left() - 6, am.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(t, 'g', 4));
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

QFont Strip::axisFont() const {
    QFont f = font();
    f.setPixelSize(9);
    return f;
}

Strip::TimeAxis Strip::timeAxis(const strip::Layout& l, const strip::View& v) {
    const QFontMetrics am(axisFont());
    const int columns = l.plot.width();
    const int64_t span = std::max<int64_t>(1, v.span());
    int labelWidth = am.horizontalAdvance(QStringLiteral("00 00 00"));
    if (strip::labelsCarryDate(span)) {
        // Room for the widest date that a label can carry.
        int widestDate = 0;
        for (int month = 1; month <= 12; ++month)
            widestDate =
                std::max(widestDate, am.horizontalAdvance(QStringLiteral("00 %1 ").arg(
                                         QLocale::c().monthName(month, QLocale::ShortFormat))));
        labelWidth += widestDate;
    }
    const int64_t step = strip::tickStepMs(span, columns, labelWidth + 24);
    const int offset = localOffsetSeconds(v.end);

    TimeAxis axis;
    for (int64_t t = strip::firstTick(v.start, step, offset);
         t <= v.end && axis.lines.size() < kMaxTimeLines; t += step) {
        const int x = l.plot.left() + static_cast<int>((t - v.start) * columns / span);
        if (x <= l.plot.left() || x >= l.plot.right())
            continue;
        axis.lines.push_back(x);
        const QRect box(x - labelWidth / 2 - 2, l.timeLabels.top(), labelWidth + 4,
                        l.timeLabels.height());
        // Keep clear of the zoom arrows.
        if (box.left() <= l.leftHandle.right() + 2 || box.right() >= l.rightHandle.left() - 2)
            continue;
        axis.labels.push_back({box, strip::timeLabel(t, offset, span)});
    }
    return axis;
}

QStringList Strip::timeLabels() {
    QStringList texts;
    for (const auto& [box, text] : timeAxis(strip::layoutFor(size()), view()).labels)
        texts << text;
    return texts;
}

void Strip::paintTimeAxis(QPainter& p, const strip::Layout& l, const strip::View& v) {
    const TimeAxis axis = timeAxis(l, v);
    const QFont font = axisFont();
    p.setFont(font);
    p.setPen(kInk);
    for (const auto& [box, text] : axis.labels) {
        const QStaticText& label = laidOut(text, font);
        p.drawStaticText(centredIn(box, label.size()), label);
    }
    p.setPen(kGrid);
    for (int x : axis.lines)
        p.drawLine(x, l.plot.top(), x, l.plot.bottom());
    p.setPen(kPlotEdge);
    for (int x : axis.lines)
        p.drawLine(x, l.plot.bottom() + 1, x, l.plot.bottom() + 4);
}

const QStaticText& Strip::laidOut(const QString& text, const QFont& font) {
    // A frame draws a handful of texts, most of them the same as the frame before.
    if (laidOut_.size() > 64 || laidOutFont_ != font) {
        laidOut_.clear();
        laidOutFont_ = font;
    }
    auto it = laidOut_.find(text);
    if (it == laidOut_.end()) {
        QStaticText t(text);
        t.setTextFormat(Qt::PlainText);
        t.prepare(QTransform(), font);
        it = laidOut_.insert(text, t);
    }
    return *it;
}

void Strip::paintOverlay(QPainter& p, const strip::Layout& l, const strip::View& v) {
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
    const QStaticText& text = laidOut(note, nf);
    p.drawStaticText(centredIn(box, text.size()), text);

    // The painter is a fresh one: no antialiasing, no brush.
    if (dragging_ == strip::Part::LeftArrow || dragging_ == strip::Part::RightArrow) {
        p.setPen(QPen(kHandleActive, 1));
        p.drawRect((dragging_ == strip::Part::LeftArrow ? l.leftHandle : l.rightHandle)
                       .adjusted(-1, -1, 0, 0));
    }
    if (hasFocus()) {
        // The keys work on the chart: a dotted frame inside the plot says so.
        p.setPen(QPen(kHandleActive, 1, Qt::DotLine));
        p.drawRect(l.plot.adjusted(1, 1, -2, -2));
    }
}

void Strip::mousePressEvent(QMouseEvent* event) {
    const strip::Part part =
        event->button() == Qt::LeftButton
            ? strip::partAt(strip::layoutFor(size()), event->position().toPoint())
            : strip::Part::None;
    if (part == strip::Part::None) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = part;
    dragStarted_ = false;
    pressX_ = event->position().x();
    atPress_ = view();
    if (part == strip::Part::Plot)
        setCursor(Qt::ClosedHandCursor);
    update();
    event->accept();
}

void Strip::mouseMoveEvent(QMouseEvent* event) {
    const strip::Layout l = strip::layoutFor(size());
    if (dragging_ == strip::Part::None) {
        switch (strip::partAt(l, event->position().toPoint())) {
        case strip::Part::LeftArrow:
        case strip::Part::RightArrow:
            setCursor(Qt::SizeHorCursor);
            break;
        case strip::Part::Plot:
            setCursor(Qt::OpenHandCursor);
            break;
        case strip::Part::None:
            unsetCursor();
            break;
        }
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - pressX_;
    const int columns = l.plot.width();
    switch (dragging_) {
    case strip::Part::LeftArrow:
        applyView(strip::dragLeftArrow(atPress_, dx));
        break;
    case strip::Part::RightArrow:
        applyView(strip::dragRightArrow(atPress_, dx, columns, newestTime()));
        break;
    case strip::Part::Plot:
        // A click, or the small slip of one, leaves the view as it is.
        dragStarted_ = dragStarted_ || std::abs(dx) >= QApplication::startDragDistance();
        if (dragStarted_)
            applyView(strip::dragPlot(atPress_, dx, columns, newestTime()));
        break;
    case strip::Part::None:
        break;
    }
    event->accept();
}

void Strip::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ == strip::Part::None || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    mouseMoveEvent(event);
    if (dragging_ == strip::Part::Plot)
        setCursor(Qt::OpenHandCursor);
    dragging_ = strip::Part::None;
    update();
    event->accept();
}

void Strip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_ == strip::Part::None) {
        followLatest(strip::kDefaultSpanMs);
        setAxis(strip::Axis{});
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void Strip::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    const double factor = std::pow(strip::kWheelZoomPerNotch, -notches);
    const QRect plot = strip::layoutFor(size()).plot;
    const QPointF pos = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        const double y = std::clamp<double>(pos.y(), plot.top(), plot.bottom());
        setAxis(strip::zoomAxis(axis_, strip::yToValue(plot, y, axis_), factor));
    } else {
        const strip::View v = view();
        const double x = std::clamp<double>(pos.x() - plot.left(), 0, plot.width());
        const auto anchor =
            v.start + std::llround(x * static_cast<double>(v.span()) / plot.width());
        applyView(strip::zoomAbout(v, anchor, factor, newestTime()));
    }
    event->accept();
}

void Strip::zoomByKey(double factor) {
    const strip::View v = view();
    if (v.following) {
        followLatest(std::llround(static_cast<double>(v.span()) * factor));
        return;
    }
    applyView(strip::zoomAbout(v, v.start + v.span() / 2, factor, newestTime()));
}

void Strip::keyPressEvent(QKeyEvent* event) {
    const strip::View v = view();
    const auto step = std::llround(static_cast<double>(v.span()) * strip::kKeyPanFraction);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomByKey(0.5);
        break;
    case Qt::Key_Minus:
        zoomByKey(2.0);
        break;
    case Qt::Key_Left:
        applyView(strip::pan(v, -step, newestTime()));
        break;
    case Qt::Key_Right:
        applyView(strip::pan(v, step, newestTime()));
        break;
    case Qt::Key_Home:
        followLatest(v.span());
        break;
    case Qt::Key_F:
        fitAxisToReadings();
        break;
    case Qt::Key_0:
        setAxis(strip::Axis{});
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void Strip::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void Strip::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

} // namespace kt
