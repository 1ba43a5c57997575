#pragma once
// The logging command's command line.

#include "kt5820log/Metrics.h"
#include "logger/DataLogger.h"
#include "sensor/SensorModel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kt::cli {

// Exit statuses of the command.
inline constexpr int kExitDone = 0;         // ran to its end, or stopped by SIGINT or SIGTERM
inline constexpr int kExitUsage = 2;        // the command line can't be used
inline constexpr int kExitBoardFailure = 3; // the board library or the board failed
inline constexpr int kExitFileFailure = 4;  // the log file could not be written
inline constexpr int kExitNoLog = 5;        // --summarize: the file can't be read or holds no log
// The metrics address can't be listened on now (its name not known, the address not there or
// taken): not the command line's fault, and it may work a little later, so a service starts
// again after it.
inline constexpr int kExitNoListen = 6;

// The limits of --interval (the window keeps its own); its default is the logger's.
inline constexpr int32_t kMinIntervalMs = 10;
inline constexpr int32_t kMaxIntervalMs = 24 * 60 * 60 * 1000; // a day
// The --output that stands for standard output.
inline constexpr char kStandardOutputName[] = "-";
inline constexpr int kDefaultReconnectSeconds = 5;
inline constexpr int kMaxReconnectSeconds = 24 * 60 * 60;

struct Options {
    QString board;          // empty: the board library beside the program
    bool boardHost = false; // the board library in the board host, whatever its bitness
    Device device = Device::KT5820;
    int32_t intervalMs = kDefaultLogIntervalMs;
    QString output;
    std::optional<int64_t> durationMs;
    std::optional<uint64_t> count;
    bool quiet = false;
    bool wallClock = false;
    // Where to serve the metrics; none without --metrics.
    std::optional<metrics::ListenAddress> metrics;
    // The metrics' instance label; empty: the board and the sensor's bus address.
    QString name;
    // Seconds between attempts to open a failed board again; none without --reconnect, and
    // the first failure ends the run.
    std::optional<int> reconnectSeconds;
    bool help = false;
    bool version = false;
    // --summarize FILE [--json]: the statistics of a saved log instead of a run.
    QString summarize;
    bool json = false;
};

struct ParsedOptions {
    Options options;
    QString error; // why the command line can't be used; empty when it can
    QString help;  // the text of --help
};

// Reads the command line (the program's name first, as in argv).
ParsedOptions ParseOptions(const QStringList& arguments);

// An interval such as "250ms", "10s", "5m", "1h" or "250" (milliseconds), in milliseconds;
// empty when the text is not one or lies outside kMinIntervalMs to kMaxIntervalMs.
std::optional<int32_t> ParseInterval(const QString& text);

// A duration such as "90s", "30m", "12h", "2d" or "45" (seconds), in milliseconds; empty when
// the text is not one, or is zero.
std::optional<int64_t> ParseDuration(const QString& text);

// The number of lines a run of `durationMs` holds at `intervalMs`: those whose time lies
// before its end.
uint64_t LinesInDuration(int64_t durationMs, int32_t intervalMs);

} // namespace kt::cli
