// The history of the readings: the summary's minimum and maximum against a plain scan, the
// search by time, and a read cycle's reading taken into the channels.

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

QTEST_APPLESS_MAIN(TestReadingHistory)
#include "test_reading_history.moc"
