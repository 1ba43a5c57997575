// The viewer of a saved log on a small log worked out by hand: its runs picked from the list
// as a user does, the statistics of each and of a zoomed span, the export as CSV (the run and
// the span shown, and a file that can't be written), and the chart's readout by keys and
// pointer.

#include "support/HandWorkedLog.h"
#include "ui/LogViewer.h"
#include "ui/components/SpanStatsPanel.h"
#include "ui/components/Strip.h"
#include "ui/components/StripGeometry.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace kt;

namespace {

const QByteArray& kLog = kt::test::kHandWorkedLog;

// The readout's words for the reading at `utc` ("13:00:02.500" UTC), in the machine's zone.
QString ReadoutAt(const QString& utc, const QString& values) {
    const QDateTime at =
        QDateTime::fromString(QStringLiteral("2026-12-13T%1Z").arg(utc), Qt::ISODateWithMs);
    return QStringLiteral("Reading at %1: %2.")
        .arg(at.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")), values);
}

std::unique_ptr<LogViewer> MakeViewer() {
    QByteArray bytes = kLog;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    auto viewer =
        std::make_unique<LogViewer>(QStringLiteral("/logs/chamber.csv"), LoadSavedLog(buffer));
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    viewer->show();
    return viewer;
}

// Picks the list's run `index` with the keyboard, as a user does.
void PickRun(LogViewer& viewer, int index) {
    QComboBox* runs = viewer.runs();
    runs->setFocus();
    while (runs->currentIndex() < index)
        QTest::keyClick(runs, Qt::Key_Down);
    while (runs->currentIndex() > index)
        QTest::keyClick(runs, Qt::Key_Up);
}

} // namespace

class TestLogViewer : public QObject {
    Q_OBJECT
  private slots:
    void titleAndRuns();
    void statistics_data();
    void statistics();
    void exportCsv_data();
    void exportCsv();
    void exportToAFileThatCantBeWritten();
    void readoutByKeys_data();
    void readoutByKeys();
    void readoutByPointer();
};

void TestLogViewer::titleAndRuns() {
    const auto viewer = MakeViewer();
    QCOMPARE(viewer->windowTitle(), QStringLiteral("chamber.csv \u2013 KT5820 Log Viewer"));
    QCOMPARE(viewer->runs()->count(), 2);
    QCOMPARE(viewer->runs()->itemText(0), QStringLiteral("Run 1: KT5820, 6 readings, from line 5"));
    QCOMPARE(viewer->runs()->itemText(1),
             QStringLiteral("Run 2: KT5821, 2 readings, from line 15"));
}

void TestLogViewer::statistics_data() {
    QTest::addColumn<int>("run");
    QTest::addColumn<bool>("zoomIn");        // "+" on the chart: the newest 2 s
    QTest::addColumn<QStringList>("values"); // readings, mean, std dev, above, below, raised
    QTest::newRow("KT5820, whole run")
        << 0 << false << QStringList{"6", "26.000 \u00b0C", "8.649 \u00b0C", "1 s", "0.5 s", "2"};
    // 31 33 27 9 27 from 0.5 s: mean 25.4, squares of the deviations 31.36 + 57.76 + 2.56 +
    // 268.96 + 2.56 = 363.2, / 4 = 90.8: 9.529. Raised at 0.5 s (the reading before it, outside
    // the span, was inside the limits) and at 2 s.
    QTest::newRow("KT5820, newest 2 s")
        << 0 << true << QStringList{"5", "25.400 \u00b0C", "9.529 \u00b0C", "1 s", "0.5 s", "2"};
    QTest::newRow("KT5821") << 1 << false
                            << QStringList{"2", "21.000 \u00b0C", "0.707 \u00b0C", "", "", ""};
}

void TestLogViewer::statistics() {
    QFETCH(int, run);
    QFETCH(bool, zoomIn);
    QFETCH(QStringList, values);
    const auto viewer = MakeViewer();
    PickRun(*viewer, run);
    if (zoomIn)
        QTest::keyClick(viewer->chart(), Qt::Key_Plus);
    SpanStatsPanel* stats = viewer->statistics();
    stats->refresh();
    const SpanStatsPanel::Row rows[] = {SpanStatsPanel::kCount,  SpanStatsPanel::kMean,
                                        SpanStatsPanel::kStdDev, SpanStatsPanel::kAbove,
                                        SpanStatsPanel::kBelow,  SpanStatsPanel::kRaised};
    for (int i = 0; i < 6; ++i) {
        const bool shown = !values[i].isEmpty();
        if (shown)
            QCOMPARE(stats->valueText(rows[i]), values[i]);
        // Rows without a value (the limits of a type without them) are not shown.
        bool visible = false;
        for (QLabel* label : stats->findChildren<QLabel*>())
            if (label->accessibleName() == SpanStatsPanel::rowName(rows[i]))
                visible = label->isVisible();
        QCOMPARE(visible, shown);
    }
}

void TestLogViewer::exportCsv_data() {
    QTest::addColumn<int>("run");
    QTest::addColumn<bool>("spanOnly");
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("KT5820 run") << 0 << false
                                << QByteArray("time,seconds,temperature_c,thigh_c,tlow_c\n"
                                              "2026-12-13T13:00:00.000Z,0,29,30,10\n"
                                              "2026-12-13T13:00:00.500Z,0.5,31,30,10\n"
                                              "2026-12-13T13:00:01.000Z,1,33,30,10\n"
                                              "2026-12-13T13:00:01.500Z,1.5,27,30,10\n"
                                              "2026-12-13T13:00:02.000Z,2,9,30,10\n"
                                              "2026-12-13T13:00:02.500Z,2.5,27,30,10\n");
    // Zoomed in to the newest 2 s.
    QTest::newRow("KT5820, the span shown")
        << 0 << true
        << QByteArray("time,seconds,temperature_c,thigh_c,tlow_c\n"
                      "2026-12-13T13:00:00.500Z,0.5,31,30,10\n"
                      "2026-12-13T13:00:01.000Z,1,33,30,10\n"
                      "2026-12-13T13:00:01.500Z,1.5,27,30,10\n"
                      "2026-12-13T13:00:02.000Z,2,9,30,10\n"
                      "2026-12-13T13:00:02.500Z,2.5,27,30,10\n");
    QTest::newRow("KT5821 run, no wall clock")
        << 1 << false << QByteArray("seconds,temperature_c\n0,20.5\n0.25,21.5\n");
}

void TestLogViewer::exportCsv() {
    QFETCH(int, run);
    QFETCH(bool, spanOnly);
    QFETCH(QByteArray, csv);
    const auto viewer = MakeViewer();
    PickRun(*viewer, run);
    if (spanOnly) {
        QTest::keyClick(viewer->chart(), Qt::Key_Plus);
        viewer->spanOnly()->setFocus();
        QTest::keyClick(viewer->spanOnly(), Qt::Key_Space);
        QVERIFY(viewer->spanOnly()->isChecked());
    }
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("export"));
    viewer->setExportFileChooser([&](QWidget*) { return name; });
    QPushButton* button = viewer->findChild<QPushButton*>(QStringLiteral("exportData"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QFile f(name + ".csv"); // the extension added
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), csv);
}

void TestLogViewer::exportToAFileThatCantBeWritten() {
    const auto viewer = MakeViewer();
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("no-such-folder/export.csv"));
    const std::optional<QString> why = viewer->exportTo(name);
    QVERIFY(why);
    QVERIFY(!why->isEmpty());
    QVERIFY(!QFile::exists(name));
}

void TestLogViewer::readoutByKeys_data() {
    QTest::addColumn<QList<int>>("keys"); // a Shift arrow's key, or Escape
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("utc"); // the reading's time; empty: no readout
    QTest::addColumn<QString>("values");
    const int left = Qt::Key_Left, right = Qt::Key_Right;
    QTest::newRow("the first step: the newest reading shown")
        << QList<int>{right} << 5 << QStringLiteral("13:00:02.500")
        << QStringLiteral("Temperature 27, Thigh 30, Tlow 10");
    QTest::newRow("back two") << QList<int>{right, left, left} << 3
                              << QStringLiteral("13:00:01.500")
                              << QStringLiteral("Temperature 27, Thigh 30, Tlow 10");
    QTest::newRow("no further than the first")
        << QList<int>{left, left, left, left, left, left, left, left} << 0
        << QStringLiteral("13:00:00.000") << QStringLiteral("Temperature 29, Thigh 30, Tlow 10");
    QTest::newRow("Escape takes it away")
        << QList<int>{right, int(Qt::Key_Escape)} << -1 << QString() << QString();
}

void TestLogViewer::readoutByKeys() {
    QFETCH(QList<int>, keys);
    QFETCH(int, index);
    QFETCH(QString, utc);
    QFETCH(QString, values);
    const QString text = utc.isEmpty() ? QString() : ReadoutAt(utc, values);
    const auto viewer = MakeViewer();
    Strip* chart = viewer->chart();
    const strip::View before = chart->view();
    chart->setFocus();
    for (int key : keys)
        QTest::keyClick(chart, static_cast<Qt::Key>(key),
                        key == Qt::Key_Escape ? Qt::NoModifier : Qt::ShiftModifier);
    QCOMPARE(chart->readoutIndex(), int64_t{index});
    QCOMPARE(chart->readoutText(), text);
    // The plain arrows still pan; Shift's leave the view alone while the reading is in sight.
    QCOMPARE(chart->view().start, before.start);
    // A screen reader hears it first.
    QVERIFY(chart->summary().startsWith(text));
}

void TestLogViewer::readoutByPointer() {
    const auto viewer = MakeViewer();
    Strip* chart = viewer->chart();
    const strip::View v = chart->view();
    const QRect plot = strip::layoutFor(chart->size()).plot;
    // Just right of the reading at 1 s (13:00:01.000), nearer to it than to the next.
    const auto xOf = [&](int64_t ms) {
        return plot.left() + static_cast<int>(static_cast<double>(ms - v.start) * plot.width() /
                                              static_cast<double>(v.span()));
    };
    const int64_t first = chart->history()->firstTime();
    QTest::mouseMove(chart, QPoint(xOf(first + 1100), plot.center().y()));
    QCOMPARE(chart->readoutIndex(), int64_t{2});
    QCOMPARE(chart->readoutText(), ReadoutAt(QStringLiteral("13:00:01.000"),
                                             QStringLiteral("Temperature 33, Thigh 30, Tlow 10")));
    // Off the plot: no readout.
    QTest::mouseMove(chart, QPoint(plot.left() - 5, plot.top() - 5));
    QCOMPARE(chart->readoutIndex(), int64_t{-1});
}

QTEST_MAIN(TestLogViewer)
#include "test_log_viewer.moc"
