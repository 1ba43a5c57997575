#pragma once
// What the program and the board host (boardhost/) say to each other over the host's standard
// input and output. Plain C++, no Qt: the host is built from it too.
//
// Each message is a frame: its payload's length (4 bytes, little-endian), then the payload: one
// byte of message type and the type's fields, little-endian, in the order of the table below.
// A text or a byte string is its length (2 bytes) and its bytes.
//
//   program -> host                              host -> program
//   Hello          version                       Welcome  version, library bits, exports
//   LoadFirmWare   path (no zero byte)           Result   result, buffer (empty)
//   VendorIORequest code, value, index,          Result   result, buffer's bytes after the call
//                  direction, length, buffer
//   Text           which (description, error)    TextReply text
//   End            (the host ends, no answer)    Failure  reason (the host ends after it)
//
// The buffer of a VendorIORequest carries exactly max(length, 0) bytes both ways. The host
// answers Hello with Welcome, or with Failure when the library can't be used (the reason: the
// system's text); a malformed message is answered with Failure too, and the host ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt::host {

inline constexpr uint16_t kProtocolVersion = 1;

// No payload is longer: a VendorIORequest with the longest buffer fits with room to spare.
inline constexpr uint32_t kMaxPayload = 40000;
// Texts: a firmware path, a library's description or last error, a reason.
inline constexpr size_t kMaxText = 4096;
inline constexpr size_t kFrameHeader = 4;

enum class Type : uint8_t {
    Hello = 1,
    Welcome = 2,
    LoadFirmWare = 3,
    VendorIORequest = 4,
    Text = 5,
    Result = 6,
    TextReply = 7,
    End = 8,
    Failure = 9,
};

// Which text a Text message asks for.
enum class Which : uint8_t { Description = 1, LastError = 2 };

// The library's optional exports, as bits of Welcome's `exports`.
inline constexpr uint8_t kHasDescription = 1;
inline constexpr uint8_t kHasLastError = 2;

// One message; the fields that its type doesn't carry stay as they are.
struct Message {
    Type type = Type::End;
    uint16_t version = 0;             // Hello, Welcome
    uint8_t bits = 0;                 // Welcome: 32 or 64
    uint8_t exports = 0;              // Welcome
    Which which = Which::Description; // Text
    int16_t result = 0;               // Result
    int16_t requestCode = 0;          // VendorIORequest
    int32_t requestValue = 0;
    int32_t requestIndex = 0;
    int16_t direction = 0;
    int16_t dataLength = 0;
    std::string text;          // LoadFirmWare's path, TextReply, Failure
    std::vector<uint8_t> data; // VendorIORequest's and Result's buffer

    bool operator==(const Message&) const = default;
};

// The frame of a message: header and payload.
std::vector<uint8_t> EncodeFrame(const Message& message);

// The payload length that a frame's 4-byte header gives, or why it can't be one (zero, or
// longer than kMaxPayload).
struct FrameLength {
    uint32_t length = 0;
    std::string error;
};
FrameLength DecodeFrameHeader(const uint8_t* header);

// A payload read: the message, or why it is malformed. Reads nothing outside [data, data+size).
struct Decoded {
    std::optional<Message> message;
    std::string error;
};
Decoded DecodePayload(const uint8_t* data, size_t size);

// "LoadFirmWare" and the like, for messages.
const char* TypeName(Type type);

} // namespace kt::host
