#pragma once
// Firmware images in Intel HEX form: one reader for every part of the program that takes a
// firmware file (the simulated board, the USB board's loader and the emulated board in the VM
// tests), so that they all accept and refuse the same files for the same reasons.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::firmware {

// One well-formed record of an Intel HEX file.
struct HexRecord {
    int type = 0;        // 00 data, 01 end of file, 02 and 04 address bases, 03 and 05 start
    uint16_t offset = 0; // the record's 16-bit address field
    std::vector<uint8_t> data;
};

// Reads one line (without its line end) as a record: a colon, then pairs of hex digits
// (either case) whose byte count, record type (00 to 05), length for the type and checksum
// agree. On failure `reason` says what is wrong, in a few words without the line number.
bool ParseHexRecord(std::string_view line, HexRecord& record, std::string& reason);

// The bytes of one data record at their absolute address: the record's offset plus the base
// of the latest extended segment address record (02: its value × 16) or extended linear
// address record (04: its value × 65536) before it.
struct HexData {
    int line = 0; // 1-based line number of the record in its file
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

enum class HexError {
    None,
    Unreadable, // missing, not a regular file, or not readable
    Malformed,
};

struct HexImage {
    HexError error = HexError::None;
    // When malformed, the line the fault is on (1-based); 0 when it is the file as a whole.
    int line = 0;
    // Why the file can't be used, in a short line that names the line when there is one.
    std::string reason;
    // The data records in file order (a later one may write over an earlier one's bytes).
    std::vector<HexData> data;
};

// A firmware image for the board's controller is a few kilobytes; a file far larger is not
// one of ours, and is refused before it is read.
inline constexpr long long kMaxHexFileBytes = 4 * 1024 * 1024;

// Reads a whole firmware file: every line a well-formed record, at least one data record,
// and an end-of-file record as the last record (only empty lines may follow it). Lines may
// end in LF or CR LF. Start address records (03, 05) are accepted and carry nothing to load.
// Reads line by line with a fixed buffer, so a binary file of any content costs no memory
// beyond the records it held before its first bad line.
HexImage ReadHexFile(const char* path);

// Hands out a file's next bytes: how many it put into `buffer` (at most `size`), 0 at the
// end, -1 when the read failed (errno tells why).
using ReadBytes = std::function<long long(char* buffer, std::size_t size)>;

// The same rules for the bytes `read` hands out, to their end. A read that fails part-way
// makes the image unreadable, whatever the lines before it held.
HexImage ReadHexBytes(const ReadBytes& read);

// The same rules applied to text in memory.
HexImage ParseHexText(std::string_view text);

} // namespace kt::firmware
