// The I2C board behind its seam: a scripted kernel that records each call, and a sysfs tree in
// a temporary folder. How the requests' arguments become bus transactions, which two-byte read
// the adapter's functions choose, and what each failure says. (The same library against the
// kernel's real I2C stack is tested in the VM: tests/vm/i2c/.)

#include "boards/i2c/Board.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <linux/i2c.h>
#include <map>
#include <memory>

using kt::i2c::Board;

namespace {

// The functions the scripted adapter reports unless a row changes them: plain I2C plus SMBus
// emulation. twoByteRead's "plain I2C" row shows that this set makes the board choose
// write-then-read.
constexpr unsigned long kAll = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
// Every successful Open returns this descriptor, so "close 7" in a call list is the adapter file
// being closed.
constexpr int kFd = 7;

// What the scripted kernel answers, and what it was asked.
struct Script {
    // One line per logged kernel call, in order. The tests compare these lists whole, so the
    // wording in each ScriptedKernel method is part of every expectation.
    QStringList calls;
    std::map<std::string, int> openErrors; // path -> errno; other paths open as kFd
    unsigned long functions = kAll;
    // An errno value; the kernel methods return it negated, and 0 means success.
    int functionsError = 0;
    // Returned for any descriptor. The default 3 matches the sysfs tree's adapter i2c-3 and its
    // device 3-004a.
    int adapterNumber = 3;
    int addressError = 0;
    int transferError = 0;
    uint8_t wire[2] = {0x19, 0x60}; // the chip's two bytes as it sends them
    // The byte count that a block read reports. With 1 and a request for 2, the board sees a short
    // read.
    int blockCount = 2;
    int byte = 0x1E;
    int open = 0; // files opened and not yet closed
};

// The fake kernel holds the Script through a shared_ptr, so the test can still change and inspect
// it after the Board owns the kernel. Each method logs its call, then answers from the script,
// failing with a negative errno.
class ScriptedKernel final : public kt::i2c::Kernel {
  public:
    explicit ScriptedKernel(std::shared_ptr<Script> script) : s_(std::move(script)) {}

    // A path listed in openErrors fails without counting as open. open returns to 0 only when each
    // successful open has been closed.
    int Open(const std::string& path) override {
        s_->calls << QStringLiteral("open %1").arg(QString::fromStdString(path));
        const auto error = s_->openErrors.find(path);
        if (error != s_->openErrors.end())
            return -error->second;
        ++s_->open;
        return kFd;
    }
    void Close(int fd) override {
        s_->calls << QStringLiteral("close %1").arg(fd);
        --s_->open;
    }
    // Not logged, so call lists never show it.
    int AdapterNumber(int) override { return s_->adapterNumber; }
    int Functionality(int, unsigned long& functions) override {
        s_->calls << QStringLiteral("functions");
        functions = s_->functions;
        return -s_->functionsError;
    }
    int SetAddress(int, int address) override {
        // Addresses and registers are logged as two lower-case hex digits (0x4A gives "4a"); the
        // expected call strings rely on this.
        s_->calls << QStringLiteral("address %1").arg(address, 2, 16, QLatin1Char('0'));
        return -s_->addressError;
    }
    int WriteThenRead(int, int address, uint8_t reg, uint8_t* data, int length) override {
        s_->calls << QStringLiteral("i2c %1: write %2, read %3")
                         .arg(address, 2, 16, QLatin1Char('0'))
                         .arg(reg, 2, 16, QLatin1Char('0'))
                         .arg(length);
        // On failure data is not touched, so any change in the test's buffer would have to come
        // from the board itself.
        if (s_->transferError != 0)
            return -s_->transferError;
        data[0] = s_->wire[0];
        data[1] = s_->wire[1];
        return 0;
    }
    int ReadByteData(int, uint8_t reg) override {
        s_->calls << QStringLiteral("read byte %1").arg(reg, 2, 16, QLatin1Char('0'));
        return s_->transferError != 0 ? -s_->transferError : s_->byte;
    }
    int WriteByteData(int, uint8_t reg, uint8_t value) override {
        s_->calls << QStringLiteral("write byte %1 := %2")
                         .arg(reg, 2, 16, QLatin1Char('0'))
                         .arg(value, 2, 16, QLatin1Char('0'));
        return -s_->transferError;
    }
    int ReadWordData(int, uint8_t reg) override {
        s_->calls << QStringLiteral("read word %1").arg(reg, 2, 16, QLatin1Char('0'));
        // SMBus: the first byte on the wire is the word's low byte.
        return s_->transferError != 0 ? -s_->transferError : s_->wire[0] | s_->wire[1] << 8;
    }
    // Copies at most blockCount bytes, and never more than length. It returns the scripted count
    // whatever length was asked for, so a count below the length stands for a short read.
    int ReadI2cBlockData(int, uint8_t reg, uint8_t length, uint8_t* data) override {
        s_->calls
            << QStringLiteral("read block %1, %2").arg(reg, 2, 16, QLatin1Char('0')).arg(length);
        if (s_->transferError != 0)
            return -s_->transferError;
        for (int i = 0; i < s_->blockCount && i < length; ++i)
            data[i] = s_->wire[i];
        return s_->blockCount;
    }

  private:
    std::shared_ptr<Script> s_;
};

// A sysfs tree: adapters i2c-0 "SMBus stub driver" and i2c-3 "i2c-tiny-usb at bus 001 device
// 004", the driver lm75 on 3-004a, and i2c-dev loaded.
struct SysTree {
    // Builds, under a temporary root, the tree that the board is given as its sysfs root. The tree
    // has a name file per adapter, a driver link for 3-004a, and class/i2c-dev. One tree serves
    // every row of the test object, so any change to it must be undone.
    SysTree() {
        const QString root = dir.path();
        for (const auto& [adapter, name] :
             {std::pair{"i2c-0", "SMBus stub driver"},
              std::pair{"i2c-3", "i2c-tiny-usb at bus 001 device 004"}}) {
            const QString folder =
                root + QStringLiteral("/bus/i2c/devices/") + QLatin1String(adapter);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/name"));
            // Each name is written with a trailing newline, as sysfs writes it; the expected
            // messages show the names without it.
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(name) + '\n');
        }
        QDir().mkpath(root + QStringLiteral("/bus/i2c/drivers/lm75"));
        QDir().mkpath(root + QStringLiteral("/bus/i2c/devices/3-004a"));
        // On Unix this creates a symbolic link. The EBUSY message in transferFailures names lm75,
        // the last part of this link's target.
        QFile::link(root + QStringLiteral("/bus/i2c/drivers/lm75"),
                    root + QStringLiteral("/bus/i2c/devices/3-004a/driver"));
        SetI2cDev(true);
    }
    // The folder class/i2c-dev stands for the module being loaded. The "adapter without device
    // file" row removes it to get the modprobe hint.
    void SetI2cDev(bool loaded) {
        const QString folder = dir.path() + QStringLiteral("/class/i2c-dev");
        if (loaded)
            QDir().mkpath(folder);
        else
            QDir(folder).removeRecursively();
    }
    QTemporaryDir dir;
};

// A board on the scripted kernel, with its environment (KT_I2C_BUS=3), its stderr and the
// sysfs tree.
struct Fixture {
    // The Board receives the scripted kernel, an environment lookup over the map below, a sink
    // that collects printed lines, and the sysfs root. A name that is not set gives nullptr, as
    // getenv does.
    explicit Fixture(const SysTree& sys) {
        environment["KT_I2C_BUS"] = "3";
        board = std::make_unique<Board>(
            std::make_unique<ScriptedKernel>(script),
            [this](const char* name) {
                const auto value = environment.find(name);
                return value != environment.end() ? value->second.c_str() : nullptr;
            },
            [this](const std::string& line) { printed << QString::fromStdString(line); },
            sys.dir.path().toStdString());
    }

    // Every request uses the fixture's own 65-byte buffer, so the tests can look at what a call
    // left in it.
    int16_t Request(int16_t code, int32_t value, int32_t index, int16_t direction, int16_t length) {
        return board->VendorIORequest(code, value, index, direction, length, buffer);
    }
    // The bus enable is request 0xDD with value 0x30, index 0x33, direction 0 and length 0. The
    // "bus enable, direction 1" row shows that any other direction is refused.
    int16_t BusEnable() { return Request(0xDD, 0x30, 0x33, 0, 0); }
    QString LastError() const { return QString::fromStdString(board->LastError()); }
    QString Description() const { return QString::fromStdString(board->Description()); }
    // The bus setting as a table row gives it: "-" for none.
    void SetBus(const QString& setting) {
        if (setting == QLatin1String("-"))
            environment.erase("KT_I2C_BUS");
        else
            environment["KT_I2C_BUS"] = setting.toStdString();
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::map<std::string, std::string> environment;
    QStringList printed;
    std::unique_ptr<Board> board;
    // Zeroed. Tests that check whether a call wrote to it first set its first two bytes to 0xEE.
    uint8_t buffer[65] = {};
};

} // namespace

class TestBoardI2c : public QObject {
    Q_OBJECT

  private slots:
    void busSetting_data();
    void busSetting();
    void requests_data();
    void requests();
    void twoByteRead_data();
    void twoByteRead();
    void transferFailures_data();
    void transferFailures();
    void busEnableFailures_data();
    void busEnableFailures();
    void failureRepeatedIsPrintedOnce();
    void adapterPluggedInLater();
    void firmwareDownloadClosesTheBus();
    void description_data();
    void description();

  private:
    // One tree for all slots and rows. busEnableFailures changes it and restores it with a scope
    // guard.
    SysTree sys_;
};

// The rows show the accepted forms: a bare decimal number, i2c-N, and an absolute path kept as
// given (even /dev/i2c/3), with surrounding whitespace trimmed. A relative path, a sign, letters
// after the digits, or a missing number give no device.
void TestBoardI2c::busSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("device"); // empty: names no bus
    QTest::newRow("number") << "3"
                            << "/dev/i2c-3";
    QTest::newRow("two digits") << "12"
                                << "/dev/i2c-12";
    QTest::newRow("adapter name") << "i2c-3"
                                  << "/dev/i2c-3";
    QTest::newRow("device file") << "/dev/i2c-3"
                                 << "/dev/i2c-3";
    QTest::newRow("another device file") << "/dev/i2c/3"
                                         << "/dev/i2c/3";
    QTest::newRow("spaces") << " 3 \n"
                            << "/dev/i2c-3";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("word") << "serial0"
                          << "";
    QTest::newRow("relative path") << "dev/i2c-3"
                                   << "";
    QTest::newRow("negative") << "-1"
                              << "";
    QTest::newRow("adapter name without number") << "i2c-"
                                                 << "";
    QTest::newRow("number with letters") << "3a"
                                         << "";
}

void TestBoardI2c::busSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, device);
    // BusDevice works on the text alone, without a board or kernel. An empty result is compared as
    // an empty string.
    const auto got = kt::i2c::BusDevice(setting.toStdString());
    QCOMPARE(got ? QString::fromStdString(*got) : QString(), device);
}

// Each row runs after a successful bus enable with the call log cleared, so calls holds only the
// request's own traffic. Refused rows expect no calls at all: their checks happen before the
// address is set.
void TestBoardI2c::requests_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls"); // after the bus enable
    QTest::addColumn<QString>("lastError");

    const int ok = kt::i2c::status::kOk;
    const int bad = kt::i2c::status::kBadRequest;
    QTest::newRow("two-byte read") << 0xDC << 0x4A << 0 << 1 << 2 << ok
                                   << QStringList{"address 4a", "i2c 4a: write 00, read 2"} << "";
    // For a one-byte read the index is the register.
    QTest::newRow("one-byte read")
        << 0xDE << 0x49 << 1 << 1 << 1 << ok << QStringList{"address 49", "read byte 01"} << "";
    // For a write the index is value * 256 + register: 0x8001 gives register 01 and value 80.
    QTest::newRow("one-byte write") << 0xDE << 0x4A << (0x80 * 256 + 1) << 0 << 0 << ok
                                    << QStringList{"address 4a", "write byte 01 := 80"} << "";
    // -40 * 256 + 3 = -10237: its low 16 bits hold 0xD8 above the register.
    QTest::newRow("write of -40") << 0xDE << 0x4A << -10237 << 0 << 0 << ok
                                  << QStringList{"address 4a", "write byte 03 := d8"} << "";
    // -1 * 256 + 2 = -254, which is 0xFF02 in 16 bits: register 02, value ff.
    QTest::newRow("write of -1") << 0xDE << 0x4A << (-1 * 256 + 2) << 0 << 0 << ok
                                 << QStringList{"address 4a", "write byte 02 := ff"} << "";
    // Only the low 16 bits, 0x7F02, count: register 02, value 7f.
    QTest::newRow("write, bits above 15 ignored")
        << 0xDE << 0x4A << 0x12347F02 << 0 << 0 << ok
        << QStringList{"address 4a", "write byte 02 := 7f"} << "";
    QTest::newRow("read, bits above 15 ignored") << 0xDE << 0x4A << 0x10003 << 1 << 1 << ok
                                                 << QStringList{"address 4a", "read byte 03"} << "";
    // A read takes the index's low 16 bits whole as the register. Here that is 0x103, which is
    // refused, while a write puts its value byte in bits 8 to 15.
    QTest::newRow("read, register above 0xFF")
        << 0xDE << 0x4A << 0x103 << 1 << 1 << bad << QStringList()
        << "register 0x103: not a register number (0 to 0xFF)";
    QTest::newRow("address above 0x7F") << 0xDC << 0x80 << 0 << 1 << 2 << bad << QStringList()
                                        << "address 0x80: not a 7-bit bus address";
    // The address is reported as 32 bits (-1 as 0xFFFFFFFF), while a request code is reported as
    // 16 (0xFFFF in the next row).
    QTest::newRow("negative address") << 0xDE << -1 << 0 << 1 << 1 << bad << QStringList()
                                      << "address 0xFFFFFFFF: not a 7-bit bus address";
    QTest::newRow("unknown request") << 0xDB << 0x4A << 0 << 1 << 2 << bad << QStringList()
                                     << "request 0xDB: not a request of this board";
    QTest::newRow("negative request code") << -1 << 0x4A << 0 << 1 << 2 << bad << QStringList()
                                           << "request 0xFFFF: not a request of this board";
    // A known code with the wrong direction or length gets a message that also names the direction
    // and length.
    QTest::newRow("two-byte read, direction 0")
        << 0xDC << 0x4A << 0 << 0 << 2 << bad << QStringList()
        << "request 0xDC, direction 0, length 2: not a request of this board";
    QTest::newRow("two-byte read, length 1")
        << 0xDC << 0x4A << 0 << 1 << 1 << bad << QStringList()
        << "request 0xDC, direction 1, length 1: not a request of this board";
    QTest::newRow("one-byte read, length 2")
        << 0xDE << 0x4A << 0 << 1 << 2 << bad << QStringList()
        << "request 0xDE, direction 1, length 2: not a request of this board";
    QTest::newRow("write with a length")
        << 0xDE << 0x4A << 0 << 0 << 1 << bad << QStringList()
        << "request 0xDE, direction 0, length 1: not a request of this board";
    QTest::newRow("direction 2") << 0xDE << 0x4A << 0 << 2 << 1 << bad << QStringList()
                                 << "request 0xDE, direction 2, length 1: not a request of this "
                                    "board";
    QTest::newRow("bus enable, direction 1")
        << 0xDD << 0x30 << 0x33 << 1 << 0 << bad << QStringList()
        << "request 0xDD, direction 1, length 0: not a request of this board";
}

void TestBoardI2c::requests() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, direction);
    QFETCH(int, length);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    QFETCH(QString, lastError);
    Fixture f(sys_);
    // The bus must be enabled first, or every request would fail with kNoBus.
    QCOMPARE(f.BusEnable(), 0);
    // Clears the open and functions calls of the enable, leaving only the request's traffic.
    f.script->calls.clear();
    QCOMPARE(f.Request(static_cast<int16_t>(code), value, index, static_cast<int16_t>(direction),
                       static_cast<int16_t>(length)),
             int16_t(result));
    QCOMPARE(f.script->calls, calls);
    QCOMPARE(f.LastError(), lastError);
    // A refused request prints its reason once with the prefix "i2c board: "; a success prints
    // nothing and leaves LastError empty.
    QCOMPARE(f.printed, lastError.isEmpty()
                            ? QStringList()
                            : QStringList{QStringLiteral("i2c board: ") + lastError});
}

// The adapter's functions choose the transfer. With I2C_FUNC_I2C it is write-then-read; without
// it, an SMBus I2C block read when offered, else a word read. Every successful row ends with the
// bytes in wire order, 19 60.
void TestBoardI2c::twoByteRead_data() {
    QTest::addColumn<qulonglong>("functions");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("bytes"); // the buffer's first two bytes afterwards
    QTest::addColumn<QString>("lastError");
    const QByteArray wire("\x19\x60", 2);
    const QByteArray untouched("\xEE\xEE", 2);
    const qulonglong byteData = I2C_FUNC_SMBUS_BYTE_DATA;
    QTest::newRow("plain I2C") << qulonglong(kAll) << 2 << "i2c 4a: write 00, read 2" << 0 << wire
                               << "";
    QTest::newRow("SMBus I2C block")
        << qulonglong(byteData | I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_WORD_DATA) << 2
        << "read block 00, 2" << 0 << wire << "";
    // The word's bytes swapped back into the order the sensor sent them.
    QTest::newRow("SMBus word") << qulonglong(byteData | I2C_FUNC_SMBUS_WORD_DATA) << 2
                                << "read word 00" << 0 << wire << "";
    // A block read that returns 1 of 2 bytes fails with kBusError, and neither byte reaches the
    // buffer.
    QTest::newRow("block read cut short")
        << qulonglong(byteData | I2C_FUNC_SMBUS_READ_I2C_BLOCK) << 1 << "read block 00, 2"
        << int(kt::i2c::status::kBusError) << untouched << "0x4A: short read (1 of 2 bytes)";
}

void TestBoardI2c::twoByteRead() {
    QFETCH(qulonglong, functions);
    QFETCH(int, blockCount);
    QFETCH(QString, call);
    QFETCH(int, result);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, lastError);
    Fixture f(sys_);
    f.script->functions = functions;
    f.script->blockCount = blockCount;
    QCOMPARE(f.BusEnable(), 0);
    f.script->calls.clear();
    // Preset so that "untouched" shows that no partial copy was made.
    f.buffer[0] = f.buffer[1] = 0xEE;
    QCOMPARE(f.Request(0xDC, 0x4A, 0, 1, 2), int16_t(result));
    // Exactly one read follows the address, so the board does not fall back to another transfer
    // after a short read.
    QCOMPARE(f.script->calls, (QStringList{"address 4a", call}));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.buffer), 2).toHex(' '), bytes.toHex(' '));
    QCOMPARE(f.LastError(), lastError);
}

// Errno values map to reasons, whether they come from setting the address or from the transfer.
// For EBUSY the board looks in sysfs: address 0x4A on bus 3 is the folder 3-004a, whose driver
// link names lm75. For 0x49, 3-0049 does not exist, so the message points to that folder instead.
void TestBoardI2c::transferFailures_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("addressError");
    QTest::addColumn<int>("transferError");
    QTest::addColumn<QString>("lastError");
    // ENXIO from a real adapter and ENODEV from i2c-stub both mean "no answer".
    QTest::newRow("no answer, real adapter") << 0x48 << 0 << ENXIO << "0x48: no answer (ENXIO)";
    QTest::newRow("no answer, i2c-stub") << 0x48 << 0 << ENODEV << "0x48: no answer (ENODEV)";
    QTest::newRow("not acknowledged")
        << 0x4A << 0 << EREMOTEIO << "0x4A: not acknowledged (EREMOTEIO)";
    QTest::newRow("timed out") << 0x4A << 0 << ETIMEDOUT << "0x4A: timed out (ETIMEDOUT)";
    QTest::newRow("arbitration lost")
        << 0x4A << 0 << EAGAIN << "0x4A: lost the bus arbitration (EAGAIN)";
    QTest::newRow("transfer the adapter can't do")
        << 0x4A << 0 << EOPNOTSUPP << "0x4A: the adapter can't do this transfer (EOPNOTSUPP)";
    QTest::newRow("protocol") << 0x4A << 0 << EPROTO
                              << "0x4A: the device broke the protocol (EPROTO)";
    // Errors without a reason of their own expect the errno's general description, followed by its
    // name.
    QTest::newRow("adapter gone") << 0x4A << 0 << ESHUTDOWN
                                  << "0x4A: cannot send after transport endpoint shutdown "
                                     "(ESHUTDOWN)";
    QTest::newRow("other") << 0x4A << 0 << EIO << "0x4A: input/output error (EIO)";
    QTest::newRow("address refused") << 0x4A << EINVAL << 0 << "0x4A: invalid argument (EINVAL)";
    QTest::newRow("held by a driver")
        << 0x4A << EBUSY << 0
        << "0x4A: in use by the kernel driver lm75 (EBUSY); to free it, as root: echo 3-004a > "
           "/sys/bus/i2c/drivers/lm75/unbind";
    QTest::newRow("held by a driver that sysfs doesn't name")
        << 0x49 << EBUSY << 0
        << "0x49: in use by a kernel driver (EBUSY); see /sys/bus/i2c/devices/3-0049";
}

// The same failure is checked for a two-byte read, a one-byte read and a write of 0x80 to register
// 1. Each uses a fresh Fixture, so earlier printing cannot hide the next reason.
void TestBoardI2c::transferFailures() {
    QFETCH(int, address);
    QFETCH(int, addressError);
    QFETCH(int, transferError);
    QFETCH(QString, lastError);
    const QStringList printed{QStringLiteral("i2c board: ") + lastError};
    // Each of the three transfers fails with the same reason, leaving the buffer as it was.
    for (const auto& [code, index, direction, length] :
         {std::tuple{0xDC, 0, 1, 2}, std::tuple{0xDE, 1, 1, 1}, std::tuple{0xDE, 0x8001, 0, 0}}) {
        Fixture f(sys_);
        QCOMPARE(f.BusEnable(), 0);
        // The errors are set only after the bus enable, so the enable itself succeeds.
        f.script->addressError = addressError;
        f.script->transferError = transferError;
        f.buffer[0] = f.buffer[1] = 0xEE;
        QCOMPARE(f.Request(static_cast<int16_t>(code), address, index,
                           static_cast<int16_t>(direction), static_cast<int16_t>(length)),
                 kt::i2c::status::kBusError);
        QCOMPARE(f.LastError(), lastError);
        QCOMPARE(f.printed, printed);
        QCOMPARE(f.buffer[0], uint8_t(0xEE));
        QCOMPARE(f.buffer[1], uint8_t(0xEE));
    }
}

// openError names the path whose open fails with error. When it is empty, a nonzero error goes to
// the functions query instead. lasting says whether LoadFirmWare reports the failure at once.
void TestBoardI2c::busEnableFailures_data() {
    QTest::addColumn<QString>("setting"); // "-": not set
    QTest::addColumn<QString>("openError");
    QTest::addColumn<int>("error");
    QTest::addColumn<qulonglong>("functions");
    QTest::addColumn<bool>("withI2cDev");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QStringList>("printed"); // empty: the last error, prefixed
    QTest::addColumn<bool>("lasting");        // the firmware step fails at once
    const qulonglong all = kAll;
    // With no setting, the reason is printed as three lines that list each adapter's number and
    // sysfs name, while LastError holds it on one line.
    QTest::newRow("no bus set")
        << "-"
        << "" << 0 << all << true
        << "no I2C bus set (KT_I2C_BUS); adapters present: i2c-0 \"SMBus stub driver\", i2c-3 "
           "\"i2c-tiny-usb at bus 001 device 004\""
        << QStringList{"i2c board: no I2C bus set: set KT_I2C_BUS to the number of one of the "
                       "adapters present:",
                       "i2c board:   i2c-0  SMBus stub driver",
                       "i2c board:   i2c-3  i2c-tiny-usb at bus 001 device 004"}
        << true;
    // A setting of only spaces counts as not set, the same as a missing one.
    QTest::newRow("empty setting")
        << "  "
        << "" << 0 << all << true
        << "no I2C bus set (KT_I2C_BUS); adapters present: i2c-0 \"SMBus stub driver\", i2c-3 "
           "\"i2c-tiny-usb at bus 001 device 004\""
        << QStringList{"i2c board: no I2C bus set: set KT_I2C_BUS to the number of one of the "
                       "adapters present:",
                       "i2c board:   i2c-0  SMBus stub driver",
                       "i2c board:   i2c-3  i2c-tiny-usb at bus 001 device 004"}
        << true;
    QTest::newRow("setting that names no bus")
        << "sda"
        << "" << 0 << all << true
        << "KT_I2C_BUS=\"sda\": names no I2C bus; give its number, i2c-N or /dev/i2c-N"
        << QStringList() << true;
    // ENOENT and ENODEV on open give the same message.
    QTest::newRow("no such adapter") << "7"
                                     << "/dev/i2c-7" << ENOENT << all << true
                                     << "/dev/i2c-7: no such adapter" << QStringList() << true;
    QTest::newRow("adapter gone") << "7"
                                  << "/dev/i2c-7" << ENODEV << all << true
                                  << "/dev/i2c-7: no such adapter" << QStringList() << true;
    // Without class/i2c-dev, an ENOENT on an adapter that sysfs does list adds its name and the
    // hint to load i2c-dev.
    QTest::newRow("adapter without device file")
        << "3"
        << "/dev/i2c-3" << ENOENT << all << false
        << "/dev/i2c-3: no such adapter; the adapter i2c-3 (i2c-tiny-usb at bus 001 device 004) "
           "has no device file: load the module i2c-dev (modprobe i2c-dev)"
        << QStringList() << true;
    QTest::newRow("no permission")
        << "3"
        << "/dev/i2c-3" << EACCES << all << true
        << "/dev/i2c-3: permission denied (EACCES); join the group that owns it (usually i2c) "
           "or add a udev rule"
        << QStringList() << true;
    // The setting is used as the path. The open succeeds, and the functions query fails with
    // ENOTTY.
    QTest::newRow("not an adapter")
        << "/dev/ttyS0"
        << "" << ENOTTY << all << true
        << "/dev/ttyS0: not an I2C adapter: inappropriate ioctl for device (ENOTTY)"
        << QStringList() << true;
    QTest::newRow("no byte transfers")
        << "3"
        << "" << 0 << qulonglong(I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA) << true
        << "/dev/i2c-3: the adapter can't read and write a register's byte (functions "
           "0x00680000)"
        << QStringList() << true;
    // Write-only word and block functions do not count; a read of two bytes needs plain I2C, a
    // block read or a word read.
    QTest::newRow("no two-byte read")
        << "3"
        << "" << 0
        << qulonglong(I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA |
                      I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)
        << true
        << "/dev/i2c-3: the adapter can't read a register's two bytes: neither plain I2C nor "
           "SMBus block or word reads (functions 0x08580000)"
        << QStringList() << true;
    // EBUSY on opening means a busy bus and is not lasting, unlike EBUSY on setting an address,
    // which names the driver.
    QTest::newRow("adapter busy") << "3"
                                  << "/dev/i2c-3" << EBUSY << all << true
                                  << "/dev/i2c-3: the bus is busy (EBUSY)" << QStringList()
                                  << false;
    QTest::newRow("out of file descriptors")
        << "3"
        << "/dev/i2c-3" << EMFILE << all << true << "/dev/i2c-3: too many open files (EMFILE)"
        << QStringList() << false;
}

void TestBoardI2c::busEnableFailures() {
    QFETCH(QString, setting);
    QFETCH(QString, openError);
    QFETCH(int, error);
    QFETCH(qulonglong, functions);
    QFETCH(bool, withI2cDev);
    QFETCH(QString, lastError);
    QFETCH(QStringList, printed);
    QFETCH(bool, lasting);
    // Builds a fresh fixture on each call: one for BusEnable and one for LoadFirmWare, so the
    // second's printing is not held back by the first's.
    const auto board = [&] {
        auto f = std::make_unique<Fixture>(sys_);
        f->SetBus(setting);
        if (!openError.isEmpty())
            f->script->openErrors[openError.toStdString()] = error;
        else if (error != 0)
            f->script->functionsError = error;
        f->script->functions = functions;
        return f;
    };
    sys_.SetI2cDev(withI2cDev);
    // The guard restores i2c-dev for later rows even when a failed QCOMPARE returns from the slot
    // early.
    const auto reload = qScopeGuard([this] { sys_.SetI2cDev(true); });
    // An empty printed column means the single line "i2c board: " followed by the last error.
    const QStringList told =
        printed.isEmpty() ? QStringList{QStringLiteral("i2c board: ") + lastError} : printed;

    const auto f = board();
    QCOMPARE(f->BusEnable(), kt::i2c::status::kNoBus);
    QCOMPARE(f->LastError(), lastError);
    QCOMPARE(f->printed, told);
    // An adapter that was opened and found unusable is closed again.
    QCOMPARE(f->script->open, 0);
    // Transfers find no bus.
    QCOMPARE(f->Request(0xDE, 0x4A, 1, 1, 1), kt::i2c::status::kNoBus);
    QCOMPARE(f->LastError(), QStringLiteral("the bus is not enabled"));

    // The firmware step tells a setting that can never work at once, with the same reason;
    // anything else is left to the bus-enable attempts.
    const auto g = board();
    // The path names no file. Only lasting failures make the firmware step fail.
    QCOMPARE(g->board->LoadFirmWare("/nowhere/KT5820FW.Hex"),
             lasting ? kt::i2c::download::kNoBus : kt::i2c::download::kOk);
    QCOMPARE(g->LastError(), lasting ? lastError : QString());
    QCOMPARE(g->printed, lasting ? told : QStringList());
    QCOMPARE(g->script->open, 0);
}

// Twenty failed enables print the reason and the two adapters just once.
void TestBoardI2c::failureRepeatedIsPrintedOnce() {
    Fixture f(sys_);
    f.environment.erase("KT_I2C_BUS");
    for (int attempt = 0; attempt < 20; ++attempt)
        QCOMPARE(f.BusEnable(), kt::i2c::status::kNoBus);
    QCOMPARE(f.printed.size(), 3); // the reason and the two adapters, once
    f.printed.clear();

    f.environment["KT_I2C_BUS"] = "3";
    QCOMPARE(f.BusEnable(), 0);
    // From here on transfers fail with ENXIO while the bus stays open.
    f.script->transferError = ENXIO;
    QCOMPARE(f.Request(0xDE, 0x48, 1, 1, 1), kt::i2c::status::kBusError);
    QCOMPARE(f.Request(0xDE, 0x48, 1, 1, 1), kt::i2c::status::kBusError);
    // The second identical failure is not printed again.
    QCOMPARE(f.printed, QStringList{"i2c board: 0x48: no answer (ENXIO)"});
    // Another reason is printed; after a success the same reason is printed again.
    QCOMPARE(f.Request(0xDE, 0x49, 1, 1, 1), kt::i2c::status::kBusError);
    f.script->transferError = 0;
    // A success does not clear LastError, but it lets the next identical reason be printed again,
    // as the final check shows.
    QCOMPARE(f.Request(0xDE, 0x4A, 1, 1, 1), 0);
    QCOMPARE(f.LastError(), QStringLiteral("0x49: no answer (ENXIO)")); // kept after a success
    f.script->transferError = ENXIO;
    QCOMPARE(f.Request(0xDE, 0x49, 1, 1, 1), kt::i2c::status::kBusError);
    QCOMPARE(f.printed, (QStringList{"i2c board: 0x48: no answer (ENXIO)",
                                     "i2c board: 0x49: no answer (ENXIO)",
                                     "i2c board: 0x49: no answer (ENXIO)"}));
}

// Each failed enable tries the open again. The functions query follows only the open that
// succeeds.
void TestBoardI2c::adapterPluggedInLater() {
    Fixture f(sys_);
    f.script->openErrors["/dev/i2c-3"] = ENOENT;
    QCOMPARE(f.BusEnable(), kt::i2c::status::kNoBus);
    QCOMPARE(f.BusEnable(), kt::i2c::status::kNoBus);
    f.script->openErrors.clear();
    QCOMPARE(f.BusEnable(), 0);
    QCOMPARE(f.script->calls,
             (QStringList{"open /dev/i2c-3", "open /dev/i2c-3", "open /dev/i2c-3", "functions"}));
    // A bus enable on an open bus opens it afresh.
    QCOMPARE(f.BusEnable(), 0);
    // mid(4) skips the three opens and one functions query from above.
    QCOMPARE(f.script->calls.mid(4), (QStringList{"close 7", "open /dev/i2c-3", "functions"}));
}

// After a failed transfer, each LoadFirmWare call returns 0 and closes the bus. It reopens the bus
// to check it and closes it again, so the bus ends closed and LastError is cleared, unlike after
// the successful transfer in failureRepeatedIsPrintedOnce.
void TestBoardI2c::firmwareDownloadClosesTheBus() {
    Fixture f(sys_);
    QCOMPARE(f.BusEnable(), 0);
    f.script->transferError = ENXIO;
    QCOMPARE(f.Request(0xDE, 0x48, 1, 1, 1), kt::i2c::status::kBusError);
    f.script->calls.clear();
    // No firmware on this path: any file, or none, will do. The bus is closed, tried, and
    // closed again.
    QCOMPARE(f.board->LoadFirmWare("/nowhere/KT5820FW.Hex"), 0);
    // A null path is also accepted and gives the same sequence of calls.
    QCOMPARE(f.board->LoadFirmWare(nullptr), 0);
    QCOMPARE(f.script->calls, (QStringList{"close 7", "open /dev/i2c-3", "functions", "close 7",
                                           "open /dev/i2c-3", "functions", "close 7"}));
    QCOMPARE(f.LastError(), QString());
    QCOMPARE(f.Request(0xDE, 0x4A, 1, 1, 1), kt::i2c::status::kNoBus);
}

// The description is built from the setting and sysfs alone: the adapter's sysfs name, "(not
// present)" for a missing adapter, or the setting quoted when it names no bus. Once the bus is
// enabled, it adds the chosen way of reading two bytes. The sensor suffix is the same in every
// row.
void TestBoardI2c::description_data() {
    QTest::addColumn<QString>("setting"); // "-": not set
    QTest::addColumn<qulonglong>("functions");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("description");
    const QString sensors = QStringLiteral(": KT5820 at 0x4A, KT5821 at 0x49");
    QTest::newRow("not set") << "-" << qulonglong(kAll) << false
                             << "I2C bus not set (KT_I2C_BUS)" + sensors;
    // i2c-0 is named from sysfs although it was never opened.
    QTest::newRow("set, not open") << "i2c-0" << qulonglong(kAll) << false
                                   << "I2C bus /dev/i2c-0 (SMBus stub driver)" + sensors;
    QTest::newRow("set, adapter not there")
        << "5" << qulonglong(kAll) << false << "I2C bus /dev/i2c-5 (not present)" + sensors;
    QTest::newRow("setting that names no bus")
        << "sda" << qulonglong(kAll) << false << "I2C bus KT_I2C_BUS=\"sda\"" + sensors;
    QTest::newRow("open, plain I2C")
        << "3" << qulonglong(kAll) << true
        << "I2C bus /dev/i2c-3 (i2c-tiny-usb at bus 001 device 004; two-byte reads as plain I2C)" +
               sensors;
    QTest::newRow("open, SMBus words")
        << "3" << qulonglong(I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA) << true
        << "I2C bus /dev/i2c-3 (i2c-tiny-usb at bus 001 device 004; two-byte reads as SMBus "
           "words)" +
               sensors;
}

void TestBoardI2c::description() {
    QFETCH(QString, setting);
    QFETCH(qulonglong, functions);
    QFETCH(bool, enable);
    QFETCH(QString, description);
    Fixture f(sys_);
    f.SetBus(setting);
    f.script->functions = functions;
    if (enable)
        QCOMPARE(f.BusEnable(), 0);
    QCOMPARE(f.Description(), description);
    // Only address calls are ruled out. The open and functions calls of the enable are allowed.
    QVERIFY(f.script->calls.filter(QStringLiteral("address")).isEmpty()); // no bus traffic
}

// Creates a QCoreApplication with no GUI before running the slots.
QTEST_GUILESS_MAIN(TestBoardI2c)
#include "test_board_i2c.moc"
