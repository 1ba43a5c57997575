#include "ui/components/StripPainter.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>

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

QFont sized(QFont f, int pixels, bool bold = false) {
    f.setPixelSize(pixels);
    if (bold)
        f.setBold(true);
    return f;
}

QFont axisFont(const QFont& font) {
    return sized(font, 9);
}

// The note in the plot's upper right corner: how much time is shown, and whether the view
// follows the newest readings.
QString noteText(strip::Follow follow, int64_t spanMs) {
    switch (follow) {
    case strip::Follow::Span:
        break;
    case strip::Follow::WholeRun:
        return QStringLiteral("whole run");
    case strip::Follow::Paused:
        return strip::spanText(spanMs) + QStringLiteral(" \u00b7 paused, double-click to follow");
    }
    return QStringLiteral("last ") + strip::spanText(spanMs);
}

} // namespace

QRect StripPainter::devicePlot(QSize size, qreal dpr) {
    const QRect plot = strip::layoutFor(size).plot;
    return QRect(
        QPoint(qRound(plot.left() * dpr), qRound(plot.top() * dpr)),
        QPoint(qRound((plot.right() + 1) * dpr) - 1, qRound((plot.bottom() + 1) * dpr) - 1));
}

void StripPainter::paint(QPainter& p, const Scene& s) {
    const strip::Layout l = strip::layoutFor(s.size);
    const QSize pixels = (QSizeF(s.size) * s.dpr).toSize();
    if (!backgroundValid_ || background_.size() != pixels ||
        background_.devicePixelRatio() != s.dpr) {
        // Everything that does not move with time is drawn once and kept.
        background_ = QImage(pixels, QImage::Format_RGB32);
        background_.setDevicePixelRatio(s.dpr);
        QPainter bp(&background_);
        paintBackground(bp, s, l);
        backgroundValid_ = true;
        drawn_.inFrame = false;
    }
    if (frame_.size() != pixels) {
        frame_ = QImage(pixels, QImage::Format_RGB32);
        drawn_.inFrame = false;
    }
    frame_.setDevicePixelRatio(s.dpr);
    const QString note = noteText(s.follow, s.view.span());
    const TimeAxis axis = timeAxis(l, s.font, s.view, devicePlot(s.size, s.dpr).width());
    const int shift = shiftFrom(s, note);
    if (shift < 0)
        paintWhole(s, l, axis, note);
    else
        paintScrolled(s, l, axis, note, shift);
    drawn_.inFrame = s.history != nullptr;
    drawn_.axis = s.axis;
    drawn_.note = note;
    drawn_.overlaid =
        s.focused || s.held == strip::Part::LeftArrow || s.held == strip::Part::RightArrow;
    drawn_.gridLines = axis.lines;
    p.drawImage(QPointF(0, 0), frame_);
}

int StripPainter::shiftFrom(const Scene& s, const QString& note) const {
    // The frame in frame_ must show the last frame's traces over the same background, with
    // nothing drawn over the plot that does not move with it; the columns are whole device
    // pixels of the same width only at one device pixel to a logical one.
    const bool overlaid =
        s.focused || s.held == strip::Part::LeftArrow || s.held == strip::Part::RightArrow;
    if (!drawn_.valid || !drawn_.inFrame || !s.history || s.dpr != 1.0 || overlaid ||
        drawn_.overlaid || note != drawn_.note || !(s.axis == drawn_.axis) ||
        s.gapMs != drawn_.gapMs)
        return -1;
    const QRect plot = devicePlot(s.size, s.dpr);
    const strip::View& was = drawn_.view;
    const int64_t span = s.view.span();
    if (plot != drawn_.plot || span != was.span() || span <= 0 || s.view.following != was.following)
        return -1;
    // Column c now starts where column c + shift started.
    const int64_t columns = plot.width();
    const int64_t moved = (s.view.start - was.start) * columns + (s.view.phase - was.phase);
    if (moved < 0 || moved % span != 0 || moved / span >= columns)
        return -1;
    return static_cast<int>(moved / span);
}

void StripPainter::paintWhole(const Scene& s, const strip::Layout& l, const TimeAxis& axis,
                              const QString& note) {
    // The frame starts as a copy of the background; the traces are written straight into its
    // pixels (far cheaper than stroking them).
    std::memcpy(frame_.bits(), background_.constBits(),
                static_cast<size_t>(background_.sizeInBytes()));
    {
        QPainter fp(&frame_);
        paintTimeLabels(fp, l, s, axis);
        paintGrid(fp, l, axis);
    }
    if (s.history) {
        // The traces are drawn in device pixels: one column per pixel of the screen.
        const QRect plot = devicePlot(s.size, s.dpr);
        traces_.build(*s.history, s.view, plot, s.axis, s.gapMs);
        const int drawn =
            std::min<int>(traces_.channelCount(), static_cast<int>(s.channels.size()));
        for (int ch = 0; ch < drawn; ++ch)
            strip::drawPolyline(frame_, plot, traces_.points(ch),
                                s.channels[static_cast<size_t>(ch)].color.rgb());
        remember(s, plot);
    }
    QPainter fp(&frame_);
    paintOverlay(fp, l, s, note);
    last_ = LastFrame{true, 0, frame_.width()};
}

void StripPainter::paintScrolled(const Scene& s, const strip::Layout& l, const TimeAxis& axis,
                                 const QString& note, int shift) {
    const QRect plot = devicePlot(s.size, s.dpr);
    const int columns = plot.width();
    // The plot's pixels move left by the shift.
    const qsizetype stride = frame_.bytesPerLine();
    const auto rowAt = [&](QImage& img, int y) {
        return reinterpret_cast<QRgb*>(img.bits() + y * stride) + plot.left();
    };
    if (shift > 0)
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            QRgb* row = rowAt(frame_, y);
            std::memmove(row, row + shift, static_cast<size_t>(columns - shift) * sizeof(QRgb));
        }

    // The columns whose pixels differ from the moved ones: those that came in on the right,
    // the note's, and where a grid line or a piece of a trace came or went.
    std::swap(traces_, probe_); // probe_: the last frame's traces
    traces_.build(*s.history, s.view, plot, s.axis, s.gapMs);
    std::vector<uint8_t> changed(static_cast<size_t>(columns), 0);
    std::fill(changed.end() - shift, changed.end(), uint8_t{1});
    // The note's box blends with what lies under it: its columns, and those that its pixels
    // were moved to, are drawn again.
    const QRect box = noteBox(l, s.font, note).intersected(plot);
    for (int x = std::max(plot.left(), box.left() - shift); x <= box.right(); ++x)
        changed[static_cast<size_t>(x - plot.left())] = 1;
    const auto markLine = [&](int x) {
        if (x >= plot.left() && x <= plot.right())
            changed[static_cast<size_t>(x - plot.left())] = 1;
    };
    for (int x : axis.lines)
        if (!drawn_.gridLines.contains(x + shift))
            markLine(x);
    for (int x : drawn_.gridLines)
        if (!axis.lines.contains(x - shift))
            markLine(x - shift);
    strip::markChangedColumns(traces_, probe_, shift, plot, changed);

    // Each run of changed columns drawn again: background, grid, traces and the note.
    QPainter fp(&frame_);
    int redrawn = 0;
    for (int c = 0; c < columns;) {
        if (!changed[static_cast<size_t>(c)]) {
            ++c;
            continue;
        }
        int e = c;
        while (e + 1 < columns && changed[static_cast<size_t>(e + 1)])
            ++e;
        const QRect run(QPoint(plot.left() + c, plot.top()),
                        QPoint(plot.left() + e, plot.bottom()));
        for (int y = run.top(); y <= run.bottom(); ++y)
            std::memcpy(rowAt(frame_, y) + c, rowAt(background_, y) + c,
                        static_cast<size_t>(run.width()) * sizeof(QRgb));
        fp.setClipRect(run);
        paintGrid(fp, l, axis);
        const int drawn =
            std::min<int>(traces_.channelCount(), static_cast<int>(s.channels.size()));
        for (int ch = 0; ch < drawn; ++ch)
            strip::drawPolyline(frame_, plot, traces_.points(ch),
                                s.channels[static_cast<size_t>(ch)].color.rgb(), run);
        redrawn += run.width();
        c = e + 1;
    }
    fp.setClipping(false);
    paintOverlay(fp, l, s, note);

    // Below the plot, the time labels and ticks drawn again over the background.
    const QRect below(QPoint(0, plot.bottom() + 1),
                      QPoint(frame_.width() - 1, l.timeLabels.bottom()));
    for (int y = below.top(); y <= below.bottom(); ++y)
        std::memcpy(frame_.scanLine(y), background_.constScanLine(y), static_cast<size_t>(stride));
    fp.setClipRect(below);
    paintTimeLabels(fp, l, s, axis);
    remember(s, plot);
    last_ = LastFrame{false, shift, redrawn};
}

void StripPainter::remember(const Scene& s, const QRect& plot) {
    drawn_.valid = true;
    drawn_.view = s.view;
    drawn_.gapMs = s.gapMs;
    drawn_.plot = plot;
}

bool StripPainter::outdated(const Scene& s) {
    if (!drawn_.valid || !s.history)
        return true;
    const QRect plot = devicePlot(s.size, s.dpr);
    if (plot != drawn_.plot || s.view != drawn_.view || s.gapMs != drawn_.gapMs)
        return true;
    // The same time shown: the reading changes the frame only if it moves a trace.
    probe_.build(*s.history, s.view, plot, s.axis, s.gapMs);
    return !probe_.sameLines(traces_);
}

void StripPainter::paintBackground(QPainter& p, const Scene& s, const strip::Layout& l) const {
    const QRect all(QPoint(0, 0), s.size);
    p.fillRect(all, kPanel);
    p.setPen(kPanelEdge);
    p.drawRect(all.adjusted(0, 0, -1, -1));

    // Caption on the left of the header, the legend on the right.
    const QFont cf = sized(s.font, 12, true);
    p.setFont(cf);
    p.setPen(kInk);
    const QRect header(l.plot.left(), l.header.top() + 3, l.plot.width(), l.header.height() - 3);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, s.caption);
    const int captionRight = l.plot.left() + QFontMetrics(cf).horizontalAdvance(s.caption);

    const QFont lf = sized(s.font, 10);
    p.setFont(lf);
    const QFontMetrics lm(lf);
    constexpr int kSwatch = 14;
    constexpr int kGap = 10;
    int legendWidth = 0;
    for (const strip::Channel& c : s.channels)
        legendWidth += kSwatch + 4 + lm.horizontalAdvance(c.name) + kGap;
    legendWidth -= kGap;
    int x = std::max(captionRight + 16, l.plot.right() + 1 - legendWidth);
    const int cy = header.center().y() + 1;
    for (const strip::Channel& c : s.channels) {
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
    const QFont af = axisFont(s.font);
    p.setFont(af);
    const QFontMetrics am(af);
    const double step = strip::valueStep(s.axis.span(), l.plot.height(), 24);
    for (double k = std::ceil(s.axis.min / step); k * step <= s.axis.max; ++k) {
        const double t = k * step;
        const int y = strip::valueToY(l.plot, t, s.axis);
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

StripPainter::TimeAxis StripPainter::timeAxis(const strip::Layout& l, const QFont& font,
                                              const strip::View& v, int deviceColumns) {
    const int columns = l.plot.width();
    const int64_t span = std::max<int64_t>(1, v.span());
    const int labelWidth = timeLabelWidth(font, strip::labelsCarryDate(span));
    const int64_t step = strip::tickStepMs(span, columns, labelWidth + 24);
    const int offset = localOffsetSeconds(v.end);

    TimeAxis axis;
    for (int64_t t = strip::firstTick(v.start, step, offset);
         t <= v.end && axis.lines.size() < kMaxTimeLines; t += step) {
        // In the column that holds the time, as the traces place their readings.
        const int x = l.plot.left() +
                      strip::columnOf(v, t, deviceColumns) * columns / std::max(1, deviceColumns);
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

int StripPainter::timeLabelWidth(const QFont& font, bool withDate) {
    // Measuring a text shapes it: done once per font, not on every frame.
    if (labelWidthFont_ != font || labelWidths_[0] < 0) {
        const QFontMetrics am(axisFont(font));
        labelWidthFont_ = font;
        labelWidths_[0] = am.horizontalAdvance(QStringLiteral("00 00 00"));
        // Room for the widest date that a label can carry.
        int widestDate = 0;
        for (int month = 1; month <= 12; ++month)
            widestDate =
                std::max(widestDate, am.horizontalAdvance(QStringLiteral("00 %1 ").arg(
                                         QLocale::c().monthName(month, QLocale::ShortFormat))));
        labelWidths_[1] = labelWidths_[0] + widestDate;
    }
    return labelWidths_[withDate ? 1 : 0];
}

QStringList StripPainter::timeLabels(QSize size, const QFont& font, const strip::View& view) {
    QStringList texts;
    const strip::Layout l = strip::layoutFor(size);
    for (const auto& [box, text] : timeAxis(l, font, view, l.plot.width()).labels)
        texts << text;
    return texts;
}

void StripPainter::paintTimeLabels(QPainter& p, const strip::Layout& l, const Scene& s,
                                   const TimeAxis& axis) {
    const QFont font = axisFont(s.font);
    p.setFont(font);
    p.setPen(kInk);
    for (const auto& [box, text] : axis.labels) {
        const QStaticText& label = texts_.get(text, font).text;
        p.drawStaticText(LaidOutTexts::centredIn(box, label), label);
    }
    p.setPen(kPlotEdge);
    for (int x : axis.lines)
        p.drawLine(x, l.plot.bottom() + 1, x, l.plot.bottom() + 4);
}

void StripPainter::paintGrid(QPainter& p, const strip::Layout& l, const TimeAxis& axis) {
    p.setPen(kGrid);
    for (int x : axis.lines)
        p.drawLine(x, l.plot.top(), x, l.plot.bottom());
}

QRect StripPainter::noteBox(const strip::Layout& l, const QFont& font, const QString& note) {
    const QFont nf = sized(font, 9);
    const LaidOutTexts::Text& text = texts_.get(note, nf);
    return QRect(l.plot.right() - text.advance - 8, l.plot.top() + 2, text.advance + 6,
                 QFontMetrics(nf).height() + 1);
}

void StripPainter::paintOverlay(QPainter& p, const strip::Layout& l, const Scene& s,
                                const QString& note) {
    const QFont nf = sized(s.font, 9);
    p.setFont(nf);
    const LaidOutTexts::Text& text = texts_.get(note, nf);
    const QRect box = noteBox(l, s.font, note);
    p.fillRect(box, QColor(255, 255, 255, 210));
    p.setPen(s.follow == strip::Follow::Paused ? kHandleActive : kNote);
    p.drawStaticText(LaidOutTexts::centredIn(box, text.text), text.text);

    // The painter is a fresh one: no antialiasing, no brush.
    if (s.held == strip::Part::LeftArrow || s.held == strip::Part::RightArrow) {
        p.setPen(QPen(kHandleActive, 1));
        p.drawRect((s.held == strip::Part::LeftArrow ? l.leftHandle : l.rightHandle)
                       .adjusted(-1, -1, 0, 0));
    }
    if (s.focused) {
        // The keys work on the chart: a dotted frame inside the plot says so.
        p.setPen(QPen(kHandleActive, 1, Qt::DotLine));
        p.drawRect(l.plot.adjusted(1, 1, -2, -2));
    }
}

} // namespace kt
