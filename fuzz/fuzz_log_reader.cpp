// The reader of saved log files: the input as a file, read whole and in pieces of a size taken
// from the input, and each line's last field as a wall-clock time.

#include "fuzz/FuzzInput.h"
#include "logger/LogReader.h"

#include <algorithm>

using kt::fuzz::Require;

namespace {

struct Seen {
    std::vector<kt::LogRun> runs;
    std::vector<kt::LogRecord> records;
};

kt::LogReadResult Read(const uint8_t* data, std::size_t size, std::size_t piece, Seen& seen) {
    kt::LogReader reader({[&](const kt::LogRun& run) { seen.runs.push_back(run); },
                          [&](const kt::LogRecord& record) { seen.records.push_back(record); }});
    for (std::size_t at = 0; at < size && !reader.Stopped(); at += piece)
        reader.Feed(QByteArrayView(data + at, static_cast<qsizetype>(std::min(piece, size - at))));
    return reader.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Seen whole;
    const kt::LogReadResult result = Read(data, size, std::max<std::size_t>(size, 1), whole);
    Seen pieces;
    const std::size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
    const kt::LogReadResult inPieces = Read(data, size, piece, pieces);
    Require(result.error == inPieces.error, "the same verdict in pieces");
    Require(result.notes == inPieces.notes, "the same notes in pieces");
    Require(result.runs == inPieces.runs && result.readings == inPieces.readings &&
                result.lines == inPieces.lines,
            "the same counts in pieces");
    Require(whole.records.size() == pieces.records.size(), "the same records in pieces");

    Require(result.readings == static_cast<int64_t>(whole.records.size()), "readings counted");
    // A run is told before its first reading; one without readings is counted only.
    Require(static_cast<int>(whole.runs.size()) <= result.runs, "runs counted");
    Require(result.readings <= result.lines, "no more readings than lines");
    int64_t lastLine = 0;
    for (const kt::LogRecord& record : whole.records) {
        Require(!whole.runs.empty() && record.run >= 1 && record.run <= result.runs,
                "a record's run is a run told");
        Require(record.line > lastLine && record.line <= result.lines, "lines in order");
        Require(record.device == kt::Device::KT5820 || record.device == kt::Device::KT5821,
                "a record of a sensor type");
        lastLine = record.line;
        if (record.wallClockMs)
            Require(kt::ParseWallClock(kt::IsoTimeText(*record.wallClockMs).toLatin1()) ==
                        record.wallClockMs,
                    "a wall-clock time reads back from its text");
    }

    // The input as one wall-clock field.
    if (const std::optional<int64_t> ms =
            kt::ParseWallClock(QByteArrayView(data, static_cast<qsizetype>(size))))
        Require(kt::ParseWallClock(kt::IsoTimeText(*ms).toLatin1()) == ms,
                "a wall-clock time reads back from its text");
    return 0;
}
