/*
 * Gives the VM tests their shared helpers. LoadedBoard opens the board library with dlopen and
 * forwards each call to its LoadFirmWare or VendorIORequest entry point, packing values and
 * buffers the way the header describes. StderrCatcher points file descriptor 2 at an unlinked
 * temporary file and reads that file back. The adapter helpers read /sys/bus/i2c/devices.
 * CheckAddressHeldByDriver binds a kernel client at 0x49, expects the library to refuse a transfer
 * with a message naming the unbind command, runs that command and then expects the same transfer
 * to succeed.
 */
#include "VmI2c.h"

#include "board/UsbFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kt::vm {

LoadedBoard::LoadedBoard(const QString& folder) : folder_(folder) {
    const QByteArray path = QFile::encodeName(folder + "/libUSBFunctions.so");
    // RTLD_NOW resolves every reference at load, so an unresolvable symbol fails here with
    // dlerror's text rather than at the first call; RTLD_LOCAL keeps the library's symbols out of
    // later lookups.
    handle_ = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        loadError_ = QString::fromLocal8Bit(dlerror());
        return;
    }
    // dlsym yields null for an absent entry point; Loaded() tests only the first two, and
    // Description and LastError test their own.
    loadFirmWare_ = reinterpret_cast<LoadFirmWareFunction>(dlsym(handle_, "LoadFirmWare"));
    vendorIORequest_ = reinterpret_cast<VendorIORequestFunction>(dlsym(handle_, "VendorIORequest"));
    description_ = reinterpret_cast<BoardDescriptionFunction>(dlsym(handle_, "BoardDescription"));
    lastError_ = reinterpret_cast<BoardLastErrorFunction>(dlsym(handle_, "BoardLastError"));
}

LoadedBoard::~LoadedBoard() {
    // handle_ stays null when dlopen failed in the constructor.
    if (handle_ != nullptr)
        dlclose(handle_);
}

int16_t LoadedBoard::LoadFirmWare() {
    // The buffer is zero-filled and at most 512 bytes are copied, so byte 512 stays 0 and a
    // truncated path is still terminated.
    std::array<char, 513> path{};
    const QByteArray bytes = QFile::encodeName(folder_ + "/KT5820FW.Hex");
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 512), path.begin());
    return loadFirmWare_(path.data());
}

int16_t LoadedBoard::BusEnable() {
    uint8_t noData = 0;
    return vendorIORequest_(usb::kBusEnable, usb::kBusEnableValue, usb::kBusEnableIndex,
                            usb::kDirectionOut, 0, &noData);
}

int16_t LoadedBoard::ReadRegisterWord(int32_t address, int32_t reg, std::array<uint8_t, 2>& bytes) {
    std::array<uint8_t, 65> transfer{};
    const int16_t result =
        vendorIORequest_(usb::kReadWord, address, reg, usb::kDirectionIn, 2, transfer.data());
    bytes = {transfer[0], transfer[1]};
    return result;
}

int16_t LoadedBoard::ReadRegisterByte(int32_t address, int32_t reg, uint8_t& byte) {
    std::array<uint8_t, 65> transfer{};
    transfer[0] = 0;
    const int16_t result =
        vendorIORequest_(usb::kByteTransfer, address, reg, usb::kDirectionIn, 1, transfer.data());
    byte = transfer[0];
    return result;
}

int16_t LoadedBoard::WriteRegisterByte(int32_t address, int32_t reg, int32_t value) {
    // Only the upper bound is clamped: -40 with register 3 becomes 0xFFFFFFD8 × 256 + 3 =
    // 0xFFFFD803, that is -10237. Unsigned arithmetic keeps the product from overflowing a signed
    // int.
    value = std::min(value, 255);
    const auto index =
        static_cast<int32_t>(static_cast<uint32_t>(value) * 256u + static_cast<uint32_t>(reg));
    uint8_t noData = 0;
    // The value rides in the index, so the request has no data stage.
    return vendorIORequest_(usb::kByteTransfer, address, index, usb::kDirectionOut, 0, &noData);
}

int16_t LoadedBoard::Request(int16_t code, int32_t value, int32_t index, int16_t direction,
                             int16_t length, uint8_t* buffer) {
    return vendorIORequest_(code, value, index, direction, length, buffer);
}

QString LoadedBoard::Description() const {
    return description_ != nullptr ? QString::fromUtf8(description_()) : QString();
}

QString LoadedBoard::LastError() const {
    return lastError_ != nullptr ? QString::fromUtf8(lastError_()) : QString();
}

StderrCatcher::StderrCatcher() {
    // Flushing first sends earlier buffered output to the real stderr rather than into the file.
    std::fflush(stderr);
    char name[] = "/tmp/stderr.XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0)
        return;
    // Unlinked at once, the file vanishes when its last descriptor closes, but file_ can still
    // read it.
    unlink(name);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

StderrCatcher::~StderrCatcher() {
    // Flushes output buffered while catching into the file before fd 2 is restored.
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    if (file_ >= 0)
        close(file_);
}

QStringList StderrCatcher::Lines() {
    std::fflush(stderr);
    QByteArray text;
    if (file_ >= 0) {
        char chunk[4096];
        // pread reads from offset 0 without moving the file offset that fd 2 shares through dup2,
        // so later stderr writes still append where they should.
        for (off_t at = 0;;) {
            const ssize_t got = pread(file_, chunk, sizeof chunk, at);
            if (got <= 0)
                break;
            text.append(chunk, got);
            at += got;
        }
    }
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // A final newline leaves an empty last element after the split, so "a\n" yields just one line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<int> Adapters() {
    QList<int> numbers;
    const QStringList entries =
        QDir(QStringLiteral("/sys/bus/i2c/devices")).entryList({QStringLiteral("i2c-*")});
    for (const QString& entry : entries) {
        bool ok = false;
        // mid(4) drops "i2c-"; an entry whose rest is not a number is skipped.
        const int number = entry.mid(4).toInt(&ok);
        if (ok)
            numbers.append(number);
    }
    // Sorted numerically, so adapter 2 comes before adapter 10.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::optional<int> AdapterNamed(const QString& name) {
    for (const int number : Adapters()) {
        QFile file(QStringLiteral("/sys/bus/i2c/devices/i2c-%1/name").arg(number));
        // The sysfs name ends in a newline, hence a prefix match instead of equality.
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).startsWith(name))
            return number;
    }
    return std::nullopt;
}

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    // Unbuffered, the text reaches sysfs in this one write, and a rejected write shows as a short
    // or failed count.
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
           file.write(text) == text.size();
}

void CheckAddressHeldByDriver(LoadedBoard& board, int bus, const QString& driver, int request) {
    const QString client = QStringLiteral("%1-0049").arg(bus);
    const QString devices = QStringLiteral("/sys/bus/i2c/devices/");
    // at24 is bound through an EEPROM chip type, 24c02; any other driver name is used as the type
    // itself.
    QVERIFY(WriteFile(devices + QStringLiteral("i2c-%1/new_device").arg(bus),
                      (driver == "at24" ? "24c02" : driver).toLatin1() + " 0x49"));
    // Binding happens asynchronously; this waits up to 20 s for the client's driver link.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(devices + client + QStringLiteral("/driver")),
                             20000);
    QCOMPARE(board.BusEnable(), 0);

    // Started after the bus enable, the catcher holds only the refusal's output.
    StderrCatcher caught;
    std::array<uint8_t, 2> bytes{};
    uint8_t byte = 0;
    const auto transfer = [&] {
        return request == 0   ? board.ReadRegisterWord(0x49, 0, bytes)
               : request == 1 ? board.ReadRegisterByte(0x49, 1, byte)
                              : board.WriteRegisterByte(0x49, 1, 0);
    };
    QVERIFY(transfer() != 0);
    const QString unbind =
        QStringLiteral("echo %1 > /sys/bus/i2c/drivers/%2/unbind").arg(client, driver);
    const QString expected = QStringLiteral("0x49: in use by the kernel driver %1 (EBUSY); to "
                                            "free it, as root: ")
                                 .arg(driver) +
                             unbind;
    QCOMPARE(board.LastError(), expected);
    QCOMPARE(caught.Lines(), QStringList{QStringLiteral("i2c board: ") + expected});

    // What the message says frees the address.
    QCOMPARE(system(qPrintable(unbind)), 0);
    QCOMPARE(transfer(), 0);
    // Removes the client so the next data row can create it again.
    QVERIFY(WriteFile(devices + QStringLiteral("i2c-%1/delete_device").arg(bus), "0x49"));
}

} // namespace kt::vm
