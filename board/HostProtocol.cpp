/*
 * Encodes and decodes the host protocol's frames. One template, Fields, lists each message type's
 * fields in wire order and runs with a Writer to encode or a Reader to decode, so both directions
 * share one layout. EncodeFrame reserves the header, appends type and fields, then fills in the
 * length; DecodePayload checks the type byte, reads the fields, then applies the checks that need
 * a whole message.
 */
#include "board/HostProtocol.h"

#include <algorithm>
#include <type_traits>

namespace kt::host {
namespace {

// The longest buffer a VendorIORequest can carry: its length is a 16-bit signed number.
constexpr size_t kMaxBuffer = 32767;

// Writes fields to the end of a frame.
class Writer {
  public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

    // Numbers are written through their unsigned type, so a negative int16_t such as -1 goes out
    // as FF FF, low byte first.
    template <class Number> void Field(Number& value) {
        using Unsigned = std::make_unsigned_t<Number>;
        Put(static_cast<uint64_t>(static_cast<Unsigned>(value)), sizeof(Number));
    }
    void Field(std::string& text, size_t) { Bytes(text); }
    void Field(std::vector<uint8_t>& bytes, size_t) { Bytes(bytes); }

  private:
    void Put(uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // A two-byte length prefix, low byte first: a text of 300 bytes starts 2C 01.
    template <class Sequence> void Bytes(const Sequence& bytes) {
        Put(bytes.size(), 2);
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    std::vector<uint8_t>& out_;
};

// Reads fields from a payload; the first fault stops it and is kept.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Assembles the bytes just taken, little-endian, then casts through the unsigned type, so FF
    // FF read into an int16_t gives -1; on a fault the value is left as it was.
    template <class Number> void Field(Number& value) {
        uint64_t raw = 0;
        if (!Take(sizeof(Number), "a field"))
            return;
        for (size_t i = 0; i < sizeof(Number); ++i)
            raw |= uint64_t(data_[at_ - sizeof(Number) + i]) << (8 * i);
        using Unsigned = std::make_unsigned_t<Number>;
        value = static_cast<Number>(static_cast<Unsigned>(raw));
    }
    void Field(std::string& text, size_t limit) { Bytes(text, limit); }
    void Field(std::vector<uint8_t>& bytes, size_t limit) { Bytes(bytes, limit); }

    void Fail(std::string error) {
        if (error_.empty())
            error_ = std::move(error);
    }
    const std::string& Error() const { return error_; }
    size_t Left() const { return size_ - at_; }

  private:
    // Once a fault is kept every later Take fails, so the remaining Field calls of Fields read
    // nothing.
    bool Take(size_t size, const char* what) {
        if (!error_.empty())
            return false;
        if (Left() < size) {
            Fail(std::string("it ends in the middle of ") + what);
            return false;
        }
        at_ += size;
        return true;
    }
    // Reads the two-byte length, rejects it above the limit before taking any bytes, then copies
    // the bytes just behind the new position.
    template <class Sequence> void Bytes(Sequence& bytes, size_t limit) {
        uint16_t length = 0;
        Field(length);
        if (!error_.empty())
            return;
        if (length > limit) {
            Fail("a text or buffer of " + std::to_string(length) + " bytes, more than " +
                 std::to_string(limit));
            return;
        }
        if (!Take(length, "a text or buffer"))
            return;
        bytes.assign(data_ + at_ - length, data_ + at_);
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    std::string error_;
};

// The fields of each type after its type byte, in their order: one table for writing and
// reading alike.
template <class Io> void Fields(Io& io, Message& m) {
    // Adding or moving a field here changes encoding and decoding at once; the order is the order
    // on the wire.
    switch (m.type) {
    case Type::Hello:
        io.Field(m.version);
        break;
    case Type::Welcome:
        io.Field(m.version);
        io.Field(m.bits);
        io.Field(m.exports);
        break;
    case Type::LoadFirmWare:
        io.Field(m.text, kMaxText);
        break;
    case Type::VendorIORequest:
        io.Field(m.requestCode);
        io.Field(m.requestValue);
        io.Field(m.requestIndex);
        io.Field(m.direction);
        io.Field(m.dataLength);
        io.Field(m.data, kMaxBuffer);
        break;
    case Type::Text:
        io.Field(m.which);
        break;
    case Type::Result:
        io.Field(m.result);
        io.Field(m.data, kMaxBuffer);
        break;
    case Type::TextReply:
    case Type::Failure:
        io.Field(m.text, kMaxText);
        break;
    case Type::End:
        break;
    }
}

// Every type once; DecodePayload refuses a type byte that isn't listed here.
constexpr Type kTypes[] = {Type::Hello,           Type::Welcome, Type::LoadFirmWare,
                           Type::VendorIORequest, Type::Text,    Type::Result,
                           Type::TextReply,       Type::End,     Type::Failure};

} // namespace

const char* TypeName(Type type) {
    switch (type) {
    case Type::Hello:
        return "Hello";
    case Type::Welcome:
        return "Welcome";
    case Type::LoadFirmWare:
        return "LoadFirmWare";
    case Type::VendorIORequest:
        return "VendorIORequest";
    case Type::Text:
        return "Text";
    case Type::Result:
        return "Result";
    case Type::TextReply:
        return "TextReply";
    case Type::End:
        return "End";
    case Type::Failure:
        return "Failure";
    }
    return "?";
}

std::vector<uint8_t> EncodeFrame(const Message& message) {
    // The header starts as four zero bytes and is overwritten once the payload length is known.
    std::vector<uint8_t> frame(kFrameHeader, 0);
    frame.push_back(static_cast<uint8_t>(message.type));
    Writer writer(frame);
    // Fields takes a non-const Message because the Reader fills it in; the copy lets the Writer
    // use the same template.
    Message copy = message;
    Fields(writer, copy);
    // The length counts the type byte too: a Hello is 1 + 2 = 3 bytes, giving the header 03 00 00
    // 00.
    const auto length = static_cast<uint32_t>(frame.size() - kFrameHeader);
    for (size_t i = 0; i < kFrameHeader; ++i)
        frame[i] = static_cast<uint8_t>(length >> (8 * i));
    return frame;
}

FrameLength DecodeFrameHeader(const uint8_t* header) {
    uint32_t length = 0;
    for (size_t i = 0; i < kFrameHeader; ++i)
        length |= uint32_t(header[i]) << (8 * i);
    if (length == 0)
        return {0, "a message of no bytes"};
    if (length > kMaxPayload)
        return {0, "a message of " + std::to_string(length) + " bytes, more than " +
                       std::to_string(kMaxPayload)};
    return {length, {}};
}

Decoded DecodePayload(const uint8_t* data, size_t size) {
    if (size == 0)
        return {{}, "a message of no bytes"};
    if (size > kMaxPayload)
        return {{},
                "a message of " + std::to_string(size) + " bytes, more than " +
                    std::to_string(kMaxPayload)};
    Message message;
    bool known = false;
    // Checked against the table, as a byte such as 0 or 10 would otherwise become a Type with no
    // meaning.
    for (const Type type : kTypes)
        known = known || static_cast<uint8_t>(type) == data[0];
    if (!known)
        return {{}, "a message of unknown type " + std::to_string(data[0])};
    message.type = static_cast<Type>(data[0]);
    Reader reader(data + 1, size - 1);
    Fields(reader, message);
    // The fields must use up the payload exactly; leftover bytes make it malformed.
    if (reader.Error().empty() && reader.Left() > 0)
        reader.Fail(std::to_string(reader.Left()) + " bytes after its end");
    if (reader.Error().empty() && message.type == Type::Text &&
        message.which != Which::Description && message.which != Which::LastError)
        reader.Fail("a text of unknown kind " + std::to_string(uint8_t(message.which)));
    // The buffer's size must equal dataLength, with a negative length counting as zero: a
    // dataLength of -5 needs an empty buffer.
    if (reader.Error().empty() && message.type == Type::VendorIORequest &&
        message.data.size() != size_t(std::max<int16_t>(message.dataLength, 0)))
        reader.Fail("a buffer of " + std::to_string(message.data.size()) +
                    " bytes for a data length of " + std::to_string(message.dataLength));
    // Checked for every type; text stays empty for types that carry none, so only paths, replies
    // and failure reasons can fail it.
    if (reader.Error().empty() && message.text.find('\0') != std::string::npos)
        reader.Fail("a text with a zero byte");
    // Each error is prefixed with the type, as in "a malformed Result message: it ends in the
    // middle of a field".
    if (!reader.Error().empty())
        return {{},
                std::string("a malformed ") + TypeName(message.type) +
                    " message: " + reader.Error()};
    return {std::move(message), {}};
}

} // namespace kt::host
