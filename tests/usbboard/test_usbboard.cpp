// The USB board library's settings as the environment and the build's defaults give them, and
// the RAM writes it makes of a firmware image: merged where records continue each other, cut
// at the chunk size, refused where the loader can't reach or the CPU's control register lies.

#include "boards/hex/IntelHex.h"
#include "boards/usb/LoaderPlan.h"
#include "boards/usb/Settings.h"

#include <QTest>

#include <map>
#include <string>

using namespace kt;
using namespace kt::usbboard;

namespace {

using Environment = std::map<std::string, std::string>;

SettingsRead Read(const Environment& environment, const char* defaultLoader = "",
                  const char* defaultBoard = "") {
    return ReadSettings(
        [&](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        defaultLoader, defaultBoard);
}

QString Shown(const std::optional<UsbId>& id) {
    return id ? QString::fromStdString(id->Text()) : QStringLiteral("-");
}

// An Intel HEX data record at `address` with `bytes` (hex digits).
QByteArray Record(int address, const QByteArray& bytes) {
    const QByteArray data = QByteArray::fromHex(bytes);
    QByteArray record;
    record.append(char(data.size()))
        .append(char(address >> 8))
        .append(char(address & 0xFF))
        .append(char(0))
        .append(data);
    int sum = 0;
    for (const char c : record)
        sum += static_cast<uint8_t>(c);
    record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + record.toHex().toUpper() + '\n';
}

// The writes as "address=bytes", space-separated.
QString Shown(const std::vector<RamWrite>& writes) {
    QStringList parts;
    for (const RamWrite& write : writes) {
        const QByteArray bytes(reinterpret_cast<const char*>(write.bytes.data()),
                               static_cast<qsizetype>(write.bytes.size()));
        parts << QStringLiteral("%1=%2")
                     .arg(write.address, 4, 16, QLatin1Char('0'))
                     .arg(QString::fromLatin1(bytes.toHex()));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class UsbBoardTest : public QObject {
    Q_OBJECT

  private slots:
    void settings_data();
    void settings();
    void settingsThatCantBeUsed_data();
    void settingsThatCantBeUsed();
    void ramWrites_data();
    void ramWrites();
    void imagesTheLoaderRefuses_data();
    void imagesTheLoaderRefuses();
};

void UsbBoardTest::settings_data() {
    QTest::addColumn<QStringList>("variables"); // NAME=value pairs
    QTest::addColumn<QString>("defaultLoader");
    QTest::addColumn<QString>("defaultBoard");
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("resetRegister");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("waitMs");

    QTest::newRow("nothing set") << QStringList() << ""
                                 << ""
                                 << "-"
                                 << "-" << 0xE600 << 1024 << 5000;
    QTest::newRow("the build's defaults") << QStringList() << "04B4:8613"
                                          << "4b4:1004"
                                          << "04b4:8613"
                                          << "04b4:1004" << 0xE600 << 1024 << 5000;
    QTest::newRow("the environment over the defaults")
        << QStringList{"KT_USB_LOADER_ID=1234:1", "KT_USB_BOARD_ID=abcd:EF01"} << "04b4:8613"
        << "04b4:1004"
        << "1234:0001"
        << "abcd:ef01" << 0xE600 << 1024 << 5000;
    QTest::newRow("an empty variable keeps the default")
        << QStringList{"KT_USB_LOADER_ID=", "KT_USB_WAIT_MS="} << "04b4:8613"
        << ""
        << "04b4:8613"
        << "-" << 0xE600 << 1024 << 5000;
    QTest::newRow("only the running board") << QStringList{"KT_USB_BOARD_ID=1234:0002"} << ""
                                            << ""
                                            << "-"
                                            << "1234:0002" << 0xE600 << 1024 << 5000;
    QTest::newRow("numbers, decimal and hex")
        << QStringList{"KT_USB_RESET_REGISTER=0x7F92", "KT_USB_CHUNK_BYTES=64",
                       "KT_USB_WAIT_MS=0x3E8"}
        << ""
        << ""
        << "-"
        << "-" << 0x7F92 << 64 << 1000;
    QTest::newRow("the limits") << QStringList{"KT_USB_RESET_REGISTER=0", "KT_USB_CHUNK_BYTES=4096",
                                               "KT_USB_WAIT_MS=60000"}
                                << ""
                                << ""
                                << "-"
                                << "-" << 0 << 4096 << 60000;
    QTest::newRow("one byte per write, no wait")
        << QStringList{"KT_USB_CHUNK_BYTES=1", "KT_USB_WAIT_MS=0", "KT_USB_RESET_REGISTER=65535"}
        << ""
        << ""
        << "-"
        << "-" << 0xFFFF << 1 << 0;
}

void UsbBoardTest::settings() {
    QFETCH(QStringList, variables);
    QFETCH(QString, defaultLoader);
    QFETCH(QString, defaultBoard);

    Environment environment;
    for (const QString& variable : variables) {
        const auto at = variable.indexOf(QLatin1Char('='));
        environment[variable.left(at).toStdString()] = variable.mid(at + 1).toStdString();
    }
    const SettingsRead read = Read(environment, defaultLoader.toLatin1().constData(),
                                   defaultBoard.toLatin1().constData());
    QCOMPARE(QString::fromStdString(read.error), QString());
    QTEST(Shown(read.settings.loader), "loader");
    QTEST(Shown(read.settings.board), "board");
    QTEST(int(read.settings.resetRegister), "resetRegister");
    QTEST(read.settings.chunkBytes, "chunkBytes");
    QTEST(read.settings.waitMs, "waitMs");
}

void UsbBoardTest::settingsThatCantBeUsed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");

    const QString notAnId = QStringLiteral("not a USB ID vvvv:pppp");
    QTest::newRow("no colon") << "KT_USB_BOARD_ID"
                              << "04b41004" << notAnId;
    QTest::newRow("no product") << "KT_USB_BOARD_ID"
                                << "04b4:" << notAnId;
    QTest::newRow("no vendor") << "KT_USB_LOADER_ID"
                               << ":8613" << notAnId;
    QTest::newRow("five digits") << "KT_USB_LOADER_ID"
                                 << "04b4:18613" << notAnId;
    QTest::newRow("not hex") << "KT_USB_LOADER_ID"
                             << "04b4:86g3" << notAnId;
    QTest::newRow("a 0x prefix") << "KT_USB_LOADER_ID"
                                 << "0x04b4:0x8613" << notAnId;
    QTest::newRow("a space") << "KT_USB_BOARD_ID"
                             << "04b4: 1004" << notAnId;
    QTest::newRow("the loader's IDs for the running board") << "KT_USB_BOARD_ID"
                                                            << "04B4:8613"
                                                            << "the same as KT_USB_LOADER_ID";
    QTest::newRow("a chunk of nothing") << "KT_USB_CHUNK_BYTES"
                                        << "0"
                                        << "from 1 to 4096";
    QTest::newRow("a chunk too large") << "KT_USB_CHUNK_BYTES"
                                       << "4097"
                                       << "from 1 to 4096";
    QTest::newRow("a chunk in words") << "KT_USB_CHUNK_BYTES"
                                      << "many"
                                      << "from 1 to 4096";
    QTest::newRow("a negative wait") << "KT_USB_WAIT_MS"
                                     << "-1"
                                     << "from 0 to 60000";
    QTest::newRow("a wait too long") << "KT_USB_WAIT_MS"
                                     << "60001"
                                     << "from 0 to 60000";
    QTest::newRow("a wait with a unit") << "KT_USB_WAIT_MS"
                                        << "5000ms"
                                        << "from 0 to 60000";
    QTest::newRow("a register beyond 16 bits") << "KT_USB_RESET_REGISTER"
                                               << "0x10000"
                                               << "from 0 to 0xFFFF";
    QTest::newRow("a bare 0x") << "KT_USB_RESET_REGISTER"
                               << "0x"
                               << "from 0 to 0xFFFF";
    QTest::newRow("a huge number") << "KT_USB_RESET_REGISTER"
                                   << "99999999999999999999"
                                   << "from 0 to 0xFFFF";
}

void UsbBoardTest::settingsThatCantBeUsed() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, error);

    // The loader's IDs are set, so that a running board with the same IDs shows.
    Environment environment{{"KT_USB_LOADER_ID", "04b4:8613"}};
    environment[name.toStdString()] = value.toStdString();
    const QString got = QString::fromStdString(Read(environment).error);
    // The message names the variable and its value, then says what it should be.
    QVERIFY2(got.startsWith(name + QLatin1Char('=')), qPrintable(got));
    QVERIFY2(got.contains(error), qPrintable(got));
}

void UsbBoardTest::ramWrites_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<QString>("writes");

    const QByteArray end = ":00000001FF\n";
    const QByteArray three = Record(0x100, "0102") + Record(0x102, "030405") + Record(0x105, "06");
    QTest::newRow("records that continue each other make one write")
        << three + end << 1024 << "0100=010203040506";
    QTest::newRow("cut at the chunk size") << three + end << 4 << "0100=01020304 0104=0506";
    QTest::newRow("one byte per write") << Record(0x10, "aabb") + end << 1 << "0010=aa 0011=bb";
    QTest::newRow("a gap starts a new write")
        << Record(0x100, "0102") + Record(0x103, "03") + end << 1024 << "0100=0102 0103=03";
    QTest::newRow("a record before the previous one is written after it")
        << Record(0x102, "03") + Record(0x100, "0102") + end << 1024 << "0102=03 0100=0102";
    QTest::newRow("a later record over an earlier one is written later")
        << Record(0x100, "0102") + Record(0x101, "ff") + end << 1024 << "0100=0102 0101=ff";
    QTest::newRow("an empty data record writes nothing")
        << Record(0x100, "01") + Record(0x200, "") + Record(0x101, "02") + end << 1024
        << "0100=0102";
    QTest::newRow("the last byte of the 64 KiB")
        << Record(0xFFFE, "0102") + end << 1024 << "fffe=0102";
    QTest::newRow("a segment base within reach")
        << ":020000020010EC\n" + Record(0x0002, "77") + end << 1024 << "0102=77";
    QTest::newRow("right below the CPU's control register")
        << Record(0xE5FE, "0102") + Record(0xE601, "03") + end << 1024 << "e5fe=0102 e601=03";
}

void UsbBoardTest::ramWrites() {
    QFETCH(QByteArray, image);
    QFETCH(int, chunkBytes);
    QFETCH(QString, writes);

    const firmware::HexImage parsed =
        firmware::ParseHexText({image.constData(), static_cast<size_t>(image.size())});
    QCOMPARE(QString::fromStdString(parsed.reason), QString());
    const LoaderPlan plan = PlanRamWrites(parsed, chunkBytes, kDefaultResetRegister);
    QCOMPARE(QString::fromStdString(plan.error), QString());
    QCOMPARE(Shown(plan.writes), writes);
}

void UsbBoardTest::imagesTheLoaderRefuses_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("resetRegister");
    QTest::addColumn<QString>("error");

    const QByteArray end = ":00000001FF\n";
    QTest::newRow("past the end of the 64 KiB")
        << Record(0x100, "01") + Record(0xFFFF, "0102") + end << 0xE600
        << "line 2: data at 0xFFFF lies beyond the 64 KiB";
    QTest::newRow("a linear base beyond reach")
        << Record(0x100, "01") + ":020000040001F9\n" + Record(0x0000, "01") + end << 0xE600
        << "line 3: data at 0x10000 lies beyond";
    QTest::newRow("over the CPU's control register")
        << Record(0xE5FF, "010203") + end << 0xE600
        << "line 1: data over the CPU's control register 0xE600";
    QTest::newRow("over a control register set elsewhere")
        << Record(0x100, "01") + Record(0x7F92, "00") + end << 0x7F92
        << "line 2: data over the CPU's control register 0x7F92";
}

void UsbBoardTest::imagesTheLoaderRefuses() {
    QFETCH(QByteArray, image);
    QFETCH(int, resetRegister);
    QFETCH(QString, error);

    const firmware::HexImage parsed =
        firmware::ParseHexText({image.constData(), static_cast<size_t>(image.size())});
    QCOMPARE(QString::fromStdString(parsed.reason), QString());
    const LoaderPlan plan = PlanRamWrites(parsed, 1024, static_cast<uint16_t>(resetRegister));
    QVERIFY2(QString::fromStdString(plan.error).startsWith(error), plan.error.c_str());
    QVERIFY(plan.writes.empty());
}

QTEST_APPLESS_MAIN(UsbBoardTest)
#include "test_usbboard.moc"
