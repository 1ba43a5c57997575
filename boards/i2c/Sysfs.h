#pragma once
// What the I2C board reads from sysfs: the adapters present and the kernel driver that holds
// an address. It only reads names there; it never touches a bus.

#include <optional>
#include <string>
#include <vector>

namespace kt::i2c {

struct Adapter {
    int number = 0;   // i2c-N, /dev/i2c-N
    std::string name; // as `i2cdetect -l` shows it
};

// The adapters under `sysRoot`/bus/i2c/devices, by number.
std::vector<Adapter> ListAdapters(const std::string& sysRoot);

// The adapter's name; empty when there is no adapter of that number.
std::optional<std::string> AdapterName(const std::string& sysRoot, int number);

// The name of the kernel driver bound to the device at `address` on adapter `bus`; empty when
// there is none.
std::string ClientDriver(const std::string& sysRoot, int bus, int address);

// Whether the kernel's i2c-dev, which makes the device files /dev/i2c-N, is loaded.
bool I2cDevLoaded(const std::string& sysRoot);

// The device's name in sysfs, for example "3-004a".
std::string ClientName(int bus, int address);

} // namespace kt::i2c
