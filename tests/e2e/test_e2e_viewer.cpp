// A saved log opened with `kt5820eval --open FILE` as a screen reader's user meets it, through
// AT-SPI: the viewer window titled with the file's name, its list of runs, and the statistics
// of the run shown, each checked against numbers worked out by hand. No board is touched: the
// simulated board's trace stays empty.

#include "AtspiReader.h"
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// The KT5820's run with the wall clock, every half second: 29 31 33 27 9 27 with limits 30
// and 10. Mean 156 / 6 = 26; squares of the deviations 9+25+49+1+289+1 = 374, / 5 = 74.8,
// standard deviation 8.649. Above THIGH from 0.5 to 1.5 s, below TLOW from 2 to 2.5 s; raised
// at 0.5 s and at 2 s. Then a KT5821's run.
const QByteArray kLog = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                        "C,T High \xB0"
                        "C,T Low \xB0"
                        "C,Date Time\r\n"
                        "0, 29, 30, 10,2026-12-13T14:00:00.000+01:00,\r\n"
                        ".5, 31, 30, 10,2026-12-13T14:00:00.500+01:00,\r\n"
                        "1, 33, 30, 10,2026-12-13T14:00:01.000+01:00,\r\n"
                        "1.5, 27, 30, 10,2026-12-13T14:00:01.500+01:00,\r\n"
                        "2, 9, 30, 10,2026-12-13T14:00:02.000+01:00,\r\n"
                        "2.5, 27, 30, 10,2026-12-13T14:00:02.500+01:00,\r\n"
                        "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                        "C\r\n"
                        "0, 20.5,\r\n"
                        ".25, 21.5,\r\n";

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
