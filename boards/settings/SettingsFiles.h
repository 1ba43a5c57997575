#pragma once
// The settings of a board library for real hardware. Each setting comes from its environment
// variable when that is set and not empty, else from the user's settings file, else from the
// system's. A settings file holds one setting a line, NAME=value, with spaces allowed around
// the name and the value; a line whose first character other than a space is # is a comment,
// and empty lines are skipped. A value left empty counts as not set there.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::boards {

// getenv, or a test's table.
using Getenv = std::function<const char*(const char*)>;

// The folder of this program's settings files, inside a configuration folder.
inline constexpr char kSettingsFolder[] = "kt5820eval";

// The variable that names the user's configuration folder.
#if defined(_WIN32)
inline constexpr char kUserConfigVariable[] = "APPDATA";
#else
inline constexpr char kUserConfigVariable[] = "XDG_CONFIG_HOME";
#endif

// The settings files named `fileName`, the user's before the system's:
// $XDG_CONFIG_HOME/kt5820eval/ (~/.config/kt5820eval/ when XDG_CONFIG_HOME is unset, empty or
// not absolute; none without a home either) and `systemFolder`/kt5820eval/. On Windows
// %APPDATA%\kt5820eval\ (%USERPROFILE%\AppData\Roaming\kt5820eval\ when APPDATA is unset,
// empty or not absolute) and `systemFolder`\kt5820eval\.
std::vector<std::string> SettingsFilePaths(const Getenv& getenv, std::string_view systemFolder,
                                           std::string_view fileName);

#if defined(_WIN32)
// The system's configuration folder on Windows, for every user: %ProgramData%, or
// C:\ProgramData when that is unset, empty or not absolute.
std::string ProgramDataFolder(const Getenv& getenv);
#endif

// A value, and where it was found, for messages.
struct Setting {
    std::string value;
    std::string origin; // empty for the environment; else "FILE, line N"

    // "NAME=value", after "FILE, line N: " for a value from a file.
    std::string Shown(std::string_view name) const;
};

struct FoundSettings {
    std::vector<std::pair<std::string, Setting>> values; // the settings that are set
    // The first thing in a file that can't be used, and why, naming the file and the line: a
    // file that exists but can't be read, a line that is no NAME=value, a name not in the
    // list. Empty when there is none.
    std::string error;

    const Setting* Find(std::string_view name) const;
};

// Looks up each of `names` in the environment and in `files` (the first file that sets a
// name counts). A file that is not there is skipped. The files are read at every call.
FoundSettings FindSettings(const Getenv& getenv, const std::vector<std::string>& files,
                           const std::vector<std::string_view>& names);

} // namespace kt::boards
