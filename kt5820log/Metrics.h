#pragma once
// What the logging command tells a monitoring system: the latest reading and the run's
// counters in the Prometheus text exposition format, served over HTTP by MetricsServer.

#include "sensor/Reading.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>

namespace kt::metrics {

// The state of a run as the polling tick leaves it; the server reads only this.
struct Snapshot {
    // The label that names the board in every series: the --board name, or "default" for
    // the board library beside the program. It stays the same for the whole run and across
    // runs, so that a series goes on when the command is started again.
    QString board;
    // The board library's own description, when it has one (its board_info series).
    QString description;
    std::optional<Reading> reading;
    // When `reading` was taken, on the monotonic clock of MonotonicMs().
    int64_t readAtMs = 0;
    uint64_t linesWritten = 0;
    uint64_t reconnects = 0;
    bool connected = false;
    bool operator==(const Snapshot&) const = default;
};

// The label of a board chosen by `--board name` (empty: the library beside the program).
QString BoardLabel(const QString& boardName);

// The exposition text of a snapshot at `nowMs` on the monotonic clock. Series that need a
// reading are left out before the first one; the limits, flags and alert pin only appear for
// a sensor type that has them.
QByteArray ExpositionText(const Snapshot& snapshot, int64_t nowMs);

// A number as the exposition format writes it: the shortest text that reads back as the
// same double.
QByteArray NumberText(double value);

// Milliseconds on a clock that never goes back, whatever the time of day does.
int64_t MonotonicMs();

// Where the server listens.
struct ListenAddress {
    QHostAddress host;
    quint16 port = 0; // 0: a free port the system picks
    // A host name, looked up when the server starts (ResolveListenAddress); `host` is null
    // until then. Empty for an address given as such.
    QString hostName{};
};

// Reads "PORT" (on 127.0.0.1), "HOST:PORT" or "[IPV6]:PORT"; HOST is an IPv4 address as
// four decimal numbers ("1.2.3.4"), "localhost" or a host name. Empty, with `error` set, for
// text that is none of these, such as the short forms "1.2.3" or "127.1" that the C library
// would take for other addresses, or "[]:9101".
std::optional<ListenAddress> ParseListenAddress(const QString& text, QString* error);

// The address with its host name looked up (the first address the name has); unchanged when
// it has none. Empty, with `error` naming the address and the reason, when the name is not
// known (yet: at boot the network may not be up).
std::optional<ListenAddress> ResolveListenAddress(const ListenAddress& address, QString* error);

// The address as given: "monitor.example:9101", or as AddressText.
QString AddressText(const ListenAddress& address);

// "127.0.0.1:9101", "[::1]:9101".
QString AddressText(const QHostAddress& host, quint16 port);

} // namespace kt::metrics
