// The board host's protocol: each message's bytes, read back as written, and every malformed
// frame or payload refused with its reason.

#include "board/HostProtocol.h"

#include <QTest>

#include <string>
#include <vector>

using namespace kt::host;

Q_DECLARE_METATYPE(kt::host::Message)

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps the encoder's bytes in a QByteArray so that QCOMPARE can print both sides as spaced hex
// when a row fails.
QByteArray ToQt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Copies a decoded hex payload into a vector of exactly its bytes, with nothing after the last
// one.
Bytes FromQt(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// A message with only its type set; every other field keeps its default, which the round trip in
// messageBytes must reproduce for the row to pass.
Message Make(Type type) {
    Message m;
    m.type = type;
    return m;
}

Message Hello() {
    Message m = Make(Type::Hello);
    m.version = 1;
    return m;
}

// A VendorIORequest whose fixed fields appear in every such row as de00, 4a000000, 03d8ffff and
// 0100. Only the data length and the buffer vary. -10237 as 32 bits is 0xFFFFD803, so it is
// written little-endian as 03 d8 ff ff.
Message Request(int16_t length, Bytes data) {
    Message m = Make(Type::VendorIORequest);
    m.requestCode = int16_t(0xDE);
    m.requestValue = 0x4A;
    m.requestIndex = -10237;
    m.direction = 1;
    m.dataLength = length;
    m.data = std::move(data);
    return m;
}

} // namespace

class TestHostProtocol : public QObject {
    Q_OBJECT
  private slots:
    void messageBytes_data();
    void messageBytes();
    void frameHeader_data();
    void frameHeader();
    void malformedPayload_data();
    void malformedPayload();
};

// Each row holds a message and its whole frame as hex, with spaces only for reading. The frame is
// a four-byte little-endian payload length, then the type byte and the fields. For Hello, 03000000
// counts the three bytes 01 0100 that follow it.
void TestHostProtocol::messageBytes_data() {
    QTest::addColumn<Message>("message");
    QTest::addColumn<QByteArray>("frame"); // as hex

    QTest::newRow("Hello") << Hello() << QByteArray("03000000 01 0100");
    Message welcome = Make(Type::Welcome);
    welcome.version = 1;
    welcome.bits = 32;
    welcome.exports = kHasDescription | kHasLastError;
    // bits 32 is the byte 20, and the two export flags together come out as the single byte 03.
    QTest::newRow("Welcome") << welcome << QByteArray("05000000 02 0100 20 03");
    Message firmware = Make(Type::LoadFirmWare);
    // The path is 18 bytes, so its length is 1200 (18 little-endian). The header 0x15 = 21 counts
    // the type, the two-byte length and the path, with no terminating zero.
    firmware.text = "C:\\KT\\KT5820FW.Hex";
    QTest::newRow("LoadFirmWare: the path's bytes, no zero")
        << firmware << QByteArray("15000000 03 1200 433a5c4b545c4b54353832304657 2e486578");
    // Each signed field in two's complement, little-endian.
    QTest::newRow("VendorIORequest: a read of two bytes")
        << Request(2, {0xAB, 0xCD})
        << QByteArray("13000000 04 de00 4a000000 03d8ffff 0100 0200 0200 abcd");
    // The request's fields are code (2 bytes), value (4), index (4), direction (2), data length
    // (2) and buffer length (2), then the buffer: 1+2+4+4+2+2+2 = 17, the header 0x11 when the
    // buffer is empty.
    QTest::newRow("VendorIORequest: no data")
        << Request(0, {}) << QByteArray("11000000 04 de00 4a000000 03d8ffff 0100 0000 0000");
    // The data length is a field of its own and may be negative; the buffer's length is written
    // apart, so -1 comes out as ffff next to a buffer length of 0000.
    QTest::newRow("VendorIORequest: a negative length, no bytes")
        << Request(-1, {}) << QByteArray("11000000 04 de00 4a000000 03d8ffff 0100 ffff 0000");
    Message text = Make(Type::Text);
    text.which = Which::LastError;
    QTest::newRow("Text") << text << QByteArray("02000000 05 02");
    Message result = Make(Type::Result);
    result.result = -1;
    result.data = {0x19, 0x20};
    // The result -1 is two bytes, ffff, and is followed by the buffer's length and its bytes.
    QTest::newRow("Result") << result << QByteArray("07000000 06 ffff 0200 1920");
    Message reply = Make(Type::TextReply);
    reply.text = "Zürich";
    // "Zürich" has six characters but seven UTF-8 bytes, because ü takes two (c3 bc). The space
    // inside the last byte's hex is removed like every other space before decoding.
    QTest::newRow("TextReply: UTF-8") << reply << QByteArray("0a000000 07 0700 5ac3bc7269636 8");
    QTest::newRow("End") << Make(Type::End) << QByteArray("01000000 08");
    Message failure = Make(Type::Failure);
    failure.text = "no";
    QTest::newRow("Failure") << failure << QByteArray("05000000 09 0200 6e6f");
}

// Checks both directions on one row: the encoder's bytes against the expected frame, then the
// header and payload decoders on those same bytes, back to an equal message.
void TestHostProtocol::messageBytes() {
    QFETCH(Message, message);
    QFETCH(QByteArray, frame);
    // The copy is needed because replace changes the array in place and frame is const.
    const QByteArray expected = QByteArray::fromHex(QByteArray(frame).replace(' ', ""));
    const Bytes written = EncodeFrame(message);
    QCOMPARE(ToQt(written).toHex(' '), expected.toHex(' '));

    // The header's length must equal what follows the header, so a wrong length field fails here
    // even when the payload would still decode.
    const FrameLength length = DecodeFrameHeader(written.data());
    QVERIFY2(length.error.empty(), length.error.c_str());
    QCOMPARE(size_t(length.length), written.size() - kFrameHeader);
    const Decoded decoded = DecodePayload(written.data() + kFrameHeader, length.length);
    QVERIFY2(decoded.error.empty(), decoded.error.c_str());
    QVERIFY(decoded.message.has_value());
    QVERIFY(*decoded.message == message);
}

// The header is four bytes read as a little-endian unsigned length. 409c0000 is 0x9C40 = 40000,
// the longest accepted, and 419c0000 is one more. Error rows expect a length of 0 next to the
// reason.
void TestHostProtocol::frameHeader_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<uint>("length");
    QTest::addColumn<QString>("error");
    QTest::newRow("one byte") << QByteArray("01000000") << 1u << QString();
    QTest::newRow("the longest") << QByteArray("409c0000") << 40000u << QString();
    QTest::newRow("none") << QByteArray("00000000") << 0u << "a message of no bytes";
    QTest::newRow("one byte too long")
        << QByteArray("419c0000") << 0u << "a message of 40001 bytes, more than 40000";
    // The bytes 48 65 6c 6c read little-endian are 0x6C6C6548 = 1819043144.
    QTest::newRow("text where a length belongs (\"Hell\")")
        << QByteArray("48656c6c") << 0u << "a message of 1819043144 bytes, more than 40000";
    QTest::newRow("all ones") << QByteArray("ffffffff") << 0u
                              << "a message of 4294967295 bytes, more than 40000";
}

void TestHostProtocol::frameHeader() {
    QFETCH(QByteArray, header);
    QFETCH(uint, length);
    QFETCH(QString, error);
    const QByteArray bytes = QByteArray::fromHex(header);
    const FrameLength read = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    QCOMPARE(uint(read.length), length);
    QCOMPARE(QString::fromStdString(read.error), error);
}

// Payloads without a frame header. Each must decode to no message at all and to exactly this
// reason.
void TestHostProtocol::malformedPayload_data() {
    QTest::addColumn<QByteArray>("payload"); // as hex
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << "a message of no bytes";
    QTest::newRow("type 0") << QByteArray("00") << "a message of unknown type 0";
    QTest::newRow("type 10") << QByteArray("0a") << "a message of unknown type 10";
    QTest::newRow("Hello without its version")
        << QByteArray("01") << "a malformed Hello message: it ends in the middle of a field";
    QTest::newRow("Hello with half its version")
        << QByteArray("0101") << "a malformed Hello message: it ends in the middle of a field";
    // A Hello payload is its type byte and a two-byte version, so a fourth byte is one past its
    // end.
    QTest::newRow("Hello with a byte after it")
        << QByteArray("01010000") << "a malformed Hello message: 1 bytes after its end";
    QTest::newRow("End with a byte after it")
        << QByteArray("0800") << "a malformed End message: 1 bytes after its end";
    // 03 then 0500 announces a path of 5 bytes, but only the four bytes 41424344 follow.
    QTest::newRow("a path shorter than its length")
        << QByteArray("03050041424344")
        << "a malformed LoadFirmWare message: it ends in the middle of a text or buffer";
    QTest::newRow("a path with a zero byte")
        << QByteArray("0303004100") + QByteArray("42")
        << "a malformed LoadFirmWare message: a text with a zero byte";
    // The length bytes 01 10 read little-endian give 0x1001 = 4097, one over the limit. The size
    // is refused before the missing bytes are noticed.
    QTest::newRow("a text longer than any")
        << QByteArray("030110")
        << "a malformed LoadFirmWare message: a text or buffer of 4097 "
           "bytes, more than 4096";
    // These rows use the request layout from messageBytes_data: the data length comes first, then
    // the buffer's own length, and the two must agree.
    QTest::newRow("a buffer longer than the data length")
        << QByteArray("04 de00 4a000000 00000000 0100 0100 0200 abcd").replace(' ', "")
        << "a malformed VendorIORequest message: a buffer of 2 bytes for a data length of 1";
    QTest::newRow("a buffer shorter than the data length")
        << QByteArray("04 de00 4a000000 00000000 0100 0200 0100 ab").replace(' ', "")
        << "a malformed VendorIORequest message: a buffer of 1 bytes for a data length of 2";
    QTest::newRow("bytes for a negative data length")
        << QByteArray("04 de00 4a000000 00000000 0100 ffff 0100 ab").replace(' ', "")
        << "a malformed VendorIORequest message: a buffer of 1 bytes for a data length of -1";
    // The data length ff7f is 32767 and the buffer length 0080 is 0x8000 = 32768. It is refused by
    // size, before any bytes are looked for.
    QTest::newRow("a buffer longer than any")
        << QByteArray("04 de00 4a000000 00000000 0100 ff7f 0080").replace(' ', "")
        << "a malformed VendorIORequest message: a text or buffer of 32768 bytes, more than "
           "32767";
    QTest::newRow("a text of unknown kind")
        << QByteArray("0503") << "a malformed Text message: a text of unknown kind 3";
    // 06, the result 0000, then a buffer length of 0200 (2 bytes) with only the one byte ab after
    // it.
    QTest::newRow("a Result cut in its buffer")
        << QByteArray("0600000200ab")
        << "a malformed Result message: it ends in the middle of a text or buffer";
}

void TestHostProtocol::malformedPayload() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    // A copy of its own, so that a read past its end is seen by the address sanitizer.
    const Bytes bytes = FromQt(QByteArray::fromHex(payload));
    const Decoded decoded = DecodePayload(bytes.data(), bytes.size());
    // A malformed payload must yield no message at all, not a partly filled one.
    QVERIFY(!decoded.message.has_value());
    QCOMPARE(QString::fromStdString(decoded.error), error);
}

// QTEST_APPLESS_MAIN runs the slots without creating any application object; none of these tests
// needs one.
QTEST_APPLESS_MAIN(TestHostProtocol)
#include "test_host_protocol.moc"
