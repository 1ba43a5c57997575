// A day of a saved log at 20 readings a second (1,728,000 lines of a KT5820, written by the
// log writer itself, with and without the wall clock): loaded for the viewer, loaded and drawn
// in the viewer window (offscreen), and summarised as kt5820log --summarize does.

#include "core/SavedLog.h"
#include "kt5820log/Summary.h"
#include "logger/DataLogger.h"
#include "ui/LogViewer.h"
#include "ui/components/Strip.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int kLines = 1'728'000;
constexpr int16_t kIntervalMs = 50;

// The day's log file, written once per kind.
QString DayLog(bool wallClock) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(wallClock ? "day-wall.csv" : "day.csv");
    if (QFile::exists(path))
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(
        LogHeaderBlock(kt::Device::KT5820, wallClock ? QString(kt::kWallClockField) : QString()));
    const QDateTime start =
        QDateTime::fromString("2026-12-13T08:00:00.000+01:00", Qt::ISODateWithMs);
    QByteArray chunk;
    kt::Reading r;
    r.device = kt::Device::KT5820;
    r.alerts = kt::Reading::Alerts{30, 10};
    for (int i = 0; i < kLines; ++i) {
        const double ms = double(i) * kIntervalMs;
        const double t = 20 + 12 * std::sin(ms / 3.6e6 * 0.9) + 3 * std::sin(ms / 4.1e5);
        r.temperature = static_cast<float>(std::round(t * 4) / 4);
        const QString wall =
            wallClock ? start.addMSecs(static_cast<qint64>(ms)).toString(Qt::ISODateWithMs)
                      : QString();
        chunk += kt::LogDataLine(r, static_cast<uint64_t>(i), kIntervalMs, wall);
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    return path;
}

void Load(benchmark::State& state) {
    const QString path = DayLog(state.range(0) != 0);
    for (auto _ : state) {
        const kt::SavedLog log = kt::LoadSavedLog(path);
        benchmark::DoNotOptimize(log.runs.front().history->size());
    }
    state.counters["MB"] = QFile(path).size() / 1e6;
}
BENCHMARK(Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loaded, the window built and the chart's frame and statistics drawn, as on opening.
void OpenAndDraw(benchmark::State& state) {
    const QString path = DayLog(state.range(0) != 0);
    for (auto _ : state) {
        auto viewer = std::make_unique<kt::LogViewer>(path, kt::LoadSavedLog(path));
        viewer->setAttribute(Qt::WA_DeleteOnClose, false);
        viewer->resize(760, 560);
        benchmark::DoNotOptimize(viewer->grab().size());
    }
}
BENCHMARK(OpenAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Summarize(benchmark::State& state) {
    const QString path = DayLog(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(kt::cli::SummarizeLogFile(path).runs.size());
}
BENCHMARK(Summarize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
