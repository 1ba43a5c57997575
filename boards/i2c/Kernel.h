#pragma once
// The calls the I2C board makes into the kernel, one per system call or libi2c function, so
// that tests can answer them from a script. Every call returns a negative errno on failure.

#include <cstdint>
#include <memory>
#include <string>

namespace kt::i2c {

class Kernel {
  public:
    virtual ~Kernel() = default;

    // open(path, O_RDWR): a file descriptor.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // The adapter's number, from the device file's minor number.
    virtual int AdapterNumber(int fd) = 0;
    // ioctl I2C_FUNCS: 0, and the adapter's I2C_FUNC_* bits in `functions`.
    virtual int Functionality(int fd, unsigned long& functions) = 0;
    // ioctl I2C_SLAVE: 0. EBUSY when a kernel driver holds the address.
    virtual int SetAddress(int fd, int address) = 0;
    // ioctl I2C_RDWR with two messages, the register number written, then `length` bytes read
    // after a repeated start: 0.
    virtual int WriteThenRead(int fd, int address, uint8_t reg, uint8_t* data, int length) = 0;
    // The SMBus calls at the address last set: the byte or word read, or 0 for a write.
    virtual int ReadByteData(int fd, uint8_t reg) = 0;
    virtual int WriteByteData(int fd, uint8_t reg, uint8_t value) = 0;
    virtual int ReadWordData(int fd, uint8_t reg) = 0;
    // SMBus I2C block read of `length` bytes: the number of bytes read.
    virtual int ReadI2cBlockData(int fd, uint8_t reg, uint8_t length, uint8_t* data) = 0;
};

// The real kernel: i2c-dev's ioctls and the I2C tools' library libi2c.
std::unique_ptr<Kernel> LinuxKernel();

} // namespace kt::i2c
