// Reading a saved log back: good files and each kind of bad input from one table, read whole
// from a file (which stays as it was) and fed in small pieces (as a file still being written
// comes); the values of the lines of both forms; paths that can't be read; a file of several
// GB read as a stream.

#include "logger/LogReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <map>

using namespace kt;

namespace {

const QByteArray kHead20 = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                           "C,T High \xB0"
                           "C,T Low \xB0"
                           "C\r\n";
// The same four-line block for KT5821, whose lines have only the time and temperature fields, as
// "0, 22,".
const QByteArray kHead21 = "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                           "C\r\n";

// What a read gave: per run and type, the readings' count ("1:KT5820:3 2:KT5821:2").
struct Got {
    LogReadResult result;
    // Empty when no record reached the sink, as the error rows and the unreadable paths expect.
    QString readings;
};

// Runs `read` with a sink that counts records under their run number and type name. The std::map
// orders the keys by run, then by name. For example, two KT5820 records and three KT5821 records
// in run 1 give "1:KT5820:2 1:KT5821:3".
Got Collect(const std::function<LogReadResult(const LogReader::Sink&)>& read) {
    std::map<std::pair<int, QString>, int> counts;
    int runsTold = 0;
    LogReader::Sink sink{[&](const LogRun&) { ++runsTold; },
                         [&](const LogRecord& r) {
                             // Counts by the record's own type, not its run's, so a run holding
                             // lines of the other form shows up under two keys.
                             ++counts[{r.run, QString::fromLatin1(TypeOf(r.device).name)}];
                         }};
    Got got;
    got.result = read(sink);
    QStringList parts;
    for (const auto& [key, n] : counts)
        parts << QStringLiteral("%1:%2:%3").arg(key.first).arg(key.second).arg(n);
    got.readings = parts.join(' ');
    return got;
}

} // namespace

class TestLogReader : public QObject {
    Q_OBJECT
  private slots:
    void inputs_data();
    void inputs();
    void values();
    void unreadable_data();
    void unreadable();
    void severalGigabytes();
};

// inputs() reads every row three ways and expects the same result each time. The error column is
// matched as a substring, the note count must match exactly, and each note must contain its
// expected part, in order.
void TestLogReader::inputs_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // a part of the message; empty: read
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QStringList>("notes"); // a part of each note, in order

    const QByteArray lines20 = "0, 25.25, 30, 10,\r\n.25, 25.5, 30, 10,\r\n.5, 26, 30, 10,\r\n";
    QTest::newRow("a KT5820 run") << kHead20 + lines20 << ""
                                  << "1:KT5820:3" << QStringList{};
    QTest::newRow("runs of both types")
        << kHead20 + "0, 25.25, 30, 10,\r\n1, 25, 31, 9,\r\n" + kHead21 + "0, 22,\r\n.1,-.5,\r\n"
        << ""
        << "1:KT5820:2 2:KT5821:2" << QStringList{};
    QTest::newRow("the type changed inside a run")
        << kHead20 + "0, 25.25, 30, 10,\r\n.25, 25, 30, 10,\r\n.5, 22,\r\n.75, 22,\r\n1, 22,\r\n"
        << ""
        << "1:KT5820:2 1:KT5821:3"
        << QStringList{"run 1 (KT5820) has 3 line(s) of the other sensor type's form, from line 7"};
    QTest::newRow("lines with the wall clock")
        << QByteArray(kHead20).replace("Low \xB0"
                                       "C\r\n",
                                       "Low \xB0"
                                       "C,Date Time\r\n") +
               "0, 25.25, 30, 10,2026-12-13T14:05:09.250+01:00,\r\n"
               ".25, 25.5, 30, 10,2026-12-13T14:05:09.500+01:00,\r\n"
        << ""
        << "1:KT5820:2" << QStringList{};
    QTest::newRow("no log") << QByteArray("name,age\r\nAnna,31\r\n") << "not a log file"
                            << "" << QStringList{};
    QTest::newRow("a binary file") << QByteArray("\x7f"
                                                 "ELF\x02\x01\x01\0\0\0",
                                                 10)
                                   << "not a log file"
                                   << "" << QStringList{};
    // A data line before any header block makes the whole input no log, even though a valid header
    // follows it.
    QTest::newRow("data before any header")
        << QByteArray("0, 25.25, 30, 10,\r\n") + kHead20 << "not a log file"
        << "" << QStringList{};
    // No bytes at all gives its own "empty" error, while blank lines only give "not a log file".
    QTest::newRow("empty") << QByteArray() << "empty"
                           << "" << QStringList{};
    QTest::newRow("empty lines only") << QByteArray("\r\n\r\n") << "not a log file"
                                      << "" << QStringList{};
    // A header block with no lines reads without error, notes or records.
    QTest::newRow("a header block alone") << kHead21 << ""
                                          << "" << QStringList{};
    QTest::newRow("the last line cut short")
        << kHead20 + lines20 + ".75, 26"
        << ""
        << "1:KT5820:3" << QStringList{"the last line (8) has no line end"};
    // A CR without its LF still counts as no line end.
    QTest::newRow("the last line without its LF")
        << kHead20 + lines20 + ".75, 26, 30, 10,\r"
        << ""
        << "1:KT5820:3" << QStringList{"the last line (8) has no line end"};
    QTest::newRow("a damaged number")
        << kHead20 + "0, 25.25, 30, 10,\r\n.25, 2x.5, 30, 10,\r\n.5, 26, 30, 10,\r\n"
        << ""
        << "1:KT5820:2" << QStringList{"line 6 has a damaged number \"2x.5\": left out"};
    QTest::newRow("numbers out of range")
        << kHead20 + "0, 1" + QByteArray(45, '0') + ", 30, 10,\r\n" + QByteArray(40, '9') +
               ", 25, 30, 10,\r\n.5, 26, 30, 10,\r\n"
        << ""
        << "1:KT5820:1"
        << QStringList{"line 5 has a number out of range", "line 6 has a number out of range"};
    QTest::newRow("a damaged date")
        << QByteArray(kHead21).replace("\xB0"
                                       "C\r\n",
                                       "\xB0"
                                       "C,Date Time\r\n") +
               "0, 22,2026-12-13T14:05:09.250+01:00,\r\n.25, 22,2026-13-13T14:05:09+01:00,\r\n"
        << ""
        << "1:KT5821:1"
        << QStringList{"line 6 has a damaged number or date \"2026-13-13T14:05:09+01:00\""};
    // Three fields match neither the four-field nor the two-field form.
    QTest::newRow("neither form") << kHead20 + "0, 25.25, 30,\r\n.25, 25, 30, 10,\r\n"
                                  << ""
                                  << "1:KT5820:1"
                                  << QStringList{"line 5 \"0, 25.25, 30,\" has neither"};
    QByteArray many = kHead21;
    for (int i = 0; i < 7; ++i)
        many += "0, nan,\r\n";
    many += "1, 20,\r\n";
    QTest::newRow("many damaged lines")
        << many << ""
        << "1:KT5821:1"
        << QStringList{"line 5", "line 6", "line 7", "line 8", "line 9", "2 more damaged line(s)"};
    QTest::newRow("a line too long") << kHead21 + QByteArray(5000, '7') + "\r\n0, 20,\r\n"
                                     << ""
                                     << "1:KT5821:1" << QStringList{"line 5 is too long"};
    QTest::newRow("UTF-8 degree signs")
        << QByteArray(kHead20).replace("\xB0", "\xC2\xB0") + lines20 << ""
        << "1:KT5820:3" << QStringList{"UTF-8"};
    QTest::newRow("LF line ends") << QByteArray(kHead20 + lines20).replace("\r\n", "\n") << ""
                                  << "1:KT5820:3" << QStringList{};
}

// Each row is first read from a file, then fed in pieces of 1 and of 7 bytes; all three reads go
// through `check`.
void TestLogReader::inputs() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QString, readings);
    QFETCH(QStringList, notes);
    // With no error expected the read must succeed; otherwise its error must contain the expected
    // part, and the failure text shows the actual error.
    const auto check = [&](const Got& got, const char* how) {
        const QString where = QString::fromLatin1(how);
        if (error.isEmpty())
            QVERIFY2(got.result.ok(), qPrintable(where + ": " + got.result.error));
        else
            QVERIFY2(got.result.error.contains(error), qPrintable(where + ": " + got.result.error));
        QCOMPARE(got.readings, readings);
        QVERIFY2(got.result.notes.size() == notes.size(),
                 qPrintable(where + ": " + got.result.notes.join(" | ")));
        for (int i = 0; i < notes.size(); ++i)
            QVERIFY2(got.result.notes[i].contains(notes[i]),
                     qPrintable(where + ": " + got.result.notes[i]));
    };
    // From a file, which stays as it was.
    QTemporaryDir dir;
    // The write happens in its own scope, so the QFile is closed before ReadLogFile opens the
    // path.
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    check(Collect([&](const LogReader::Sink& s) { return ReadLogFile(path, s); }), "file");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Reading must leave the file byte for byte as written.
    QCOMPARE(f.readAll(), bytes);
    // Fed as a file still being written comes: a byte, or a few, at a time.
    for (int piece : {1, 7}) {
        check(Collect([&](const LogReader::Sink& s) {
                  LogReader reader(s);
                  // Feeding stops once the reader reports Stopped, as after it has decided the
                  // input is no log. The min clamps the last piece: the 10-byte binary row at 7
                  // bytes a piece feeds 7 bytes, then 3.
                  for (qsizetype at = 0; at < bytes.size() && !reader.Stopped(); at += piece)
                      reader.Feed(QByteArrayView(bytes).sliced(
                          at, std::min<qsizetype>(piece, bytes.size() - at)));
                  return reader.Finish();
              }),
              piece == 1 ? "by bytes" : "by 7 bytes");
    }
}

// The second line has two fields and a date, the KT5821 form, inside a KT5820 run, so its record
// carries KT5821 as its device.
void TestLogReader::values() {
    const QByteArray bytes = QByteArray(kHead20).replace("Low \xB0"
                                                         "C\r\n",
                                                         "Low \xB0"
                                                         "C,Date Time\r\n") +
                             "1.25,-.062, 30,-10,2026-12-13T14:05:09.250+01:00,\r\n"
                             "1.5, 22.125,2026-12-13T00:00:00Z,\r\n";
    std::vector<LogRecord> records;
    std::vector<LogRun> runs;
    LogReader reader({[&](const LogRun& r) { runs.push_back(r); },
                      [&](const LogRecord& r) { records.push_back(r); }});
    reader.Feed(bytes);
    QVERIFY(reader.Finish().ok());
    QCOMPARE(runs.size(), size_t{1});
    QCOMPARE(runs[0].number, 1);
    // A run's line is its title line, the second line of the header block.
    QCOMPARE(runs[0].line, int64_t{2});
    QCOMPARE(runs[0].device, Device::KT5820);
    QVERIFY(runs[0].wallClock);
    QCOMPARE(records.size(), size_t{2});
    // 13:05:09.250 is 13·3,600,000 + 5·60,000 + 9,250 = 47,109,250 ms into the day.
    const LogRecord& a = records[0];
    QCOMPARE(a.line, int64_t{5});
    QCOMPARE(a.device, Device::KT5820);
    QCOMPARE(a.seconds, 1.25);
    QCOMPARE(a.temperature, -0.062f);
    QCOMPARE(a.tHigh, 30.0f);
    QCOMPARE(a.tLow, -10.0f);
    // 2026-12-13 is day 20,800 after 1970-01-01; 14:05:09.250 at +01:00 is 13:05:09.250 UTC.
    QCOMPARE(a.wallClockMs, std::optional<int64_t>(20'800LL * 86'400'000 + 47'109'250));
    const LogRecord& b = records[1];
    QCOMPARE(b.device, Device::KT5821);
    QCOMPARE(b.temperature, 22.125f);
    // A "Z" time at midnight is whole days of milliseconds with nothing added.
    QCOMPARE(b.wallClockMs, std::optional<int64_t>(20'800LL * 86'400'000));
    // The text is written back in UTC with milliseconds, so the +01:00 offset is gone from it.
    QCOMPARE(IsoTimeText(*a.wallClockMs), QStringLiteral("2026-12-13T13:05:09.250Z"));
}

void TestLogReader::unreadable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "no-such.csv"
                             << "can't be read";
    QTest::newRow("a folder") << "folder"
                              << "can't be read";
}

void TestLogReader::unreadable() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // The folder exists for the "a folder" row; the "missing" row's name is never created.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const Got got =
        Collect([&](const LogReader::Sink& s) { return ReadLogFile(dir.filePath(name), s); });
    QVERIFY2(got.result.error.contains(error), qPrintable(got.result.error));
    QCOMPARE(got.readings, QString());
}

namespace {
// A stream of several GB that is never on disk: `head`, then `zeros` zero bytes, then `tail`.
class GeneratedLog : public QIODevice {
  public:
    // Opens itself, so ReadLog can read from it at once.
    GeneratedLog(QByteArray head, qint64 zeros, QByteArray tail)
        : head_(std::move(head)), tail_(std::move(tail)), zeros_(zeros) {
        open(QIODevice::ReadOnly);
    }
    // Sequential, so the reader gets no size and no seeking and must take the bytes as a stream.
    bool isSequential() const override { return true; }

  protected:
    // Serves up to `max` bytes from position at_. Once at_ reaches the total, n is 0, which
    // QIODevice takes as the end of the data.
    qint64 readData(char* data, qint64 max) override {
        const qint64 total = head_.size() + zeros_ + tail_.size();
        const qint64 n = std::min(max, total - at_);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 p = at_ + i;
            if (p < head_.size()) {
                data[i] = head_[p];
            } else if (p < head_.size() + zeros_) {
                // The zeros in one go.
                const qint64 run = std::min(n - i, head_.size() + zeros_ - p);
                // Example: with a 10-byte head, at_ = 5 and max = 50, bytes 0 to 4 come from the
                // head. At i = 5, p is 10, so run = min(45, zeros) fills the remaining 45 bytes.
                std::memset(data + i, 0, static_cast<size_t>(run));
                // The loop's ++i adds the last 1, so i lands just past the filled run.
                i += run - 1;
            } else {
                data[i] = tail_[p - head_.size() - zeros_];
            }
        }
        at_ += n;
        return n;
    }
    // Writes are always refused.
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray head_;
    QByteArray tail_;
    qint64 zeros_;
    qint64 at_ = 0;
};
} // namespace

void TestLogReader::severalGigabytes() {
    // A run, then 4.5 GB of zero bytes (which make no line end), then one more line: the zeros
    // are one line too long to be a log's, left out without being kept; the line after them,
    // past 4 GB, is read.
    GeneratedLog log(kHead21 + "0, 20,\r\n", 4'500'000'000LL, "\r\n1, 21,\r\n");
    const Got got = Collect([&](const LogReader::Sink& s) { return ReadLog(log, s); });
    QVERIFY2(got.result.ok(), qPrintable(got.result.error));
    QCOMPARE(got.readings, QStringLiteral("1:KT5821:2"));
    QCOMPARE(got.result.lines, int64_t{7});
    QCOMPARE(got.result.notes.size(), 1);
    QVERIFY2(got.result.notes[0].contains("line 6 is too long"), qPrintable(got.result.notes[0]));
}

QTEST_GUILESS_MAIN(TestLogReader)
#include "test_log_reader.moc"
