// The logging command's options, as an argument vector: the input's parts between NUL bytes.

#include "fuzz/QtArguments.h"
#include "kt5820log/Options.h"

using kt::fuzz::Require;
using namespace kt::cli;

// Reads the input's parts as the logging command's arguments after its program name, then checks
// only the options of a run that would start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const ParsedOptions parsed = ParseOptions(kt::fuzz::ArgumentsFrom(data, size, "kt5820log"));
    // A refused command line, or a request for help or the version, ends here, so every check
    // below applies only to options a run would use.
    if (!parsed.error.isEmpty() || parsed.options.help || parsed.options.version)
        return 0;
    const Options& o = parsed.options;
    Require(!o.output.isEmpty(), "a run has an output");
    Require(o.intervalMs >= kMinIntervalMs && o.intervalMs <= kMaxIntervalMs,
            "the interval within its range");
    if (o.durationMs)
        Require(*o.durationMs > 0, "a duration above zero");
    if (o.count)
        Require(*o.count > 0, "a count above zero");
    if (o.reconnectSeconds)
        Require(*o.reconnectSeconds >= 1 && *o.reconnectSeconds <= kMaxReconnectSeconds,
                "reconnect seconds within range");
    // The result is discarded: the call only runs the line count on a duration and an interval
    // that passed the checks above, so a fault inside it shows as a crash.
    if (o.durationMs)
        (void)LinesInDuration(*o.durationMs, o.intervalMs);
    return 0;
}
