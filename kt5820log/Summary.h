#pragma once
// kt5820log --summarize: the statistics of each run of a saved log, read as a stream (a log of
// several GB in memory that does not grow), as text or as JSON. No board is needed.

#include "core/ReadingStats.h"
#include "logger/LogReader.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>
#include <vector>

namespace kt::cli {

// One run's readings of one sensor type (a run whose type changed has one for each).
struct RunSummary {
    int run = 0;
    Device device = Device::None;
    int64_t firstLine = 0; // the line of its first reading
    // Times in milliseconds of the time column: since the run's start.
    SpanStats stats;
    // The wall-clock time of the run's start, where its lines carry the wall clock.
    std::optional<int64_t> startMs;
};

struct LogSummary {
    LogReadResult read;
    std::vector<RunSummary> runs;
};

LogSummary SummarizeLog(QIODevice& device);
LogSummary SummarizeLogFile(const QString& path);

// The summary for a reader; temperatures in °C, times in seconds of the time column, with the
// wall-clock time (ISO 8601, UTC) where the log has it.
QString SummaryText(const QString& fileName, const LogSummary& summary);
QByteArray SummaryJson(const QString& fileName, const LogSummary& summary);

} // namespace kt::cli
