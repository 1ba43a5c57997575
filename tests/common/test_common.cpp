// Number texts, lenient reading and rounding, in any locale; the system's monotonic clock; the
// system's reasons as messages quote them.

#include "common/Clock.h"
#include "common/NumberText.h"
#include "common/SystemReason.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTime>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>

using namespace kt;

class TestCommon : public QObject {
    Q_OBJECT
  private slots:
    void formatSingle_data();
    void formatSingle();
    void formatDouble_data();
    void formatDouble();
    void formatIgnoresCommaLocale();
    void readLeniently_data();
    void readLeniently();
    void roundHalfEven_data();
    void roundHalfEven();
    void monotonicClockKeepsRealTime();
    void secondsSinceMidnight_data();
    void secondsSinceMidnight();
    void systemClockIsLocalTime();
    void localOffsetAcrossChanges_data();
    void localOffsetAcrossChanges();
    void systemReason_data();
    void systemReason();
};

void TestCommon::formatSingle_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("positive") << 23.25f << " 23.25";
    QTest::newRow("below one") << 0.75f << " .75";
    QTest::newRow("negative below one") << -0.25f << "-.25";
    QTest::newRow("negative") << -5.5f << "-5.5";
    QTest::newRow("zero") << 0.0f << " 0";
    QTest::newRow("negative zero") << -0.0f << " 0";
    QTest::newRow("whole") << 30.0f << " 30";
    QTest::newRow("lowest") << -128.0f << "-128";
    QTest::newRow("highest") << 127.75f << " 127.75";
    QTest::newRow("seven digits") << 0.1f << " .1";
    QTest::newRow("rounded to seven") << 1234.5678f << " 1234.568";
    QTest::newRow("large whole") << 1234567.0f << " 1234567";
    QTest::newRow("small") << 0.005f << " .005";
    // Next to a power of ten singles are sparse: the one above it rounds to the power, the one
    // nearest it lies below, with a text a unit lower.
    QTest::newRow("rounded up to a power of ten")
        << static_cast<float>(1.0000000731e28) << " 10000000000000000000000000000";
    QTest::newRow("the single nearest a power of ten") << 1e28f << " 9999999000000000000000000000";
}

void TestCommon::formatSingle() {
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatSingle(value)), text);
}

void TestCommon::formatDouble_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << " 0";
    QTest::newRow("quarter") << 0.25 << " .25";
    QTest::newRow("one and a half") << 1.5 << " 1.5";
    QTest::newRow("negative small") << -0.005 << "-.005";
    QTest::newRow("tenth") << 0.1 << " .1";
    QTest::newRow("fifteen digits") << 1.0 / 3.0 << " .333333333333333";
    QTest::newRow("long run") << 123456.75 << " 123456.75";
    QTest::newRow("large whole") << 8191750.0 << " 8191750";
    QTest::newRow("limit") << -10.0 << "-10";
    // Rounded to 15 digits it would lie past the largest double and read back as an infinity.
    QTest::newRow("largest double")
        << -std::numeric_limits<double>::max() << "-17976931348623100" + QString(292, '0');
    QTest::newRow("largest whole below it") << 1e308 << " 1" + QString(308, '0');
}

void TestCommon::formatDouble() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatDouble(value)), text);
}

// The program runs under the user's locale; a comma locale must not change a single character.
void TestCommon::formatIgnoresCommaLocale() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    if (!switched)
        QSKIP("no locale with a decimal comma is installed");
    QCOMPARE(std::localeconv()->decimal_point[0], ',');
    const std::string single = FormatSingle(-10.75f);
    const std::string dbl = FormatDouble(1234.5);
    const double read = ReadNumberLeniently("250.5");
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(single, std::string("-10.75"));
    QCOMPARE(dbl, std::string(" 1234.5"));
    QCOMPARE(read, 250.5);
}

void TestCommon::readLeniently_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("number"); // whether the text has a leading number at all
    QTest::newRow("zero") << "0" << 0.0 << true;
    QTest::newRow("plain") << "250" << 250.0 << true;
    QTest::newRow("unit after") << "250ms" << 250.0 << true;
    QTest::newRow("letters") << "abc" << 0.0 << false;
    QTest::newRow("empty") << "" << 0.0 << false;
    QTest::newRow("spaces only") << "   " << 0.0 << false;
    QTest::newRow("spaces inside") << " 2 5 0 " << 250.0 << true;
    QTest::newRow("fraction") << "250.5" << 250.5 << true;
    QTest::newRow("leading point") << ".5" << 0.5 << true;
    QTest::newRow("negative") << "-5" << -5.0 << true;
    QTest::newRow("plus") << "+7" << 7.0 << true;
    QTest::newRow("exponent") << "1e3" << 1000.0 << true;
    QTest::newRow("negative exponent") << "25E-1" << 2.5 << true;
    // The exponent adds to the shift of the point, it does not take its place.
    QTest::newRow("point and exponent") << "2.5e2" << 250.0 << true;
    QTest::newRow("point and negative exponent") << "-12.75E-1" << -1.275 << true;
    QTest::newRow("bare e") << "12e" << 12.0 << true;
    QTest::newRow("second point stops") << "1.2.3" << 1.2 << true;
    QTest::newRow("comma stops") << "250,5" << 250.0 << true;
    QTest::newRow("sign alone") << "-" << 0.0 << false;
    QTest::newRow("point alone") << "." << 0.0 << false;
    QTest::newRow("non-ascii digits") << QString::fromUtf8("\u0662\u0665\u0660") << 0.0 << false;
    QTest::newRow("after non-ascii") << QString::fromUtf8("25\u00b0") << 25.0 << true;
}

void TestCommon::readLeniently() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, number);
    QCOMPARE(ReadNumberLeniently(text.toStdString()), value);
    const std::optional<double> leading = ReadLeadingNumber(text.toStdString());
    QCOMPARE(leading.has_value(), number);
    if (number)
        QCOMPARE(*leading, value);
}

void TestCommon::roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::addColumn<double>("rounded");
    QTest::newRow("20.5") << 20.5 << 0 << 20.0;
    QTest::newRow("21.5") << 21.5 << 0 << 22.0;
    QTest::newRow("-0.5") << -0.5 << 0 << 0.0;
    QTest::newRow("-2.5") << -2.5 << 0 << -2.0;
    QTest::newRow("250.5") << 250.5 << 0 << 250.0;
    QTest::newRow("251.5") << 251.5 << 0 << 252.0;
    QTest::newRow("not a half") << 20.6 << 0 << 21.0;
    QTest::newRow("two places, quarter") << 25.25 << 2 << 25.25;
    QTest::newRow("two places, half to even") << 0.125 << 2 << 0.12;
    QTest::newRow("three places") << -5.5 << 3 << -5.5;
}

void TestCommon::roundHalfEven() {
    QFETCH(double, value);
    QFETCH(int, places);
    QFETCH(double, rounded);
    QCOMPARE(places == 0 ? RoundHalfEven(value) : RoundHalfEven(value, places), rounded);
}

// The system's monotonic clock counts seconds at the pace of real time: over a pause, it
// counts no less than the time between the two readings and no more than the time around
// them, as Qt's own elapsed timer measures them (a loaded machine only widens the bracket).
void TestCommon::monotonicClockKeepsRealTime() {
    QElapsedTimer timer;
    timer.start();
    const qint64 beforeFirst = timer.nsecsElapsed();
    const double first = SystemMonotonicSeconds();
    const qint64 afterFirst = timer.nsecsElapsed();
    QThread::msleep(200);
    const qint64 beforeSecond = timer.nsecsElapsed();
    const double second = SystemMonotonicSeconds();
    const qint64 afterSecond = timer.nsecsElapsed();

    const double counted = second - first;
    const double slack = 0.002; // the two clocks' own steps
    QVERIFY2(counted >= (beforeSecond - afterFirst) / 1e9 - slack,
             qPrintable(QString::number(counted)));
    QVERIFY2(counted <= (afterSecond - beforeFirst) / 1e9 + slack,
             qPrintable(QString::number(counted)));
}

void TestCommon::secondsSinceMidnight_data() {
    QTest::addColumn<qint64>("utcMs");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("seconds");
    // 2023-11-14 22:13:20.250 UTC.
    constexpr qint64 t = 1'700'000'000'250;
    QTest::newRow("UTC") << t << 0 << 80000.25;
    QTest::newRow("two hours ahead, past midnight") << t << 7200 << 800.25;
    QTest::newRow("five hours behind") << t << -5 * 3600 << 80000.25 - 5 * 3600;
    QTest::newRow("half an hour ahead") << t << 1800 << 81800.25;
    QTest::newRow("midnight") << qint64{1'699'920'000'000} << 0 << 0.0;
    QTest::newRow("a millisecond before midnight") << qint64{1'699'919'999'999} << 0 << 86399.999;
    QTest::newRow("behind UTC's midnight") << qint64{1'699'920'000'000} << -3600 << 82800.0;
    QTest::newRow("before the epoch") << qint64{-1'500} << 0 << 86398.5;
}

void TestCommon::secondsSinceMidnight() {
    QFETCH(qint64, utcMs);
    QFETCH(int, offset);
    QFETCH(double, seconds);
    QCOMPARE(SecondsSinceMidnight(utcMs, offset), seconds);
}

// The computer's clock tells the local time of day, as Qt does.
void TestCommon::systemClockIsLocalTime() {
    for (int i = 0; i < 3; ++i) {
        const double qt = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
        const double ours = SystemSecondsSinceMidnight();
        // Apart by the moment between the two calls, across midnight too.
        const double apart = std::fmod(ours - qt + 86400.0, 86400.0);
        QVERIFY2(apart < 5 || apart > 86395, qPrintable(QString::number(apart)));
    }
}

void TestCommon::localOffsetAcrossChanges_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utc"); // ISO 8601, UTC
    QTest::addColumn<int>("offset");  // seconds ahead of UTC then
    // Newfoundland: -3:30, and -2:30 in summer, changing at 2:00 local time.
    QTest::newRow("St John's, winter's last moment")
        << QByteArray("America/St_Johns") << "2025-03-09T05:29:59.999Z" << -12600;
    QTest::newRow("St John's, summer's first")
        << QByteArray("America/St_Johns") << "2025-03-09T05:30:00.000Z" << -9000;
    QTest::newRow("St John's, summer's last")
        << QByteArray("America/St_Johns") << "2025-11-02T04:29:59.999Z" << -9000;
    QTest::newRow("St John's, winter again")
        << QByteArray("America/St_Johns") << "2025-11-02T04:30:00.000Z" << -12600;
    // Nepal: +5:30 until 1986, +5:45 since, no summer time.
    QTest::newRow("Kathmandu, +5:30's last moment")
        << QByteArray("Asia/Kathmandu") << "1985-12-31T18:29:59.999Z" << 19800;
    QTest::newRow("Kathmandu, +5:45's first")
        << QByteArray("Asia/Kathmandu") << "1985-12-31T18:30:00.000Z" << 20700;
    QTest::newRow("Kathmandu, today")
        << QByteArray("Asia/Kathmandu") << "2026-12-13T12:00:00.000Z" << 20700;
    // Lord Howe Island: +10:30, and a summer time of only 30 minutes, +11:00.
    QTest::newRow("Lord Howe, summer's last moment")
        << QByteArray("Australia/Lord_Howe") << "2025-04-05T14:59:59.999Z" << 39600;
    QTest::newRow("Lord Howe, winter's first")
        << QByteArray("Australia/Lord_Howe") << "2025-04-05T15:00:00.000Z" << 37800;
    QTest::newRow("Lord Howe, winter's last")
        << QByteArray("Australia/Lord_Howe") << "2025-10-04T15:29:59.999Z" << 37800;
    QTest::newRow("Lord Howe, summer again")
        << QByteArray("Australia/Lord_Howe") << "2025-10-04T15:30:00.000Z" << 39600;
}

// The local offset from UTC, under each zone as TZ, at the moments around its changes, and
// minute by minute (and second by second in the minute of the change) over the day around
// each: the same as the zone's own answer, whatever the cache has kept from the moment
// before. The chart's labels and the time of day are made from it.
void TestCommon::localOffsetAcrossChanges() {
#if defined(Q_OS_WIN)
    QSKIP("Windows takes no IANA zone names in TZ");
#endif
    QFETCH(QByteArray, zone);
    QFETCH(QString, utc);
    QFETCH(int, offset);
    // The zone of the test's environment comes back however the case ends.
    struct ZoneBack {
        QByteArray zone = qgetenv("TZ");
        bool set = qEnvironmentVariableIsSet("TZ");
        ~ZoneBack() {
            if (set)
                qputenv("TZ", zone);
            else
                qunsetenv("TZ");
            ::tzset();
        }
    } zoneBack;
    qputenv("TZ", zone);
    ::tzset();
    const qint64 at = QDateTime::fromString(utc, Qt::ISODateWithMs).toMSecsSinceEpoch();
    QCOMPARE(SystemLocalOffsetSeconds(at), offset);
    QCOMPARE(SystemClock().LocalOffsetSeconds(at), offset);

    LocalOffsetCache cache;
    constexpr qint64 kHalfDayMs = 12 * 3600 * 1000;
    for (qint64 t = at - kHalfDayMs; t <= at + kHalfDayMs;
         t += std::abs(t - at) <= 60'000 ? 1'000 : 60'000 + 7) {
        const int expected = QDateTime::fromMSecsSinceEpoch(t).offsetFromUtc();
        if (cache.At(t) != expected)
            QFAIL(qPrintable(
                QStringLiteral("%1 at %2: %3, not %4")
                    .arg(QString::fromLatin1(zone))
                    .arg(QDateTime::fromMSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODateWithMs))
                    .arg(cache.At(t))
                    .arg(expected)));
    }
    QCOMPARE(cache.At(at), offset);
}

void TestCommon::systemReason_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("Linux's") << "Permission denied"
                             << "Permission denied";
    QTest::newRow("Windows' full stop") << "Access is denied."
                                        << "Access is denied";
    QTest::newRow("FormatMessage's line end") << "The system cannot find the path specified.\r\n"
                                              << "The system cannot find the path specified";
    QTest::newRow("a full stop inside stays") << "Error 5. Try again."
                                              << "Error 5. Try again";
    QTest::newRow("an ellipsis stays") << "Unknown error..."
                                       << "Unknown error...";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only a full stop") << "."
                                      << "";
}

// A message that adds its own "." or ")" after the system's reason never shows "..".
void TestCommon::systemReason() {
    QFETCH(QString, reason);
    QFETCH(QString, quoted);

    QCOMPARE(SystemReason(reason), quoted);
}

QTEST_APPLESS_MAIN(TestCommon)
#include "test_common.moc"
