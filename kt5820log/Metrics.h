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
    // The instance label on every sample: the --name, or InstanceLabel's default.
    QString instance;
    // The program's version, for the build_info series.
    QString version;
    // The label that names the board in every series: the --board name, or "default" for
    // the board library beside the program. It stays the same for the whole run and across
    // runs, so that a series goes on when the command is started again.
    QString board;
    // The board library's own description, when it has one (its board_info series).
    QString description;
    // The latest good reading; its samples are served only while `connected`, so that a
    // board that is away leaves no flat line that was never measured.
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

// The instance label of a run: `name` when given, else the board's label and the sensor's bus
// address, as "sim:0x4A".
QString InstanceLabel(const QString& name, const QString& board, Device device);

// What the system tells of the program's own process; a figure it doesn't give is empty.
struct ProcessStats {
    std::optional<double> cpuSeconds;       // user and system time
    std::optional<double> residentBytes;    // resident memory (Windows: the working set)
    std::optional<double> startTimeSeconds; // since the Unix epoch
    std::optional<double> openFds;          // open file descriptors (Linux only)
    std::optional<double> maxFds;           // their limit (Linux only)
    bool operator==(const ProcessStats&) const = default;
};

// The figures of the running process, read from the system at each call.
ProcessStats ReadProcessStats();

// The figures in the text of Linux's /proc/PID/stat, with the clock's ticks per second, the
// time of the boot (seconds since the epoch, from /proc/stat's "btime") and the size of a
// page; empty figures for text that is not such a line.
ProcessStats ParseProcStat(const QByteArray& stat, double ticksPerSecond, double bootTime,
                           double pageSize);

// The exposition text of a snapshot at `nowMs` on the monotonic clock, with the process's
// figures. Series that need a reading are left out before the first one and while the board
// is away; the limits, flags and alert pin only appear for a sensor type that has them.
QByteArray ExpositionText(const Snapshot& snapshot, int64_t nowMs,
                          const ProcessStats& process = {});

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
