// A saved log opened with `kt5820eval --open FILE` as a screen reader's user meets it, through
// AT-SPI: the viewer window titled with the file's name, its list of runs, and the statistics
// of the run shown, each checked against numbers worked out by hand. No board is touched: the
// simulated board's trace stays empty.

#include "AtspiReader.h"
#include "E2eSupport.h"
#include "support/HandWorkedLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

const QByteArray& kLog = kt::test::kHandWorkedLog;

} // namespace

class E2eViewer : public QObject {
    Q_OBJECT
  private slots:
    void statisticsThroughTheScreenReader();
};

void E2eViewer::statisticsThroughTheScreenReader() {
    XServer x;
    if (const auto why = x.start())
        QFAIL(qPrintable(*why));
    QTemporaryDir folder;
    const QString program = CopyProgram(folder.path(), Library::Simulated, Firmware::Good);
    QVERIFY(!program.isEmpty());
    const QString log = QDir(folder.path()).filePath(QStringLiteral("chamber run.csv"));
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kLog);
    }
    const Trace trace(QDir(folder.path()).filePath(QStringLiteral("trace.txt")));
    Reader reader;
    // The times in UTC, whatever the machine's zone.
    if (const auto why = reader.start(x.display(), program,
                                      {{QStringLiteral("TZ"), QStringLiteral("UTC")},
                                       {QStringLiteral("KT_SIM_TRACE"), trace.path()}},
                                      {QStringLiteral("--open"), log}))
        QFAIL(qPrintable(*why));

    const std::optional<Tree> tree = reader.waitFor([](const Tree& t) {
        const Node* mean = t.find(QStringLiteral("label"), QStringLiteral("Mean"));
        return mean && !mean->description.isEmpty() &&
               mean->description != QStringLiteral("\u2013");
    });
    QVERIFY2(tree, qPrintable(reader.errors()));
    QVERIFY2(tree->named(QStringLiteral("chamber run.csv \u2013 KT5820 Log Viewer")),
             "no window titled with the file's name");
    const Node* runs = tree->find(QStringLiteral("combo box"), QStringLiteral("Run"));
    if (!runs) {
        QStringList seen;
        for (const Node& n : tree->nodes)
            seen << n.role + " '" + n.name + "'";
        QFAIL(qPrintable("no list of runs among: " + seen.join(", ")));
    }
    QCOMPARE(runs->text.value_or(QString()),
             QStringLiteral("Run 1: KT5820, 6 readings, from line 5"));

    const std::pair<const char*, const char*> expected[] = {
        {"Readings", "6"},
        {"First", "2026-12-13 13:00:00.000"},
        {"Last", "2026-12-13 13:00:02.500"},
        {"Minimum", "9 \u00b0C at 2026-12-13 13:00:02.000"},
        {"Maximum", "33 \u00b0C at 2026-12-13 13:00:01.000"},
        {"Mean", "26.000 \u00b0C"},
        {"Std deviation", "8.649 \u00b0C"},
        {"Time above THIGH", "1 s"},
        {"Time below TLOW", "0.5 s"},
        {"Alerts raised", "2"},
    };
    for (const auto& [name, value] : expected) {
        const Node* n = tree->find(QStringLiteral("label"), QString::fromUtf8(name));
        QVERIFY2(n, name);
        QCOMPARE(n->description, QString::fromUtf8(value));
    }
    // The viewer alone: the board was never asked for anything.
    QVERIFY2(!trace.exists() || trace.count() == 0, qPrintable(trace.lines().join('\n')));
    reader.stop();
}

QTEST_GUILESS_MAIN(E2eViewer)
#include "test_e2e_viewer.moc"
