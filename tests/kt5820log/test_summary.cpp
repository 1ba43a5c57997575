// kt5820log --summarize: the built command on a log whose numbers are worked out by hand, as
// text and as JSON, and its messages and exit statuses for files that can't be summarised.

#include "support/HandWorkedLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Result of one run of the command; status stays -1 when the process timed out or did not exit
// normally, so it can never match an expected exit code.
struct Run {
    int status = -1;
    QByteArray output;
    QString errors;
};

// Runs the built command with the given arguments and collects its exit code, standard output and
// standard error once it has finished.
Run Summarize(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(KT_LOG_COMMAND), arguments);
    Run run;
    // Allows 60 seconds; on timeout the process is killed and waited for so QProcess is not
    // destroyed while the child still runs, and the run comes back with status -1 and no output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash counts as -1 rather than whatever exitCode() holds.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.output.replace("\r\n", "\n"); // a Windows console's line ends
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Every test uses the same shared hand-worked log.
const QByteArray& kLog = kt::test::kHandWorkedLog;

} // namespace

class TestSummary : public QObject {
    Q_OBJECT
  private slots:
    void text();
    void json();
    void cannotSummarize_data();
    void cannotSummarize();

  private:
    QString write(const QByteArray& bytes);
    // Lives as long as the test object, so every file written here is removed when the tests end.
    QTemporaryDir dir_;
};

// Always writes to the same log.csv, truncating it, so each test or data row replaces the previous
// contents; a short write stops the whole test run.
QString TestSummary::write(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("log.csv"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("can't write %s", qPrintable(path));
    return path;
}

void TestSummary::text() {
    const QString path = write(kLog);
    const Run run = Summarize({QStringLiteral("--summarize"), path});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.errors, QString());
    // The report starts with the path on a line of its own; the second run has no wall-clock times
    // and no threshold or alert lines.
    const QString want = path + QStringLiteral(R"(
run 1, KT5820, from line 5
  readings               6
  first                  0 s (2026-12-13T13:00:00.000Z)
  last                   2.5 s (2026-12-13T13:00:02.500Z)
  minimum (°C)           9 at 2 s (2026-12-13T13:00:02.000Z)
  maximum (°C)           33 at 1 s (2026-12-13T13:00:01.000Z)
  mean (°C)              26.000
  std deviation (°C)     8.649
  time above THIGH       1 s
  time below TLOW        0.5 s
  alerts raised          2
run 2, KT5821, from line 15
  readings               2
  first                  0 s
  last                   0.25 s
  minimum (°C)           20.5 at 0 s
  maximum (°C)           21.5 at 0.25 s
  mean (°C)              21.000
  std deviation (°C)     0.707
)");
    QCOMPARE(QString::fromLocal8Bit(run.output), want);
}

void TestSummary::json() {
    const QString path = write(kLog);
    const Run run = Summarize({QStringLiteral("--summarize"), path, QStringLiteral("--json")});
    QCOMPARE(run.status, 0);
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(run.output, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(root["file"].toString(), path);
    const QJsonArray runs = root["runs"].toArray();
    QCOMPARE(runs.size(), 2);
    const QJsonObject a = runs[0].toObject();
    QCOMPARE(a["sensor"].toString(), QStringLiteral("KT5820"));
    QCOMPARE(a["count"].toInt(), 6);
    QCOMPARE(a["first_s"].toDouble(), 0.0);
    QCOMPARE(a["last_s"].toDouble(), 2.5);
    QCOMPARE(a["first_time"].toString(), QStringLiteral("2026-12-13T13:00:00.000Z"));
    QCOMPARE(a["min"].toDouble(), 9.0);
    QCOMPARE(a["min_s"].toDouble(), 2.0);
    QCOMPARE(a["max"].toDouble(), 33.0);
    QCOMPARE(a["max_time"].toString(), QStringLiteral("2026-12-13T13:00:01.000Z"));
    QCOMPARE(a["mean"].toDouble(), 26.0);
    // Compared with a tolerance because the deviation is irrational; the text report shows this
    // value, about 8.6487, rounded to 8.649.
    QVERIFY(qAbs(a["std_dev"].toDouble() - std::sqrt(74.8)) < 1e-9);
    QCOMPARE(a["above_thigh_s"].toDouble(), 1.0);
    QCOMPARE(a["below_tlow_s"].toDouble(), 0.5);
    QCOMPARE(a["alerts_raised"].toInt(), 2);
    const QJsonObject b = runs[1].toObject();
    QCOMPARE(b["sensor"].toString(), QStringLiteral("KT5821"));
    QCOMPARE(b["count"].toInt(), 2);
    QCOMPARE(b["mean"].toDouble(), 21.0);
    // Missing values are left out of the second run's object entirely rather than written as null,
    // matching the lines missing from the text report.
    QVERIFY(!b.contains("above_thigh_s"));
    QVERIFY(!b.contains("first_time"));
    // A log that reads cleanly gives an empty notes array.
    QCOMPARE(root["notes"].toArray().size(), 0);
}

void TestSummary::cannotSummarize_data() {
    QTest::addColumn<QByteArray>("bytes");      // written to the file; none for "missing"
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the file's path
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QStringList plain = {"--summarize", "FILE"};
    QTest::newRow("no log") << QByteArray("a,b\r\n1,2\r\n") << plain << 5
                            << "log.csv: it is not a log file";
    QTest::newRow("empty") << QByteArray("") << plain << 5 << "log.csv: the file is empty";
    // The empty log.csv is still written, but the argument points to the path with -missing
    // appended, which doesn't exist.
    QTest::newRow("missing") << QByteArray() << QStringList{"--summarize", "FILE-missing"} << 5
                             << "log.csv-missing: it can't be read";
    // No --summarize and no file: a usage error, expected as exit status 2, while the unreadable
    // files above expect 5.
    QTest::newRow("json alone") << kLog << QStringList{"--json"} << 2 << "--json goes with";
    // Read, with a note: exit status 0.
    QTest::newRow("cut short") << kLog + "3, 2" << plain << 0 << "has no line end";
}

void TestSummary::cannotSummarize() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString path = write(bytes);
    // FILE inside a longer argument is replaced as well, so FILE-missing becomes the real path
    // followed by -missing.
    for (QString& a : arguments)
        a.replace(QStringLiteral("FILE"), path);
    const Run run = Summarize(arguments);
    QCOMPARE(run.status, status);
    // Only part of the message is matched; on failure the whole of standard error is printed.
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    if (status != 0)
        QCOMPARE(run.output, QByteArray());
    // The file stays as it was.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // For the missing row this reads the empty log.csv, which still equals the row's empty bytes.
    QCOMPARE(f.readAll(), bytes);
}

// Starts a console application with no GUI and runs every private slot as a test.
QTEST_GUILESS_MAIN(TestSummary)
#include "test_summary.moc"
