/*
 * Loads a log through a sink that files each record into a SavedRun per run and sensor type, each
 * with its own ReadingHistory, and writes a run's readings back out as CSV. A run's time line
 * starts from its first line's wall clock when that line has one, else from the fixed elapsed
 * origin.
 */
#include "core/SavedLog.h"

#include <QDateTime>

#include <cmath>

namespace kt {

int64_t ElapsedOriginMs() {
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
}

namespace {

template <typename Read> SavedLog Load(Read&& read) {
    SavedLog log;
    const int64_t elapsedOrigin = ElapsedOriginMs();
    // The parts of the run being read, by type.
    std::vector<size_t> open;
    LogReader::Sink sink;
    sink.run = [&](const LogRun&) { open.clear(); };
    sink.record = [&](const LogRecord& r) {
        SavedRun* part = nullptr;
        for (size_t i : open)
            if (log.runs[i].device == r.device)
                part = &log.runs[i];
        // Seconds rounded to whole milliseconds: 2.5 s gives 2500.
        const auto ms = std::llround(r.seconds * 1000);
        if (!part) {
            SavedRun s;
            s.run = r.run;
            s.device = r.device;
            s.firstLine = r.line;
            s.wallClock = r.wallClockMs.has_value();
            // Later lines are placed by their seconds alone: a first line at 5 s with wall clock
            // 10:00:05 puts the origin at 10:00:00.
            s.originMs = s.wallClock ? *r.wallClockMs - ms : elapsedOrigin;
            s.history = std::make_shared<ReadingHistory>(TypeOf(r.device));
            log.runs.push_back(std::move(s));
            open.push_back(log.runs.size() - 1);
            part = &log.runs.back();
        }
        // The history takes only its channelCount() values, so a type without limits uses just the
        // temperature.
        const float values[3] = {r.temperature, r.tHigh, r.tLow};
        part->history->append(part->originMs + ms, values);
    };
    log.read = read(sink);
    return log;
}

QByteArray Seconds(double v) {
    return QByteArray::number(v, 'g', 15);
}

// A temperature or limit with the float's own digits: 25.25, 0.1.
QByteArray Value(float v) {
    return QByteArray::number(static_cast<double>(v), 'g', 7);
}

} // namespace

SavedLog LoadSavedLog(const QString& path) {
    return Load([&](const LogReader::Sink& sink) { return ReadLogFile(path, sink); });
}

SavedLog LoadSavedLog(QIODevice& device) {
    return Load([&](const LogReader::Sink& sink) { return ReadLog(device, sink); });
}

bool WriteCsv(const SavedRun& run, int64_t first, int64_t last, QIODevice& out) {
    const ReadingHistory& h = *run.history;
    const bool limits = h.hasLimits();
    QByteArray text = run.wallClock ? "time,seconds,temperature_c" : "seconds,temperature_c";
    text += limits ? ",thigh_c,tlow_c\n" : "\n";
    // The range is clamped to the readings; an empty range writes the header alone.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, h.size());
    for (int64_t i = first; i < last; ++i) {
        const int64_t t = h.timeAt(i);
        if (run.wallClock)
            text += IsoTimeText(t).toLatin1() + ',';
        text += Seconds(static_cast<double>(t - run.originMs) / 1000) + ',' +
                Value(h.valueAt(i, ReadingHistory::kTemperature));
        if (limits)
            text += ',' + Value(h.valueAt(i, ReadingHistory::kTHigh)) + ',' +
                    Value(h.valueAt(i, ReadingHistory::kTLow));
        text += '\n';
        // The text is flushed each time it passes 1 MiB, so memory does not grow with the rows; a
        // short write ends with false.
        if (text.size() > (1 << 20)) {
            if (out.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return out.write(text) == text.size();
}

} // namespace kt
