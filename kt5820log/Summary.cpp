/*
 * Reads a saved log once, through the reader's sink callbacks, and turns it into per-run,
 * per-sensor-type statistics, then renders them as text or indented JSON. While one run is being
 * read, Summarize keeps an accumulator for each device type seen in it. A new run line, and the
 * end of reading, write those accumulators' results into the matching RunSummary entries. Times
 * are kept in milliseconds of the log's time column; where a line carries the wall clock, the
 * run's start is derived so that any time can be shown as an ISO time.
 */
#include "kt5820log/Summary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kt::cli {
namespace {

template <typename Read> LogSummary Summarize(Read&& read) {
    LogSummary summary;
    // Holds an index, not a pointer, into summary.runs, because that vector grows while
    // accumulators are open.
    struct Open {
        size_t index;
        StatsAccumulator acc;
    };
    // The accumulators of the run being read, one per type.
    std::vector<Open> open;
    // The results must be written before the clear, or the run's statistics are lost.
    const auto close = [&] {
        for (Open& o : open)
            summary.runs[o.index].stats = o.acc.Result();
        open.clear();
    };
    LogReader::Sink sink;
    // Each run line closes the previous run. A type that appears in two runs therefore gets two
    // entries.
    sink.run = [&](const LogRun&) { close(); };
    sink.record = [&](const LogRecord& r) {
        Open* o = nullptr;
        // An entry is added only when no open one matches, so at most one open accumulator exists
        // per device.
        for (Open& each : open)
            if (summary.runs[each.index].device == r.device)
                o = &each;
        if (!o) {
            RunSummary s;
            s.run = r.run;
            s.device = r.device;
            s.firstLine = r.line;
            summary.runs.push_back(s);
            // The alert flag of the type decides whether this accumulator tracks limits.
            open.push_back(
                Open{summary.runs.size() - 1, StatsAccumulator(TypeOf(r.device).hasAlerts)});
            o = &open.back();
        }
        // Seconds become whole milliseconds by rounding: 1.5 gives 1500, and 0.0049 gives 5.
        const int64_t ms = std::llround(r.seconds * 1000);
        RunSummary& s = summary.runs[o->index];
        // Only the first reading with a wall clock sets the start. A wall time of 1,000,000 ms at
        // 2.5 s gives a start of 997,500.
        if (r.wallClockMs && !s.startMs)
            s.startMs = *r.wallClockMs - ms;
        // Limits are fed only for types with alerts; other types give the temperature alone.
        if (TypeOf(r.device).hasAlerts)
            o->acc.Take(ms, r.temperature, r.tHigh, r.tLow);
        else
            o->acc.Take(ms, r.temperature);
    };
    // The read result, error and notes included, is kept. The final close() flushes the last run,
    // because no run line follows it.
    summary.read = read(sink);
    close();
    return summary;
}

QString Seconds(int64_t ms) {
    // With 15 significant digits, 1500 gives "1.5" and 1234567 gives "1234.567", with no trailing
    // zeros.
    return QString::number(static_cast<double>(ms) / 1000, 'g', 15);
}

QString Temperature(double t) {
    // Seven significant digits, about what a float reading holds.
    return QString::number(t, 'g', 7);
}

QString TimeText(const RunSummary& r, int64_t ms) {
    QString text = Seconds(ms) + " s";
    // The wall-clock time is appended only when the run's start is known.
    if (r.startMs)
        text += " (" + IsoTimeText(*r.startMs + ms) + ")";
    return text;
}

} // namespace

LogSummary SummarizeLog(QIODevice& device) {
    return Summarize([&](const LogReader::Sink& sink) { return ReadLog(device, sink); });
}

LogSummary SummarizeLogFile(const QString& path) {
    return Summarize([&](const LogReader::Sink& sink) { return ReadLogFile(path, sink); });
}

QString SummaryText(const QString& fileName, const LogSummary& summary) {
    QString text = fileName + "\n";
    // The header line is still printed, and the loop below then adds nothing.
    if (summary.runs.empty())
        text += "  no readings\n";
    for (const RunSummary& r : summary.runs) {
        const SpanStats& s = r.stats;
        text += QStringLiteral("run %1, %2, from line %3\n")
                    .arg(r.run)
                    .arg(QString::fromLatin1(TypeOf(r.device).name))
                    .arg(r.firstLine);
        // A negative field width left-aligns the label in 22 characters, so the values line up.
        const auto row = [&text](const char* name, const QString& value) {
            text += QStringLiteral("  %1 %2\n").arg(QString::fromUtf8(name), -22).arg(value);
        };
        row("readings", QString::number(s.count));
        row("first", TimeText(r, s.firstMs));
        row("last", TimeText(r, s.lastMs));
        row("minimum (°C)", Temperature(s.min) + " at " + TimeText(r, s.minMs));
        row("maximum (°C)", Temperature(s.max) + " at " + TimeText(r, s.maxMs));
        row("mean (°C)", QString::number(s.mean, 'f', 3));
        row("std deviation (°C)", QString::number(s.stdDev, 'f', 3));
        // Limit rows appear only when the statistics carry limits.
        if (s.hasLimits) {
            row("time above THIGH", Seconds(s.aboveMs) + " s");
            row("time below TLOW", Seconds(s.belowMs) + " s");
            row("alerts raised", QString::number(s.alertsRaised));
        }
    }
    return text;
}

QByteArray SummaryJson(const QString& fileName, const LogSummary& summary) {
    QJsonArray runs;
    for (const RunSummary& r : summary.runs) {
        const SpanStats& s = r.stats;
        // Counts and line numbers go in as doubles, and millisecond times become seconds through
        // division by 1000.0.
        QJsonObject o{{"run", r.run},
                      {"sensor", QString::fromLatin1(TypeOf(r.device).name)},
                      {"first_line", static_cast<double>(r.firstLine)},
                      {"count", static_cast<double>(s.count)},
                      {"first_s", s.firstMs / 1000.0},
                      {"last_s", s.lastMs / 1000.0},
                      {"min", static_cast<double>(s.min)},
                      {"min_s", s.minMs / 1000.0},
                      {"max", static_cast<double>(s.max)},
                      {"max_s", s.maxMs / 1000.0},
                      {"mean", s.mean},
                      {"std_dev", s.stdDev}};
        if (s.hasLimits) {
            o.insert("above_thigh_s", s.aboveMs / 1000.0);
            o.insert("below_tlow_s", s.belowMs / 1000.0);
            o.insert("alerts_raised", static_cast<double>(s.alertsRaised));
        }
        // The ISO time keys exist only when the run's wall-clock start is known.
        if (r.startMs) {
            o.insert("first_time", IsoTimeText(*r.startMs + s.firstMs));
            o.insert("last_time", IsoTimeText(*r.startMs + s.lastMs));
            o.insert("min_time", IsoTimeText(*r.startMs + s.minMs));
            o.insert("max_time", IsoTimeText(*r.startMs + s.maxMs));
        }
        runs.append(o);
    }
    // The reader's notes go into the JSON as well, besides being printed on standard error by the
    // caller.
    const QJsonObject root{{"file", fileName},
                           {"runs", runs},
                           {"notes", QJsonArray::fromStringList(summary.read.notes)}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace kt::cli
