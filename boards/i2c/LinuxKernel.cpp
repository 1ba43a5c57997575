/*
 * Puts the Kernel interface onto Linux by passing each call straight to one system call, ioctl or
 * libi2c function and turning every failure into a negative errno. The object keeps no state of
 * its own, so calls on one descriptor may come in any order; the SMBus calls act on whichever
 * address the last SetAddress set on that descriptor.
 */
#include "boards/i2c/Kernel.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

namespace kt::i2c {
namespace {

// A failing call that left errno at 0 still gives a negative result, -EIO, so callers can rely on
// "negative means failure".
int Errno() {
    return errno != 0 ? -errno : -EIO;
}

class Linux final : public Kernel {
  public:
    int Open(const std::string& path) override {
        // O_CLOEXEC keeps the bus descriptor out of any program this process executes.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : Errno();
    }

    void Close(int fd) override { ::close(fd); }

    int AdapterNumber(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return Errno();
        // A regular file or folder has no device number to read, so it is reported as not being an
        // i2c-dev device.
        if (!S_ISCHR(st.st_mode))
            return -ENOTTY;
        return static_cast<int>(minor(st.st_rdev));
    }

    int Functionality(int fd, unsigned long& functions) override {
        // Cleared first so a failed ioctl leaves no stale bits for the caller to test.
        functions = 0;
        return ::ioctl(fd, I2C_FUNCS, &functions) == 0 ? 0 : Errno();
    }

    int SetAddress(int fd, int address) override {
        // I2C_SLAVE takes the address as the ioctl's argument value itself, not through a pointer.
        return ::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) == 0 ? 0 : Errno();
    }

    int WriteThenRead(int fd, int address, uint8_t reg, uint8_t* data, int length) override {
        // Both messages go to one address in a single I2C_RDWR call, so the kernel joins the
        // one-byte register write and the read with a repeated start rather than a stop.
        i2c_msg messages[2] = {};
        messages[0].addr = static_cast<__u16>(address);
        messages[0].flags = 0;
        messages[0].len = 1;
        messages[0].buf = &reg;
        messages[1].addr = static_cast<__u16>(address);
        messages[1].flags = I2C_M_RD;
        messages[1].len = static_cast<__u16>(length);
        messages[1].buf = data;
        i2c_rdwr_ioctl_data transfer{messages, 2};
        const int done = ::ioctl(fd, I2C_RDWR, &transfer);
        if (done < 0)
            return Errno();
        // The ioctl returns how many messages it completed; anything short of both is treated as
        // an I/O error.
        return done == 2 ? 0 : -EIO;
    }

    // libi2c returns -errno itself.
    int ReadByteData(int fd, uint8_t reg) override { return i2c_smbus_read_byte_data(fd, reg); }

    int WriteByteData(int fd, uint8_t reg, uint8_t value) override {
        return i2c_smbus_write_byte_data(fd, reg, value);
    }

    int ReadWordData(int fd, uint8_t reg) override { return i2c_smbus_read_word_data(fd, reg); }

    int ReadI2cBlockData(int fd, uint8_t reg, uint8_t length, uint8_t* data) override {
        return i2c_smbus_read_i2c_block_data(fd, reg, length, data);
    }
};

} // namespace

std::unique_ptr<Kernel> LinuxKernel() {
    return std::make_unique<Linux>();
}

} // namespace kt::i2c
