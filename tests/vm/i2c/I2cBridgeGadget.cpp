// kt_i2c_bridge: a USB-to-I2C bridge emulated in userspace (gadgetfs on dummy_hcd) that speaks
// the vendor requests of the kernel's i2c-tiny-usb driver, with the simulated board's chips
// behind it: a KT5820 at 0x4A and a KT5821 at 0x49. The kernel then offers a real I2C adapter,
// /dev/i2c-N: I2C_RDWR works with a repeated start, the kernel builds SMBus transfers from
// plain I2C messages (so a word read comes back byte-swapped, as on hardware), and an address
// without a chip is not acknowledged (ENXIO).
//
// In the VM: modules dummy_hcd, gadgetfs, i2c-tiny-usb and i2c-dev, then
//   echo "1234 0004" > /sys/bus/usb/drivers/i2c-tiny-usb/new_id
//   kt_i2c_bridge [-v VID] [-p PID] [-f FUNCTIONALITY_FILE] [-r READY_FILE] [-d] &
// The chips take the simulated board's test settings from the environment (KT_SIM_TEMPERATURE
// and the others; simboard/Settings.h). -f names a file holding the I2C_FUNC_* bits the bridge
// reports (a number, hex with 0x); the kernel asks for them at every I2C_FUNCS, so a test
// changes what the adapter offers by rewriting the file. Without it the bridge offers plain I2C
// and every SMBus transfer. -r: a file created once the bridge is set up. -d: each request on
// stderr.
//
// The chips work as such sensors do: a write message sets the register pointer from its first
// byte and writes its second byte to that register; a read message reads the register at the
// pointer, which stays where it is (a one-byte register repeats its byte, the temperature
// register its two bytes). A chip does not acknowledge a pointer to a register it lacks, nor a
// write to its read-only temperature register.

#include "simboard/Chip.h"
#include "simboard/Settings.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/i2c.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The vendor requests of i2c-tiny-usb.
enum : uint8_t { kEcho = 0, kGetFunctionality = 1, kSetDelay = 2, kGetStatus = 3, kI2cIo = 4 };
enum : uint8_t { kStatusIdle = 0, kStatusAck = 1, kStatusNak = 2 };

constexpr char kGadgetFs[] = "/dev/gadget";

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Device {
    int address;
    kt::sim::Chip chip;
    uint8_t pointer = 0;
};

class Bridge {
  public:
    Bridge(const kt::sim::Settings& settings, std::string functionalityFile, bool debug)
        : functionalityFile_(std::move(functionalityFile)), debug_(debug) {
        for (auto& device : devices_)
            device.chip.PowerOn(settings, NowMs());
    }

    int Run(unsigned vendor, unsigned product, const char* readyFile);

  private:
    Device* DeviceAt(int address) {
        for (auto& device : devices_)
            if (device.address == address)
                return &device;
        return nullptr;
    }
    uint32_t Functionality() const;
    void Setup(const usb_ctrlrequest& setup);
    void Ack() {
        if (read(fd_, nullptr, 0) < 0 && debug_)
            std::perror("bridge: ack");
    }
    void Stall() {
        if (read(fd_, nullptr, 0) < 0 && errno != EL2HLT)
            std::perror("bridge: stall");
    }
    void Reply(const void* data, std::size_t length) {
        if (write(fd_, data, length) < 0)
            std::perror("bridge: ep0 write");
    }

    std::array<Device, 2> devices_{Device{0x4A, kt::sim::Chip(kt::sim::ChipType::KT5820)},
                                   Device{0x49, kt::sim::Chip(kt::sim::ChipType::KT5821)}};
    std::string functionalityFile_;
    bool debug_;
    int fd_ = -1;
    uint8_t status_ = kStatusIdle;
};

uint32_t Bridge::Functionality() const {
    uint32_t functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    if (functionalityFile_.empty())
        return functions;
    if (FILE* file = std::fopen(functionalityFile_.c_str(), "r")) {
        char text[64] = "";
        if (std::fgets(text, sizeof text, file) != nullptr)
            functions = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
        std::fclose(file);
    }
    return functions;
}

void Bridge::Setup(const usb_ctrlrequest& setup) {
    const unsigned value = setup.wValue, index = setup.wIndex, length = setup.wLength;
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    uint8_t buffer[4096];
    if (debug_)
        std::fprintf(stderr, "bridge: setup %02x %02x %04x %04x %u\n", setup.bRequestType,
                     setup.bRequest, value, index, length);
    if ((setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        // gadgetfs hands SET_CONFIGURATION and SET_INTERFACE over to be acknowledged.
        if (in)
            Stall();
        else
            Ack();
        return;
    }
    if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR || length > sizeof buffer) {
        in ? Stall() : Ack();
        return;
    }
    switch (setup.bRequest) {
    case kEcho: {
        const uint16_t echo = static_cast<uint16_t>(value);
        Reply(&echo, length < 2 ? length : 2);
        return;
    }
    case kGetFunctionality: {
        const uint32_t functions = Functionality();
        Reply(&functions, length < 4 ? length : 4);
        return;
    }
    case kSetDelay:
        Ack();
        return;
    case kGetStatus:
        Reply(&status_, length < 1 ? length : 1);
        return;
    default:
        break;
    }
    if ((setup.bRequest & ~3u) != kI2cIo) {
        in ? Stall() : Ack();
        return;
    }

    // One I2C message: wValue = the message's flags, wIndex = the address, data = its bytes.
    Device* device = DeviceAt(static_cast<int>(index));
    const int64_t now = NowMs();
    if (in) {
        std::memset(buffer, 0xFF, length);
        if (device != nullptr) {
            const auto bytes = device->chip.Read(device->pointer, length >= 2, now);
            for (unsigned i = 0; i < length; ++i)
                buffer[i] = bytes[i % 2];
        }
        status_ = device != nullptr ? kStatusAck : kStatusNak;
        Reply(buffer, length); // the driver takes all bytes even after a NAK; the status tells
        return;
    }
    if (length == 0) { // a zero-length write: SMBus quick
        status_ = device != nullptr ? kStatusAck : kStatusNak;
        Ack();
        return;
    }
    const ssize_t got = read(fd_, buffer, length);
    if (got < 0)
        std::perror("bridge: data stage");
    bool acknowledged = device != nullptr && got > 0 && device->chip.HasRegister(buffer[0]);
    if (acknowledged) {
        device->pointer = buffer[0];
        if (got >= 2)
            acknowledged = device->chip.Write(buffer[0], buffer[1], now);
    }
    status_ = acknowledged ? kStatusAck : kStatusNak;
}

int Bridge::Run(unsigned vendor, unsigned product, const char* readyFile) {
    // gadgetfs takes in a write's data stage and lets the host go on before the bridge has
    // read it; a request that comes in before then cuts the write short and loses its data.
    // Running ahead of every ordinary process, the bridge reads each data stage first.
    sched_param priority{};
    priority.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        std::perror("bridge: real-time priority");
    mkdir(kGadgetFs, 0755);
    if (mount("gadgetfs", kGadgetFs, "gadgetfs", 0, nullptr) != 0 && errno != EBUSY) {
        std::perror("bridge: mount gadgetfs");
        return 1;
    }
    // The UDC's file, such as /dev/gadget/dummy_udc, appears once gadgetfs sees the UDC.
    std::string path;
    for (int attempt = 0; attempt < 1000 && path.empty(); ++attempt) {
        if (DIR* dir = opendir(kGadgetFs)) {
            while (const dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.' && std::strncmp(entry->d_name, "ep", 2) != 0)
                    path = std::string(kGadgetFs) + "/" + entry->d_name;
            closedir(dir);
        }
        if (path.empty())
            usleep(10000);
    }
    if (path.empty()) {
        std::fprintf(stderr, "bridge: no UDC in %s\n", kGadgetFs);
        return 1;
    }
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) {
        std::perror(path.c_str());
        return 1;
    }

    // The gadgetfs configuration: a tag 0, the full-speed and the high-speed configuration,
    // then the device descriptor. No strings: gadgetfs would hand their requests to us.
    struct __attribute__((packed)) Configuration {
        usb_config_descriptor config;
        usb_interface_descriptor interface;
    } configuration{};
    configuration.config.bLength = USB_DT_CONFIG_SIZE;
    configuration.config.bDescriptorType = USB_DT_CONFIG;
    configuration.config.wTotalLength = sizeof configuration;
    configuration.config.bNumInterfaces = 1;
    configuration.config.bConfigurationValue = 1;
    configuration.config.bmAttributes = USB_CONFIG_ATT_ONE;
    configuration.config.bMaxPower = 50;
    configuration.interface.bLength = USB_DT_INTERFACE_SIZE;
    configuration.interface.bDescriptorType = USB_DT_INTERFACE;
    configuration.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    usb_device_descriptor device{};
    device.bLength = USB_DT_DEVICE_SIZE;
    device.bDescriptorType = USB_DT_DEVICE;
    device.bcdUSB = 0x0200;
    device.bDeviceClass = USB_CLASS_VENDOR_SPEC;
    device.bMaxPacketSize0 = 64;
    device.idVendor = static_cast<uint16_t>(vendor);
    device.idProduct = static_cast<uint16_t>(product);
    device.bcdDevice = 0x0104;
    device.bNumConfigurations = 1;
    uint8_t init[4 + 2 * sizeof configuration + sizeof device] = {};
    std::memcpy(init + 4, &configuration, sizeof configuration);
    std::memcpy(init + 4 + sizeof configuration, &configuration, sizeof configuration);
    std::memcpy(init + 4 + 2 * sizeof configuration, &device, sizeof device);
    if (write(fd_, init, sizeof init) < 0) {
        std::perror("bridge: gadgetfs configuration");
        return 1;
    }
    std::fprintf(stderr, "bridge: %04x:%04x on %s, KT5820 at 0x4A, KT5821 at 0x49\n", vendor,
                 product, path.c_str());
    if (readyFile != nullptr) {
        if (FILE* ready = std::fopen(readyFile, "w"))
            std::fclose(ready);
    }

    for (;;) {
        usb_gadgetfs_event events[5];
        const ssize_t got = read(fd_, events, sizeof events);
        if (got < 0) {
            // EIDRM: a new request cut the last one short; EL2HLT: an unanswered one was
            // stalled. The host sees its transfer fail; the bridge goes on.
            if (errno == EINTR || errno == EIDRM || errno == EL2HLT) {
                if (errno != EINTR)
                    std::perror("bridge: ep0 read");
                continue;
            }
            std::perror("bridge: ep0 read");
            return 1;
        }
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
            if (events[i].type == GADGETFS_SETUP)
                Setup(events[i].u.setup);
            else if (debug_)
                std::fprintf(stderr, "bridge: event %d\n", events[i].type);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    unsigned vendor = 0x1234, product = 0x0004;
    const char* functionalityFile = "";
    const char* readyFile = nullptr;
    bool debug = false;
    for (int option; (option = getopt(argc, argv, "v:p:f:r:d")) != -1;) {
        switch (option) {
        case 'v':
            vendor = static_cast<unsigned>(std::strtoul(optarg, nullptr, 0));
            break;
        case 'p':
            product = static_cast<unsigned>(std::strtoul(optarg, nullptr, 0));
            break;
        case 'f':
            functionalityFile = optarg;
            break;
        case 'r':
            readyFile = optarg;
            break;
        case 'd':
            debug = true;
            break;
        default:
            std::fprintf(stderr,
                         "usage: %s [-v VID] [-p PID] [-f FUNCTIONALITY_FILE] [-r READY_FILE] "
                         "[-d]\n",
                         argv[0]);
            return 2;
        }
    }
    static const kt::sim::Settings settings = kt::sim::SettingsFromEnvironment();
    Bridge bridge(settings, functionalityFile, debug);
    return bridge.Run(vendor, product, readyFile);
}
