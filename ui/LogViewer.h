#pragma once
// The viewer of a saved log: a window of its own, titled with the file's name, that needs no
// board and leaves a running session alone. It lists the file's runs (a run whose sensor type
// was changed has an entry for each type), shows the chosen one on a strip chart with the
// readout and the statistics of the span shown, tells what of the file could not be used, and
// exports the run, or the span shown, as CSV.

#include "core/SavedLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace kt {

class SpanStatsPanel;
class Strip;

inline constexpr char kViewerTitleSuffix[] = " \u2013 KT5820 Log Viewer";

class LogViewer : public QWidget {
    Q_OBJECT
  public:
    // A viewer of `log`, read from the file `path`.
    LogViewer(const QString& path, SavedLog log, QWidget* parent = nullptr);
    ~LogViewer() override;

    // Shows the run at `index` of the list.
    void showRun(int index);
    const SavedLog& log() const { return log_; }
    Strip* chart() const { return chart_; }
    SpanStatsPanel* statistics() const { return stats_; }
    QComboBox* runs() const { return runs_; }

    // Writes the run shown (or only the span shown, when that is ticked) to `fileName`; the
    // reason when it could not be written.
    std::optional<QString> exportTo(const QString& fileName) const;
    // Asks for the file that "Export data…" writes; empty cancels. Replaceable in tests.
    using FileNameChooser = std::function<QString(QWidget* parent)>;
    void setExportFileChooser(FileNameChooser chooser) { chooseExportFile_ = std::move(chooser); }
    QCheckBox* spanOnly() const { return spanOnly_; }

    // A list entry's text: "Run 2: KT5820, 1200 readings, from line 14".
    static QString runText(const SavedRun& run);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void exportData();

    QString path_;
    SavedLog log_;
    QComboBox* runs_ = nullptr;
    QLabel* notes_ = nullptr;
    Strip* chart_ = nullptr;
    SpanStatsPanel* stats_ = nullptr;
    QPushButton* export_ = nullptr;
    QCheckBox* spanOnly_ = nullptr;
    FileNameChooser chooseExportFile_;
};

// Opens a viewer window of the log at `path`; when the file can't be read, tells why in a
// message box over `parent` (or on its own) and returns none.
LogViewer* OpenLogViewer(const QString& path, QWidget* parent = nullptr);
// The local files among dropped URLs.
QStringList DroppedFiles(const QMimeData* data);

} // namespace kt
