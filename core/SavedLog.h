#pragma once
// A saved log loaded for the viewer: each run's readings of each sensor type in a history of
// their own (core/ReadingHistory), on a time line the chart can show, and written out again as
// CSV for a spreadsheet. QtCore only.

#include "core/ReadingHistory.h"
#include "logger/LogReader.h"

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace kt {

struct SavedRun {
    int run = 0;
    Device device = Device::None;
    int64_t firstLine = 0;
    // Whether the lines carry the wall clock: the time line is then the time of day (the run's
    // start from its first line's wall clock, then the time column); without it, the time
    // column from kElapsedOriginMs.
    bool wallClock = false;
    int64_t originMs = 0; // the time line's time of the time column's 0
    std::shared_ptr<ReadingHistory> history;
};

struct SavedLog {
    LogReadResult read;
    std::vector<SavedRun> runs; // in the file's order
};

// Where the time column's 0 lies on the time line of a log without the wall clock: local
// midnight of 1 January 2000, so that a chart's time-of-day labels read as the time since the
// run's start ("00 01 30").
int64_t ElapsedOriginMs();

SavedLog LoadSavedLog(const QString& path);
SavedLog LoadSavedLog(QIODevice& device);

// Writes the readings [first, last) of the run as UTF-8 CSV with a plain header: "time" (ISO
// 8601, UTC, where the log has the wall clock), "seconds" (the time column), "temperature_c",
// and for a KT5820 "thigh_c" and "tlow_c"; LF line ends. False when the device failed.
bool WriteCsv(const SavedRun& run, int64_t first, int64_t last, QIODevice& out);

} // namespace kt
