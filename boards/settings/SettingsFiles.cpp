/*
 * Looks up board settings from three kinds of place in turn. FindSettings first takes every
 * non-empty environment variable, then reads each file in the given order through ReadFile, which
 * only adds names not found yet, so an earlier source always wins. SettingsFilePaths builds that
 * file list, the user's before the system's. A file that can't be used stops the search: its
 * reason goes into FoundSettings::error and the settings found before it are kept. The platform
 * differences lie only in IsAbsolute, the separator and the home folder.
 */
#include "boards/settings/SettingsFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kt::boards {

namespace {

// A settings file holds a few lines.
constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// Carriage returns count as space so files with CRLF line ends parse like LF ones.
std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Gives the names as "A, B, C" for the unknown-name message.
std::string Joined(const std::vector<std::string_view>& names) {
    std::string list;
    for (const std::string_view name : names)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// Adds the settings of one file that are not set yet; false, with `error` set, when something
// in it can't be used.
bool ReadFile(const std::string& path, const std::vector<std::string_view>& names,
              FoundSettings& found) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        // A missing file, or a path through something that is no folder, counts as not there:
        // success with nothing added.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        found.error = path + ": can't be read: " + std::strerror(errno);
        return false;
    }
    std::string content;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        content.append(chunk, got);
        // Checked after each chunk, so an oversized file is given up on once it passes the limit
        // instead of being read whole.
        if (content.size() > kMaxSettingsFileBytes) {
            found.error = path + ": longer than " + std::to_string(kMaxSettingsFileBytes / 1024) +
                          " KiB, not a settings file";
            return false;
        }
    }
    if (std::ferror(file.get())) {
        found.error = path + ": can't be read: " + std::strerror(errno);
        return false;
    }

    std::vector<std::pair<std::string, Setting>> values;
    std::string_view rest = content;
    // `number` counts every line, comments and empty ones too, so messages name the line as an
    // editor shows it.
    for (int number = 1; !rest.empty(); ++number) {
        // The last line may lack a newline: find gives npos and min turns it into the rest's size;
        // min again keeps remove_prefix from passing the end.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view text = Trimmed(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (text.empty() || text.front() == '#')
            continue;
        const std::string where = path + ", line " + std::to_string(number);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            found.error = where + ": \"" + std::string(text) + "\" is not a setting NAME=value";
            return false;
        }
        const std::string_view name = Trimmed(text.substr(0, equals));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            found.error = where + ": " + std::string(name) + " is no setting of this board (" +
                          Joined(names) + ")";
            return false;
        }
        // A later line sets the name again.
        std::erase_if(values, [&](const auto& value) { return value.first == name; });
        // An empty value is not stored, yet the erase above has already dropped any earlier one,
        // so "A=1" then "A=" leaves A unset in this file and a later file may still set it.
        const std::string_view value = Trimmed(text.substr(equals + 1));
        if (!value.empty())
            values.push_back({std::string(name), {std::string(value), where}});
    }
    // Values are gathered locally first so a file that fails part way adds nothing; only a fully
    // parsed file is merged, skipping names the environment or an earlier file set.
    for (auto& value : values) {
        if (found.Find(value.first) == nullptr)
            found.values.push_back(std::move(value));
    }
    return true;
}

} // namespace

namespace {

// An unset variable reads as empty, which IsAbsolute rejects.
std::string Variable(const Getenv& getenv, const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

#if defined(_WIN32)
// C:\..., C:/... or \\server\share\...
bool IsAbsolute(std::string_view path) {
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        slash(path[2]))
        return true;
    // Two leading slashes of either kind, the \\server\share form.
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}
constexpr char kSeparator = '\\';
constexpr char kHomeVariable[] = "USERPROFILE";
constexpr char kHomeConfig[] = "\\AppData\\Roaming";
#else
bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}
constexpr char kSeparator = '/';
constexpr char kHomeVariable[] = "HOME";
constexpr char kHomeConfig[] = "/.config";
#endif

} // namespace

#if defined(_WIN32)
std::string ProgramDataFolder(const Getenv& getenv) {
    const std::string folder = Variable(getenv, "ProgramData");
    return IsAbsolute(folder) ? folder : "C:\\ProgramData";
}
#endif

std::vector<std::string> SettingsFilePaths(const Getenv& getenv, std::string_view systemFolder,
                                           std::string_view fileName) {
    const std::string tail =
        kSeparator + std::string(kSettingsFolder) + kSeparator + std::string(fileName);
    std::vector<std::string> paths;
    std::string config = Variable(getenv, kUserConfigVariable);
    // Unset, empty and relative values all fall back to the home folder: with HOME=/home/u and
    // XDG_CONFIG_HOME unset the user's file is /home/u/.config/kt5820eval/FILE; with no home there
    // is no user's file.
    if (!IsAbsolute(config)) {
        const std::string home = Variable(getenv, kHomeVariable);
        config = home.empty() ? "" : home + kHomeConfig;
    }
    if (!config.empty())
        paths.push_back(config + tail);
    // The system's file is always listed, and last.
    paths.push_back(std::string(systemFolder) + tail);
    return paths;
}

std::string Setting::Shown(std::string_view name) const {
    return (origin.empty() ? "" : origin + ": ") + std::string(name) + "=" + value;
}

const Setting* FoundSettings::Find(std::string_view name) const {
    for (const auto& [found, setting] : values) {
        if (found == name)
            return &setting;
    }
    return nullptr;
}

FoundSettings FindSettings(const Getenv& getenv, const std::vector<std::string>& files,
                           const std::vector<std::string_view>& names) {
    FoundSettings found;
    for (const std::string_view name : names) {
        const char* value = getenv(std::string(name).c_str());
        // A variable set to the empty string counts as not set, leaving the name to the files.
        if (value != nullptr && *value != '\0')
            found.values.push_back({std::string(name), {value, {}}});
    }
    for (const std::string& path : files) {
        if (!ReadFile(path, names, found))
            break;
    }
    return found;
}

} // namespace kt::boards
