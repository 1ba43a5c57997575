#pragma once
// Checking a firmware file in Intel HEX form before the board accepts it.

#include <string_view>

namespace kt::sim {

enum class HexFileCheck {
    Valid,
    Unreadable, // missing, not a regular file, or not readable
    Malformed,
};

// Checks that one line (without its line end) is a well-formed Intel HEX record: a colon,
// then pairs of hex digits whose byte count, record type (00 to 05) and checksum agree.
// On success stores the record type in `type`.
bool ParseHexRecord(std::string_view line, int& type);

// Checks a whole firmware file: every line a well-formed record, at least one data record,
// and an end-of-file record as the last record (only empty lines may follow it). Lines may
// end in LF or CR LF. Reads the file line by line with a fixed buffer, so a huge or binary
// file costs no memory.
HexFileCheck CheckHexFile(const char* path);

} // namespace kt::sim
