// The Intel HEX reader: where each data record's bytes land, and the line and reason given for
// every kind of malformed file, both for text in memory and read from a file.

#include "boards/hex/IntelHex.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace kt::firmware;

namespace {

// The data records as "line@address=bytes", space-separated, so that a table row shows them.
QByteArray Shown(const HexImage& image) {
    // Each data record becomes one part such as "2@10010=55"; rightJustified pads but never cuts,
    // so an address above 0xFFFF keeps all its digits.
    QByteArrayList parts;
    for (const HexData& data : image.data) {
        const QByteArray bytes(reinterpret_cast<const char*>(data.bytes.data()),
                               static_cast<qsizetype>(data.bytes.size()));
        parts << QByteArray::number(data.line) + '@' +
                     QByteArray::number(data.address, 16).rightJustified(4, '0').toUpper() + '=' +
                     bytes.toHex().toUpper();
    }
    return parts.join(' ');
}

// The end-of-file record with its line feed, appended after the data records in most rows.
const QByteArray kEnd = ":00000001FF\n";

// A data record of `bytes` at `offset`, with its checksum, without a line end.
QByteArray Record(int offset, const QByteArray& bytes) {
    // The byte count is a single char, so `bytes` must hold at most 255 bytes, and `offset` must
    // fit in 16 bits. The record type byte is always 00, data.
    QByteArray record;
    record.append(char(bytes.size())).append(char(offset >> 8)).append(char(offset & 0xFF));
    record.append('\0').append(bytes);
    int sum = 0;
    for (const char c : record)
        sum += static_cast<uint8_t>(c);
    // The checksum makes all the record's bytes sum to 0 modulo 256. For one byte 01 at offset 0
    // the sum is 1+0+0+0+1 = 2, so the checksum is -2 & 0xFF = FE, giving ":0100000001FE".
    record.append(char(-sum & 0xFF));
    return ':' + record.toHex().toUpper();
}

QByteArray Counting(int count) {
    QByteArray bytes;
    // The values 1, 4, 7 and so on, wrapping modulo 256, so that bytes at the wrong place do not
    // match the way a run of zeros would.
    for (int i = 0; i < count; ++i)
        bytes.append(char(i * 3 + 1));
    return bytes;
}

// Hands out `text` in chunks of at most 7 bytes, and fails with EIO once `failAt` bytes are
// out.
struct FailingSource {
    QByteArray text;
    qsizetype failAt = 0;
    qsizetype at = 0;

    // Called like a read(2): returns the byte count, or -1 with errno set. The source never
    // returns 0, so reaching the end of `text` is only reported as a failure. Every failAt in the
    // table is at most text.size(), so the copy stays inside `text`.
    long long operator()(char* buffer, std::size_t size) {
        if (at >= failAt) {
            errno = EIO;
            return -1;
        }
        // The cap of 7 splits records across calls, so the reader must join a line from several
        // chunks.
        const qsizetype count = std::min({qsizetype(size), failAt - at, qsizetype(7)});
        std::memcpy(buffer, text.constData() + at, size_t(count));
        at += count;
        return count;
    }
};

} // namespace

// One temporary folder serves every test; Write puts each text into the same file in it.
class IntelHexTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;

    // Returns an empty path when the file cannot be opened or is written short; every caller
    // checks for that before reading. Truncate keeps a longer earlier text from being left at the
    // end.
    QString Write(const QByteArray& content) {
        const QString path = temp_.filePath(QStringLiteral("image.hex"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return {};
        return path;
    }

  private slots:
    void dataLandsAtItsAddress_data();
    void dataLandsAtItsAddress();
    void malformedFileNamesTheLine_data();
    void malformedFileNamesTheLine();
    void unreadableFiles();
    void readErrorPartWay_data();
    void readErrorPartWay();
};

void IntelHexTest::dataLandsAtItsAddress_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("data");

    QTest::newRow("records without a base")
        << ":03000000020100FA\n:0401000075815F9016\n" + kEnd << "1@0000=020100 2@0100=75815F90";
    QTest::newRow("lower-case digits, CR LF, no line end after the end record")
        << QByteArray(":03000000020100fa\r\n:0401000075815f9016\r\n:00000001ff")
        << "1@0000=020100 2@0100=75815F90";
    QTest::newRow("empty lines after the end record") << ":0100000001FE\n" + kEnd + "\n\r\n"
                                                      << "1@0000=01";
    // 0x1000 × 16 = 0x10000, plus the record's offset 0x0010, gives 0x10010.
    QTest::newRow("extended segment address: value times 16")
        << ":020000021000EC\n:01001000559A\n" + kEnd << "2@10010=55";
    // 0x0001 × 65536 = 0x10000, plus offset 0x0010, gives 0x10010. This is the same address as the
    // segment row by another route.
    QTest::newRow("extended linear address: value times 65536")
        << ":020000040001F9\n:01001000559A\n" + kEnd << "2@10010=55";
    QTest::newRow("the latest base counts, back to zero")
        << ":020000040001F9\n:01001000559A\n:020000040000FA\n:010010006689\n" + kEnd
        << "2@10010=55 4@0010=66";
    QTest::newRow("start addresses carry nothing to load")
        << ":0400000300000100F8\n:0400000500000100F6\n:0100000001FE\n" + kEnd << "3@0000=01";
    QTest::newRow("a later record over an earlier one stays in file order")
        << ":020000001122CB\n:0100010033CB\n" + kEnd << "1@0000=1122 2@0001=33";
    QTest::newRow("a full record of 255 bytes")
        << ":FF000000" + QByteArray(255 * 2, '0') + "01\n" + kEnd
        << QString::fromLatin1("1@0000=" + QByteArray(255 * 2, '0'));
    // The longest line there is: a full record and the CR of its line end.
    QTest::newRow("a full record of 255 bytes with CR LF")
        << Record(0x1000, Counting(255)) + "\r\n" + Record(0x10FF, Counting(1)) +
               "\r\n:00000001FF\r\n"
        << QString::fromLatin1("1@1000=" + Counting(255).toHex().toUpper() + " 2@10FF=01");
}

void IntelHexTest::dataLandsAtItsAddress() {
    QFETCH(QByteArray, text);
    QFETCH(QString, data);

    // The reason is compared as a QByteArray so that a failure prints its text. The same text then
    // goes through a file, which must give the same records.
    const HexImage parsed = ParseHexText({text.constData(), static_cast<size_t>(text.size())});
    QCOMPARE(QByteArray::fromStdString(parsed.reason), QByteArray());
    QCOMPARE(parsed.error, HexError::None);
    QCOMPARE(QString::fromLatin1(Shown(parsed)), data);

    const QString path = Write(text);
    QVERIFY(!path.isEmpty());
    const HexImage read = ReadHexFile(QFile::encodeName(path).constData());
    QCOMPARE(read.error, HexError::None);
    QCOMPARE(QString::fromLatin1(Shown(read)), data);
}

void IntelHexTest::malformedFileNamesTheLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    // Its checksum is right: 03+02+01 = 6, and -6 & 0xFF = FA.
    const QByteArray good = ":03000000020100FA\n";
    QTest::newRow("empty file") << QByteArray() << 0 << "the file is empty";
    QTest::newRow("only an end record") << kEnd << 0 << "no data record";
    QTest::newRow("no end record") << good + good << 0 << "no end-of-file record";
    QTest::newRow("checksum") << good + ":03000000020100FB\n" + kEnd << 2
                              << "line 2: checksum FB, the record's bytes need FA";
    QTest::newRow("data changed, checksum kept")
        << good + good + ":03000000020200FA\n" + kEnd << 3 << "line 3: checksum FA";
    // In this row and the wrong-length rows below, the checksum fits the bytes as written (here
    // 04+02+01 = 7, giving F9), so only the stated fault is left to report.
    QTest::newRow("byte count larger than the data")
        << ":04000000020100F9\n" + kEnd << 1 << "line 1: byte count 04 but 3 data bytes";
    QTest::newRow("byte count smaller than the data")
        << ":02000000020100FB\n" + kEnd << 1 << "line 1: byte count 02 but 3 data bytes";
    QTest::newRow("record type 06")
        << ":03000006020100F4\n" + kEnd << 1 << "line 1: unknown record type 06";
    QTest::newRow("end record with data")
        << good + ":01000001FFFF\n"
        << 2 << "line 2: end-of-file record with 1 data bytes instead of 0";
    QTest::newRow("linear address with one byte")
        << good + ":01000004FFFC\n" + kEnd << 2
        << "line 2: extended linear address record with 1 data bytes instead of 2";
    QTest::newRow("segment address with three bytes")
        << ":03000002000000FB\n" + good + kEnd << 1
        << "line 1: extended segment address record with 3 data bytes instead of 2";
    QTest::newRow("no colon") << good + "03000000020100FA\n" + kEnd << 2
                              << "line 2: does not start with ':'";
    QTest::newRow("not a hex digit")
        << ":0300000002G100FA\n" + kEnd << 1 << "line 1: 'G' is not a hex digit";
    // The length 11 is given so that the control bytes are taken exactly; the row is cut at
    // neither byte.
    QTest::newRow("a control byte") << QByteArray(":03000000\x01\x02", 11) + "0100FA\n" + kEnd << 1
                                    << "line 1: byte 0x01 is not a hex digit";
    QTest::newRow("a lone CR inside the line")
        << ":030000\r00020100FA\n" + kEnd << 1 << "line 1: byte 0x0D is not a hex digit";
    QTest::newRow("odd number of digits")
        << good + ":03000000020100FA0\n" + kEnd << 2 << "line 2: an odd number of hex digits";
    // Three bytes, fewer than the count, address, type and checksum fields of any record.
    QTest::newRow("too short") << ":0000FF\n" + kEnd << 1 << "line 1: too short for a record";
    QTest::newRow("empty line between records")
        << good + "\n" + kEnd << 2 << "line 2: empty line before the end-of-file record";
    QTest::newRow("record after the end record")
        << good + kEnd + good << 3 << "line 3: text after the end-of-file record";
    QTest::newRow("text after an empty line after the end record")
        << good + kEnd + "\nend\n"
        << 4 << "line 4: text after the end-of-file record";
    QTest::newRow("overlong line") << ":" + QByteArray(5000, '0') + "\n" + kEnd << 1
                                   << "line 1: longer than any record can be";
    // The length 15 keeps the embedded NUL byte, which the plain literal would end at.
    QTest::newRow("binary garbage") << QByteArray("\x7F"
                                                  "ELF\x02\x01\x01\x00\xFF\xFE:00\n",
                                                  15)
                                    << 1 << "line 1: does not start with ':'";
}

void IntelHexTest::malformedFileNamesTheLine() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, reason);

    const HexImage parsed = ParseHexText({text.constData(), static_cast<size_t>(text.size())});
    QCOMPARE(parsed.error, HexError::Malformed);
    QCOMPARE(parsed.line, line);
    // Only the start of the reason is fixed, so text after it may change. The file path must give
    // exactly the same reason as the text in memory.
    QVERIFY2(QString::fromStdString(parsed.reason).startsWith(reason), parsed.reason.c_str());
    // A malformed file hands out nothing to load.
    QVERIFY(parsed.data.empty());

    const QString path = Write(text);
    QVERIFY(!path.isEmpty());
    const HexImage read = ReadHexFile(QFile::encodeName(path).constData());
    QCOMPARE(read.error, HexError::Malformed);
    QCOMPARE(read.line, line);
    QCOMPARE(read.reason, parsed.reason);
}

void IntelHexTest::unreadableFiles() {
    // A null path, an empty path, a missing file and a directory each count as unreadable, not
    // malformed.
    QCOMPARE(ReadHexFile(nullptr).error, HexError::Unreadable);
    QCOMPARE(ReadHexFile("").error, HexError::Unreadable);
    const QByteArray missing = QFile::encodeName(temp_.filePath(QStringLiteral("missing.hex")));
    QCOMPARE(ReadHexFile(missing.constData()).error, HexError::Unreadable);
    QCOMPARE(ReadHexFile(QFile::encodeName(temp_.path()).constData()).error, HexError::Unreadable);
#ifdef __linux__
    // A regular file whose very first read fails: the memory of this process at address 0.
    const HexImage memory = ReadHexFile("/proc/self/mem");
    QCOMPARE(memory.error, HexError::Unreadable);
    QVERIFY2(memory.reason.starts_with("could not be read to its end"), memory.reason.c_str());
#endif

    // A file far larger than any firmware image is refused before it is read.
    const QString path = Write(":03000000020100FA\n");
    QFile file(path);
    QVERIFY(file.resize(kMaxHexFileBytes + 1));
    const HexImage large = ReadHexFile(QFile::encodeName(path).constData());
    QCOMPARE(large.error, HexError::Malformed);
    QCOMPARE(large.line, 0);
}

void IntelHexTest::readErrorPartWay_data() {
    QTest::addColumn<int>("failAt"); // bytes read before the read fails

    // One record line plus its '\n' is 1 + 2 × (4 + 16 + 1) + 1 = 44 bytes. The rows then fail at
    // 0, 22, 44, 88 and 88 + 12 = 100. The record at offset 16 has the same length, so 2 × first
    // is where the end record starts.
    const int first = int(Record(0, Counting(16)).size()) + 1;
    QTest::newRow("at the first byte") << 0;
    QTest::newRow("in the middle of a record") << first / 2;
    QTest::newRow("between two records") << first;
    QTest::newRow("before the end record") << 2 * first;
    // The whole text is out by then, so the failure falls where end of file would be reported.
    QTest::newRow("after the end record") << 2 * first + int(kEnd.size());
}

// What was read before a failed read does not count: the file is unreadable, not malformed
// (for want of an end record) and not a shorter image.
void IntelHexTest::readErrorPartWay() {
    QFETCH(int, failAt);
    FailingSource source{Record(0, Counting(16)) + '\n' + Record(16, Counting(16)) + '\n' + kEnd,
                         failAt};
    // std::ref hands over the source itself, so its `at` counter advances across the reader's
    // calls.
    const HexImage image = ReadHexBytes(std::ref(source));
    QCOMPARE(image.error, HexError::Unreadable);
    // The reason carries the EIO that the source set, rendered by strerror.
    QCOMPARE(QString::fromStdString(image.reason),
             QStringLiteral("could not be read to its end: ") +
                 QString::fromLocal8Bit(std::strerror(EIO)));
    QVERIFY(image.data.empty());
}

// The tests need no QApplication object.
QTEST_APPLESS_MAIN(IntelHexTest)
#include "test_intelhex.moc"
