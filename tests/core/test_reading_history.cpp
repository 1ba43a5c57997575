// The history of the readings: the summary's minimum and maximum against a plain scan, the
// search by time, a read cycle's reading taken into the channels, and the statistics of a span:
// worked out by hand for small runs, against a plain pass over the readings for long ones, and
// against the accumulator that summarises a saved log.

#include "core/ReadingHistory.h"

#include "sensor/Reading.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace kt;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Plain {
    std::vector<int64_t> times;
    std::vector<float> values; // reading-major
};

MinMax scan(const Plain& p, int channels, int channel, int64_t first, int64_t last) {
    MinMax m;
    for (int64_t i = first; i < last; ++i)
        m.take(p.values[static_cast<size_t>(i * channels + channel)]);
    return m;
}

bool same(const MinMax& a, const MinMax& b) {
    return a.min == b.min && a.max == b.max;
}
} // namespace

class TestReadingHistory : public QObject {
    Q_OBJECT

  private slots:
    void rangeMinMaxMatchesScan_data();
    void rangeMinMaxMatchesScan();
    void lowerBoundMatchesScan_data();
    void lowerBoundMatchesScan();
    void timesKeepTheirOrderAndSize();
    void readingsIntoChannels_data();
    void readingsIntoChannels();
    void compactStorage();
    void statsByHand_data();
    void statsByHand();
    void statsMatchScan_data();
    void statsMatchScan();
};

void TestReadingHistory::rangeMinMaxMatchesScan_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("gaps"); // some values missing
    for (int channels : {1, 3}) {
        for (int size : {0, 1, 7, 8, 9, 63, 64, 65, 511, 512, 4095, 4096, 4097, 70001}) {
            const QByteArray name =
                QByteArray::number(channels) + " ch, " + QByteArray::number(size) + " readings";
            QTest::newRow(name.constData())
                << channels << size << quint32(size * 7 + channels) << false;
        }
    }
    QTest::newRow("with missing values") << 3 << 20000 << 99u << true;
    // Past 8^7 readings a range holds whole buckets of the coarsest level.
    QTest::newRow("over four million readings") << 1 << 4'500'000 << 5u << false;
}

void TestReadingHistory::rangeMinMaxMatchesScan() {
    QFETCH(int, channels);
    QFETCH(int, size);
    QFETCH(quint32, seed);
    QFETCH(bool, gaps);
    QRandomGenerator rng(seed);
    ReadingHistory h(channels);
    Plain p;
    std::vector<float> reading(static_cast<size_t>(channels));
    int64_t t = 1'700'000'000'000;
    float drift = 20;
    for (int i = 0; i < size; ++i) {
        t += rng.bounded(1, 120);
        drift += static_cast<float>(rng.bounded(-100, 101)) / 40.0f;
        for (int ch = 0; ch < channels; ++ch) {
            // A wandering value with rare spikes, so that most ranges have their extremes
            // somewhere inside rather than at the ends.
            float v = drift + static_cast<float>(ch * 10);
            if (rng.bounded(1000) == 0)
                v += static_cast<float>(rng.bounded(-500, 500));
            if (gaps && rng.bounded(7) == 0)
                v = kNaN;
            reading[static_cast<size_t>(ch)] = v;
        }
        h.append(t, reading.data());
        p.times.push_back(t);
        p.values.insert(p.values.end(), reading.begin(), reading.end());
    }
    QCOMPARE(h.size(), int64_t{size});

    std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, size}, {0, 0}, {size, size}, {0, 1}, {size - 1, size}};
    const int count = size > 1'000'000 ? 60 : 400;
    for (int i = 0; i < count && size > 0; ++i) {
        // Short and long ranges alike.
        const int64_t a = rng.bounded(size + 1);
        const int64_t len = i % 2 ? rng.bounded(std::min(size, 300) + 1) : rng.bounded(size + 1);
        ranges.emplace_back(a, std::min<int64_t>(size, a + len));
    }
    std::vector<MinMax> got(static_cast<size_t>(channels));
    for (auto [a, b] : ranges) {
        if (a < 0 || b < a || b > size)
            continue;
        std::fill(got.begin(), got.end(), MinMax{});
        h.rangeMinMax(a, b, got.data());
        for (int ch = 0; ch < channels; ++ch) {
            const MinMax want = scan(p, channels, ch, a, b);
            if (!same(got[static_cast<size_t>(ch)], want))
                QFAIL(qPrintable(QStringLiteral("range [%1, %2) channel %3: got %4..%5, want "
                                                "%6..%7")
                                     .arg(a)
                                     .arg(b)
                                     .arg(ch)
                                     .arg(got[static_cast<size_t>(ch)].min)
                                     .arg(got[static_cast<size_t>(ch)].max)
                                     .arg(want.min)
                                     .arg(want.max)));
        }
    }
    // Stored values read back as given.
    for (int i = 0; i < 50 && size > 0; ++i) {
        const int64_t at = rng.bounded(size);
        QCOMPARE(h.timeAt(at), p.times[static_cast<size_t>(at)]);
        const float want = p.values[static_cast<size_t>(at * channels)];
        const float got0 = h.valueAt(at, 0);
        QVERIFY(got0 == want || (std::isnan(got0) && std::isnan(want)));
    }
}

void TestReadingHistory::lowerBoundMatchesScan_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("maxStep"); // ms between readings, 0 allowed: equal times
    QTest::newRow("empty") << 0 << 5;
    QTest::newRow("one") << 1 << 5;
    QTest::newRow("equal times") << 5000 << 1;
    QTest::newRow("across chunks") << 9000 << 60;
    QTest::newRow("long pauses") << 12000 << 3'600'000;
}

void TestReadingHistory::lowerBoundMatchesScan() {
    QFETCH(int, size);
    QFETCH(int, maxStep);
    QRandomGenerator rng(static_cast<quint32>(size + maxStep));
    ReadingHistory h(1);
    std::vector<int64_t> times;
    int64_t t = 1'000'000;
    const float v = 1;
    for (int i = 0; i < size; ++i) {
        t += rng.bounded(maxStep + 1);
        h.append(t, &v);
        times.push_back(t);
    }
    const int64_t lo = times.empty() ? 0 : times.front() - 10;
    const int64_t hi = times.empty() ? 10 : times.back() + 10;
    for (int i = 0; i < 500; ++i) {
        const int64_t q = lo + static_cast<int64_t>(rng.bounded(static_cast<quint64>(hi - lo + 1)));
        const int64_t want = std::lower_bound(times.begin(), times.end(), q) - times.begin();
        QCOMPARE(h.lowerBound(q), want);
        // Starting the search part of the way along gives the same answer.
        QCOMPARE(h.lowerBound(q, want / 2), want);
        // And so does a search from a guess, good or bad.
        for (int64_t guess :
             {want, want - 1, want + 2, int64_t{0}, int64_t{size}, int64_t{rng.bounded(size + 1)}})
            QCOMPARE(h.lowerBoundNear(q, guess, std::min(want, guess / 3)), want);
    }
}

void TestReadingHistory::timesKeepTheirOrderAndSize() {
    ReadingHistory h(1);
    const float v = 0;
    h.append(1'000, &v);
    h.append(900, &v); // the clock stepped back: taken as the newest time
    h.append(1'000 + 10LL * 24 * 3600 * 1000, &v); // ten days later
    h.append(1'000 + 10LL * 24 * 3600 * 1000 + 50, &v);
    QCOMPARE(h.timeAt(0), 1'000);
    QCOMPARE(h.timeAt(1), 1'000);
    QCOMPARE(h.timeAt(2), 1'000 + 10LL * 24 * 3600 * 1000);
    QCOMPARE(h.timeAt(3), 1'000 + 10LL * 24 * 3600 * 1000 + 50);
    QCOMPARE(h.firstTime(), 1'000);
    QCOMPARE(h.newestTime(), h.timeAt(3));
    // Decades later, within the same chunk, and across the chunk boundary.
    for (int i = 0; i < ReadingHistory::kChunkSize; ++i)
        h.append(2'000'000'000'000LL + i, &v);
    QCOMPARE(h.newestTime(), 2'000'000'000'000LL + ReadingHistory::kChunkSize - 1);
    QCOMPARE(h.timeAt(ReadingHistory::kChunkSize),
             2'000'000'000'000LL + ReadingHistory::kChunkSize - 4);
}

void TestReadingHistory::readingsIntoChannels_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("withAlerts");
    QTest::addColumn<QList<float>>("want"); // the channels' values, NaN where none
    QTest::newRow("a type with limits") << 3 << true << QList<float>{25.25f, 30, -5};
    QTest::newRow("a type without limits") << 1 << false << QList<float>{-0.75f};
    QTest::newRow("limits not read: none kept") << 3 << false << QList<float>{-0.75f, kNaN, kNaN};
    QTest::newRow("limits with no channel for them") << 1 << true << QList<float>{25.25f};
}

void TestReadingHistory::readingsIntoChannels() {
    QFETCH(int, channels);
    QFETCH(bool, withAlerts);
    QFETCH(QList<float>, want);
    ReadingHistory h(channels);
    Reading r;
    r.timeMs = 1'700'000'000'050;
    r.device = withAlerts ? Device::KT5820 : Device::KT5821;
    r.temperature = withAlerts ? 25.25f : -0.75f;
    if (withAlerts)
        r.alerts = Reading::Alerts{30, -5, true, false, true};
    // Two readings, the second a degree warmer, so each range has a lowest and a highest.
    h.append(r);
    r.timeMs += 50;
    r.temperature += 1;
    h.append(r);

    QCOMPARE(h.size(), int64_t{2});
    QCOMPARE(h.timeAt(0), 1'700'000'000'050);
    QCOMPARE(h.newestTime(), 1'700'000'000'100);
    std::vector<MinMax> range(static_cast<size_t>(channels));
    h.rangeMinMax(0, 2, range.data());
    for (int ch = 0; ch < channels; ++ch) {
        const float w = want[ch];
        const float bump = ch == ReadingHistory::kTemperature ? 1.0f : 0.0f;
        const MinMax& m = range[static_cast<size_t>(ch)];
        if (std::isnan(w)) {
            QVERIFY2(std::isnan(h.valueAt(0, ch)), qPrintable(QString::number(ch)));
            QVERIFY(!m.valid()); // a missing value is in no minimum or maximum
            continue;
        }
        QCOMPARE(h.valueAt(0, ch), w);
        QCOMPARE(h.valueAt(1, ch), w + bump);
        QCOMPARE(m.min, w);
        QCOMPARE(m.max, w + bump);
    }
}

void TestReadingHistory::compactStorage() {
    // One shared time and a float per channel, plus a few percent for the summary.
    ReadingHistory h(3);
    const float v[3] = {25.25f, 30, 10};
    const int n = 300'000;
    for (int i = 0; i < n; ++i)
        h.append(int64_t{i} * 50, v);
    const double perValue = static_cast<double>(h.memoryBytes()) / (3.0 * n);
    QVERIFY2(perValue < 8.0, qPrintable(QString::number(perValue)));
}

namespace {
// A span's statistics by a plain pass, with the history's own gaps: the definition, step by step.
SpanStats scanStats(const ReadingHistory& h, int64_t first, int64_t last) {
    SpanStats s;
    s.hasLimits = h.hasLimits();
    if (first >= last)
        return s;
    s.firstMs = h.timeAt(first);
    s.lastMs = h.timeAt(last - 1);
    double sum = 0;
    for (int64_t i = first; i < last; ++i) {
        const float t = h.valueAt(i, 0);
        if (std::isnan(t))
            continue;
        ++s.count;
        sum += t;
        if (!(t >= s.min)) {
            s.min = t;
            s.minMs = h.timeAt(i);
        }
        if (!(t <= s.max)) {
            s.max = t;
            s.maxMs = h.timeAt(i);
        }
    }
    if (s.count > 0) {
        s.mean = sum / static_cast<double>(s.count);
        double squares = 0;
        for (int64_t i = first; i < last; ++i)
            if (!std::isnan(h.valueAt(i, 0)))
                squares += std::pow(h.valueAt(i, 0) - s.mean, 2);
        s.stdDev = s.count > 1 ? std::sqrt(squares / static_cast<double>(s.count - 1)) : 0;
    }
    if (!h.hasLimits())
        return s;
    const auto above = [&](int64_t i) { return h.valueAt(i, 0) > h.valueAt(i, 1); };
    const auto below = [&](int64_t i) { return h.valueAt(i, 0) < h.valueAt(i, 2); };
    for (int64_t i = first; i < last; ++i) {
        const bool out = above(i) || below(i);
        if (out && !(i > 0 && (above(i - 1) || below(i - 1))))
            ++s.alertsRaised;
        if (i + 1 < last && !h.gapBefore(i + 1)) {
            const int64_t d = h.timeAt(i + 1) - h.timeAt(i);
            s.aboveMs += above(i) ? d : 0;
            s.belowMs += below(i) ? d : 0;
        }
    }
    return s;
}

void compareStats(const SpanStats& got, const SpanStats& want, const QString& where) {
    const auto fail = [&](const char* what, double g, double w) {
        QFAIL(qPrintable(QStringLiteral("%1 %2: got %3, want %4")
                             .arg(where, what)
                             .arg(g, 0, 'g', 12)
                             .arg(w, 0, 'g', 12)));
    };
    const auto exact = [&](const char* what, double g, double w) {
        if (!(g == w || (std::isnan(g) && std::isnan(w))))
            fail(what, g, w);
    };
    const auto near = [&](const char* what, double g, double w) {
        if (!(std::abs(g - w) <= 1e-6 * std::max(1.0, std::abs(w)) ||
              (std::isnan(g) && std::isnan(w))))
            fail(what, g, w);
    };
    exact("count", got.count, want.count);
    exact("first", got.firstMs, want.firstMs);
    exact("last", got.lastMs, want.lastMs);
    exact("min", got.min, want.min);
    exact("max", got.max, want.max);
    exact("min time", got.minMs, want.minMs);
    exact("max time", got.maxMs, want.maxMs);
    near("mean", got.mean, want.mean);
    near("std dev", got.stdDev, want.stdDev);
    exact("above", got.aboveMs, want.aboveMs);
    exact("below", got.belowMs, want.belowMs);
    exact("raised", got.alertsRaised, want.alertsRaised);
}
} // namespace

void TestReadingHistory::statsByHand_data() {
    // Readings: time in ms, temperature; THIGH 30 and TLOW 10 where the history has limits.
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<float>>("temps");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // count, first, last, min, min time, max, max time, above, below, raised
    QTest::addColumn<QList<qint64>>("want");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("stdDev");
    const QList<qint64> pace100 = {0, 100, 200, 300, 400, 500, 600, 700};
    const QList<float> swings = {20, 31, 32, 25, 9, 8, 31, 20};
    // Sum 176, mean 22; squares of the deviations 4+81+100+9+169+196+81+4 = 644, / 7 = 92.
    // Above from 100 to 300 and 600 to 700; below 400 to 600; raised at 100 and 400 (600
    // comes from below TLOW, not from inside).
    QTest::newRow("whole run") << 3 << pace100 << swings << 0 << 8
                               << QList<qint64>{8, 0, 700, 8, 500, 32, 200, 300, 200, 2} << 22.0
                               << std::sqrt(92.0);
    // 31 32 25 9 8 31: sum 136; the last reading's time runs past the span's end.
    // Squares 961+1024+625+81+64+961 = 3716, less 136² / 6, over 5.
    QTest::newRow("span inside") << 3 << pace100 << swings << 1 << 7
                                 << QList<qint64>{6, 100, 600, 8, 500, 32, 200, 200, 200, 2}
                                 << 136.0 / 6 << std::sqrt((3716.0 - 136.0 * 136.0 / 6) / 5);
    // The span begins while the temperature is above THIGH: the raise was before it.
    QTest::newRow("span begins above")
        << 3 << pace100 << swings << 2 << 4
        << QList<qint64>{2, 200, 300, 25, 300, 32, 200, 100, 0, 0} << 28.5 << std::sqrt(24.5);
    // 4.8 s without readings (the other sensor was read) count for nothing, though the
    // readings on both sides are above THIGH; the tie for the maximum goes to the first.
    QTest::newRow("a gap") << 3 << QList<qint64>{0, 100, 200, 5000, 5100}
                           << QList<float>{31, 31, 31, 31, 20} << 0 << 5
                           << QList<qint64>{5, 0, 5100, 20, 5100, 31, 0, 300, 0, 1} << 28.8
                           << std::sqrt(96.8 / 4);
    QTest::newRow("no limits") << 1 << QList<qint64>{0, 250, 500} << QList<float>{1, 2, 3} << 0 << 3
                               << QList<qint64>{3, 0, 500, 1, 0, 3, 500, 0, 0, 0} << 2.0 << 1.0;
    QTest::newRow("one reading") << 3 << pace100 << swings << 4 << 5
                                 << QList<qint64>{1, 400, 400, 9, 400, 9, 400, 0, 0, 1} << 9.0
                                 << 0.0;
    QTest::newRow("empty span") << 3 << pace100 << swings << 5 << 5
                                << QList<qint64>{0, 0, 0, -1, 0, -1, 0, 0, 0, 0} << qQNaN()
                                << qQNaN();
}

void TestReadingHistory::statsByHand() {
    QFETCH(int, channels);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<float>, temps);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QList<qint64>, want);
    QFETCH(double, mean);
    QFETCH(double, stdDev);
    ReadingHistory h(channels);
    for (int i = 0; i < times.size(); ++i) {
        const float v[3] = {temps[i], 30, 10};
        h.append(times[i], v);
    }
    SpanStats w;
    w.hasLimits = channels == 3;
    w.count = want[0];
    w.firstMs = want[1];
    w.lastMs = want[2];
    w.min = want[3] < 0 ? kNaN : static_cast<float>(want[3]);
    w.minMs = want[4];
    w.max = want[5] < 0 ? kNaN : static_cast<float>(want[5]);
    w.maxMs = want[6];
    w.aboveMs = want[7];
    w.belowMs = want[8];
    w.alertsRaised = want[9];
    w.mean = mean;
    w.stdDev = stdDev;
    const SpanStats got = h.stats(first, last);
    QCOMPARE(got.hasLimits, w.hasLimits);
    compareStats(got, w, QStringLiteral("by hand"));
    // The history's own pass agrees with the definition.
    compareStats(scanStats(h, first, last), w, QStringLiteral("scan"));
    // As does the accumulator, over the whole run.
    if (first == 0 && last == times.size()) {
        StatsAccumulator acc(channels == 3);
        for (int i = 0; i < times.size(); ++i)
            acc.Take(times[i], temps[i], channels == 3 ? 30.0f : kNaN,
                     channels == 3 ? 10.0f : kNaN);
        compareStats(acc.Result(), w, QStringLiteral("accumulator"));
    }
}

void TestReadingHistory::statsMatchScan_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("size");
    for (int size : {1, 9, 65, 513, 4097, 40'000})
        QTest::newRow(qPrintable(QStringLiteral("with limits, %1").arg(size))) << 3 << size;
    QTest::newRow("temperature only") << 1 << 40'000;
    // Past 8^7 readings a span holds whole buckets of the coarsest level.
    QTest::newRow("over two million") << 3 << 2'200'000;
}

void TestReadingHistory::statsMatchScan() {
    QFETCH(int, channels);
    QFETCH(int, size);
    QRandomGenerator rng(static_cast<quint32>(size + channels));
    ReadingHistory h(channels);
    StatsAccumulator acc(channels == 3);
    int64_t t = 1'700'000'000'000;
    float temp = 20;
    float high = 25;
    for (int i = 0; i < size; ++i) {
        // A steady pace with a jitter, now and then a pause (a gap), and limits that move.
        t += 90 + rng.bounded(20) + (rng.bounded(2000) == 0 ? 60'000 : 0);
        temp += 0.25f * static_cast<float>(static_cast<int>(rng.bounded(5)) - 2);
        temp = std::clamp(temp, 0.0f, 40.0f);
        if (rng.bounded(5000) == 0)
            high = static_cast<float>(rng.bounded(15, 35));
        const float v[3] = {temp, high, high - 10};
        h.append(t, v);
        acc.Take(t, temp, channels == 3 ? high : kNaN, channels == 3 ? high - 10 : kNaN);
    }
    compareStats(h.stats(0, size), acc.Result(), QStringLiteral("whole vs accumulator"));
    for (int k = 0; k < 60; ++k) {
        const int64_t a = rng.bounded(size + 1);
        const int64_t len = k % 2 ? rng.bounded(std::min(size, 1000) + 1) : rng.bounded(size + 1);
        const int64_t b = std::min<int64_t>(size, a + len);
        compareStats(h.stats(a, b), scanStats(h, a, b), QStringLiteral("[%1, %2)").arg(a).arg(b));
    }
}

QTEST_APPLESS_MAIN(TestReadingHistory)
#include "test_reading_history.moc"
