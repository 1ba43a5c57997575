// The chart's input: the mouse and the wheel on the arrows and the plot, the keys, and the
// context menu that copies or saves the chart as an image.
#include "ui/components/Strip.h"

#include "common/SystemReason.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace kt {

namespace {
// The default chooser is a save dialog filtered to PNG; it returns an empty name if cancelled.
QString askForImageFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, Strip::tr("Save image"), QString(),
                                        Strip::tr("PNG images (*.png)"));
}
} // namespace

void Strip::addContextMenu() {
    chooseImageFile_ = askForImageFile;
    auto* copy = new QAction(tr("Copy image"), this);
    connect(copy, &QAction::triggered, this, &Strip::copyImage);
    auto* save = new QAction(tr("Save image\u2026"), this);
    connect(save, &QAction::triggered, this, &Strip::saveImageAs);
    addActions({copy, save});
    // With this policy the widget's actions are shown as its right-click menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

bool Strip::saveImage(const QString& fileName, QString* why) {
    // Written in place, not through a file put in its place: the name may be a device's.
    QFile file(fileName);
    // Opening WriteOnly creates the file, so existence is checked first: only a file made by this
    // call is removed on failure.
    const bool existed = file.exists();
    QString reason;
    if (!file.open(QIODevice::WriteOnly)) {
        // A non-empty reason is what marks failure from here on.
        reason = SystemReason(file.errorString());
    } else {
        QImageWriter writer(&file, "PNG");
        // Flushing before close lets a buffered write error be reported.
        if (!writer.write(image()) || !file.flush())
            reason = SystemReason(file.error() != QFileDevice::NoError ? file.errorString()
                                                                       : writer.errorString());
        file.close();
        if (!reason.isEmpty() && !existed)
            file.remove(); // no broken image left behind
    }
    // why may be null when the caller does not need the reason.
    if (why)
        *why = reason;
    return reason.isEmpty();
}

void Strip::setImageFileChooser(FileNameChooser chooser) {
    // A null chooser restores the default dialog.
    chooseImageFile_ = chooser ? std::move(chooser) : askForImageFile;
}

void Strip::copyImage() {
    QApplication::clipboard()->setImage(image());
}

void Strip::saveImageAs() {
    // An empty name means the choice was cancelled.
    QString name = chooseImageFile_(this);
    if (name.isEmpty())
        return;
    // A name without a suffix gets ".png", so "plot" becomes "plot.png". A name with another
    // suffix is kept and still written as PNG.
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
    // The box is parented to this widget and deletes itself when closed. open() shows it
    // window-modal and returns at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Strip::mousePressEvent(QMouseEvent* event) {
    // Only a left press on an arrow or the plot starts a drag; anything else goes to QWidget.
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
    // The view at the press is kept, so each move applies the whole offset from the press point
    // instead of adding up small steps.
    atPress_ = view();
    if (part == strip::Part::Plot)
        setCursor(Qt::ClosedHandCursor);
    update();
    event->accept();
}

void Strip::mouseMoveEvent(QMouseEvent* event) {
    const strip::Layout l = strip::layoutFor(size());
    if (dragging_ == strip::Part::None) {
        // Without a drag, the cursor shows what a press would do, and the readout follows the
        // pointer.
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
        readoutAt(event->position());
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - pressX_;
    // The plot width in logical pixels is what turns dx into a time offset.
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
    // The release position is applied as a last move while dragging_ is still set, so the view
    // ends where the button was let go.
    mouseMoveEvent(event);
    if (dragging_ == strip::Part::Plot)
        setCursor(Qt::OpenHandCursor);
    dragging_ = strip::Part::None;
    update();
    event->accept();
}

void Strip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_ == strip::Part::None) {
        // A double-click returns to following the newest readings over the default span, with the
        // default value axis.
        followLatest(strip::kDefaultSpanMs);
        setAxis(strip::Axis{});
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void Strip::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units of angle delta; finer devices give fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // Forward and backward notches give reciprocal factors, so one notch each way restores the
    // span.
    const double factor = std::pow(strip::kWheelZoomPerNotch, -notches);
    const QRect plot = strip::layoutFor(size()).plot;
    const QPointF pos = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        // With Ctrl, the value axis is zoomed about the value under the pointer, and y is clamped
        // into the plot.
        const double y = std::clamp<double>(pos.y(), plot.top(), plot.bottom());
        setAxis(strip::zoomAxis(axis_, strip::yToValue(plot, y, axis_), factor));
    } else {
        const strip::View v = view();
        const double x = std::clamp<double>(pos.x() - plot.left(), 0, plot.width());
        // The anchor is the time under the pointer; with a 400-pixel plot, a 60000 ms span and x =
        // 100, it is start + 15000.
        const auto anchor =
            v.start + std::llround(x * static_cast<double>(v.span()) / plot.width());
        applyView(strip::zoomAbout(v, anchor, factor, newestTime()));
    }
    event->accept();
}

void Strip::zoomByKey(double factor) {
    const strip::View v = view();
    if (v.following) {
        // While following, only the followed span changes; a 60000 ms span with factor 0.5 becomes
        // 30000.
        followLatest(std::llround(static_cast<double>(v.span()) * factor));
        return;
    }
    // Otherwise the view is zoomed about its middle time.
    applyView(strip::zoomAbout(v, v.start + v.span() / 2, factor, newestTime()));
}

void Strip::leaveEvent(QEvent* event) {
    // Only a readout placed by the mouse is cleared on leaving, so one stepped to by keys stays.
    if (readoutByMouse_)
        setReadout(-1);
    QWidget::leaveEvent(event);
}

void Strip::keyPressEvent(QKeyEvent* event) {
    const strip::View v = view();
    // The pan step is a fixed fraction of the visible span.
    const auto step = std::llround(static_cast<double>(v.span()) * strip::kKeyPanFraction);
    if (event->modifiers() & Qt::ShiftModifier) {
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            // Shift with Left or Right steps the readout instead of panning.
            stepReadout(event->key() == Qt::Key_Left ? -1 : 1);
            event->accept();
            return;
        }
    }
    // Escape is taken only while a readout is shown; otherwise it falls through to QWidget.
    if (event->key() == Qt::Key_Escape && readout_ >= 0) {
        setReadout(-1);
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // The Plus and Equal keys both zoom in by halving the span; Minus doubles it.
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
        // Keys not handled here are passed on and not accepted.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void Strip::focusInEvent(QFocusEvent* event) {
    // A repaint is needed because the dotted focus frame in the plot depends on focus.
    update();
    QWidget::focusInEvent(event);
}

void Strip::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

} // namespace kt
