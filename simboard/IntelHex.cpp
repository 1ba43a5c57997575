#include "simboard/IntelHex.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace kt::sim {

namespace {

// The longest record: colon, 255 data bytes plus five bytes of frame, as hex digits.
constexpr std::size_t kMaxRecordChars = 1 + 2 * (255 + 5);

// A firmware image for the board's controller is a few kilobytes; anything far larger is
// not one of ours, and we refuse it before reading it all.
constexpr long long kMaxFileBytes = 4 * 1024 * 1024;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The number of data bytes each non-data record type must carry.
bool LengthFitsType(int type, int count) {
    switch (type) {
    case 0x00: // data
        return true;
    case 0x01: // end of file
        return count == 0;
    case 0x02: // extended segment address
    case 0x04: // extended linear address
        return count == 2;
    case 0x03: // start segment address
    case 0x05: // start linear address
        return count == 4;
    default:
        return false;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool ParseHexRecord(std::string_view line, int& type) {
    if (line.size() < 11 || line.front() != ':' || (line.size() - 1) % 2 != 0)
        return false;
    const std::size_t byteCount = (line.size() - 1) / 2;
    unsigned sum = 0;
    int bytes[5] = {};
    for (std::size_t i = 0; i < byteCount; ++i) {
        const int high = HexDigit(line[1 + 2 * i]);
        const int low = HexDigit(line[2 + 2 * i]);
        if (high < 0 || low < 0)
            return false;
        const int byte = high * 16 + low;
        if (i < 4)
            bytes[i] = byte;
        sum += static_cast<unsigned>(byte);
    }
    const int count = bytes[0];
    const int recordType = bytes[3];
    // Byte count, two address bytes, type, data, checksum.
    if (byteCount != static_cast<std::size_t>(count) + 5)
        return false;
    if ((sum & 0xFFu) != 0)
        return false;
    if (!LengthFitsType(recordType, count))
        return false;
    type = recordType;
    return true;
}

HexFileCheck CheckHexFile(const char* path) {
    if (path == nullptr || *path == '\0')
        return HexFileCheck::Unreadable;
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return HexFileCheck::Unreadable;
    if (info.st_size > kMaxFileBytes)
        return HexFileCheck::Malformed;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return HexFileCheck::Unreadable;

    char line[kMaxRecordChars + 1];
    std::size_t length = 0;
    bool overlong = false;
    bool endSeen = false;
    bool dataSeen = false;
    bool lastLineEnded = true;

    // Judges one complete line; false when the file is malformed.
    const auto takeLine = [&]() -> bool {
        if (overlong)
            return false;
        std::string_view text(line, length);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (endSeen)
            return text.empty(); // only empty lines after the end record
        int type = -1;
        if (!ParseHexRecord(text, type))
            return false;
        dataSeen = dataSeen || type == 0x00;
        endSeen = type == 0x01;
        return true;
    };

    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        if (c == '\n') {
            if (!takeLine())
                return HexFileCheck::Malformed;
            length = 0;
            overlong = false;
            lastLineEnded = true;
            continue;
        }
        lastLineEnded = false;
        if (length < sizeof line)
            line[length++] = static_cast<char>(c);
        else
            overlong = true;
    }
    if (std::ferror(file.get()))
        return HexFileCheck::Unreadable;
    if (!lastLineEnded && !takeLine())
        return HexFileCheck::Malformed;
    return endSeen && dataSeen ? HexFileCheck::Valid : HexFileCheck::Malformed;
}

} // namespace kt::sim
