// The board host's protocol: the input as the frames that a pipe brings, each header and payload
// decoded as the program and the host decode them. A message that is taken is written again
// byte for byte as it came; a header that is refused ends the stream, as it ends the host.

#include "board/HostProtocol.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <vector>

using kt::fuzz::Require;
using namespace kt::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    while (size >= kFrameHeader) {
        const FrameLength length = DecodeFrameHeader(data);
        if (!length.error.empty()) {
            Require(length.length == 0, "a refused header has no length");
            return 0;
        }
        Require(length.length > 0 && length.length <= kMaxPayload, "a length within the limit");
        if (size - kFrameHeader < length.length)
            return 0; // the rest of the frame has not come
        // A copy of its own, so that a read past the payload is seen.
        const std::vector<uint8_t> payload(data + kFrameHeader,
                                           data + kFrameHeader + length.length);
        const Decoded decoded = DecodePayload(payload.data(), payload.size());
        Require(decoded.message.has_value() != !decoded.error.empty(),
                "a message or a reason, never both");
        if (decoded.message) {
            const std::vector<uint8_t> frame = EncodeFrame(*decoded.message);
            Require(frame.size() == kFrameHeader + payload.size() &&
                        std::equal(frame.begin(), frame.end(), data),
                    "a message written again is the frame it came in");
        }
        data += kFrameHeader + length.length;
        size -= kFrameHeader + length.length;
    }
    return 0;
}
