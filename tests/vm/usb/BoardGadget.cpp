// kt_board_gadget: the USB evaluation board emulated in userspace (configfs and FunctionFS on
// dummy_hcd), for the USB board library's tests in the VM.
//
// Before its firmware runs, the board shows the loader's IDs and takes the RAM loader's vendor
// request 0xA0 (OUT, data bytes to the address in wValue). Writing 1 to the CPU's control
// register holds the CPU in reset; writing 0 releases it. At the release the gadget checks
// that the RAM holds exactly the firmware file's bytes, each written while the CPU was held;
// then it leaves the bus and comes back with the running board's IDs. While running, it
// answers the requests 0xDD, 0xDC and 0xDE from the simulated board's model (simboard/Board):
// a request the model refuses is stalled.
//
// In the VM: modules dummy_hcd, libcomposite and usb_f_fs, then
//   kt_board_gadget --loader VID:PID --board VID:PID --firmware FILE
//                   [--udc NAME] [--serial TEXT] [--reset-register ADDRESS] [--running]
//                   [--stall CODE] [--short CODE] [--hold CODE] [--disconnect-after N]
// --udc picks the UDC to plug into (default: the first by name in /sys/class/udc); with
// dummy_hcd num=2 there are two, so two boards can be on the bus at once, each on a bus of its
// own, each gadget in its own process. --serial is the serial number (iSerialNumber) the board
// shows while it runs its firmware (default KT5820-0001); before, as a loader without a program
// of its own, its serial number is empty.
// --running starts with the firmware already running. --stall CODE stalls every request
// CODE; --short CODE answers an IN request CODE with one byte less than asked; --hold CODE
// leaves every request CODE unanswered until the host has given up on it (it times out);
// --disconnect-after N answers N more requests and leaves the bus while the next one is in
// flight; --leave-on-release leaves the bus while the write that releases the CPU's reset is
// in flight, as a CPU that starts at once may, and comes back running. The running board also
// takes vendor requests while the host has it unconfigured (configuration 0), when it has no
// interface at all. The chips take the simulated board's test settings from the environment
// (KT_SIM_TEMPERATURE and the others).
//
// Commands on stdin, one a line; each is answered on stdout with one line starting "ok" (or
// "error") once done:
//   loader [FILE]     power-cycle: leave the bus, clear the RAM, come back as the loader (and
//                     expect FILE's bytes from now on); answered once the host configured it,
//                     or at once when the loader is on the bus and has had no request yet
//   running           leave the bus and come back running the firmware; answered likewise
//   unplug            leave the bus
//   away AFTER FOR loader|running
//                     leave the bus AFTER ms from now, as a board pulled out, and come back
//                     FOR ms later as the loader (a board that lost its firmware, as one
//                     plugged in again does) or running (a board that keeps it, or a hub's
//                     reset); answered at once, then told as events
//   stall|short|hold CODE|none, disconnect-after N|none, leave-on-release on|off
//                     as the options above
//   requests          "ok requests N": the vendor requests since the last time on the bus
//   quit
// What happens by itself is told on stdout as lines starting "event": "event firmware ok N
// bytes in W writes, largest L", "event firmware refused: REASON", "event running VID:PID"
// (configured by the host with the running IDs after a download), "event disconnected after
// N requests", "event left after N requests" and "event back VID:PID" (configured by the host
// again) of an `away`. The log of every request goes to stderr.

#include "boards/hex/IntelHex.h"
#include "simboard/Board.h"
#include "simboard/Settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kConfigFs[] = "/sys/kernel/config";
constexpr char kGadgets[] = "/sys/kernel/config/usb_gadget/";
constexpr char kDefaultSerial[] = "KT5820-0001";
constexpr uint8_t kLoaderRequest = 0xA0;
constexpr int64_t kConfigureTimeoutMs = 5000;
// How long a request is held: a little longer than the host waits for its answer (1 s), and
// short enough that a request sent right after that time-out is not held past its own.
constexpr int64_t kHoldMs = 1200;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    std::fprintf(stderr, "gadget %8lld: ", static_cast<long long>(NowMs()));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    Log("says \"%s\"", line.c_str());
}

[[noreturn]] void Die(const std::string& what) {
    Log("fatal: %s: %s", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int WriteFile(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    const ssize_t written = write(fd, value.data(), value.size());
    const int error = written < 0 ? errno : 0;
    close(fd);
    return error;
}

void MustWrite(const std::string& path, const std::string& value) {
    if (const int error = WriteFile(path, value)) {
        errno = error;
        Die(path);
    }
}

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Die(path);
}

struct UsbId {
    unsigned vendor = 0;
    unsigned product = 0;
    std::string Text() const {
        char text[16];
        std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
        return text;
    }
};

std::optional<UsbId> ParseId(const char* text) {
    unsigned vendor = 0;
    unsigned product = 0;
    char end = 0;
    if (std::sscanf(text, "%x:%x%c", &vendor, &product, &end) != 2 || vendor > 0xFFFF ||
        product > 0xFFFF)
        return std::nullopt;
    return UsbId{vendor, product};
}

// A request code, or -1 for "none"; -2 when the text is neither.
int ParseCode(const std::string& text) {
    if (text == "none")
        return -1;
    char* end = nullptr;
    const long code = std::strtol(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0' && code >= 0 && code <= 0xFF ? int(code) : -2;
}

// ---- FunctionFS descriptors: one vendor-specific interface with a bulk endpoint each way,
// which nobody uses; the board is driven through its control pipe alone. The static
// initialisers are written as they are, so this assumes a little-endian CPU.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian only");

struct InterfaceDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio out;
    usb_endpoint_descriptor_no_audio in;
} __attribute__((packed));

constexpr InterfaceDescriptors Interface(uint16_t packetSize) {
    InterfaceDescriptors d{};
    d.interface.bLength = sizeof d.interface;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    d.interface.iInterface = 1;
    d.out.bLength = USB_DT_ENDPOINT_SIZE;
    d.out.bDescriptorType = USB_DT_ENDPOINT;
    d.out.bEndpointAddress = 1 | USB_DIR_OUT;
    d.out.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.out.wMaxPacketSize = packetSize;
    d.in = d.out;
    d.in.bEndpointAddress = 2 | USB_DIR_IN;
    return d;
}

struct Descriptors {
    usb_functionfs_descs_head_v2 header;
    uint32_t fullSpeedCount;
    uint32_t highSpeedCount;
    InterfaceDescriptors fullSpeed;
    InterfaceDescriptors highSpeed;
} __attribute__((packed));

// ALL_CTRL_RECIP: device-recipient vendor requests, with any wIndex, reach us; CONFIG0_SETUP:
// also while the device is not configured. The host sees the endpoint addresses the UDC picks,
// not the ones written here.
const Descriptors kDescriptors = {
    {FUNCTIONFS_DESCRIPTORS_MAGIC_V2, sizeof(Descriptors),
     FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP |
         FUNCTIONFS_CONFIG0_SETUP},
    3,
    3,
    Interface(64),
    Interface(512),
};

#define KT_INTERFACE_NAME "KT5820 evaluation board"
struct Strings {
    usb_functionfs_strings_head header;
    struct {
        uint16_t code;
        char text[sizeof KT_INTERFACE_NAME];
    } __attribute__((packed)) english;
} __attribute__((packed));

const Strings kStrings = {
    {FUNCTIONFS_STRINGS_MAGIC, sizeof(Strings), 1, 1},
    {0x0409, KT_INTERFACE_NAME},
};

class Gadget {
  public:
    Gadget(UsbId loader, UsbId board, std::string firmware, uint16_t resetRegister, std::string udc,
           std::string serial)
        : loaderId_(loader), boardId_(board), firmware_(std::move(firmware)),
          resetRegister_(resetRegister), udc_(std::move(udc)), serial_(std::move(serial)) {}

    int stallCode = -1;
    int shortCode = -1;
    int holdCode = -1;
    int64_t disconnectAfter = -1; // requests still to answer before leaving; -1: never
    bool leaveOnRelease = false;

    void SetUp();
    void Run(bool running);

  private:
    void Plug(bool running, const char* answer);
    void Unplug();
    void PowerUp();
    void HandleEp0();
    void HandleSetup(const usb_ctrlrequest& setup);
    void Answer(const usb_ctrlrequest& setup);
    void HandleLoader(const usb_ctrlrequest& setup);
    void HandleRunning(const usb_ctrlrequest& setup);
    // The CPU was released: it runs the image in RAM and comes back running, or stays.
    void Started();
    std::string CheckRam() const;
    void Ack(bool in);
    void Stall(bool in);
    void Reply(const uint8_t* data, size_t length);
    void Command(const std::string& line);
    // Leaves and comes back when an `away` falls due.
    void Away();

    UsbId loaderId_;
    UsbId boardId_;
    std::string firmware_;
    uint16_t resetRegister_;
    std::string udc_; // empty until SetUp, unless chosen
    std::string serial_;
    std::string gadget_; // its folder in configfs, named after the UDC
    std::string ffs_;    // the FunctionFS instance, also its mount point in /dev
    int ep0_ = -1;
    bool quit_ = false;

    bool plugged_ = false;
    bool running_ = false;
    std::string answerWhenConfigured_; // an answer or event waiting for the host
    int64_t configureDeadline_ = 0;
    bool reenumerate_ = false; // leave and come back running, once the request is answered
    int64_t requests_ = 0;     // since the last time on the bus
    std::optional<usb_ctrlrequest> held_; // a request answered only after the host gave up
    int64_t holdUntil_ = 0;
    int64_t leaveAt_ = -1; // an `away`: when to leave, when to come back and how
    int64_t backAt_ = -1;
    bool backRunning_ = false;

    // The loader's RAM: what was written where, and whether the CPU was held meanwhile.
    std::array<uint8_t, 0x10000> ram_{};
    std::array<bool, 0x10000> written_{};
    bool cpuHeld_ = false;
    std::string protocolFault_;
    int64_t writes_ = 0;
    size_t largestWrite_ = 0;

    kt::sim::Board board_{[] { return NowMs(); }, kt::sim::SettingsFromEnvironment};
};

void Gadget::SetUp() {
    if (access("/sys/kernel/config/usb_gadget", F_OK) != 0 &&
        mount("configfs", kConfigFs, "configfs", 0, nullptr) != 0 && errno != EBUSY)
        Die("mount configfs (is libcomposite loaded?)");
    // The UDCs can show up a little after their module was loaded.
    const bool chosen = !udc_.empty();
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> udcs;
        if (DIR* dir = opendir("/sys/class/udc")) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.')
                    udcs.push_back(entry->d_name);
            }
            closedir(dir);
        }
        std::sort(udcs.begin(), udcs.end());
        if (!chosen && !udcs.empty())
            udc_ = udcs.front();
        if (!udc_.empty() && std::find(udcs.begin(), udcs.end(), udc_) != udcs.end())
            break;
        usleep(10000);
    }
    if (access(("/sys/class/udc/" + udc_).c_str(), F_OK) != 0) {
        errno = ENODEV;
        Die("no UDC " + udc_ + " in /sys/class/udc (is dummy_hcd loaded, with num= for more?)");
    }
    // One gadget and one FunctionFS instance per UDC, so that each board has its own.
    std::string name = "kt5820_" + udc_;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    gadget_ = kGadgets + name;
    ffs_ = name;

    const std::string g = gadget_;
    MakeDir(g);
    MustWrite(g + "/bcdUSB", "0x0200");
    MustWrite(g + "/bcdDevice", "0x0100");
    MakeDir(g + "/strings/0x409");
    MustWrite(g + "/strings/0x409/manufacturer", "KT");
    MustWrite(g + "/strings/0x409/product", "KT5820 evaluation board (emulated)");
    MakeDir(g + "/configs/c.1");
    MakeDir(g + "/configs/c.1/strings/0x409");
    MustWrite(g + "/configs/c.1/strings/0x409/configuration", "board");
    MustWrite(g + "/configs/c.1/MaxPower", "100");
    const std::string function = g + "/functions/ffs." + ffs_;
    MakeDir(function);
    if (symlink(function.c_str(), (g + "/configs/c.1/ffs." + ffs_).c_str()) != 0 && errno != EEXIST)
        Die("link the function");

    const std::string mountPoint = "/dev/ffs-" + ffs_;
    MakeDir(mountPoint);
    if (mount(ffs_.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY)
        Die("mount functionfs");
    ep0_ = open((mountPoint + "/ep0").c_str(), O_RDWR);
    if (ep0_ < 0)
        Die("open ep0");
    if (write(ep0_, &kDescriptors, sizeof kDescriptors) < 0)
        Die("write descriptors");
    if (write(ep0_, &kStrings, sizeof kStrings) < 0)
        Die("write strings");
}

void Gadget::PowerUp() {
    ram_.fill(0);
    written_.fill(false);
    cpuHeld_ = false;
    protocolFault_.clear();
    writes_ = 0;
    largestWrite_ = 0;
}

void Gadget::Plug(bool running, const char* answer) {
    Unplug();
    running_ = running;
    requests_ = 0;
    if (running)
        board_.LoadFirmWare(firmware_.c_str()); // both chips at their power-on values
    else
        PowerUp();
    const UsbId id = running ? boardId_ : loaderId_;
    // A loader has no program to tell a serial number: its string is empty (configfs drops
    // the line end).
    const int serialError =
        WriteFile(gadget_ + "/strings/0x409/serialnumber", running ? serial_ : "\n");
    char value[16];
    std::snprintf(value, sizeof value, "0x%04x", id.vendor);
    const int vendorError = WriteFile(gadget_ + "/idVendor", value);
    std::snprintf(value, sizeof value, "0x%04x", id.product);
    const int productError = WriteFile(gadget_ + "/idProduct", value);
    const int udcError = WriteFile(gadget_ + "/UDC", udc_);
    if (const int error = serialError    ? serialError
                          : vendorError  ? vendorError
                          : productError ? productError
                                         : udcError) {
        Say(std::string("error plugging ") + id.Text() + ": " + std::strerror(error));
        return;
    }
    plugged_ = true;
    Log("plugged as %s %s", running ? "the running board" : "the loader", id.Text().c_str());
    answerWhenConfigured_ = std::string(answer) + " " + id.Text();
    configureDeadline_ = NowMs() + kConfigureTimeoutMs;
}

void Gadget::Unplug() {
    if (!plugged_)
        return;
    const int error = WriteFile(gadget_ + "/UDC", "\n");
    plugged_ = false;
    Log("unplugged (%s)", error ? std::strerror(error) : "ok");
}

// FunctionFS: data or an acknowledgement is I/O in the request's direction; a stall is I/O in
// the other one.
void Gadget::Ack(bool in) {
    const ssize_t result = in ? write(ep0_, nullptr, 0) : read(ep0_, nullptr, 0);
    if (result < 0)
        Log("  ack: %s", std::strerror(errno));
}

void Gadget::Stall(bool in) {
    const ssize_t result = in ? read(ep0_, nullptr, 0) : write(ep0_, nullptr, 0);
    if (result < 0 && errno != EL2HLT)
        Log("  stall: %s", std::strerror(errno));
}

void Gadget::Reply(const uint8_t* data, size_t length) {
    if (write(ep0_, data, length) < 0)
        Log("  IN data: %s", std::strerror(errno));
}

void Gadget::HandleEp0() {
    usb_functionfs_event event{};
    // One event at a time, so that a SETUP is always the last one read.
    if (read(ep0_, &event, sizeof event) < 0) {
        // EIDRM: the host gave up on the previous request (a held one) before we answered.
        if (errno != EINTR && errno != EAGAIN)
            Log("ep0 read: %s", std::strerror(errno));
        return;
    }
    static const char* const names[] = {"BIND",  "UNBIND",  "ENABLE", "DISABLE",
                                        "SETUP", "SUSPEND", "RESUME"};
    if (event.type != FUNCTIONFS_SETUP)
        Log("event %s", event.type < 7 ? names[event.type] : "?");
    if (event.type == FUNCTIONFS_ENABLE && !answerWhenConfigured_.empty()) {
        Say(answerWhenConfigured_);
        answerWhenConfigured_.clear();
    }
    if (event.type == FUNCTIONFS_SETUP)
        HandleSetup(event.u.setup);
}

void Gadget::HandleSetup(const usb_ctrlrequest& setup) {
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    Log("setup %02x %02x value %04x index %04x length %u", setup.bRequestType, setup.bRequest,
        le16toh(setup.wValue), le16toh(setup.wIndex), le16toh(setup.wLength));
    if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR ||
        (setup.bRequestType & USB_RECIP_MASK) != USB_RECIP_DEVICE) {
        Stall(in);
        return;
    }
    ++requests_;
    if (disconnectAfter == 0) {
        // Leave the bus with this request in flight.
        disconnectAfter = -1;
        Unplug();
        Say("event disconnected after " + std::to_string(requests_ - 1) + " requests");
        return;
    }
    if (disconnectAfter > 0)
        --disconnectAfter;
    if (setup.bRequest == holdCode) {
        // FunctionFS takes any read or write on ep0 as the answer (a read answers an IN
        // request with a stall), so while holding, ep0 is not even looked at.
        Log("  held");
        held_ = setup;
        holdUntil_ = NowMs() + kHoldMs;
        return;
    }
    if (setup.bRequest == stallCode) {
        Log("  stalled on demand");
        Stall(in);
        return;
    }
    Answer(setup);
}

void Gadget::Answer(const usb_ctrlrequest& setup) {
    if (running_)
        HandleRunning(setup);
    else
        HandleLoader(setup);
}

void Gadget::HandleLoader(const usb_ctrlrequest& setup) {
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    const unsigned address = le16toh(setup.wValue);
    const unsigned length = le16toh(setup.wLength);
    if (setup.bRequest != kLoaderRequest || in || length == 0 || address + length > 0x10000) {
        Stall(in);
        return;
    }
    if (leaveOnRelease && cpuHeld_ && address == resetRegister_ && length == 1) {
        // The write to the held CPU's control register releases it: the CPU starts and the
        // board leaves the bus before the write is through (its byte is never read).
        Log("  the release: leaving with it in flight");
        Unplug();
        cpuHeld_ = false;
        Started();
        return;
    }
    std::vector<uint8_t> data(length);
    const ssize_t got = read(ep0_, data.data(), length);
    if (got != static_cast<ssize_t>(length)) {
        Log("  OUT data: %s", got < 0 ? std::strerror(errno) : "short");
        return;
    }
    if (address == resetRegister_ && length == 1) {
        if (data[0] != 0) {
            cpuHeld_ = true;
            return;
        }
        if (!cpuHeld_ && protocolFault_.empty())
            protocolFault_ = "the reset was released without being held";
        cpuHeld_ = false;
        Started();
        return;
    }
    if (!cpuHeld_ && protocolFault_.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "%u bytes written at 0x%04X while the CPU was running",
                      length, address);
        protocolFault_ = text;
    }
    ++writes_;
    largestWrite_ = std::max<size_t>(largestWrite_, length);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned at = address + i;
        if (at == resetRegister_)
            continue; // a register, not RAM
        ram_[at] = data[i];
        written_[at] = true;
    }
}

void Gadget::Started() {
    const std::string fault = protocolFault_.empty() ? CheckRam() : protocolFault_;
    if (!fault.empty()) {
        // A CPU started on a wrong image does not come back: the board stays as it is.
        Say("event firmware refused: " + fault);
        return;
    }
    size_t bytes = 0;
    for (const bool byte : written_)
        bytes += byte ? 1 : 0;
    Say("event firmware ok " + std::to_string(bytes) + " bytes in " + std::to_string(writes_) +
        " writes, largest " + std::to_string(largestWrite_));
    reenumerate_ = true;
}

// Empty when the RAM holds exactly the firmware file's bytes; else where it differs.
std::string Gadget::CheckRam() const {
    const kt::firmware::HexImage image = kt::firmware::ReadHexFile(firmware_.c_str());
    if (image.error != kt::firmware::HexError::None)
        return "the expected firmware file " + firmware_ + " can't be used: " + image.reason;
    std::array<uint8_t, 0x10000> expected{};
    std::array<bool, 0x10000> inFile{};
    for (const kt::firmware::HexData& data : image.data) {
        for (size_t i = 0; i < data.bytes.size(); ++i) {
            if (data.address + i < 0x10000) {
                expected[data.address + i] = data.bytes[i];
                inFile[data.address + i] = true;
            }
        }
    }
    char text[96];
    for (unsigned at = 0; at < 0x10000; ++at) {
        if (inFile[at] && !written_[at]) {
            std::snprintf(text, sizeof text, "0x%04X is in the file (0x%02X) but was not written",
                          at, expected[at]);
            return text;
        }
        if (!inFile[at] && written_[at]) {
            std::snprintf(text, sizeof text, "0x%04X was written (0x%02X) but is not in the file",
                          at, ram_[at]);
            return text;
        }
        if (inFile[at] && ram_[at] != expected[at]) {
            std::snprintf(text, sizeof text, "0x%04X holds 0x%02X, the file has 0x%02X", at,
                          ram_[at], expected[at]);
            return text;
        }
    }
    return {};
}

void Gadget::HandleRunning(const usb_ctrlrequest& setup) {
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    const unsigned length = le16toh(setup.wLength);
    // The board takes no data with a request: what it writes travels in wIndex.
    if (!in && length > 0) {
        Stall(in);
        return;
    }
    std::vector<uint8_t> data(std::max(1u, length), 0);
    const int16_t status =
        board_.VendorIORequest(setup.bRequest, le16toh(setup.wValue), le16toh(setup.wIndex),
                               in ? 1 : 0, static_cast<int16_t>(length), data.data());
    if (status != kt::sim::status::kOk) {
        Log("  the model refuses it (%d): stall", status);
        Stall(in);
        return;
    }
    if (!in) {
        Ack(in);
        return;
    }
    size_t reply = length;
    if (setup.bRequest == shortCode && reply > 0) {
        Log("  one byte short on demand");
        --reply;
    }
    Reply(data.data(), reply);
}

void Gadget::Command(const std::string& line) {
    Log("command \"%s\"", line.c_str());
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "quit") {
        quit_ = true;
        Say("ok quit");
    } else if (verb == "loader") {
        if (!argument.empty())
            firmware_ = argument;
        // A loader on the bus that nobody has sent anything is as good as a new one.
        if (plugged_ && !running_ && requests_ == 0 && answerWhenConfigured_.empty())
            Say("ok loader " + loaderId_.Text());
        else
            Plug(false, "ok loader");
    } else if (verb == "running") {
        Plug(true, "ok running");
    } else if (verb == "unplug") {
        Unplug();
        Say("ok unplugged");
    } else if (verb == "away") {
        char mode[16] = {};
        long after = -1;
        long away = -1;
        char end = 0;
        if (std::sscanf(argument.c_str(), "%ld %ld %15s %c", &after, &away, mode, &end) != 3 ||
            after < 0 || away < 0 ||
            (std::strcmp(mode, "loader") != 0 && std::strcmp(mode, "running") != 0)) {
            Say("error: away wants AFTER_MS FOR_MS loader|running");
            return;
        }
        leaveAt_ = NowMs() + after;
        backAt_ = leaveAt_ + away;
        backRunning_ = std::strcmp(mode, "running") == 0;
        Say("ok away " + argument);
    } else if (verb == "requests") {
        Say("ok requests " + std::to_string(requests_));
    } else if (verb == "stall" || verb == "short" || verb == "hold") {
        const int code = ParseCode(argument);
        if (code == -2) {
            Say("error: " + verb + " wants a request code or none");
            return;
        }
        (verb == "stall" ? stallCode : verb == "short" ? shortCode : holdCode) = code;
        Say("ok " + verb + " " + argument);
    } else if (verb == "disconnect-after") {
        char* end = nullptr;
        const long count = std::strtol(argument.c_str(), &end, 10);
        if (argument == "none") {
            disconnectAfter = -1;
        } else if (end != argument.c_str() && *end == '\0' && count >= 0) {
            disconnectAfter = count;
        } else {
            Say("error: disconnect-after wants a count or none");
            return;
        }
        Say("ok disconnect-after " + argument);
    } else if (verb == "leave-on-release" && (argument == "on" || argument == "off")) {
        leaveOnRelease = argument == "on";
        Say("ok leave-on-release " + argument);
    } else {
        Say("error: unknown command \"" + line + "\"");
    }
}

void Gadget::Away() {
    const int64_t now = NowMs();
    if (leaveAt_ >= 0 && now >= leaveAt_) {
        leaveAt_ = -1;
        // As a board pulled out: gone with whatever is in flight, answered or not.
        held_.reset();
        Unplug();
        Say("event left after " + std::to_string(requests_) + " requests");
    }
    if (leaveAt_ < 0 && backAt_ >= 0 && now >= backAt_) {
        backAt_ = -1;
        Plug(backRunning_, "event back");
    }
}

void Gadget::Run(bool running) {
    Plug(running, running ? "ok running" : "ok loader");
    std::string input;
    bool inputOpen = true;
    while (!quit_) {
        if (held_ && NowMs() >= holdUntil_) {
            // The host has given up on it. A late stall is dropped when the host's next
            // request comes; late data would block until then.
            const usb_ctrlrequest setup = *held_;
            held_.reset();
            Log("stalling the held request %02x now", setup.bRequest);
            Stall((setup.bRequestType & USB_DIR_IN) != 0);
        }
        // While a request is held, ep0 is left alone (-1: poll skips it).
        pollfd fds[2] = {{held_ ? -1 : ep0_, POLLIN, 0},
                         {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, 50);
        if (ready < 0 && errno != EINTR)
            Die("poll");
        if (ready > 0 && (fds[0].revents & POLLIN))
            HandleEp0();
        if (ready > 0 && inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                inputOpen = false; // the test is gone: end with it
                quit_ = true;
            } else {
                input.append(buffer, static_cast<size_t>(got));
            }
            for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    Command(line);
            }
        }
        Away();
        if (reenumerate_) {
            reenumerate_ = false;
            usleep(20000); // let the status stage of the release reach the host
            Plug(true, "event running");
        }
        if (!answerWhenConfigured_.empty() && NowMs() > configureDeadline_) {
            Say("error: the host did not configure " +
                answerWhenConfigured_.substr(answerWhenConfigured_.rfind(' ') + 1) + " within 5 s");
            answerWhenConfigured_.clear();
        }
    }
    Unplug();
}

} // namespace

int main(int argc, char** argv) {
    std::optional<UsbId> loader;
    std::optional<UsbId> board;
    std::string firmware;
    uint16_t resetRegister = 0xE600;
    bool running = false;
    bool leaveOnRelease = false;
    int stall = -1;
    int shortCode = -1;
    int hold = -1;
    long disconnectAfter = -1;
    std::string udc;
    std::string serial = kDefaultSerial;
    const auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s --loader VID:PID --board VID:PID --firmware FILE "
                     "[--udc NAME] [--serial TEXT] [--reset-register ADDRESS] [--running] [--stall "
                     "CODE] [--short CODE] "
                     "[--hold CODE] [--disconnect-after N] [--leave-on-release]\n",
                     argv[0]);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--running" || option == "--leave-on-release") {
            (option == "--running" ? running : leaveOnRelease) = true;
            continue;
        }
        if (value == nullptr)
            return usage();
        ++i;
        if (option == "--loader")
            loader = ParseId(value);
        else if (option == "--board")
            board = ParseId(value);
        else if (option == "--firmware")
            firmware = value;
        else if (option == "--udc")
            udc = value;
        else if (option == "--serial")
            serial = value;
        else if (option == "--reset-register")
            resetRegister = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        else if (option == "--stall")
            stall = ParseCode(value);
        else if (option == "--short")
            shortCode = ParseCode(value);
        else if (option == "--hold")
            hold = ParseCode(value);
        else if (option == "--disconnect-after")
            disconnectAfter = std::strtol(value, nullptr, 10);
        else
            return usage();
    }
    if (!loader || !board || firmware.empty() || stall == -2 || shortCode == -2 || hold == -2)
        return usage();

    std::signal(SIGPIPE, SIG_IGN);
    Gadget gadget(*loader, *board, firmware, resetRegister, udc, serial);
    gadget.stallCode = stall;
    gadget.shortCode = shortCode;
    gadget.holdCode = hold;
    gadget.disconnectAfter = disconnectAfter;
    gadget.leaveOnRelease = leaveOnRelease;
    gadget.SetUp();
    gadget.Run(running);
    return 0;
}
