/*
 * Builds and drives the saved-log viewer window. The constructor lays out the run list, the span
 * checkbox, the export button, a notes label, the statistics panel and the chart, then shows the
 * first run. Picking a run calls showRun, which replaces the chart when the channel count differs
 * and points the chart and the panel at that run's history. Export goes through a replaceable
 * chooser into exportTo, which writes CSV through QSaveFile. Dropped local files and OpenLogViewer
 * open further viewers, each a top-level window that deletes itself on close.
 */
#include "ui/LogViewer.h"

#include "ui/ComboBoxAccessible.h"
#include "ui/Layout.h"
#include "ui/components/SpanStatsPanel.h"
#include "ui/components/Strip.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

#include "common/SystemReason.h"

namespace kt {

namespace {
QString askForExportFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, LogViewer::tr("Export data"), QString(),
                                        LogViewer::tr("CSV files (*.csv)"));
}

// As the window's charts have them.
const QColor kTemperatureColor(255, 0, 0);
const QColor kHighColor(0, 128, 0);
const QColor kLowColor(0, 0, 255);
} // namespace

QString LogViewer::runText(const SavedRun& run) {
    return tr("Run %1: %2, %3 readings, from line %4")
        .arg(run.run)
        .arg(QString::fromLatin1(TypeOf(run.device).name))
        .arg(run.history->size())
        .arg(run.firstLine);
}

LogViewer::LogViewer(const QString& path, SavedLog log, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(path), log_(std::move(log)),
      chooseExportFile_(askForExportFile) {
    setObjectName(QStringLiteral("logViewer"));
    // Closing deletes the viewer, which is how the unowned windows that OpenLogViewer makes are
    // freed.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setWindowTitle(QFileInfo(path).fileName() + QString::fromUtf8(kViewerTitleSuffix));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* runLabel = new QLabel(tr("&Run:"), this);
    InstallComboBoxAccessibility(); // named by its label, the run shown as its value
    runs_ = new QComboBox(this);
    runs_->setObjectName(QStringLiteral("runs"));
    runs_->setAccessibleName(tr("Run"));
    runLabel->setBuddy(runs_);
    for (const SavedRun& run : log_.runs)
        runs_->addItem(runText(run));
    export_ = new QPushButton(tr("E&xport data\u2026"), this);
    export_->setObjectName(QStringLiteral("exportData"));
    spanOnly_ = new QCheckBox(tr("Only the span &shown"), this);
    spanOnly_->setObjectName(QStringLiteral("spanOnly"));
    top->addWidget(runLabel);
    top->addWidget(runs_, 1);
    top->addWidget(spanOnly_);
    top->addWidget(export_);
    layout->addLayout(top);

    notes_ = new QLabel(this);
    notes_->setObjectName(QStringLiteral("notes"));
    notes_->setWordWrap(true);
    notes_->setAccessibleName(tr("What could not be used"));
    // The reader's notes are shown as given. An empty run list puts a line first, and the label
    // hides itself when there is nothing to say.
    QStringList notes = log_.read.notes;
    if (log_.runs.empty())
        notes.prepend(tr("The file holds no readings."));
    notes_->setText(notes.join(QLatin1Char('\n')));
    notes_->setAccessibleDescription(notes_->text());
    notes_->setVisible(!notes.isEmpty());
    layout->addWidget(notes_);

    stats_ = new SpanStatsPanel(this);
    layout->addWidget(stats_);

    chart_ = new Strip(this);
    chart_->setObjectName(QStringLiteral("chart"));
    chart_->setMinimumSize(480, 300);
    layout->addWidget(chart_, 1);
    // Called again in showRun, because showRun may replace the chart.
    stats_->follow(chart_);

    // Connected only after the items are added, so filling the list calls nothing; the first run
    // is shown explicitly below.
    connect(runs_, &QComboBox::currentIndexChanged, this, &LogViewer::showRun);
    connect(export_, &QPushButton::clicked, this, &LogViewer::exportData);
    setTabOrder(runs_, spanOnly_);
    setTabOrder(spanOnly_, export_);
    setTabOrder(export_, chart_);
    // With no runs, the chart stays empty and export stays disabled.
    if (!log_.runs.empty())
        showRun(0);
    export_->setEnabled(!log_.runs.empty());
    resize(760, 560);
}

LogViewer::~LogViewer() {
    // The chart goes before the histories it shows.
    chart_->setHistory(nullptr);
}

void LogViewer::showRun(int index) {
    if (index < 0 || index >= static_cast<int>(log_.runs.size()))
        return;
    const SavedRun& run = log_.runs[static_cast<size_t>(index)];
    // Keeps the list in step when showRun is called directly. When the call comes from the list's
    // own signal, the index already matches, so no second signal fires.
    if (runs_->currentIndex() != index)
        runs_->setCurrentIndex(index);
    const SensorType& type = TypeOf(run.device);
    // The channels of the type, named as the live chart names them.
    if (chart_->channelCount() != run.history->channelCount()) {
        // The old chart is deleted here, so any pointer taken earlier from chart() no longer
        // points to a live widget. The new one goes to the end of the layout and is re-linked
        // after the export button in the tab chain.
        delete chart_;
        chart_ = new Strip(this);
        chart_->setObjectName(QStringLiteral("chart"));
        chart_->setMinimumSize(480, 300);
        static_cast<QVBoxLayout*>(layout())->addWidget(chart_, 1);
        setTabOrder(export_, chart_);
        chart_->addChannel(tr("Temperature"), kTemperatureColor);
        // A type with alerts gets three channels (Temperature, Thigh, Tlow); one without gets
        // Temperature alone.
        if (type.hasAlerts) {
            chart_->addChannel(tr("Thigh"), kHighColor);
            chart_->addChannel(tr("Tlow"), kLowColor);
        }
    }
    chart_->setCaption(QString::fromUtf8(layout::TypeDisplayOf(run.device).chartCaption));
    chart_->setHistory(run.history);
    chart_->showWholeRun();
    chart_->fitAxisToReadings();
    // Elapsed times count from the run's originMs, except for a wall-clock run, where the panel
    // gets no origin.
    stats_->setElapsedOrigin(run.wallClock ? std::nullopt : std::optional(run.originMs));
    stats_->follow(chart_);
}

std::optional<QString> LogViewer::exportTo(const QString& fileName) const {
    const int index = runs_->currentIndex();
    if (index < 0 || index >= static_cast<int>(log_.runs.size()))
        return tr("there is no run to export");
    const SavedRun& run = log_.runs[static_cast<size_t>(index)];
    int64_t first = 0;
    int64_t last = run.history->size();
    if (spanOnly_->isChecked()) {
        const strip::View v = chart_->view();
        // Taking lowerBound as the first reading at or after a time, end + 1 makes the view's end
        // inclusive. With readings at 10, 20 and 30 and a view from 15 to 20, first is 1 and last
        // is 2, so only the reading at 20 is written.
        first = run.history->lowerBound(v.start);
        last = run.history->lowerBound(v.end + 1);
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file untouched.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return SystemReason(file.errorString());
    if (!WriteCsv(run, first, last, file) || !file.commit())
        return SystemReason(file.errorString());
    return std::nullopt;
}

void LogViewer::exportData() {
    QString name = chooseExportFile_(this);
    if (name.isEmpty())
        return;
    // A name with no suffix gets ".csv": "run" becomes "run.csv", while "run.txt" is kept as it
    // is.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".csv");
    if (const std::optional<QString> why = exportTo(name)) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Export data"),
                                    tr("The data could not be written to %1: %2.")
                                        .arg(QDir::toNativeSeparators(name), *why),
                                    QMessageBox::Ok, this);
        // A window-modal box shown with open(), which deletes itself once closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void LogViewer::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void LogViewer::dropEvent(QDropEvent* event) {
    for (const QString& file : DroppedFiles(event->mimeData()))
        OpenLogViewer(file, this);
    // Accepted as it stands; dragEnterEvent has already refused drops that hold no local file.
    event->acceptProposedAction();
}

QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

LogViewer* OpenLogViewer(const QString& path, QWidget* parent) {
    SavedLog log = LoadSavedLog(path);
    if (!log.read.ok()) {
        QMessageBox box(QMessageBox::Warning, LogViewer::tr("Open log"),
                        LogViewer::tr("The log %1 can't be opened: %2.")
                            .arg(QDir::toNativeSeparators(path), log.read.error),
                        QMessageBox::Ok, parent);
        // Shown modally before returning null, so the caller gets no viewer.
        box.exec();
        return nullptr;
    }
    // Its own window, not owned by the one it was opened from.
    auto* viewer = new LogViewer(path, std::move(log));
    viewer->show();
    return viewer;
}

} // namespace kt
