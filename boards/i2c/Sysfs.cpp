/*
 * Reads adapter and client facts from sysfs under a root that tests can replace. ListAdapters
 * walks the devices folder, keeps only entries AdapterNumberOf accepts, attaches each name from
 * AdapterName and sorts by number. ClientDriver builds the client folder with ClientName and reads
 * its driver link. Filesystem errors are never thrown: they give empty or missing results.
 */
#include "boards/i2c/Sysfs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kt::i2c {
namespace {

namespace fs = std::filesystem;

std::string Devices(const std::string& sysRoot) {
    return sysRoot + "/bus/i2c/devices";
}

// "i2c-12" -> 12; anything else (a client such as "3-004a") -> nothing.
std::optional<int> AdapterNumberOf(const std::string& entry) {
    // At most 12 characters leaves eight digits, so the number stays below 100000000 and can't
    // overflow int; "i2c-" alone is too short. For "i2c-12" the loop gives 1, then 12.
    if (entry.size() < 5 || entry.size() > 12 || entry.compare(0, 4, "i2c-") != 0)
        return std::nullopt;
    int number = 0;
    for (std::size_t i = 4; i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9')
            return std::nullopt;
        number = number * 10 + (entry[i] - '0');
    }
    return number;
}

} // namespace

std::optional<std::string> AdapterName(const std::string& sysRoot, int number) {
    std::ifstream file(Devices(sysRoot) + "/i2c-" + std::to_string(number) + "/name");
    std::string name;
    if (!file || !std::getline(file, name))
        return std::nullopt;
    // Trailing carriage returns and spaces are dropped so the name compares and prints cleanly.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
        name.pop_back();
    return name;
}

std::vector<Adapter> ListAdapters(const std::string& sysRoot) {
    std::vector<Adapter> adapters;
    std::error_code error;
    // An unreadable folder sets `error`, which ends the walk with the adapters found so far.
    for (fs::directory_iterator it(Devices(sysRoot), error), end; !error && it != end;
         it.increment(error)) {
        const auto number = AdapterNumberOf(it->path().filename().string());
        if (!number)
            continue;
        // An adapter whose name file can't be read still appears, with an empty name.
        adapters.push_back({*number, AdapterName(sysRoot, *number).value_or(std::string())});
    }
    // Directory order is unspecified, hence the sort.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.number < b.number; });
    return adapters;
}

bool I2cDevLoaded(const std::string& sysRoot) {
    std::error_code error;
    return fs::is_directory(sysRoot + "/class/i2c-dev", error);
}

std::string ClientName(int bus, int address) {
    char name[32];
    // Four hex digits: bus 3, address 0x4a gives "3-004a".
    std::snprintf(name, sizeof name, "%d-%04x", bus, static_cast<unsigned>(address));
    return name;
}

std::string ClientDriver(const std::string& sysRoot, int bus, int address) {
    std::error_code error;
    const fs::path link =
        fs::read_symlink(Devices(sysRoot) + "/" + ClientName(bus, address) + "/driver", error);
    // The link's last component is the driver's name; no client folder or no bound driver gives no
    // link and so an empty name.
    return error ? std::string() : link.filename().string();
}

} // namespace kt::i2c
