// The USB board library's settings as the environment, the user's and the system's settings
// files and the build's defaults give them; what the library says when they can't work, before
// it looks for a board; where a missing firmware file must go; and the RAM writes it makes of a
// firmware image: merged where records continue each other, cut at the chunk size, refused
// where the loader can't reach or the CPU's control register lies; and which board of several
// it takes.

#include "boards/hex/IntelHex.h"
#include "boards/usb/FirmwarePlace.h"
#include "boards/usb/LoaderPlan.h"
#include "boards/usb/Settings.h"
#include "boards/usb/UsbBoard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

using namespace kt;
using namespace kt::usbboard;

namespace {

using Environment = std::map<std::string, std::string>;

// The system's configuration folder as the library is given it, and how the message that asks
// for the board's IDs says where to read them.
#if defined(_WIN32)
constexpr char kSystemFolder[] = "C:\\ProgramData";
constexpr char kIdsShown[] = "as Zadig shows them";
#else
// The folder given to SettingsFilePaths as the system's; the expected system path in
// settingsFilePaths_data starts with this same folder, so the two change together.
constexpr char kSystemFolder[] = "/etc";
constexpr char kIdsShown[] = "as lsusb shows them";
#endif

// Returns a lookup over `environment` in the form the library's settings functions take. A name
// missing from the map reads as null (unset), while a name mapped to "" reads as an empty string,
// which rows such as "an empty variable keeps the default" rely on. The lookup holds a reference,
// so the map must outlive every call, and each pointer it returns stays valid only while that
// entry is unchanged.
boards::Getenv Getenv(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// The environment as a table row gives it: NAME=value pairs.
Environment EnvironmentOf(const QStringList& variables) {
    Environment environment;
    for (const QString& variable : variables) {
        // Split at the first '=', so "A=b=c" sets A to "b=c", and "KT_USB_WAIT_MS=" gives the name
        // an empty value rather than leaving it out.
        const auto at = variable.indexOf(QLatin1Char('='));
        environment[variable.left(at).toStdString()] = variable.mid(at + 1).toStdString();
    }
    return environment;
}

// Defaults to no build defaults and no settings files, so the settings tests that pass only an
// environment expect its values and the built-in numbers (0xE600, 1024, 5000). The library's call
// takes the files before the two defaults.
SettingsRead Read(const Environment& environment, const char* defaultLoader = "",
                  const char* defaultBoard = "", const std::vector<std::string>& files = {}) {
    return ReadSettings(Getenv(environment), files, defaultLoader, defaultBoard);
}

// A user's and a system's configuration folder, each with a kt5820eval/ in it, named with the
// system's separators as the library names them.
struct ConfigFolders {
    // Declared before `user` and `system` because members are initialised in declaration order and
    // both paths call dir.filePath. The folder and everything in it go when the struct goes out of
    // scope.
    QTemporaryDir dir;
    QString user = QDir::toNativeSeparators(dir.filePath(QStringLiteral("home/.config")));
    QString system = QDir::toNativeSeparators(dir.filePath(QStringLiteral("etc")));

    // QFile::open makes no folders, so both kt5820eval folders are made here before Write puts a
    // file into one.
    ConfigFolders() {
        QDir().mkpath(user + QStringLiteral("/kt5820eval"));
        QDir().mkpath(system + QStringLiteral("/kt5820eval"));
    }
    QString UserFile() const { return InFolder(user); }
    QString SystemFile() const { return InFolder(system); }
    // Appends the relative part with native separators so the whole path matches the library's
    // spelling, which the tests compare as text with startsWith and indexOf.
    static QString InFolder(const QString& config) {
        return config + QDir::toNativeSeparators(QStringLiteral("/kt5820eval/usb-board.conf"));
    }
    // The user's file comes first, then the system's; settingsFiles expects a name set in the
    // user's file to win over the same name in the system's.
    std::vector<std::string> Files() const {
        return {UserFile().toStdString(), SystemFile().toStdString()};
    }
    // Writes a file; a null `content` leaves none.
    static bool Write(const QString& path, const QByteArray& content) {
        // A null QByteArray() means no file, while an empty but non-null one still writes an empty
        // file. Returning true lets callers wrap every call in QVERIFY.
        if (content.isNull())
            return true;
        QFile file(path);
        // Comparing the count written with the size also fails a short write, not just a failed
        // open.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
};

QString Shown(const std::optional<UsbId>& id) {
    // "-" is the tables' spelling of an unset ID, as in the "nothing set" rows.
    return id ? QString::fromStdString(id->Text()) : QStringLiteral("-");
}

// An Intel HEX data record at `address` with `bytes` (hex digits).
QByteArray Record(int address, const QByteArray& bytes) {
    const QByteArray data = QByteArray::fromHex(bytes);
    QByteArray record;
    // The fields in record order: byte count, address high byte, address low byte, record type 0
    // (data), then the data.
    record.append(char(data.size()))
        .append(char(address >> 8))
        .append(char(address & 0xFF))
        .append(char(0))
        .append(data);
    int sum = 0;
    for (const char c : record)
        sum += static_cast<uint8_t>(c);
    // Two's complement of the byte sum. Record(0x100, "0102") sums 02+01+00+00+01+02 = 6, so the
    // checksum is 0x100 - 6 = 0xFA and the line is ":020100000102FA". The outer & 0xFF turns a sum
    // whose low byte is 0 into checksum 0 rather than 0x100.
    record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    // Upper case and a newline, like the records the tables write by hand, such as ":00000001FF".
    return ':' + record.toHex().toUpper() + '\n';
}

// The writes as "address=bytes", space-separated.
QString Shown(const std::vector<RamWrite>& writes) {
    // One write of 6 bytes at 0x100 shows as "0100=010203040506". The address is padded to four
    // lowercase hex digits and the bytes are lowercase hex, as the ramWrites table spells them.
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

// QTest first runs each slot's _data companion to fill a table, then runs the slot once per row.
// QFETCH and QTEST read the current row's columns by the names given to addColumn.
class UsbBoardTest : public QObject {
    Q_OBJECT

  private slots:
    void settings_data();
    void settings();
    void settingsThatCantBeUsed_data();
    void settingsThatCantBeUsed();
    void settingsFiles_data();
    void settingsFiles();
    void linesThatCantBeUsed_data();
    void linesThatCantBeUsed();
    void settingsFilePaths_data();
    void settingsFilePaths();
#if defined(_WIN32)
    // Only on Windows, where the system folder comes from the ProgramData variable.
    void programDataFolder_data();
    void programDataFolder();
#endif
    void settingsThatCanNeverWork_data();
    void settingsThatCanNeverWork();
    void simulatedBoardMenuEntry_data();
    void simulatedBoardMenuEntry();
    void missingFirmware_data();
    void missingFirmware();
    void ramWrites_data();
    void ramWrites();
    void imagesTheLoaderRefuses_data();
    void imagesTheLoaderRefuses();
    void boardChoice_data();
    void boardChoice();
    void pickBoard_data();
    void pickBoard();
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

    // With neither defaults nor variables, the IDs stay unset and the three numbers take 0xE600,
    // 1024 and 5000.
    QTest::newRow("nothing set") << QStringList() << ""
                                 << ""
                                 << "-"
                                 << "-" << 0xE600 << 1024 << 5000;
    // The build's defaults go through the same parsing as the environment: "04B4:8613" comes out
    // lower-cased and "4b4:1004" padded to "04b4:1004".
    QTest::newRow("the build's defaults") << QStringList() << "04B4:8613"
                                          << "4b4:1004"
                                          << "04b4:8613"
                                          << "04b4:1004" << 0xE600 << 1024 << 5000;
    // "1234:1" is padded to "1234:0001" and "EF01" is lower-cased; both variables win over the
    // defaults.
    QTest::newRow("the environment over the defaults")
        << QStringList{"KT_USB_LOADER_ID=1234:1", "KT_USB_BOARD_ID=abcd:EF01"} << "04b4:8613"
        << "04b4:1004"
        << "1234:0001"
        << "abcd:ef01" << 0xE600 << 1024 << 5000;
    // An empty KT_USB_LOADER_ID or KT_USB_WAIT_MS counts as unset, not as an error, so the default
    // loader and the 5000 ms stay.
    QTest::newRow("an empty variable keeps the default")
        << QStringList{"KT_USB_LOADER_ID=", "KT_USB_WAIT_MS="} << "04b4:8613"
        << ""
        << "04b4:8613"
        << "-" << 0xE600 << 1024 << 5000;
    // A running board's IDs without the loader's are no error when reading;
    // settingsThatCanNeverWork covers the loader's IDs without the board's, which LoadFirmWare
    // refuses.
    QTest::newRow("only the running board") << QStringList{"KT_USB_BOARD_ID=1234:0002"} << ""
                                            << ""
                                            << "-"
                                            << "1234:0002" << 0xE600 << 1024 << 5000;
    // Numbers take a 0x prefix as well as decimal: 0x3E8 is 1000 ms.
    QTest::newRow("numbers, decimal and hex")
        << QStringList{"KT_USB_RESET_REGISTER=0x7F92", "KT_USB_CHUNK_BYTES=64",
                       "KT_USB_WAIT_MS=0x3E8"}
        << ""
        << ""
        << "-"
        << "-" << 0x7F92 << 64 << 1000;
    // Each bound is inclusive: register 0, chunk 4096 and wait 60000 are taken, while
    // settingsThatCantBeUsed refuses 4097, 60001 and 0x10000.
    QTest::newRow("the limits") << QStringList{"KT_USB_RESET_REGISTER=0", "KT_USB_CHUNK_BYTES=4096",
                                               "KT_USB_WAIT_MS=60000"}
                                << ""
                                << ""
                                << "-"
                                << "-" << 0 << 4096 << 60000;
    // The other ends: a one-byte chunk, no wait, and the register written in decimal, 65535 being
    // 0xFFFF.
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

    const Environment environment = EnvironmentOf(variables);
    // The temporary QByteArrays from toLatin1() live until the end of the full expression, so both
    // char pointers stay valid while Read runs.
    const SettingsRead read = Read(environment, defaultLoader.toLatin1().constData(),
                                   defaultBoard.toLatin1().constData());
    // Compared as a QString so that a failing row prints the library's message.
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

    // The fragment expected for every malformed ID, whichever variable holds it.
    const QString notAnId = QStringLiteral("not a USB ID vvvv:pppp");
    QTest::newRow("no colon") << "KT_USB_BOARD_ID"
                              << "04b41004" << notAnId;
    QTest::newRow("no product") << "KT_USB_BOARD_ID"
                                << "04b4:" << notAnId;
    QTest::newRow("no vendor") << "KT_USB_LOADER_ID"
                               << ":8613" << notAnId;
    // Fewer than four hex digits pass ("1234:1" in settings_data), but a fifth is refused.
    QTest::newRow("five digits") << "KT_USB_LOADER_ID"
                                 << "04b4:18613" << notAnId;
    QTest::newRow("not hex") << "KT_USB_LOADER_ID"
                             << "04b4:86g3" << notAnId;
    // IDs take no 0x prefix, though the numeric settings do.
    QTest::newRow("a 0x prefix") << "KT_USB_LOADER_ID"
                                 << "0x04b4:0x8613" << notAnId;
    QTest::newRow("a space") << "KT_USB_BOARD_ID"
                             << "04b4: 1004" << notAnId;
    // "04B4:8613" is refused against the loader's "04b4:8613", so the IDs are compared regardless
    // of case.
    QTest::newRow("the loader's IDs for the running board") << "KT_USB_BOARD_ID"
                                                            << "04B4:8613"
                                                            << "the same as KT_USB_LOADER_ID";
    QTest::newRow("a chunk of nothing") << "KT_USB_CHUNK_BYTES"
                                        << "0"
                                        << "from 1 to 4096";
    QTest::newRow("a chunk too large") << "KT_USB_CHUNK_BYTES"
                                       << "4097"
                                       << "from 1 to 4096";
    // A value that is not a number gets the same range message as one out of range, as do "-1",
    // "5000ms" and a bare "0x".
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
    // Twenty digits overflow any machine integer; the row expects the range message, not a wrapped
    // value.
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
    // Set after the preset, so the rows naming KT_USB_LOADER_ID replace the loader's IDs.
    environment[name.toStdString()] = value.toStdString();
    const QString got = QString::fromStdString(Read(environment).error);
    // The message names the variable and its value, then says what it should be.
    QVERIFY2(got.startsWith(name + QLatin1Char('=')), qPrintable(got));
    // Only fragments are checked, so the wording around them may change.
    QVERIFY2(got.contains(error), qPrintable(got));
}

void UsbBoardTest::settingsFiles_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QByteArray>("user");   // null: no file
    QTest::addColumn<QByteArray>("system"); // null: no file
    QTest::addColumn<QString>("defaultLoader");
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("chunkBytes");

    // Null, so Write makes no file for a column that holds it.
    const QByteArray none;
    const QByteArray both = "KT_USB_LOADER_ID=1111:0001\nKT_USB_BOARD_ID=1111:0002\n";
    QTest::newRow("the system's file alone") << QStringList() << none << both << ""
                                             << "1111:0001"
                                             << "1111:0002" << 1024;
    QTest::newRow("the user's file alone") << QStringList() << both << none << ""
                                           << "1111:0001"
                                           << "1111:0002" << 1024;
    // Files merge name by name: the user's file sets only the loader, so the board still comes
    // from the system's.
    QTest::newRow("the user's file over the system's, name by name")
        << QStringList() << QByteArray("KT_USB_LOADER_ID=2222:0001\n") << both << ""
        << "2222:0001"
        << "1111:0002" << 1024;
    // The board comes from the environment, the loader from the user's file and the chunk size
    // from the system's file, the only place that sets it.
    QTest::newRow("the environment over the user's file, name by name")
        << QStringList{"KT_USB_BOARD_ID=3333:0002"} << both << QByteArray("KT_USB_CHUNK_BYTES=64\n")
        << ""
        << "1111:0001"
        << "3333:0002" << 64;
    // An empty variable does not blank a file's value, just as it keeps a default in
    // settings_data.
    QTest::newRow("an empty variable leaves the files")
        << QStringList{"KT_USB_LOADER_ID="} << both << none << ""
        << "1111:0001"
        << "1111:0002" << 1024;
    // An empty value in a file also counts as unset and lets the next source through.
    QTest::newRow("an empty value in the user's file leaves the system's")
        << QStringList() << QByteArray("KT_USB_LOADER_ID=\n") << both << ""
        << "1111:0001"
        << "1111:0002" << 1024;
    QTest::newRow("the files over the build's default")
        << QStringList() << none << both << "04b4:8613"
        << "1111:0001"
        << "1111:0002" << 1024;
    // A file that sets only the board leaves the loader to the build's default.
    QTest::newRow("the build's default where no file sets it")
        << QStringList() << QByteArray("KT_USB_BOARD_ID=1111:0002\n") << none << "04b4:8613"
        << "04b4:8613"
        << "1111:0002" << 1024;
    // Whole-line comments (also indented), blank lines, CR LF endings, spaces and tabs around the
    // name, the '=' and the value, and a last line without a newline are all accepted.
    QTest::newRow("comments, empty lines, spaces and CR LF")
        << QStringList() << none
        << QByteArray("# the board\r\n\r\n  # indented comment\n\t KT_USB_LOADER_ID = "
                      "1111:0001 \r\nKT_USB_BOARD_ID=1111:0002")
        << ""
        << "1111:0001"
        << "1111:0002" << 1024;
    // Within one file, the later line for a name wins.
    QTest::newRow("a later line over an earlier one")
        << QStringList() << QByteArray("KT_USB_CHUNK_BYTES=64\nKT_USB_CHUNK_BYTES=128\n") << none
        << ""
        << "-"
        << "-" << 128;
    // "lots" would be refused, but the environment's 16 takes the name, so the file's value is
    // never parsed. A line without '=' is still refused, as the last row of
    // linesThatCantBeUsed_data shows.
    QTest::newRow("a value the environment overrides is not looked at")
        << QStringList{"KT_USB_CHUNK_BYTES=16"} << QByteArray("KT_USB_CHUNK_BYTES=lots\n") << none
        << ""
        << "-"
        << "-" << 16;
    // Missing files are no error; every value comes from the defaults.
    QTest::newRow("a file that is not there") << QStringList() << none << none << ""
                                              << "-"
                                              << "-" << 1024;
}

// Each setting from the environment, else the user's file, else the system's, else its
// default.
void UsbBoardTest::settingsFiles() {
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, defaultLoader);

    // Each row gets fresh temporary folders, so no file is left over from another row.
    ConfigFolders folders;
    QVERIFY(ConfigFolders::Write(folders.UserFile(), user));
    QVERIFY(ConfigFolders::Write(folders.SystemFile(), system));
    const SettingsRead read =
        Read(EnvironmentOf(variables), defaultLoader.toLatin1().constData(), "", folders.Files());
    QCOMPARE(QString::fromStdString(read.error), QString());
    QTEST(Shown(read.settings.loader), "loader");
    QTEST(Shown(read.settings.board), "board");
    QTEST(read.settings.chunkBytes, "chunkBytes");
}

void UsbBoardTest::linesThatCantBeUsed_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<bool>("inSystem"); // the content below is the system's file, else the user's
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // after the file's path

    const QByteArray good = "# the board\nKT_USB_LOADER_ID=1111:0001\n";
    QTest::newRow("no equals sign")
        << QStringList() << false << good + "KT_USB_BOARD_ID 1111:0002\n"
        << ", line 3: \"KT_USB_BOARD_ID 1111:0002\" is not a setting NAME=value";
    QTest::newRow("a misspelt name")
        << QStringList() << true << good + "\nKT_USB_BORAD_ID=1111:0002\n"
        << ", line 4: KT_USB_BORAD_ID is no setting of this board (KT_USB_LOADER_ID, "
           "KT_USB_BOARD_ID, KT_USB_RESET_REGISTER, KT_USB_CHUNK_BYTES, KT_USB_WAIT_MS, "
           "KT_USB_SELECT)";
    QTest::newRow("a name of another board")
        << QStringList() << false << QByteArray("KT_I2C_BUS=1") << ", line 1: KT_I2C_BUS is no";
    QTest::newRow("no name") << QStringList() << true << QByteArray("=1111:0001\n")
                             << ", line 1:  is no setting of this board";
    QTest::newRow("an ID that does not parse")
        << QStringList() << false << good + "KT_USB_BOARD_ID=1111-0002\n"
        << ", line 3: KT_USB_BOARD_ID=1111-0002: not a USB ID vvvv:pppp";
    // Line numbers count the empty first line. A bad wait in a file reads "not a time in
    // milliseconds", not the environment's range message.
    QTest::newRow("a number that does not parse")
        << QStringList() << true << QByteArray("\r\nKT_USB_WAIT_MS=5 s\r\n")
        << ", line 2: KT_USB_WAIT_MS=5 s: not a time in milliseconds";
    QTest::newRow("the loader's IDs for the running board")
        << QStringList() << false << good + "KT_USB_BOARD_ID=1111:0001\n"
        << ", line 3: KT_USB_BOARD_ID=1111:0001: the same as KT_USB_LOADER_ID";
    // Only whole lines are comments: " # running" stays in the value and spoils the ID.
    QTest::newRow("a comment after the value")
        << QStringList() << true << QByteArray("KT_USB_BOARD_ID=1111:0002 # running\n")
        << ", line 1: KT_USB_BOARD_ID=1111:0002 # running: not a USB ID";
    // A malformed line fails the read even though the environment sets the name on it and every
    // ID.
    QTest::newRow("a bad line, though the environment sets everything")
        << QStringList{"KT_USB_LOADER_ID=1111:0001", "KT_USB_BOARD_ID=1111:0002"} << true
        << QByteArray("KT_USB_LOADER_ID\n") << ", line 1: \"KT_USB_LOADER_ID\" is not a setting";
}

// A line that can't be used fails the settings, named by its file and its line.
void UsbBoardTest::linesThatCantBeUsed() {
    QFETCH(QStringList, variables);
    QFETCH(bool, inSystem);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    ConfigFolders folders;
    const QString path = inSystem ? folders.SystemFile() : folders.UserFile();
    QVERIFY(ConfigFolders::Write(path, content));
    // The other file is good: the fault is found wherever it is.
    QVERIFY(ConfigFolders::Write(inSystem ? folders.UserFile() : folders.SystemFile(),
                                 "KT_USB_RESET_REGISTER=0xE600\n"));
    const SettingsRead read = Read(EnvironmentOf(variables), "", "", folders.Files());
    // The message starts with the file's native path, then ", line N: " and the fault.
    QVERIFY2(QString::fromStdString(read.error).startsWith(path + error), read.error.c_str());
}

// Each row's list is the user's file, then the system's; without a usable user folder, the list
// holds only the system's.
void UsbBoardTest::settingsFilePaths_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("paths");

#if defined(_WIN32)
    const QString system = QStringLiteral("C:\\ProgramData\\kt5820eval\\usb-board.conf");
    const QString roaming =
        QStringLiteral("C:\\users\\anna\\AppData\\Roaming\\kt5820eval\\usb-board.conf");
    // APPDATA wins over USERPROFILE, is used as given and is then joined with backslashes.
    QTest::newRow("APPDATA") << QStringList{"APPDATA=D:\\Profiles\\anna",
                                            "USERPROFILE=C:\\users\\anna"}
                             << QStringList{"D:\\Profiles\\anna\\kt5820eval\\usb-board.conf",
                                            system};
    // Forward slashes in APPDATA are kept; only the appended part uses backslashes.
    QTest::newRow("APPDATA with forward slashes")
        << QStringList{"APPDATA=D:/Profiles/anna"}
        << QStringList{"D:/Profiles/anna\\kt5820eval\\usb-board.conf", system};
    QTest::newRow("APPDATA on a share")
        << QStringList{"APPDATA=\\\\server\\anna"}
        << QStringList{"\\\\server\\anna\\kt5820eval\\usb-board.conf", system};
    QTest::newRow("no APPDATA: the profile's AppData\\Roaming")
        << QStringList{"USERPROFILE=C:\\users\\anna"} << QStringList{roaming, system};
    // An APPDATA that is not absolute is skipped for USERPROFILE\AppData\Roaming.
    QTest::newRow("a relative APPDATA is not used")
        << QStringList{"APPDATA=anna", "USERPROFILE=C:\\users\\anna"}
        << QStringList{roaming, system};
    // "C:anna" names a drive but is relative to that drive's current folder, so it counts as not
    // absolute either.
    QTest::newRow("a path without a drive's slash is not used")
        << QStringList{"APPDATA=C:anna", "USERPROFILE=C:\\users\\anna"}
        << QStringList{roaming, system};
    // The Linux variables are ignored here, and with neither APPDATA nor USERPROFILE only the
    // system's file is left.
    QTest::newRow("Linux's variables count for nothing")
        << QStringList{"XDG_CONFIG_HOME=C:\\conf", "HOME=C:\\home"} << QStringList{system};
    QTest::newRow("no profile: the system's file alone") << QStringList() << QStringList{system};
#else
    const QString system = QStringLiteral("/etc/kt5820eval/usb-board.conf");
    // XDG_CONFIG_HOME wins over HOME/.config.
    QTest::newRow("XDG_CONFIG_HOME")
        << QStringList{"XDG_CONFIG_HOME=/home/anna/conf", "HOME=/home/anna"}
        << QStringList{"/home/anna/conf/kt5820eval/usb-board.conf", system};
    QTest::newRow("no XDG_CONFIG_HOME: ~/.config")
        << QStringList{"HOME=/home/anna"}
        << QStringList{"/home/anna/.config/kt5820eval/usb-board.conf", system};
    // An empty XDG_CONFIG_HOME, like a relative one below, falls back to HOME/.config.
    QTest::newRow("an empty XDG_CONFIG_HOME")
        << QStringList{"XDG_CONFIG_HOME=", "HOME=/home/anna"}
        << QStringList{"/home/anna/.config/kt5820eval/usb-board.conf", system};
    QTest::newRow("a relative XDG_CONFIG_HOME is not used")
        << QStringList{"XDG_CONFIG_HOME=conf", "HOME=/home/anna"}
        << QStringList{"/home/anna/.config/kt5820eval/usb-board.conf", system};
    QTest::newRow("no home: the system's file alone") << QStringList() << QStringList{system};
#endif
}

#if defined(_WIN32)
void UsbBoardTest::programDataFolder_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("folder");

    // An absolute ProgramData wins; unset, empty or relative falls back to C:\ProgramData.
    QTest::newRow("ProgramData") << QStringList{"ProgramData=D:\\Data"} << "D:\\Data";
    QTest::newRow("unset") << QStringList() << "C:\\ProgramData";
    QTest::newRow("empty") << QStringList{"ProgramData="} << "C:\\ProgramData";
    QTest::newRow("relative") << QStringList{"ProgramData=Data"} << "C:\\ProgramData";
}

void UsbBoardTest::programDataFolder() {
    QFETCH(QStringList, variables);
    QFETCH(QString, folder);

    const Environment environment = EnvironmentOf(variables);
    QCOMPARE(QString::fromStdString(boards::ProgramDataFolder(Getenv(environment))), folder);
}
#endif

void UsbBoardTest::settingsFilePaths() {
    QFETCH(QStringList, variables);
    QFETCH(QStringList, paths);

    const Environment environment = EnvironmentOf(variables);
    QStringList got;
    // kSystemFolder matches the system path written in the table, and the file name comes from the
    // library itself, so only the choice and order of folders is tested.
    for (const std::string& path :
         boards::SettingsFilePaths(Getenv(environment), kSystemFolder, kSettingsFileName))
        got << QString::fromStdString(path);
    QCOMPARE(got, paths);
}

void UsbBoardTest::settingsThatCanNeverWork_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("told"); // %1 the user's file, %2 the system's

    // kSimulatedBoardMenuEntry is the name that simulatedBoardMenuEntry finds in the desktop entry
    // and the installer script, so the message names an entry the user can see.
    const QString menu = QStringLiteral("without the board, start \"%1\" from the menu")
                             .arg(QLatin1String(kSimulatedBoardMenuEntry));
    const QString example = QStringLiteral("as lines such as KT_USB_LOADER_ID=04b4:8613");
    // The three-argument arg fills %1, %2 and %3 in one pass: %1 becomes kIdsShown, while %2 and
    // %3 become a literal "%1" and "%2", which settingsThatCanNeverWork later replaces with the
    // user's and the system's file paths.
    QTest::newRow("nothing set")
        << QStringList() << QByteArray("# nothing yet\n")
        << QStringList{QStringLiteral("no board configured: write the board's USB IDs (vvvv:pppp, "
                                      "%1) into %2, or for all users into %3, ")
                           .arg(QLatin1String(kIdsShown), QLatin1String("%1"), QLatin1String("%2")),
                       example, "KT_USB_BOARD_ID=04b4:1004", menu};
    // The loader's IDs alone are not enough: the message names KT_USB_BOARD_ID and points to the
    // user's file.
    QTest::newRow("no running board's IDs")
        << QStringList() << QByteArray("KT_USB_LOADER_ID=1111:0001\n")
        << QStringList{"KT_USB_BOARD_ID is not set, so the board can't be found once it runs its "
                       "firmware: write the board's USB IDs",
                       "into %1", example, menu};
    QTest::newRow("a line that can't be used")
        << QStringList{"KT_USB_LOADER_ID=1111:0001", "KT_USB_BOARD_ID=1111:0002"}
        << QByteArray("KT_USB_CHUNK_BYTES=1024\nKT_USB_RESET=0xE600\n")
        << QStringList{"%1, line 2: KT_USB_RESET is no setting of this board"};
    QTest::newRow("a value that can't be used")
        << QStringList{"KT_USB_LOADER_ID=1111:0001"} << QByteArray("KT_USB_BOARD_ID=board\n")
        << QStringList{"%1, line 1: KT_USB_BOARD_ID=board: not a USB ID"};
}

// Settings that can never find a board fail the firmware step at once, before any device is
// looked for, and say what to write where.
void UsbBoardTest::settingsThatCanNeverWork() {
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, told);

    ConfigFolders folders;
    QVERIFY(ConfigFolders::Write(folders.UserFile(), user));
    Environment environment = EnvironmentOf(variables);
    // Points the library's user settings folder at the temporary one, so the user's file written
    // above is the one read and named in the message.
    environment[boards::kUserConfigVariable] = folders.user.toStdString();
    UsbBoard board(Getenv(environment), folders.system.toStdString(), "", "", "rules");
    // The firmware path does not exist, yet the result is kSettings: the settings fault is
    // reported before anything about the file.
    QCOMPARE(board.LoadFirmWare("/nowhere/KT5820FW.Hex"), download::kSettings);
    const QString error = QString::fromStdString(board.Failures().Reason());
    // Each part must be found after the end of the one before, so the parts are checked in order
    // and may not overlap; found >= at also fails on -1, since at never drops below 0.
    qsizetype at = 0;
    for (const QString& part : told) {
        const QString text = QString(part)
                                 .replace(QLatin1String("%1"), folders.UserFile())
                                 .replace(QLatin1String("%2"), folders.SystemFile());
        const qsizetype found = error.indexOf(text, at);
        QVERIFY2(found >= at, qPrintable(QStringLiteral("\"%1\" in: %2").arg(text, error)));
        at = found + text.size();
    }
    // A request finds no board.
    uint8_t data[2] = {};
    QCOMPARE(board.VendorIORequest(0xDD, 0x30, 0x33, 0, 0, data), status::kNoBoard);
}

void UsbBoardTest::simulatedBoardMenuEntry_data() {
    QTest::addColumn<QString>("file");
    // Each row names a file by a macro: the desktop entry or the installer script.
    QTest::newRow("Linux's desktop entry") << QStringLiteral(KT_SIM_DESKTOP_FILE);
    QTest::newRow("Windows' Start menu") << QStringLiteral(KT_WINDOWS_INSTALLER_SCRIPT);
}

// The message for a user without a board names the menu entry as the desktop or the Start
// menu shows it: the desktop entry's name, or the name of a shortcut that the installer makes
// (CreateShortcut "${MENU_FOLDER}\NAME.lnk" ..., with ${PRODUCT} in NAME).
void UsbBoardTest::simulatedBoardMenuEntry() {
    QFETCH(QString, file);

    QFile entry(file);
    QVERIFY2(entry.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file));
    // Opened in Text mode, which turns CR LF into \n, so splitting on '\n' leaves no trailing CR.
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    QString product;
    for (const QString& line : lines) {
        // Only a !define at the start of a line counts, and a later one replaces an earlier one.
        const QRegularExpressionMatch define =
            QRegularExpression(QStringLiteral("^!define PRODUCT \"([^\"]*)\"")).match(line);
        if (define.hasMatch())
            product = define.captured(1);
    }
    QStringList names;
    // Captures the last path component before ".lnk", after the final backslash in the quotes.
    // With PRODUCT "X", CreateShortcut "${MENU_FOLDER}\${PRODUCT} Demo.lnk" gives "${PRODUCT}
    // Demo", then "X Demo".
    const QRegularExpression shortcut(
        QStringLiteral("^\\s*CreateShortcut \"[^\"]*\\\\([^\"\\\\]*)\\.lnk\""));
    for (const QString& line : lines) {
        // Name= lines come from the desktop entry; a localised Name[de]= line does not start with
        // "Name=" and is skipped.
        if (line.startsWith(QLatin1String("Name=")))
            names << line.mid(5);
        const QRegularExpressionMatch match = shortcut.match(line);
        if (match.hasMatch())
            names << match.captured(1).replace(QLatin1String("${PRODUCT}"), product);
    }
    // On failure, every name found is printed, joined by " | ".
    QVERIFY2(names.contains(QString::fromUtf8(kSimulatedBoardMenuEntry)),
             qPrintable(names.join(QLatin1String(" | "))));
}

void UsbBoardTest::missingFirmware_data() {
    QTest::addColumn<QString>("link");    // where the firmware entry links to; empty: no link
    QTest::addColumn<bool>("makeFolder"); // the folder at the link's end is there
    QTest::addColumn<bool>("makeFile");   // the file at the link's end is there
    QTest::addColumn<QString>("advice");  // %1 the temporary folder

    const QString put =
        QStringLiteral("put the board's firmware file (it comes with the board) there");
    // Windows installs no links (and QFile::link makes a shortcut file there).
#if !defined(_WIN32)
    QTest::newRow("a link to a folder not made yet")
        << "%1/share/kt5820eval/KT5820FW.Hex" << false << false
        << "it is a link to %1/share/kt5820eval/KT5820FW.Hex: " + put +
               ", into the folder %1/share/kt5820eval (which does not exist yet: make it first)";
    // The folder exists, so the advice drops the note about making it.
    QTest::newRow("a link into a folder that is there")
        << "%1/share/kt5820eval/KT5820FW.Hex" << true << false
        << "it is a link to %1/share/kt5820eval/KT5820FW.Hex: " + put +
               ", into the folder %1/share/kt5820eval";
    // The relative link is read from the folder the link is in, <root>/lib/kt5820eval/boards/usb:
    // four levels up is <root>, so the advice names <root>/share/KT5820FW.Hex.
    QTest::newRow("a relative link")
        << "../../../../share/KT5820FW.Hex" << true << false
        << "it is a link to %1/share/KT5820FW.Hex: " + put + ", into the folder %1/share";
    // Once the file is there, there is no advice at all.
    QTest::newRow("a link to a file that is there")
        << "%1/share/kt5820eval/KT5820FW.Hex" << true << true << "";
#endif
    // With no entry at all, the advice is only where to put the file, with no link to follow.
    QTest::newRow("no link, no file") << "" << false << false << put;
}

// An install's firmware entry is a link, behind the program's own entry that links to it: the
// user is told the place at the end of the links, where a copy can go.
void UsbBoardTest::missingFirmware() {
    QFETCH(QString, link);
    QFETCH(bool, makeFolder);
    QFETCH(bool, makeFile);
    QFETCH(QString, advice);

    QTemporaryDir temp;
    const QString root = temp.path();
    // <root>/lib/kt5820eval/KT5820FW.Hex -> boards/usb/KT5820FW.Hex -> link
    QVERIFY(QDir().mkpath(root + QStringLiteral("/lib/kt5820eval/boards/usb")));
    const QString entry = root + QStringLiteral("/lib/kt5820eval/KT5820FW.Hex");
    if (!link.isEmpty()) {
        // A relative link, resolved from lib/kt5820eval, so the entry points at the second link
        // and MissingFirmwareAdvice must follow two links to reach the end.
        QVERIFY(QFile::link(QStringLiteral("boards/usb/KT5820FW.Hex"), entry));
        QVERIFY(QFile::link(QString(link).replace(QLatin1String("%1"), root),
                            root + QStringLiteral("/lib/kt5820eval/boards/usb/KT5820FW.Hex")));
    }
    // The one relative row resolves to <root>/share/KT5820FW.Hex; the "no link" row also gets that
    // path but makes neither a folder nor a file there.
    const QString target = link.startsWith(QLatin1String("%1"))
                               ? QString(link).replace(QLatin1String("%1"), root)
                               : root + QStringLiteral("/share/KT5820FW.Hex");
    if (makeFolder)
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    // The content is just an end-of-file record; only the file's presence matters.
    if (makeFile)
        QVERIFY(ConfigFolders::Write(target, ":00000001FF\n"));
    // replace changes the fetched copy of advice in place, turning %1 into the temporary root.
    QCOMPARE(QString::fromStdString(MissingFirmwareAdvice(entry.toStdString())),
             advice.replace(QLatin1String("%1"), root));
}

void UsbBoardTest::ramWrites_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<QString>("writes");

    // The end-of-file record that closes every image.
    const QByteArray end = ":00000001FF\n";
    // Three records that follow each other: 0x100–0x101, 0x102–0x104 and 0x105.
    const QByteArray three = Record(0x100, "0102") + Record(0x102, "030405") + Record(0x105, "06");
    QTest::newRow("records that continue each other make one write")
        << three + end << 1024 << "0100=010203040506";
    // With 4 bytes per write, the six merged bytes split into 4 at 0x100 and 2 at 0x104.
    QTest::newRow("cut at the chunk size") << three + end << 4 << "0100=01020304 0104=0506";
    QTest::newRow("one byte per write") << Record(0x10, "aabb") + end << 1 << "0010=aa 0011=bb";
    // 0x102 is skipped, so the two runs stay apart.
    QTest::newRow("a gap starts a new write")
        << Record(0x100, "0102") + Record(0x103, "03") + end << 1024 << "0100=0102 0103=03";
    // Writes keep the file's order; records are not sorted by address.
    QTest::newRow("a record before the previous one is written after it")
        << Record(0x102, "03") + Record(0x100, "0102") + end << 1024 << "0102=03 0100=0102";
    // An overlap is not merged either: 0x101 is written twice, last with ff.
    QTest::newRow("a later record over an earlier one is written later")
        << Record(0x100, "0102") + Record(0x101, "ff") + end << 1024 << "0100=0102 0101=ff";
    // A record without data neither writes nor breaks the run: 0x100 and 0x101 still merge across
    // it.
    QTest::newRow("an empty data record writes nothing")
        << Record(0x100, "01") + Record(0x200, "") + Record(0x101, "02") + end << 1024
        << "0100=0102";
    // Two bytes from 0xFFFE end exactly at 0x10000 and are accepted; one byte further is refused
    // in imagesTheLoaderRefuses_data.
    QTest::newRow("the last byte of the 64 KiB")
        << Record(0xFFFE, "0102") + end << 1024 << "fffe=0102";
    // A type 02 record sets the segment base 0x0010, which counts sixteen-fold: 0x100 + 0x0002 =
    // 0x0102. Its checksum is 0x100 - (02+00+00+02+00+10 = 0x14) = 0xEC.
    QTest::newRow("a segment base within reach")
        << ":020000020010EC\n" + Record(0x0002, "77") + end << 1024 << "0102=77";
    // Bytes on either side of 0xE600 are allowed; the hole at 0xE600 splits them into two writes.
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
    // The same register for every row; the row around 0xE600 passes only while the register used
    // here is 0xE600, the default that settings_data expects.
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
    // Three bytes from 0xE5FF cover 0xE5FF–0xE601 and so 0xE600.
    QTest::newRow("over the CPU's control register")
        << Record(0xE5FF, "010203") + end << 0xE600
        << "line 1: data over the CPU's control register 0xE600";
    // With the register set to 0x7F92, a single byte at that address is refused.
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
    // The chunk size is fixed; only the register varies between rows.
    const LoaderPlan plan = PlanRamWrites(parsed, 1024, static_cast<uint16_t>(resetRegister));
    QVERIFY2(QString::fromStdString(plan.error).startsWith(error), plan.error.c_str());
    // A refused image leaves no writes at all, not even those for the records before the bad one.
    QVERIFY(plan.writes.empty());
}

void UsbBoardTest::boardChoice_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read"); // as the choice shows itself; empty: refused

    // A place is BUS-PORT with a .PORT for each hub behind it; numbers run from 1 to 255.
    QTest::newRow("a port of the root hub") << "1-2"
                                            << "1-2";
    QTest::newRow("behind a hub") << "3-1.4"
                                  << "3-1.4";
    // Leading zeros are dropped in the shown text, which "by place, written with zeros" in
    // pickBoard relies on.
    QTest::newRow("leading zeros") << "01-002.3"
                                   << "1-2.3";
    QTest::newRow("the highest numbers") << "255-255.255"
                                         << "255-255.255";
    // Seven numbers after the bus are the most; an eighth is refused below.
    QTest::newRow("seven hubs deep") << "1-1.2.3.4.5.6.7"
                                     << "1-1.2.3.4.5.6.7";
    QTest::newRow("a serial number") << "serial:KT5820-0001"
                                     << "serial:KT5820-0001";
    // After "serial:", any text is a serial number, even one shaped like a place.
    QTest::newRow("a serial number that looks like a place") << "serial:1-2"
                                                             << "serial:1-2";
    QTest::newRow("eight hubs deep") << "1-1.2.3.4.5.6.7.8"
                                     << "";
    QTest::newRow("bus 0") << "0-1"
                           << "";
    QTest::newRow("port 0") << "1-0"
                            << "";
    QTest::newRow("port 256") << "1-256"
                              << "";
    QTest::newRow("no port") << "1-"
                             << "";
    QTest::newRow("a dot at the end") << "1-2."
                                      << "";
    QTest::newRow("two dots") << "1-2..3"
                              << "";
    // A bus:device pair and an interface suffix are refused.
    QTest::newRow("lsusb's bus and device") << "001:005"
                                            << "";
    QTest::newRow("an interface") << "1-2:1.0"
                                  << "";
    // A serial number needs its "serial:" prefix.
    QTest::newRow("a bare serial number") << "KT5820-0001"
                                          << "";
    QTest::newRow("serial without a number") << "serial:"
                                             << "";
    // A trailing space is not trimmed from the variable.
    QTest::newRow("a space") << "1-2 "
                             << "";
}

void UsbBoardTest::boardChoice() {
    QFETCH(QString, text);
    QFETCH(QString, read);

    const auto choice = ParseBoardChoice(text.toStdString());
    QCOMPARE(choice ? QString::fromStdString(choice->Text()) : QString(), read);
    // The setting says what it takes.
    const QString error =
        QString::fromStdString(Read({{"KT_USB_SELECT", text.toStdString()}}).error);
    // Read gets KT_USB_SELECT alone, with no IDs. The same text is refused there exactly when
    // ParseBoardChoice refuses it, and the refusal starts with the variable, its value and the
    // forms it takes.
    if (read.isEmpty())
        QVERIFY2(error.startsWith("KT_USB_SELECT=" + text +
                                  ": not a place on the bus BUS-PORT[.PORT]... (as "
                                  "/sys/bus/usb/devices and lsusb -t name it, for example 1-2.3) "
                                  "nor serial:SERIAL"),
                 qPrintable(error));
    else
        QCOMPARE(error, QString());
}

void UsbBoardTest::pickBoard_data() {
    QTest::addColumn<QStringList>("boards"); // "PLACE running|loader SERIAL", "-" for none
    QTest::addColumn<QString>("select");     // KT_USB_SELECT, empty for no choice
    QTest::addColumn<int>("picked");         // -1 for none
    QTest::addColumn<QStringList>("error");  // the parts of the message, in order

    // The advice that closes the message about several boards and no choice.
    const QString how = QStringLiteral(
        "; choose one by its place on the bus or its serial number, as KT_USB_SELECT=1-1 or "
        "KT_USB_SELECT=serial:A-1, in a settings file (usb-board.conf) or the environment");
    const QStringList two{"1-1 running A-1", "2-1 running B-2"};

    // With no boards there is no pick and no message, even with a choice that matches nothing.
    QTest::newRow("none") << QStringList() << "" << -1 << QStringList();
    QTest::newRow("none, with a choice") << QStringList() << "1-1" << -1 << QStringList();
    // A single board is taken without a choice, running or not.
    QTest::newRow("one") << QStringList{"1-4.2 running A-1"} << "" << 0 << QStringList();
    QTest::newRow("one before its firmware runs")
        << QStringList{"1-4.2 loader -"} << "" << 0 << QStringList();
    // Several boards and no choice give no pick; the message lists them all.
    QTest::newRow("two without a choice")
        << two << "" << -1
        << QStringList{"several boards with the configured IDs: 1-1 (running, serial A-1), "
                       "2-1 (running, serial B-2)" +
                       how};
    // The list comes out in the same order whichever order the boards were found in.
    QTest::newRow("two without a choice, found in another order")
        << QStringList{"2-1 running B-2", "1-1 running A-1"} << "" << -1
        << QStringList{"several boards with the configured IDs: 1-1 (running, serial A-1), "
                       "2-1 (running, serial B-2)" +
                       how};
    // A board before its firmware runs shows as "before its firmware runs" and, without a serial,
    // as "no serial number".
    QTest::newRow("one running, one before its firmware runs, without a choice")
        << QStringList{"1-1 running A-1", "1-2 loader -"} << "" << -1
        << QStringList{"several boards", "1-1 (running, serial A-1), 1-2 (before its firmware "
                                         "runs, no serial number)"};
    QTest::newRow("by place") << two << "2-1" << 1 << QStringList();
    // "02-01" matches "2-1": places are compared once parsed, not as text.
    QTest::newRow("by place, written with zeros") << two << "02-01" << 1 << QStringList();
    // A place matches exactly: "1-1.1" takes index 1, not its parent 1-1 or the board behind it.
    QTest::newRow("by place, behind a hub")
        << QStringList{"1-1 running A-1", "1-1.1 running B-2", "1-1.1.1 running C-3"} << "1-1.1"
        << 1 << QStringList();
    QTest::newRow("by place, before its firmware runs")
        << QStringList{"1-1 running A-1", "2-1 loader -"} << "2-1" << 1 << QStringList();
    QTest::newRow("by serial") << two << "serial:B-2" << 1 << QStringList();
    // Two boards report B-2; the running one is taken, though found second.
    QTest::newRow("by serial, the running board before a loader with it")
        << QStringList{"1-1 loader B-2", "2-1 running B-2"} << "serial:B-2" << 1 << QStringList();
    // A loader reporting the serial is taken when no running board has it; 3-1, without a serial,
    // does not count against it.
    QTest::newRow("by serial, a loader with it")
        << QStringList{"1-1 running A-1", "2-1 loader B-2", "3-1 loader -"} << "serial:B-2" << 1
        << QStringList();
    // When no board shows B-2, the one loader without a serial is taken.
    QTest::newRow("by serial, the only loader without one")
        << QStringList{"1-1 running A-1", "2-1 loader -"} << "serial:B-2" << 1 << QStringList();
    // Two loaders without serials can't be told apart, so the message asks for a place and gives
    // the first of them as the example.
    QTest::newRow("by serial, loaders without one")
        << QStringList{"1-1 running A-1", "2-1 loader -", "3-1 loader -"} << "serial:B-2" << -1
        << QStringList{"KT_USB_SELECT=serial:B-2: no running board has that serial number, and "
                       "the boards before their firmware runs show none: 2-1 (before its "
                       "firmware runs, no serial number), 3-1 (",
                       "choose one by its place on the bus, as KT_USB_SELECT=2-1, in a settings "
                       "file"};
    // A serial shared by two running boards picks neither; the example is the first match's place.
    QTest::newRow("by serial, two with it")
        << QStringList{"1-1 running A-1", "2-1 running A-1", "3-1 running B-2"} << "serial:A-1"
        << -1
        << QStringList{"KT_USB_SELECT=serial:A-1 matches several boards: 1-1 (running, serial "
                       "A-1), 2-1 (running, serial A-1); choose one by its place on the bus, as "
                       "KT_USB_SELECT=1-1, in"};
    // Serial numbers are compared with case: "a-1" matches nothing.
    QTest::newRow("by serial, case matters") << two << "serial:a-1" << -1
                                             << QStringList{"KT_USB_SELECT=serial:a-1 matches "
                                                            "no board"};
    // With no match, the message lists every board found.
    QTest::newRow("no match by place")
        << two << "1-1.3" << -1
        << QStringList{"KT_USB_SELECT=1-1.3 matches no board; there are 1-1 (running, serial "
                       "A-1), 2-1 (running, serial B-2)"};
    QTest::newRow("no match by serial")
        << QStringList{"1-1 running A-1", "2-1 loader B-2"} << "serial:C-3" << -1
        << QStringList{"KT_USB_SELECT=serial:C-3 matches no board; there are 1-1 (running, "
                       "serial A-1), 2-1 (before its firmware runs, serial B-2)"};
    QTest::newRow("no match, the only board elsewhere")
        << QStringList{"1-1 running A-1"} << "2-1" << -1
        << QStringList{"KT_USB_SELECT=2-1 matches no board; there are 1-1"};
    // A malformed choice fails in the settings read, so PickBoard never runs; the message also
    // says what SERIAL is.
    QTest::newRow("a malformed setting")
        << two << "1-1." << -1
        << QStringList{"KT_USB_SELECT=1-1.: not a place on the bus BUS-PORT[.PORT]... (as "
                       "/sys/bus/usb/devices and lsusb -t name it, for example 1-2.3) nor "
                       "serial:SERIAL (the board's serial number)"};
}

// Which board of those on the bus the library takes, through the setting as a user writes it.
void UsbBoardTest::pickBoard() {
    QFETCH(QStringList, boards);
    QFETCH(QString, select);
    QFETCH(int, picked);
    QFETCH(QStringList, error);

    std::vector<FoundBoard> found;
    for (const QString& board : boards) {
        // Each entry is "PLACE running|loader SERIAL"; any middle word other than "running" counts
        // as a loader.
        const QStringList parts = board.split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 3);
        FoundBoard one{parts[0].toStdString(), parts[1] == "running", {}, "no serial number"};
        // The serial starts empty and is set only for a value other than "-".
        if (parts[2] != "-")
            one.serial = parts[2].toStdString();
        found.push_back(one);
    }
    // KT_USB_BOARD_ID is set as a configured install would have it; KT_USB_SELECT is set only when
    // the row gives one.
    Environment environment{{"KT_USB_BOARD_ID", "1234:0001"}};
    if (!select.isEmpty())
        environment["KT_USB_SELECT"] = select.toStdString();
    const SettingsRead read = Read(environment);
    // Starts as the read's error with no pick, so a refused KT_USB_SELECT shows as the pick's
    // message and PickBoard is skipped.
    BoardPick pick{-1, read.error};
    if (read.error.empty())
        pick = PickBoard(found, read.settings.select);

    QCOMPARE(pick.index, picked);
    const QString message = QString::fromStdString(pick.error);
    // An empty list means the pick must give no message at all, not just any message.
    QCOMPARE(message.isEmpty(), error.isEmpty());
    qsizetype at = 0;
    // Parts are searched from the end of the previous match, so they must appear in this order and
    // may not overlap.
    for (const QString& part : error) {
        const qsizetype next = message.indexOf(part, at);
        QVERIFY2(next >= at, qPrintable(QStringLiteral("\"%1\" in: %2").arg(part, message)));
        at = next + part.size();
    }
}

// QTEST_APPLESS_MAIN makes no QApplication, as these tests use no widgets.
QTEST_APPLESS_MAIN(UsbBoardTest)
#include "test_usbboard.moc"
