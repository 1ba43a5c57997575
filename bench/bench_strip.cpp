// What a frame of the strip chart costs after a thousand to a million readings of three
// channels, beside the same work done with Qt Charts and QCustomPlot, and beside the least
// that any chart must paint: three polylines of two points per pixel column.
//
// One measured step is one reading appended, then one frame drawn, into a 465 × 330 image.
// Two views: the last minute, and the whole run. A second step is what the program does every
// 50 ms: a reading appended, the chart asked whether its frame changed, and a frame drawn
// only when it did.

#include "core/ReadingHistory.h"
#include "sensor/Reading.h"
#include "ui/components/Strip.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#ifdef KT_HAVE_QTCHARTS
#include <QChart>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QValueAxis>
#endif
#ifdef KT_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every frame is drawn into an image of this size, and floorFrame paints two points for each of
// its 465 columns, so 930 points per trace.
constexpr int kWidth = 465;
constexpr int kHeight = 330;
// Reading i carries the time kStart + 50 × i, so the first reading has kStart itself.
constexpr int64_t kStart = 1'700'000'000'000; // ms since the epoch
constexpr int64_t kPeriod = 50;               // ms between readings
// The span of the LastMinute view: 60,000 ms, or 1,200 readings at kPeriod.
constexpr int64_t kMinute = 60'000;
// Each size is both the benchmark's argument and the number of readings a subject is filled with
// before it is timed.
const int64_t kSizes[] = {1'000, 10'000, 100'000, 1'000'000};

// Indexed by channel, in the order of Reading::values: temperature, upper limit, lower limit.
const QColor kColors[3] = {QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 255)};

enum class ViewKind { LastMinute, WholeRun };

// Readings as the board gives them: a wandering temperature in quarter degrees, and the two
// limits, now and then moved.
class Readings {
  public:
    // values[0] is the temperature and values[1] and values[2] the two limits, the order in which
    // every subject adds its channels.
    struct Reading {
        int64_t time;
        double values[3];
    };
    // The temperature moves by bounded(5) − 2 quarter degrees, so −0.5 to +0.5 in steps of 0.25,
    // and stays within −40 to 110. Each limit has a 1 in 20,000 chance per reading of jumping: the
    // upper one to 20–39, the lower one to 0–14.
    Reading next() {
        temperature_ += 0.25 * (static_cast<int>(rng_.bounded(5)) - 2);
        temperature_ = std::clamp(temperature_, -40.0, 110.0);
        if (rng_.bounded(20'000) == 0)
            high_ = 20 + rng_.bounded(20);
        if (rng_.bounded(20'000) == 0)
            low_ = rng_.bounded(15);
        return Reading{kStart + kPeriod * count_++, {temperature_, high_, low_}};
    }
    int64_t count() const { return count_; }

  private:
    // The fixed seed makes every Readings object yield the same sequence, so all subjects of one
    // size are filled with the same data.
    QRandomGenerator rng_{2024};
    double temperature_ = 22;
    double high_ = 30;
    double low_ = 10;
    int64_t count_ = 0;
};

// One chart under test: appends a reading, draws a frame.
class Subject {
  public:
    virtual ~Subject() = default;
    virtual void append(const Readings::Reading& r) = 0;
    virtual void setView(ViewKind view) = 0;
    virtual void draw(QImage& image) = 0;
    // Only StripSubject overrides this, and frame reports it only for the strip.
    virtual double bytesPerValue() const { return 0; }
};

class StripSubject : public Subject {
  public:
    StripSubject() {
        strip_.resize(kWidth, kHeight);
        strip_.addChannel(QStringLiteral("Temperature"), kColors[0]);
        strip_.addChannel(QStringLiteral("Thigh"), kColors[1]);
        strip_.addChannel(QStringLiteral("Tlow"), kColors[2]);
        strip_.setCaption(QStringLiteral("KT5820 Temperature (\u00b0C)"));
        // An aliasing shared_ptr with an empty owner points at history_ without owning it, so the
        // strip never deletes the member. history_ is declared before strip_ and is therefore
        // destroyed after it.
        strip_.setHistory(
            std::shared_ptr<const kt::ReadingHistory>(std::shared_ptr<void>(), &history_));
    }
    void append(const Readings::Reading& r) override {
        const float values[3] = {float(r.values[0]), float(r.values[1]), float(r.values[2])};
        // The history stores floats, so the doubles are narrowed here.
        history_.append(r.time, values);
    }
    // Whether the frame drawn now would differ from the last one.
    bool frameOutdated() { return strip_.frameOutdated(); }
    void setView(ViewKind view) override {
        if (view == ViewKind::WholeRun)
            strip_.showWholeRun();
        else
            strip_.followLatest(kMinute);
    }
    void draw(QImage& image) override {
        QPainter p(&image);
        strip_.paintChart(p);
    }
    // Memory of the whole history divided by three values per reading. It is read only after a
    // fill of at least 1,000 readings.
    double bytesPerValue() const override {
        return static_cast<double>(history_.memoryBytes()) /
               (3.0 * static_cast<double>(history_.size()));
    }

  private:
    kt::ReadingHistory history_{kt::ReadingHistory::kWithLimits};
    kt::Strip strip_;
};

#ifdef KT_HAVE_QCUSTOMPLOT
class CustomPlotSubject : public Subject {
  public:
    CustomPlotSubject() {
        plot_.resize(kWidth, kHeight);
        plot_.setNotAntialiasedElements(QCP::aeAll);
        plot_.setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
        ticker->setDateTimeFormat(QStringLiteral("hh mm ss"));
        plot_.xAxis->setTicker(ticker);
        // A fixed range that covers the clamp of −40 to 110 in Readings, so no rescaling happens
        // while drawing.
        plot_.yAxis->setRange(-55, 127);
        for (int ch = 0; ch < 3; ++ch) {
            QCPGraph* g = plot_.addGraph();
            g->setPen(QPen(kColors[ch], 1));
            g->setAdaptiveSampling(true);
        }
    }
    // QCustomPlot's date-time ticker takes seconds since the epoch, hence time / 1000.0. The times
    // only grow, so the data are handed over as already sorted. first_ and newest_ come from the
    // ends of rs, which is never empty since the sizes start at 1,000.
    void fill(const std::vector<Readings::Reading>& rs) {
        for (int ch = 0; ch < 3; ++ch) {
            QVector<QCPGraphData> data;
            data.reserve(static_cast<qsizetype>(rs.size()));
            for (const auto& r : rs)
                data.append(QCPGraphData(r.time / 1000.0, r.values[ch]));
            plot_.graph(ch)->data()->set(data, true);
        }
        first_ = rs.front().time;
        newest_ = rs.back().time;
    }
    void append(const Readings::Reading& r) override {
        for (int ch = 0; ch < 3; ++ch)
            plot_.graph(ch)->addData(r.time / 1000.0, r.values[ch]);
        newest_ = r.time;
    }
    void setView(ViewKind view) override { view_ = view; }
    void draw(QImage& image) override {
        // The x range is set on every frame. WholeRun spans first_ to newest_, otherwise the 60 s
        // ending at the newest reading, both in seconds.
        const int64_t start = view_ == ViewKind::WholeRun ? first_ : newest_ - kMinute;
        plot_.xAxis->setRange(start / 1000.0, newest_ / 1000.0);
        QCPPainter p(&image);
        plot_.toPainter(&p, kWidth, kHeight);
    }

  private:
    QCustomPlot plot_;
    ViewKind view_ = ViewKind::LastMinute;
    int64_t first_ = 0;
    int64_t newest_ = 0;
};
#endif

#ifdef KT_HAVE_QTCHARTS
class QtChartsSubject : public Subject {
  public:
    QtChartsSubject() {
        // addItem below hands chart_ to scene_, which deletes it. The axes and series belong to
        // the chart once added, so no member here deletes them.
        chart_ = new QChart;
        chart_->setAnimationOptions(QChart::NoAnimation);
        chart_->resize(kWidth, kHeight);
        auto* x = new QDateTimeAxis;
        x->setFormat(QStringLiteral("hh mm ss"));
        auto* y = new QValueAxis;
        y->setRange(-55, 127);
        chart_->addAxis(x, Qt::AlignBottom);
        chart_->addAxis(y, Qt::AlignLeft);
        for (int ch = 0; ch < 3; ++ch) {
            series_[ch] = new QLineSeries;
            series_[ch]->setPen(QPen(kColors[ch], 1));
            chart_->addSeries(series_[ch]);
            series_[ch]->attachAxis(x);
            series_[ch]->attachAxis(y);
        }
        x_ = x;
        scene_.addItem(chart_);
    }
    void fill(const std::vector<Readings::Reading>& rs) {
        for (int ch = 0; ch < 3; ++ch) {
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(rs.size()));
            for (const auto& r : rs)
                points.append(QPointF(static_cast<double>(r.time), r.values[ch]));
            // One replace per series puts in all readings at once rather than appending them one
            // by one.
            series_[ch]->replace(points);
        }
        first_ = rs.front().time;
        newest_ = rs.back().time;
    }
    void append(const Readings::Reading& r) override {
        for (int ch = 0; ch < 3; ++ch)
            series_[ch]->append(static_cast<double>(r.time), r.values[ch]);
        newest_ = r.time;
    }
    void setView(ViewKind view) override { view_ = view; }
    void draw(QImage& image) override {
        const int64_t start = view_ == ViewKind::WholeRun ? first_ : newest_ - kMinute;
        x_->setRange(QDateTime::fromMSecsSinceEpoch(start),
                     QDateTime::fromMSecsSinceEpoch(newest_));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        // The scene's rectangle at the origin is rendered one to one onto the image's rectangle.
        scene_.render(&p, QRectF(0, 0, kWidth, kHeight), QRectF(0, 0, kWidth, kHeight));
    }

  private:
    // Declared first, the scene is destroyed last, taking the chart with it.
    QGraphicsScene scene_;
    QChart* chart_ = nullptr;
    QDateTimeAxis* x_ = nullptr;
    QLineSeries* series_[3] = {};
    ViewKind view_ = ViewKind::LastMinute;
    int64_t first_ = 0;
    int64_t newest_ = 0;
};
#endif

// The subjects of one size are kept from one benchmark to the next, so that each is filled
// once; those of the previous size are let go before the next size is filled.
struct Filled {
    int64_t size = 0;
    std::string name;
    std::unique_ptr<Subject> subject;
    std::unique_ptr<Readings> readings;
};
// Lives until main clears it.
std::vector<Filled> filled;

// A hit on size and name returns the kept subject and its Readings, so next() continues the same
// sequence. Reused subjects also keep the readings appended by earlier runs and repetitions, so
// they hold more than `size`. On a miss, entries of other sizes are dropped first, while other
// peers of the same size stay. Example: after strip, qcustomplot and qtcharts at 1,000, a request
// for the strip at 10,000 frees all three.
Subject& subjectFor(const std::string& name, int64_t size, Readings*& readings) {
    for (Filled& f : filled) {
        if (f.size == size && f.name == name) {
            readings = f.readings.get();
            return *f.subject;
        }
    }
    std::erase_if(filled, [&](const Filled& f) { return f.size != size; });
    // A fresh Readings starts again from seed 2024, so each peer of a size gets the same first
    // `size` readings.
    Filled f{size, name, nullptr, std::make_unique<Readings>()};
    std::vector<Readings::Reading> rs;
    rs.reserve(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i)
        rs.push_back(f.readings->next());
    if (name == "strip") {
        auto s = std::make_unique<StripSubject>();
        for (const auto& r : rs)
            s->append(r);
        f.subject = std::move(s);
    }
#ifdef KT_HAVE_QCUSTOMPLOT
    if (name == "qcustomplot") {
        auto s = std::make_unique<CustomPlotSubject>();
        s->fill(rs);
        f.subject = std::move(s);
    }
#endif
#ifdef KT_HAVE_QTCHARTS
    if (name == "qtcharts") {
        auto s = std::make_unique<QtChartsSubject>();
        s->fill(rs);
        f.subject = std::move(s);
    }
#endif
    // The pointers are taken from the element in the vector, since f is left empty by the move.
    // The objects behind the unique_ptrs stay put when the vector grows.
    filled.push_back(std::move(f));
    readings = filled.back().readings.get();
    return *filled.back().subject;
}

void frame(benchmark::State& state, const std::string& name, ViewKind view) {
    const int64_t size = state.range(0);
    Readings* readings = nullptr;
    Subject& s = subjectFor(name, size, readings);
    s.setView(view);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    s.draw(image); // the first frame builds what later frames reuse
    for (auto _ : state) {
        // Each timed step includes the append as well as the draw. The image is not cleared
        // between frames; each frame paints over the last.
        s.append(readings->next());
        s.draw(image);
        // Both calls keep the drawing into the image from being optimised away.
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    if (name == "strip")
        state.counters["bytes_per_value"] = s.bytesPerValue();
}

// A read cycle on the chart: the reading appended, the chart asked whether its frame changed,
// and a frame drawn when it did.
void readCycle(benchmark::State& state, ViewKind view) {
    const int64_t size = state.range(0);
    Readings* readings = nullptr;
    // The cast is sound because the name "strip" always builds a StripSubject.
    auto& s = static_cast<StripSubject&>(subjectFor("strip", size, readings));
    s.setView(view);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    s.draw(image);
    int64_t frames = 0;
    for (auto _ : state) {
        s.append(readings->next());
        if (s.frameOutdated()) {
            s.draw(image);
            ++frames;
        }
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    // The share of steps that redrew: for instance, 200 frames over 1,000 iterations gives 0.2.
    state.counters["frames_per_reading"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
}

// The least a frame must paint: three traces of two points per column.
void floorFrame(benchmark::State& state) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QRandomGenerator rng(7);
    std::vector<QPoint> lines[3];
    for (int ch = 0; ch < 3; ++ch) {
        // The traces start at y 100, 160 and 220. In each column, a lies within ±3 of y and b
        // within ±4 of a. The next column starts from b, so each trace is one continuous walk.
        int y = 100 + 60 * ch;
        for (int x = 0; x < kWidth; ++x) {
            const int a = y + static_cast<int>(rng.bounded(7)) - 3;
            const int b = a + static_cast<int>(rng.bounded(9)) - 4;
            lines[ch].emplace_back(x, a);
            lines[ch].emplace_back(x, b);
            y = b;
        }
    }
    for (auto _ : state) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int ch = 0; ch < 3; ++ch) {
            p.setPen(QPen(kColors[ch], 1));
            p.drawPolyline(lines[ch].data(), static_cast<int>(lines[ch].size()));
        }
        // Ending the painter before the optimisation barriers makes sure the drawing is finished
        // inside the timed step.
        p.end();
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
}

// Appending a read cycle's reading to the history, and telling the chart (hidden, as on
// another tab).
void append(benchmark::State& state) {
    kt::ReadingHistory history(kt::ReadingHistory::kWithLimits);
    kt::Strip strip;
    strip.setHistory(std::shared_ptr<const kt::ReadingHistory>(std::shared_ptr<void>(), &history));
    kt::Reading r{kStart, 0, kt::Device::KT5820, 20, kt::Reading::Alerts{30, 10}};
    for (auto _ : state) {
        r.timeMs += kPeriod;
        // The temperature climbs by 0.25 from 20 to 40 in 80 steps, and at 40 goes back to 20, a
        // cycle of 81 values.
        r.temperature = r.temperature < 40 ? r.temperature + 0.25f : 20;
        history.append(r);
        strip.readingAppended();
    }
    // One item per append, so the report shows appends per second.
    state.SetItemsProcessed(state.iterations());
}

void registerAll() {
    const std::vector<std::string> peers = {
        "strip",
#ifdef KT_HAVE_QCUSTOMPLOT
        "qcustomplot",
#endif
#ifdef KT_HAVE_QTCHARTS
        "qtcharts",
#endif
    };
    // Size is the outer loop, so every peer and view of a size runs before the next size. This
    // lets subjectFor keep only one size filled at a time.
    for (int64_t size : kSizes) {
        for (ViewKind view : {ViewKind::LastMinute, ViewKind::WholeRun}) {
            const std::string viewName = view == ViewKind::WholeRun ? "whole_run" : "last_minute";
            for (const std::string& peer : peers) {
                auto* b = benchmark::RegisterBenchmark(
                    ("frame/" + peer + "/" + viewName).c_str(),
                    [peer, view](benchmark::State& st) { frame(st, peer, view); });
                b->Arg(size)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
                // A slow peer at a large size gets a few steps only.
                const bool slow = peer == "qtcharts" && size >= 100'000;
                if (slow)
                    b->Iterations(size >= 1'000'000 ? 1 : 3)->Repetitions(3);
                else
                    b->MinTime(0.2);
            }
        }
    }
    // These run after all the frame benchmarks, so the strip at 1,000 readings is filled again
    // here, and the 1,000,000 one after it.
    for (int64_t size : {int64_t{1'000}, int64_t{1'000'000}}) {
        for (ViewKind view : {ViewKind::LastMinute, ViewKind::WholeRun}) {
            const std::string viewName = view == ViewKind::WholeRun ? "whole_run" : "last_minute";
            benchmark::RegisterBenchmark(("read_cycle/strip/" + viewName).c_str(),
                                         [view](benchmark::State& st) { readCycle(st, view); })
                ->Arg(size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->MinTime(0.2);
        }
    }
    benchmark::RegisterBenchmark("frame/floor", floorFrame)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.2);
    benchmark::RegisterBenchmark("append", append)
        ->Unit(benchmark::kNanosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.2);
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless the caller chose a platform, so the benchmarks run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    filled.clear(); // the charts go before the application object
    return 0;
}
