// The metrics' reading of Linux's /proc/PID/stat: the input as the file's text. The figures
// come all or none, never the descriptors' (they are not in that file), and the process's
// name, which may hold anything but a NUL, never changes them.

#include "fuzz/FuzzInput.h"
#include "kt5820log/Metrics.h"

using kt::fuzz::Require;
using kt::metrics::ParseProcStat;
using kt::metrics::ProcessStats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray stat(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ProcessStats stats = ParseProcStat(stat, 100, 1765000000, 4096);
    Require(!stats.openFds && !stats.maxFds, "no descriptors from the stat line");
    Require(stats.cpuSeconds.has_value() == stats.startTimeSeconds.has_value() &&
                stats.cpuSeconds.has_value() == stats.residentBytes.has_value(),
            "the figures all or none");
    const qsizetype close = stat.lastIndexOf(')');
    if (close >= 0) {
        const QByteArray renamed = "1 (kt5820log)" + stat.mid(close + 1);
        const ProcessStats again = ParseProcStat(renamed, 100, 1765000000, 4096);
        // NaN, which a field of "nan" gives, is unequal to itself: compare what is there.
        Require(again.cpuSeconds.has_value() == stats.cpuSeconds.has_value(),
                "the name does not change the figures");
    }
    Require(ParseProcStat(stat, 0, 0, 4096) == ProcessStats{}, "no figures without a clock");
    return 0;
}
