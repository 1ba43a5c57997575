// The strip chart's store of readings: the summary's minimum and maximum against a plain scan,
// the search by time, and readings filled one channel at a time.

#include "ui/components/StripHistory.h"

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

class TestStripHistory : public QObject {
    Q_OBJECT

  private slots:
    void rangeMinMaxMatchesScan_data();
    void rangeMinMaxMatchesScan();
    void lowerBoundMatchesScan_data();
    void lowerBoundMatchesScan();
    void timesKeepTheirOrderAndSize();
    void readingFilledChannelByChannel();
    void compactStorage();
};

void TestStripHistory::rangeMinMaxMatchesScan_data() {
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

void TestStripHistory::rangeMinMaxMatchesScan() {
    QFETCH(int, channels);
    QFETCH(int, size);
    QFETCH(quint32, seed);
    QFETCH(bool, gaps);
    QRandomGenerator rng(seed);
    StripHistory h(channels);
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

void TestStripHistory::lowerBoundMatchesScan_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("maxStep"); // ms between readings, 0 allowed: equal times
    QTest::newRow("empty") << 0 << 5;
    QTest::newRow("one") << 1 << 5;
    QTest::newRow("equal times") << 5000 << 1;
    QTest::newRow("across chunks") << 9000 << 60;
    QTest::newRow("long pauses") << 12000 << 3'600'000;
}

void TestStripHistory::lowerBoundMatchesScan() {
    QFETCH(int, size);
    QFETCH(int, maxStep);
    QRandomGenerator rng(static_cast<quint32>(size + maxStep));
    StripHistory h(1);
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

void TestStripHistory::timesKeepTheirOrderAndSize() {
    StripHistory h(1);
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
    for (int i = 0; i < StripHistory::kChunkSize; ++i)
        h.append(2'000'000'000'000LL + i, &v);
    QCOMPARE(h.newestTime(), 2'000'000'000'000LL + StripHistory::kChunkSize - 1);
    QCOMPARE(h.timeAt(StripHistory::kChunkSize),
             2'000'000'000'000LL + StripHistory::kChunkSize - 4);
}

void TestStripHistory::readingFilledChannelByChannel() {
    StripHistory h(3);
    for (int i = 0; i < 40; ++i) {
        h.appendEmpty(i * 50);
        h.fillNewest(0, static_cast<float>(i));
        if (i != 20)
            h.fillNewest(1, static_cast<float>(-i));
        h.fillNewest(2, 7.0f);
    }
    // A value once given stays: a second one for the same channel is not taken.
    h.fillNewest(2, 99.0f);
    QCOMPARE(h.valueAt(39, 2), 7.0f);
    QVERIFY(std::isnan(h.valueAt(20, 1)));

    MinMax m[3];
    h.rangeMinMax(0, 40, m);
    QCOMPARE(m[0].min, 0.0f);
    QCOMPARE(m[0].max, 39.0f);
    QCOMPARE(m[1].min, -39.0f);
    QCOMPARE(m[1].max, 0.0f);
    QCOMPARE(m[2].min, 7.0f);
    QCOMPARE(m[2].max, 7.0f);
    // A reading with a missing channel leaves that channel without a value.
    MinMax only[3];
    h.rangeMinMax(20, 21, only);
    QVERIFY(only[0].valid());
    QVERIFY(!only[1].valid());
}

void TestStripHistory::compactStorage() {
    // One shared time and a float per channel, plus a few percent for the summary.
    StripHistory h(3);
    const float v[3] = {25.25f, 30, 10};
    const int n = 300'000;
    for (int i = 0; i < n; ++i)
        h.append(int64_t{i} * 50, v);
    const double perValue = static_cast<double>(h.memoryBytes()) / (3.0 * n);
    QVERIFY2(perValue < 8.0, qPrintable(QString::number(perValue)));
}

int runStripHistoryTests(int argc, char** argv) {
    TestStripHistory t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_strip_history.moc"
