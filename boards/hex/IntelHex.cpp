/*
 * Turns Intel HEX firmware text into a list of data records at absolute addresses, taken from a
 * file, from a byte source or from text in memory. All three entry points feed lines to one
 * Reader. The Reader counts the lines, checks each one with ParseHexRecord, follows the address
 * base set by 02 and 04 records, and keeps the first fault; Finish then adds the checks on the
 * file as a whole. ReadHexFile vets the path with stat and hands an fread callback to
 * ReadHexBytes, which cuts chunks into lines in a fixed buffer, so an overlong line is flagged
 * rather than grown. Each parse uses a fresh Reader.
 */
#include "boards/hex/IntelHex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace kt::firmware {

namespace {

// The longest record: colon, 255 data bytes plus five bytes of frame, as hex digits.
constexpr std::size_t kMaxRecordChars = 1 + 2 * (255 + 5);

// Gives the digit's value, 0 to 15, or -1 for any other character; ParseHexRecord rejects the line
// on -1 before it decodes any byte.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Only bits 0-7 are shown, so 0x4F gives "4F" and higher bits are masked away.
std::string Hex2(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// A character as a reader can see it in a one-line message.
std::string Shown(char c) {
    // The cast makes bytes above 0x7F compare as 0x80 to 0xFF, not as negative numbers, and gives
    // Hex2 a value from 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    return "byte 0x" + Hex2(byte);
}

// The number of data bytes each non-data record type must carry; -1 for an unknown type.
int LengthForType(int type) {
    // Type 0x00 never comes here, because ParseHexRecord calls this only for non-data types and
    // data records may carry any length.
    switch (type) {
    case 0x01: // end of file
        return 0;
    case 0x02: // extended segment address
    case 0x04: // extended linear address
        return 2;
    case 0x03: // start segment address
    case 0x05: // start linear address
        return 4;
    default:
        return -1;
    }
}

// Called only after LengthForType has accepted the type, so the default case covers 0x05 alone.
const char* TypeName(int type) {
    switch (type) {
    case 0x01:
        return "end-of-file record";
    case 0x02:
        return "extended segment address record";
    case 0x03:
        return "start segment address record";
    case 0x04:
        return "extended linear address record";
    default:
        return "start linear address record";
    }
}

// Takes a file line by line and keeps what a firmware image needs.
class Reader {
  public:
    // False once the file is known to be malformed.
    bool TakeLine(std::string_view text, bool overlong) {
        // The count goes up before any check, so a fault on this line, even an empty or overlong
        // one, carries its 1-based position.
        ++lineNumber_;
        // Only one trailing CR is dropped, which accepts a CR LF line end.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (overlong)
            return Fail(lineNumber_, "longer than any record can be");
        if (endSeen_) {
            if (text.empty())
                return true; // only empty lines after the end record
            return Fail(lineNumber_, "text after the end-of-file record");
        }
        if (text.empty())
            return Fail(lineNumber_, "empty line before the end-of-file record");
        std::string why;
        // record_ is reused from line to line; a successful parse overwrites its type, its offset
        // and its data size.
        if (!ParseHexRecord(text, record_, why))
            return Fail(lineNumber_, why);
        switch (record_.type) {
        case 0x00:
            // The absolute address is the base plus the offset, in 32-bit arithmetic. Under a base
            // of 0x10000, offset 0x0100 lands at 0x10100.
            image_.data.push_back({lineNumber_, base_ + record_.offset, std::move(record_.data)});
            break;
        case 0x01:
            endSeen_ = true;
            break;
        case 0x02:
            // Data bytes 12 34 give 0x1234 << 4 = 0x12340. Exactly two bytes exist here because
            // ParseHexRecord enforced the length for type 02.
            base_ = static_cast<uint32_t>(record_.data[0] << 8 | record_.data[1]) << 4;
            break;
        case 0x04:
            // Data bytes 00 01 give 0x10000. Each 02 or 04 record replaces the base and does not
            // add to it.
            base_ = static_cast<uint32_t>(record_.data[0] << 8 | record_.data[1]) << 16;
            break;
        default: // a start address: nothing to load
            break;
        }
        return true;
    }

    HexImage Finish() {
        // A line fault already recorded wins, and the file-wide checks are skipped.
        if (image_.error != HexError::None)
            return std::move(image_);
        // lineNumber_ stays 0 only when no line at all was taken, for example empty text or a
        // source that gives no bytes.
        if (lineNumber_ == 0)
            Fail(0, "the file is empty");
        else if (!endSeen_)
            Fail(0, "no end-of-file record (:00000001FF) as the last record");
        else if (image_.data.empty())
            Fail(0, "no data record");
        return std::move(image_);
    }

    // Drops any records already gathered, so an unreadable image never carries partial data, and
    // leaves line at 0.
    HexImage Unreadable(std::string reason) {
        image_ = {};
        image_.error = HexError::Unreadable;
        image_.reason = std::move(reason);
        return std::move(image_);
    }

    // Used for a fault of the whole file, found before any line is read, such as the size limit.
    HexImage Malformed(std::string reason) {
        Fail(0, std::move(reason));
        return std::move(image_);
    }

  private:
    bool Fail(int line, std::string reason) {
        image_.error = HexError::Malformed;
        image_.line = line;
        image_.reason = line > 0 ? "line " + std::to_string(line) + ": " + reason : reason;
        image_.data.clear();
        return false;
    }

    int lineNumber_ = 0;
    bool endSeen_ = false;
    uint32_t base_ = 0;
    HexRecord record_;
    // Finish, Unreadable and Malformed move this out, so a Reader gives one image.
    HexImage image_;
};

// Lets the unique_ptr in ReadHexFile close the file on every return, including after ReadHexBytes
// finishes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool ParseHexRecord(std::string_view line, HexRecord& record, std::string& reason) {
    if (line.empty() || line.front() != ':') {
        reason = line.empty() ? "empty line" : "does not start with ':'";
        return false;
    }
    // Every character is checked before the length, so a binary file is reported by its first bad
    // byte rather than as a wrong length.
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (HexDigit(line[i]) < 0) {
            reason = Shown(line[i]) + " is not a hex digit";
            return false;
        }
    }
    if ((line.size() - 1) % 2 != 0) {
        reason = "an odd number of hex digits";
        return false;
    }
    // Eleven characters are a colon and ten digits, the five bytes of count, address, type and
    // checksum, with no data.
    if (line.size() < 11) {
        reason = "too short for a record";
        return false;
    }
    const std::size_t byteCount = (line.size() - 1) / 2;
    const auto byteAt = [&](std::size_t i) {
        return static_cast<uint8_t>(HexDigit(line[1 + 2 * i]) * 16 + HexDigit(line[2 + 2 * i]));
    };
    // Byte 0 is the count, bytes 1 and 2 the address, and byte 3 the type.
    const int count = byteAt(0);
    const int type = byteAt(3);
    // Byte count, two address bytes, type, data, checksum.
    if (byteCount != static_cast<std::size_t>(count) + 5) {
        // A count of 10 on a line of 20 bytes gives "byte count 10 but 15 data bytes".
        reason =
            "byte count " + Hex2(count) + " but " + std::to_string(byteCount - 5) + " data bytes";
        return false;
    }
    // The checksum must be the two's complement of the low byte of the sum of every other byte.
    // For ":00000001FF" the sum is 0x01 and the checksum must be 0xFF; the outer mask turns 0x100
    // into 0 when the sum's low byte is 0.
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i)
        sum += byteAt(i);
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (byteAt(byteCount - 1) != expected) {
        reason = "checksum " + Hex2(byteAt(byteCount - 1)) + ", the record's bytes need " +
                 Hex2(expected);
        return false;
    }
    if (type != 0x00) {
        const int length = LengthForType(type);
        if (length < 0) {
            reason = "unknown record type " + Hex2(type);
            return false;
        }
        if (count != length) {
            reason = std::string(TypeName(type)) + " with " + std::to_string(count) +
                     " data bytes instead of " + std::to_string(length);
            return false;
        }
    }
    record.type = type;
    // The address field is big-endian: bytes 01 00 give offset 0x0100.
    record.offset = static_cast<uint16_t>(byteAt(1) << 8 | byteAt(2));
    record.data.resize(count);
    for (int i = 0; i < count; ++i)
        record.data[i] = byteAt(4 + i);
    return true;
}

// Splits on LF and hands the piece after the last LF over as a final line only when it is not
// empty, so a trailing LF adds no empty line. The overlong limit leaves room for a CR. Parsing
// stops at the first line that fails.
HexImage ParseHexText(std::string_view text) {
    Reader reader;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!reader.TakeLine(line, line.size() > kMaxRecordChars + 1))
            break;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return reader.Finish();
}

// stat comes before fopen, so a directory or a device is refused and the size is checked before
// any byte is read.
HexImage ReadHexFile(const char* path) {
    Reader reader;
    if (path == nullptr || *path == '\0')
        return reader.Unreadable("no file name");
    struct stat info {};
    if (::stat(path, &info) != 0)
        return reader.Unreadable(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return reader.Unreadable("not a regular file");
    if (info.st_size > kMaxHexFileBytes)
        return reader.Malformed("larger than 4 MiB, too large for a firmware image");
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return reader.Unreadable(std::strerror(errno));
    // -1 is returned only when fread got nothing and the stream's error flag is set; a short read
    // gives its count, and the end gives 0.
    return ReadHexBytes([&](char* buffer, std::size_t size) -> long long {
        const std::size_t got = std::fread(buffer, 1, size, file.get());
        return got == 0 && std::ferror(file.get()) ? -1 : static_cast<long long>(got);
    });
}

HexImage ReadHexBytes(const ReadBytes& read) {
    Reader reader;
    // Room for the longest record and the CR of a CR LF line end.
    char line[kMaxRecordChars + 1];
    std::size_t length = 0;
    bool overlong = false;
    bool lastLineEnded = true;
    char chunk[4096];
    for (;;) {
        // errno is cleared first so that a failed read without a system error reports no stale
        // error text.
        errno = 0;
        const long long got = read(chunk, sizeof chunk);
        if (got < 0) {
            const int error = errno;
            return reader.Unreadable(std::string("could not be read to its end") +
                                     (error != 0 ? std::string(": ") + std::strerror(error) : ""));
        }
        if (got == 0)
            break;
        for (const char c : std::string_view(chunk, static_cast<std::size_t>(got))) {
            if (c == '\n') {
                // A false return means the file is malformed; Finish hands back the fault already
                // recorded, and the rest is not read.
                if (!reader.TakeLine({line, length}, overlong))
                    return reader.Finish();
                length = 0;
                overlong = false;
                lastLineEnded = true;
                continue;
            }
            lastLineEnded = false;
            // The buffer holds kMaxRecordChars plus one for a CR. Further characters only set
            // overlong, and the line is still consumed up to its LF so its fault names the right
            // line.
            if (length < sizeof line)
                line[length++] = c;
            else
                overlong = true;
        }
    }
    // A last line without an LF is still parsed; a file that ends in LF leaves lastLineEnded true,
    // so no extra empty line is taken.
    if (!lastLineEnded)
        reader.TakeLine({line, length}, overlong);
    return reader.Finish();
}

} // namespace kt::firmware
