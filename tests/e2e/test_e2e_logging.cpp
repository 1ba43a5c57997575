// Logging through the program's own button and file dialog, on one run of the program at a
// fixed 25.25 °C (limits 30 and 10): the file's bytes, the interval texts a user may type, the
// file names a user may give, and a log file that can no longer be written.

#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr int kRejected = INT_MIN;

const QByteArray kKT5820Header = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                                 "C,T High \xB0"
                                 "C,T Low \xB0"
                                 "C\r\n";
const QByteArray kKT5821Header = "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                 "C\r\n";
const QByteArray kKT5820Readings = ", 25.25, 30, 10,\r\n";
const QByteArray kKT5821Readings = ", 25.25,\r\n";

// The time of data line `line` (from 0) at `intervalMs`: seconds, no zero before the point,
// no trailing zeros ("0", ".25", "1.5", "-.005").
QByteArray TimeText(qint64 line, int intervalMs) {
    const qint64 ms = line * intervalMs;
    const qint64 whole = qAbs(ms) / 1000;
    QByteArray fraction = QByteArray::number(qAbs(ms) % 1000).rightJustified(3, '0');
    while (fraction.endsWith('0'))
        fraction.chop(1);
    QByteArray text = ms < 0 ? "-" : "";
    if (whole != 0 || fraction.isEmpty())
        text += QByteArray::number(whole);
    if (!fraction.isEmpty())
        text += "." + fraction;
    return text;
}

// The data lines of one logging run, split off after `header`; empty and a reason when the
// bytes are not header then whole lines.
struct Run {
    QList<QByteArray> lines; // without their CR LF
    QString fault;
};

Run DataLines(const QByteArray& bytes, const QByteArray& header) {
    Run run;
    if (!bytes.startsWith(header)) {
        run.fault =
            QStringLiteral("no header block at the start: ") + QString::fromLatin1(bytes.left(80));
        return run;
    }
    QByteArray rest = bytes.mid(header.size());
    if (!rest.isEmpty() && !rest.endsWith("\r\n")) {
        run.fault = QStringLiteral("the file does not end after a whole line");
        return run;
    }
    for (const QByteArray& line : rest.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.endsWith('\r') || line.count('\r') != 1) {
            run.fault = QStringLiteral("a line without CR LF: ") + QString::fromLatin1(line);
            return run;
        }
        run.lines.append(line.chopped(1));
    }
    return run;
}

// Checks that the data lines carry the times of `intervalMs` and the fixed readings.
QString CheckDataLines(const QList<QByteArray>& lines, int intervalMs, const QByteArray& readings) {
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QByteArray expected = TimeText(k, intervalMs) + readings.chopped(2);
        if (lines[k] != expected)
            return QStringLiteral("line %1 is \"%2\", expected \"%3\"")
                .arg(k)
                .arg(QString::fromLatin1(lines[k]), QString::fromLatin1(expected));
    }
    return {};
}

// A strict reader of comma-separated records (RFC 4180: CR LF between records, quoted fields
// with doubled quotes); nothing when the text breaks its rules.
std::optional<QList<QStringList>> ReadCsv(const QByteArray& bytes) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += QLatin1Char('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += QChar(uchar(c));
            }
        } else if (c == '"') {
            if (fieldStarted)
                return std::nullopt;
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            record.append(field);
            field.clear();
            fieldStarted = false;
        } else if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n')
                return std::nullopt;
            ++i;
            record.append(field);
            records.append(record);
            record.clear();
            field.clear();
            fieldStarted = false;
        } else if (c == '\n') {
            return std::nullopt;
        } else {
            field += QChar(uchar(c)); // Windows-1252 agrees with Latin-1 on what the log holds
            fieldStarted = true;
        }
    }
    if (quoted || fieldStarted || !record.isEmpty())
        return std::nullopt;
    return records;
}

} // namespace

class E2eLogging : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void logRunByteForByte();
    void deviceChangeWhileLogging();
    void intervalTexts_data();
    void intervalTexts();
    void logFileNames_data();
    void logFileNames();
    void logFileThatCanNoLongerBeWritten();
    void oneRunPerFile();

  private:
    // Clicks "Log Data" and names the file in the dialog; whether the dialog closed.
    bool startLogging(const QString& typedName);
    // Cancels the file dialog if it is open; whether it is gone.
    bool cancelDialog();
    // Clicks the button once more (logging on: it stops) and waits until that was handled.
    bool stopLogging();
    // Whether logging is off: a click on the button then opens the dialog (which is cancelled).
    bool loggingIsOff();
    // Waits for the program's warning beside the window, answers it and gives the window the
    // focus again; whether the warning came.
    bool answerWarning();
    // Waits until the file holds at least `count` data lines after its header.
    bool waitForLines(const QString& path, const QByteArray& header, int count);

    XServer x_;
    std::optional<QTemporaryDir> folder_;
    std::optional<Session> session_;
};

void E2eLogging::initTestCase() {
    if (const auto why = StartSession(x_, folder_, session_))
        QFAIL(qPrintable(*why));
}

void E2eLogging::init() {
    QVERIFY2(session_ && session_->program().running(), "the program is no longer running");
    QVERIFY(session_->focus());
}

void E2eLogging::cleanup() {
    // A case that failed half-way may leave the dialog open.
    cancelDialog();
}

void E2eLogging::cleanupTestCase() {
    if (session_) {
        QVERIFY2(session_->program().running(), "the program ended during the session");
        session_->program().kill();
    }
    session_.reset();
    x_.stop();
}

bool E2eLogging::startLogging(const QString& typedName) {
    const Xdo& xdo = session_->xdo();
    session_->showTab(at::kTabSettings);
    session_->click(at::kLogData);
    const QString dialog = xdo.waitForWindow(QString::fromLatin1(kDialogTitle));
    if (dialog.isEmpty() || !xdo.focus(dialog))
        return false;
    xdo.type(typedName);
    xdo.key({QStringLiteral("Return")});
    const bool closed = xdo.waitForNoWindow(QString::fromLatin1(kDialogTitle), 3000);
    session_->focus();
    return closed;
}

bool E2eLogging::cancelDialog() {
    const Xdo& xdo = session_->xdo();
    // Escape may first close a completion list that is open over the file name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QStringList open = xdo.windows(QString::fromLatin1(kDialogTitle));
        if (open.isEmpty())
            break;
        xdo.focus(open.constLast());
        xdo.key({QStringLiteral("Escape")});
        xdo.waitForNoWindow(QString::fromLatin1(kDialogTitle), 3000);
    }
    session_->focus();
    return xdo.windows(QString::fromLatin1(kDialogTitle)).isEmpty();
}

bool E2eLogging::stopLogging() {
    session_->showTab(at::kTabSettings);
    session_->click(at::kLogData);
    return session_->barrier();
}

bool E2eLogging::answerWarning() {
    const Xdo& xdo = session_->xdo();
    const QString warning = xdo.waitForWindow(QString::fromLatin1(kProgramTitle));
    if (warning.isEmpty() || !xdo.focus(warning))
        return false;
    xdo.key({QStringLiteral("Return")});
    return xdo.waitForNoWindow(QString::fromLatin1(kProgramTitle)) && session_->focus();
}

bool E2eLogging::loggingIsOff() {
    session_->showTab(at::kTabSettings);
    session_->click(at::kLogData);
    if (session_->xdo().waitForWindow(QString::fromLatin1(kDialogTitle)).isEmpty())
        return false;
    return cancelDialog();
}

bool E2eLogging::waitForLines(const QString& path, const QByteArray& header, int count) {
    return WaitFor([&] { return DataLines(ReadFile(path), header).lines.size() >= count; }, 20000);
}

void E2eLogging::logRunByteForByte() {
    // The interval box holds 250 from start-up.
    const QString path = QDir(session_->folder()).filePath(QStringLiteral("run.csv"));
    QVERIFY(startLogging(path));
    QVERIFY(waitForLines(path, kKT5820Header, 10));
    QVERIFY(stopLogging());
    const QByteArray bytes = ReadFile(path);

    // Nothing more after the stop, while the program goes on reading the sensor.
    const Trace& trace = session_->trace();
    const int polls = CountRequests(trace.lines(), QStringLiteral("DC 4A 0000 1 2"));
    QVERIFY(WaitFor(
        [&] {
            return CountRequests(trace.lines(), QStringLiteral("DC 4A 0000 1 2")) >= polls + 10;
        },
        15000));
    QCOMPARE(ReadFile(path), bytes);

    // Byte for byte: the header block, then a line a quarter second apart in nominal time.
    const Run run = DataLines(bytes, kKT5820Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    QByteArray expected = kKT5820Header;
    for (qsizetype k = 0; k < run.lines.size(); ++k)
        expected += TimeText(k, 250) + kKT5820Readings;
    QCOMPARE(bytes, expected);
    QVERIFY(bytes.contains("\r\n0, 25.25, 30, 10,\r\n.25, 25.25, 30, 10,\r\n.5, 25.25, 30, 10,\r\n"
                           ".75, 25.25, 30, 10,\r\n1, 25.25, 30, 10,\r\n1.25, 25.25,"));

    // A comma-separated reader takes it: four header records, then five fields a line, the
    // last one empty, the others numbers.
    const std::optional<QList<QStringList>> records = ReadCsv(bytes);
    QVERIFY(records);
    QCOMPARE(records->at(0), QStringList{QString()});
    QCOMPARE(records->at(1), (QStringList{QStringLiteral("KT5820 Log File"), QString()}));
    QCOMPARE(records->at(2), QStringList{QString()});
    QCOMPARE(records->at(3),
             (QStringList{QStringLiteral("Time"), QStringLiteral("Temp °C"),
                          QStringLiteral("T High °C"), QStringLiteral("T Low °C")}));
    for (qsizetype r = 4; r < records->size(); ++r) {
        const QStringList& fields = records->at(r);
        QCOMPARE(fields.size(), 5);
        QVERIFY(fields[4].isEmpty());
        for (int f = 0; f < 4; ++f) {
            bool ok = false;
            fields[f].trimmed().toDouble(&ok);
            QVERIFY2(ok, qPrintable(fields[f]));
        }
        QCOMPARE(fields[0].trimmed().toDouble(), 0.25 * double(r - 4));
    }
}

void E2eLogging::deviceChangeWhileLogging() {
    // Started with the KT5821: its header and two-field lines; after the change to the KT5820,
    // four-field lines in the same run, with no second header and the times running on.
    QVERIFY(session_->barrier(QStringLiteral("End")));
    const QString path = QDir(session_->folder()).filePath(QStringLiteral("devices.csv"));
    QVERIFY(startLogging(path));
    QVERIFY(waitForLines(path, kKT5821Header, 3));
    session_->pick(at::kDevice, QStringLiteral("Home"));
    QVERIFY(WaitFor([&] { return ReadFile(path).count(kKT5820Readings) >= 3; }, 20000));
    QVERIFY(stopLogging());

    const Run run = DataLines(ReadFile(path), kKT5821Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    qsizetype k = 0;
    while (k < run.lines.size() && run.lines[k] == TimeText(k, 250) + kKT5821Readings.chopped(2))
        ++k;
    QVERIFY(k >= 3);
    for (; k < run.lines.size(); ++k)
        QCOMPARE(run.lines[k], TimeText(k, 250) + kKT5820Readings.chopped(2));
}

void E2eLogging::intervalTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("arrow");      // then a click on the spin arrow: 1 up, -1 down
    QTest::addColumn<int>("intervalMs"); // kRejected: the button only says why it can't start

    QTest::newRow("empty") << QString() << 0 << 0;
    QTest::newRow("spaces") << QStringLiteral("   ") << 0 << 0;
    QTest::newRow("letters") << QStringLiteral("abc") << 0 << 0;
    QTest::newRow("unit after the number") << QStringLiteral("250ms") << 0 << 250;
    QTest::newRow("exponent") << QStringLiteral("1e3") << 0 << 1000;
    QTest::newRow("negative") << QStringLiteral("-5") << 0 << -5;
    QTest::newRow("half goes to even, down") << QStringLiteral("250.5") << 0 << 250;
    QTest::newRow("half goes to even, up") << QStringLiteral("251.5") << 0 << 252;
    QTest::newRow("spaces between digits") << QStringLiteral(" 2 5 0") << 0 << 250;
    QTest::newRow("decimal comma ends the number") << QStringLiteral("1,5") << 0 << 1;
    QTest::newRow("full-width digits") << QStringLiteral("２５０") << 0 << 0;
    QTest::newRow("micro sign after the number") << QStringLiteral("250µs") << 0 << 250;
    QTest::newRow("above the range") << QStringLiteral("99999") << 0 << kRejected;
    QTest::newRow("below the range") << QStringLiteral("-40000") << 0 << kRejected;
    QTest::newRow("arrow up from 250") << QStringLiteral("250") << 1 << 350;
    QTest::newRow("arrow down stops at 10") << QStringLiteral("40") << -1 << 10;
    QTest::newRow("a thousand digits") << QString(1000, QLatin1Char('9')) << 0 << kRejected;
}

void E2eLogging::intervalTexts() {
    QFETCH(QString, text);
    QFETCH(int, arrow);
    QFETCH(int, intervalMs);

    session_->setLogInterval(text);
    if (arrow != 0)
        session_->click(arrow > 0 ? at::kLogIntervalUp : at::kLogIntervalDown);
    const QString path =
        QDir(session_->folder())
            .filePath(QStringLiteral("interval-%1.csv").arg(QTest::currentDataTag()));
    if (intervalMs == kRejected) {
        session_->click(at::kLogData);
        QVERIFY2(answerWarning(), "no message about the interval");
        // The device pick after the click gets through only if no dialog is in the way.
        QVERIFY(session_->barrier());
        QVERIFY(session_->xdo().windows(QString::fromLatin1(kDialogTitle)).isEmpty());
        QVERIFY(!QFileInfo::exists(path));
        session_->setLogInterval(QStringLiteral("250"));
        QVERIFY(loggingIsOff());
        return;
    }
    QVERIFY(startLogging(path));
    QVERIFY(waitForLines(path, kKT5820Header, 3));
    QVERIFY(stopLogging());
    const Run run = DataLines(ReadFile(path), kKT5820Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    const QString wrong = CheckDataLines(run.lines, intervalMs, kKT5820Readings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void E2eLogging::logFileNames_data() {
    QTest::addColumn<QString>("typed");     // "{folder}" stands for the program's folder
    QTest::addColumn<QString>("file");      // the log file made, in the folder; empty: none
    QTest::addColumn<QByteArray>("before"); // the file's content before logging

    QTest::newRow("no extension") << "{folder}/plain"
                                  << "plain" << QByteArray();
    QTest::newRow("relative name, in the program's folder") << "relative.csv"
                                                            << "relative.csv" << QByteArray();
    QTest::newRow("existing file, appended to")
        << "{folder}/existing.csv"
        << "existing.csv" << QByteArray("earlier,\r\n1,2,\r\n");
    // Letters beyond ASCII are left to the logger's own tests: typing them through xdotool
    // remaps keys on the fly, which loses letters on a loaded machine.
    QTest::newRow("spaces") << "{folder}/my log file.csv"
                            << "my log file.csv" << QByteArray();
    QTest::newRow("a folder") << "{folder}/folder" << QString() << QByteArray();
    QTest::newRow("in a missing folder") << "{folder}/missing/log.csv" << QString() << QByteArray();
    QTest::newRow("in a read-only folder")
        << "{folder}/readonly/log.csv" << QString() << QByteArray();
    QTest::newRow("nothing typed") << QString() << QString() << QByteArray();
}

void E2eLogging::logFileNames() {
    QFETCH(QString, typed);
    QFETCH(QString, file);
    QFETCH(QByteArray, before);

    const QDir folder(session_->folder());
    QVERIFY(folder.mkpath(QStringLiteral("folder")));
    if (QByteArray(QTest::currentDataTag()).contains("read-only")) {
        if (::geteuid() == 0)
            QSKIP("the superuser writes into read-only folders");
        QVERIFY(folder.mkpath(QStringLiteral("readonly")));
        QFile::setPermissions(folder.filePath(QStringLiteral("readonly")),
                              QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString path = file.isEmpty() ? QString() : folder.filePath(file);
    if (!before.isEmpty()) {
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write(before);
    }
    const QStringList entriesBefore = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    session_->setLogInterval(QStringLiteral("100"));

    const bool closed =
        startLogging(QString(typed).replace(QLatin1String("{folder}"), folder.path()));
    if (path.isEmpty()) {
        // A folder's name opens that folder in the dialog, and an empty name is not taken:
        // the user cancels then. A file that can't be made is told. Nothing happened: logging
        // is off and no file appeared.
        if (!closed)
            QVERIFY(cancelDialog());
        else
            QVERIFY2(answerWarning(), "no message about the log file");
        QVERIFY(loggingIsOff());
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
        QVERIFY(QDir(folder.filePath(QStringLiteral("folder"))).isEmpty());
        return;
    }
    QVERIFY(closed);
    QVERIFY(waitForLines(path, before + kKT5820Header, 2));
    QVERIFY(stopLogging());
    const Run run = DataLines(ReadFile(path), before + kKT5820Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    const QString wrong = CheckDataLines(run.lines, 100, kKT5820Readings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(!QFileInfo::exists(path + QStringLiteral(".csv")), "an extension was added");
}

void E2eLogging::logFileThatCanNoLongerBeWritten() {
    const QDir folder(session_->folder());
    const QString path = folder.filePath(QStringLiteral("vanishing.csv"));
    const QString kept = folder.filePath(QStringLiteral("kept"));
    session_->setLogInterval(QStringLiteral("100"));
    QVERIFY(startLogging(path));
    QVERIFY(waitForLines(path, kKT5820Header, 2));

    // The file and a folder change places at once: the next line can't be written.
    QVERIFY(folder.mkdir(QStringLiteral("kept")));
    QVERIFY(::renameat2(AT_FDCWD, QFile::encodeName(kept).constData(), AT_FDCWD,
                        QFile::encodeName(path).constData(), RENAME_EXCHANGE) == 0);
    const QString warning = session_->xdo().waitForWindow(QString::fromLatin1(kProgramTitle));
    QVERIFY2(!warning.isEmpty(), "no message about the log file");
    QVERIFY(session_->xdo().focus(warning));
    session_->xdo().key({QStringLiteral("Return")});
    QVERIFY(session_->xdo().waitForNoWindow(QString::fromLatin1(kProgramTitle)));
    QVERIFY(session_->focus());

    // The program goes on, logging is off, and the lines written before are whole.
    QVERIFY(session_->program().running());
    QVERIFY(session_->barrier());
    QVERIFY(loggingIsOff());
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QDir(path).isEmpty());
    const Run run = DataLines(ReadFile(kept), kKT5820Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    const QString wrong = CheckDataLines(run.lines, 100, kKT5820Readings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// The window and the logging command never log into one file together: whichever starts
// second is refused, and writes nothing into it.
void E2eLogging::oneRunPerFile() {
    const QDir folder(session_->folder());
    const auto runCommand = [](const QStringList& arguments) {
        QProcess command;
        EndWithParent(command);
        command.start(QStringLiteral(KT_LOG_COMMAND), arguments);
        if (!command.waitForFinished(30000))
            command.kill();
        return std::pair(command.exitCode(),
                         QString::fromLocal8Bit(command.readAllStandardError()));
    };

    // The window logs; the command is refused, naming the file.
    const QString windows = folder.filePath(QStringLiteral("window.csv"));
    session_->setLogInterval(QStringLiteral("100"));
    QVERIFY(startLogging(windows));
    QVERIFY(waitForLines(windows, kKT5820Header, 2));
    const auto [status, errors] =
        runCommand({"--device", "kt5821", "--count", "2", "--quiet", "--output", windows});
    QCOMPARE(status, 4);
    QCOMPARE(errors, "kt5820log: Logging did not start: another run is logging into the log file " +
                         windows + ".\n");
    QVERIFY(stopLogging());
    const Run run = DataLines(ReadFile(windows), kKT5820Header);
    QVERIFY2(run.fault.isEmpty(), qPrintable(run.fault));
    const QString wrong = CheckDataLines(run.lines, 100, kKT5820Readings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The command logs; the window is refused and stays off.
    const QString commands = folder.filePath(QStringLiteral("command.csv"));
    QProcess command;
    EndWithParent(command);
    command.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--device", "kt5821", "--interval", "100", "--quiet", "--output", commands});
    QVERIFY(waitForLines(commands, kKT5821Header, 2));
    QVERIFY(startLogging(commands));
    QVERIFY2(answerWarning(), "no message about the file another run logs into");
    QVERIFY(loggingIsOff());
    command.terminate();
    QVERIFY(command.waitForFinished(10000));
    QCOMPARE(command.exitCode(), 0);
    QVERIFY(!ReadFile(commands).contains("KT5820"));
    QVERIFY(DataLines(ReadFile(commands), kKT5821Header).fault.isEmpty());
}

QTEST_GUILESS_MAIN(E2eLogging)
#include "test_e2e_logging.moc"
