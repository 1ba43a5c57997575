#pragma once
// What the I2C board's tests in the VM share: the board library loaded and called as the
// program calls it, stderr caught around a call, and the adapters in sysfs.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace kt::vm {

// The board library (libUSBFunctions.so in `folder`), loaded with dlopen as the program loads
// it, its functions called with the arguments and buffers of the program's board link.
class LoadedBoard {
  public:
    explicit LoadedBoard(const QString& folder);
    ~LoadedBoard();
    LoadedBoard(const LoadedBoard&) = delete;
    LoadedBoard& operator=(const LoadedBoard&) = delete;

    bool Loaded() const { return loadFirmWare_ != nullptr && vendorIORequest_ != nullptr; }
    QString LoadError() const { return loadError_; }

    // The firmware file beside the library, handed over in a 513-byte buffer.
    int16_t LoadFirmWare();
    int16_t BusEnable();
    // The two bytes land in elements 0 and 1 of a 65-byte transfer buffer.
    int16_t ReadRegisterWord(int32_t address, int32_t reg, std::array<uint8_t, 2>& bytes);
    // Element 0 of the transfer buffer is cleared first.
    int16_t ReadRegisterByte(int32_t address, int32_t reg, uint8_t& byte);
    // value × 256 + register in 32-bit two's complement, a value above 255 taken as 255.
    int16_t WriteRegisterByte(int32_t address, int32_t reg, int32_t value);
    int16_t Request(int16_t code, int32_t value, int32_t index, int16_t direction, int16_t length,
                    uint8_t* buffer);

    QString Description() const;
    QString LastError() const;

  private:
    QString folder_;
    void* handle_ = nullptr;
    QString loadError_;
    int16_t (*loadFirmWare_)(const char*) = nullptr;
    int16_t (*vendorIORequest_)(int16_t, int32_t, int32_t, int16_t, int16_t, uint8_t*) = nullptr;
    const char* (*description_)() = nullptr;
    const char* (*lastError_)() = nullptr;
};

// Catches what is written to stderr (file descriptor 2) while it lives.
class StderrCatcher {
  public:
    StderrCatcher();
    ~StderrCatcher();
    StderrCatcher(const StderrCatcher&) = delete;
    StderrCatcher& operator=(const StderrCatcher&) = delete;
    // The lines written so far, without their line ends.
    QStringList Lines();

  private:
    int saved_ = -1;
    int file_ = -1;
};

// The number of the adapter whose sysfs name starts with `name`, if there is one.
std::optional<int> AdapterNamed(const QString& name);
// All adapters' numbers.
QList<int> Adapters();

// Writes `text` to a sysfs (or any) file; false when that fails.
bool WriteFile(const QString& path, const QByteArray& text);

// Binds the kernel driver `driver` (a chip type it knows) to 0x49 on adapter `bus`, then
// checks that a transfer (`request` 0 a two-byte read, 1 a one-byte read, 2 a write) is refused
// with the message that names the driver and how to free the address, and that doing what it
// says frees it. Fails the running test through QTest when anything differs.
void CheckAddressHeldByDriver(LoadedBoard& board, int bus, const QString& driver, int request);

} // namespace kt::vm
