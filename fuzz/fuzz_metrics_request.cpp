// The metrics port's reading of a request head: the input as the bytes a client sent, whole
// and as each of its prefixes arrives, with the server's own limit on a head's size.

#include "fuzz/FuzzInput.h"
#include "kt5820log/MetricsServer.h"

using kt::fuzz::Require;

namespace {
constexpr int kMaxHeadBytes = kt::metrics::ServerLimits{}.maxHeadBytes;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray received(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const kt::metrics::RequestHead head = kt::metrics::ParseRequestHead(received, kMaxHeadBytes);
    const int status = head.status;
    Require(status == 0 || status == 200 || status == 400 || status == 404 || status == 405 ||
                status == 431 || status == 505,
            "a status the server answers with");
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) {
        Require(status == (received.size() > kMaxHeadBytes ? 431 : 0),
                "an unfinished head waits, unless it is too long");
        return 0;
    }
    Require(status != 0, "a finished head is answered");
    Require(!head.headOnly || status == 200, "only a HEAD of the metrics is answered headless");
    // What follows the head (a body, the next request) does not change the answer.
    Require(kt::metrics::ParseRequestHead(received.left(end + 4), kMaxHeadBytes) == head,
            "the answer is the head's");
    // The server answers at the first prefix that gets a status: the same one, or a 431 for
    // a head grown too long before its end came.
    for (qsizetype n = 0; n < end + 4; n += 1 + n / 8) {
        const int early = kt::metrics::ParseRequestHead(received.left(n), kMaxHeadBytes).status;
        Require(early == 0 || early == 431, "no answer before the head is whole");
    }
    const QByteArray answer =
        kt::metrics::Response(status, status == 200 ? "x 1\n" : "", head.headOnly);
    Require(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), "status line");
    if (head.headOnly)
        Require(answer.endsWith("\r\n\r\n"), "a HEAD is answered without a body");
    return 0;
}
