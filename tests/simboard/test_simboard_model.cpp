// The simulated board's model on a clock the test steps: conversions that fall due in real
// time, shutdown and one-shot against that clock, the room's course over hours, and how the
// environment variables are read.

#include "board/UsbFunctions.h"
#include "sensor/Registers.h"
#include "simboard/Board.h"
#include "simboard/Settings.h"

#include <QRegularExpression>
#include <QTest>

#include <array>
#include <cmath>
#include <map>
#include <string>

using namespace kt;

namespace {

// The board's clock counts milliseconds, so every time step and period in these tests is in
// milliseconds.
constexpr int64_t kSecond = 1000;
constexpr int64_t kDay = 24 * 3600 * kSecond;

// A board whose clock moves only when the test says so, with the settings the test gives.
struct SteppedBoard {
    int64_t now = 5 * kDay; // any start; only differences count
    sim::Settings settings;
    // Both callbacks capture this, so the board reads the test's current clock and settings each
    // time it asks; a copied or moved SteppedBoard would leave them pointing at the old object.
    sim::Board board{[this] { return now; }, [this] { return settings; }};

    explicit SteppedBoard(sim::Settings given) : settings(std::move(given)) {}

    // The && stops at a failed download, so the bus is enabled only after the firmware loaded, and
    // true means both calls returned 0.
    bool PowerUp() {
        uint8_t zero = 0;
        return board.LoadFirmWare(KT_FIRMWARE_FILE) == 0 &&
               board.VendorIORequest(usb::kBusEnable, usb::kBusEnableValue, usb::kBusEnableIndex,
                                     usb::kDirectionOut, 0, &zero) == 0;
    }

    // The word is prefilled with 0xEE and the request's result is ignored, so a read that writes
    // nothing returns those bytes rather than zeros.
    std::array<uint8_t, 2> Word(int32_t address = kKT5820Address) {
        std::array<uint8_t, 2> word{0xEE, 0xEE};
        board.VendorIORequest(usb::kReadWord, address, reg::kTemperature, usb::kDirectionIn, 2,
                              word.data());
        return word;
    }

    float Celsius(int32_t address = kKT5820Address) {
        const auto word = Word(address);
        return DecodeTemperature(word[0], word[1]);
    }

    // The index carries the value in its high byte and the register in its low byte; for example,
    // value 3 gives 768 plus the register number.
    bool WriteConfiguration(uint8_t value) {
        uint8_t zero = 0;
        return board.VendorIORequest(usb::kByteTransfer, kKT5820Address,
                                     value * 256 + reg::kConfiguration, usb::kDirectionOut, 0,
                                     &zero) == 0;
    }
};

// The conversion period defaults to 100 ms, the same default that ReadSettings is expected to
// give.
sim::Settings Script(std::vector<double> script, int64_t conversionMs = 100) {
    sim::Settings settings;
    settings.temperatureScript = std::move(script);
    settings.conversionMs = conversionMs;
    return settings;
}

} // namespace

class SimBoardModelTest : public QObject {
    Q_OBJECT

  private slots:
    void conversionsFallDueInRealTime_data();
    void conversionsFallDueInRealTime();
    void shutdownAndOneShotInRealTime();
    void excursionBetweenRequestsLatchesTheAlert();
    void longSilenceCatchesUpQuickly_data();
    void longSilenceCatchesUpQuickly();
    void roomCourseIsPlausible();
    void awayAndBack_data();
    void awayAndBack();
    void settingsFromVariables_data();
    void settingsFromVariables();
};

// The rows expect the script entry at index elapsed / period, rounded down and held at the last
// entry: 250 ms at 100 ms gives index 2, so 22; 60 s gives 600, which is held at 25; 500 ms at 250
// ms gives index 2 again.
void SimBoardModelTest::conversionsFallDueInRealTime_data() {
    QTest::addColumn<qint64>("period");
    QTest::addColumn<qint64>("elapsed"); // since the download
    QTest::addColumn<float>("celsius");

    QTest::newRow("at power-up") << qint64(100) << qint64(0) << 20.0f;
    QTest::newRow("just before the second") << qint64(100) << qint64(99) << 20.0f;
    QTest::newRow("the second") << qint64(100) << qint64(100) << 21.0f;
    QTest::newRow("two and a half periods") << qint64(100) << qint64(250) << 22.0f;
    QTest::newRow("script ran out") << qint64(100) << qint64(60 * kSecond) << 25.0f;
    QTest::newRow("slower period, before") << qint64(250) << qint64(249) << 20.0f;
    QTest::newRow("slower period, due") << qint64(250) << qint64(500) << 22.0f;
}

void SimBoardModelTest::conversionsFallDueInRealTime() {
    QFETCH(qint64, period);
    QFETCH(qint64, elapsed);
    QFETCH(float, celsius);

    // The download happens at the current time, so elapsed counts from the first conversion, which
    // already shows the script's first entry.
    SteppedBoard rig(Script({20, 21, 22, 23, 24, 25}, period));
    QVERIFY(rig.PowerUp());
    rig.now += elapsed;
    QCOMPARE(rig.Celsius(), celsius);
    // Reading does not convert: the same value until the next one is due.
    QCOMPARE(rig.Celsius(), celsius);
}

// Shutdown stops conversions, so ten seconds later the reading is still the first entry; a
// one-shot written while shut down converts once at once, taking the next entry, 21, and the chip
// then stays shut down.
void SimBoardModelTest::shutdownAndOneShotInRealTime() {
    SteppedBoard rig(Script({20, 21, 22, 23}));
    QVERIFY(rig.PowerUp());
    rig.now += 50;
    QVERIFY(rig.WriteConfiguration(config::kPowerDown));
    rig.now += 10 * kSecond;
    QCOMPARE(rig.Celsius(), 20.0f);

    QVERIFY(rig.WriteConfiguration(config::kPowerDown | config::kOneShot));
    QCOMPARE(rig.Celsius(), 21.0f);
    rig.now += 10 * kSecond;
    QCOMPARE(rig.Celsius(), 21.0f);

    // Woken up, the chip's next conversion completes one period later.
    QVERIFY(rig.WriteConfiguration(0x00));
    // One millisecond short of a full period after the wake-up write, the old value still holds;
    // the 1 ms added next makes the conversion due.
    rig.now += 99;
    QCOMPARE(rig.Celsius(), 21.0f);
    rig.now += 1;
    QCOMPARE(rig.Celsius(), 22.0f);
}

// After 300 ms the conversions at 0, 100 and 200 ms have used 25, 31 and 25, so the THigh bit
// shows only the last conversion, while the alert bit stays latched from the unread 31.
void SimBoardModelTest::excursionBetweenRequestsLatchesTheAlert() {
    // Above THIGH (30) for one conversion that nobody reads.
    SteppedBoard rig(Script({25, 31, 25}));
    QVERIFY(rig.PowerUp());
    rig.now += 300;
    const auto word = rig.Word();
    QCOMPARE(DecodeTemperature(word[0], word[1]), 25.0f);
    QCOMPARE(word[1] & flag::kTHigh, 0);
    QCOMPARE(word[1] & flag::kAlert, 0); // active low: the pin is low, the alert latched
}

void SimBoardModelTest::longSilenceCatchesUpQuickly_data() {
    QTest::addColumn<bool>("scripted");
    QTest::newRow("script") << true;
    QTest::newRow("room course") << false;
}

void SimBoardModelTest::longSilenceCatchesUpQuickly() {
    QFETCH(bool, scripted);

    // A conversion every millisecond and a month without requests: billions of conversions fell
    // due; the board makes only the last few thousand (else the test would run out of time).
    sim::Settings settings = scripted ? Script({20, 40, 21}, 1) : sim::Settings{};
    // The period is forced to 1 ms in both rows, including the default room course, which does not
    // go through Script.
    settings.conversionMs = 1;
    SteppedBoard rig(settings);
    QVERIFY(rig.PowerUp());
    rig.now += 30 * kDay;
    const float celsius = rig.Celsius();
    // Even with the catch-up cut short, the last conversion still lands on the script's final
    // entry, and the room course stays within its usual range.
    if (scripted)
        QCOMPARE(celsius, 21.0f);
    else
        QVERIFY2(celsius > 20.0f && celsius < 32.0f, qPrintable(QString::number(celsius)));
}

// The default settings are sampled once a second for two hours of board time, and the test checks
// the course's mean, range, smoothness and time above THIGH, and that the second sensor does not
// simply repeat the first.
void SimBoardModelTest::roomCourseIsPlausible() {
    SteppedBoard rig(sim::Settings{});
    QVERIFY(rig.PowerUp());
    constexpr int kSeconds = 2 * 3600;
    double sum = 0;
    int above30 = 0;
    int firstAbove30 = -1;
    int differentFromKT5821 = 0;
    // Seeding previous with the power-up reading lets the first loop step count toward
    // largestStep.
    float previous = rig.Celsius();
    float largestStep = 0;
    float lowest = previous;
    float highest = previous;
    for (int second = 1; second <= kSeconds; ++second) {
        rig.now += kSecond;
        const float celsius = rig.Celsius();
        sum += celsius;
        lowest = std::min(lowest, celsius);
        highest = std::max(highest, celsius);
        largestStep = std::max(largestStep, std::abs(celsius - previous));
        previous = celsius;
        if (celsius > 30.0f) {
            ++above30;
            if (firstAbove30 < 0)
                firstAbove30 = second;
        }
        // Reading the second address at the same millisecond does not move the clock, so any
        // difference comes from the two sensors having separate courses.
        differentFromKT5821 += celsius != rig.Celsius(kKT5821Address) ? 1 : 0;
    }
    const double mean = sum / kSeconds;
    QVERIFY2(mean > 22.0 && mean < 27.0, qPrintable(QString::number(mean)));
    QVERIFY2(lowest >= 20.0f && highest <= 32.0f,
             qPrintable(QStringLiteral("%1 .. %2").arg(lowest).arg(highest)));
    // Past the power-on THIGH now and then: early on, and for a small part of the time.
    QVERIFY2(firstAbove30 > 0 && firstAbove30 < 10 * 60, qPrintable(QString::number(firstAbove30)));
    // With 7200 samples, the count above 30 must lie between 144 and 1440, that is between 2% and
    // 20% of the time.
    QVERIFY2(above30 > kSeconds / 50 && above30 < kSeconds / 5,
             qPrintable(QString::number(above30)));
    // A slow course with a little noise, not jumps.
    QVERIFY2(largestStep <= 0.75f, qPrintable(QString::number(largestStep)));
    // Requiring a difference in more than half the seconds rules out the two addresses sharing one
    // course.
    QVERIFY(differentFromKT5821 > kSeconds / 2);
}

// "10 5" means away from 10 s for 5 s, so from 10000 to 15000 ms. While away, reads and enables
// return 5 and downloads return -4; once back, the board has lost its firmware, so reads and
// enables return 1 until a new download.
void SimBoardModelTest::awayAndBack_data() {
    QTest::addColumn<QString>("away"); // KT_SIM_AWAY
    // Calls at milliseconds since the board was first used, each with its result:
    // "AT:download=R", "AT:enable=R", "AT:read=R".
    QTest::addColumn<QStringList>("calls");

    // At time 0 the download and the bus enable both succeed, as a board that is plugged in.
    const QStringList plugged{"0:download=0", "0:enable=0"};
    QTest::newRow("there before") << "10 5" << plugged + QStringList{"9999:read=0"};
    QTest::newRow("reads fail while away")
        << "10 5" << plugged + QStringList{"10000:read=5", "14999:read=5", "12000:enable=5"};
    QTest::newRow("no download while away")
        << "10 5" << QStringList{"10000:download=-4", "10000:enable=5", "14999:download=-4"};
    QTest::newRow("back without firmware, opened again")
        << "10 5" << plugged + QStringList{"10000:read=5",   "15000:read=1", "15000:download=0",
                                           "15000:enable=0", "15000:read=0", "60000:read=0"};
    // Nobody asked while it was away: it still lost its firmware.
    QTest::newRow("away unnoticed")
        << "10 5" << plugged + QStringList{"9000:read=0", "20000:read=1", "20000:enable=1"};
    // "0 0.25" makes the board away from the start for 250 ms, so the first download fails and one
    // at 250 ms succeeds.
    QTest::newRow("from the start, fractions")
        << "0 0.25"
        << QStringList{"0:download=-4", "249:read=5", "250:download=0", "250:enable=0",
                       "250:read=0"};
    QTest::newRow("not set: never away") << "" << plugged + QStringList{"10000:read=0"};
}

void SimBoardModelTest::awayAndBack() {
    QFETCH(QString, away);
    QFETCH(QStringList, calls);

    const std::string value = away.toStdString();
    // Only KT_SIM_AWAY is answered; value outlives the call, so the returned pointer stays valid
    // while ReadSettings parses it.
    sim::Settings settings = sim::ReadSettings([&](const char* name) -> const char* {
        return std::string(name) == "KT_SIM_AWAY" ? value.c_str() : nullptr;
    });
    // The fixed temperature is set after parsing, so every successful read must decode to 21.5.
    settings.fixedTemperature = 21.5;
    // An empty value must leave away unset, which is the "never away" row.
    QCOMPARE(settings.away.has_value(), !away.isEmpty());
    SteppedBoard rig(settings);
    const int64_t firstUse = rig.now;
    for (const QString& call : calls) {
        static const QRegularExpression form(QStringLiteral("^(\\d+):(\\w+)=(-?\\d+)$"));
        const QRegularExpressionMatch parts = form.match(call);
        QVERIFY2(parts.hasMatch(), qPrintable(call));
        // Times are offsets from firstUse and are set absolutely, not added, so a row may step
        // back in time.
        rig.now = firstUse + parts.captured(1).toLongLong();
        const QString what = parts.captured(2);
        // -100 is kept for an unknown kind of call, and it never equals a row's expected result,
        // so a misspelt call fails.
        int result = -100;
        uint8_t buffer[2] = {0, 0};
        if (what == "download")
            result = rig.board.LoadFirmWare(KT_FIRMWARE_FILE);
        else if (what == "enable")
            result = rig.board.VendorIORequest(usb::kBusEnable, usb::kBusEnableValue,
                                               usb::kBusEnableIndex, usb::kDirectionOut, 0, buffer);
        else if (what == "read")
            result = rig.board.VendorIORequest(usb::kReadWord, kKT5820Address, reg::kTemperature,
                                               usb::kDirectionIn, 2, buffer);
        QVERIFY2(result == parts.captured(3).toInt(),
                 qPrintable(call + ": got " + QString::number(result)));
        if (what == "read" && result == 0)
            QCOMPARE(DecodeTemperature(buffer[0], buffer[1]), 21.5f);
    }
}

// Each row sets one variable and renders one settings field as text, with "none" for an unset
// optional. A script with a gap or a word gives an empty script. Negative or unparsable counts
// give 0, an unparsable period keeps 100, a too-long period is held at 3600000, and away needs
// exactly two plain numbers in seconds with a non-negative start and a positive, bounded duration.
void SimBoardModelTest::settingsFromVariables_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // the field as text

    const auto row = [](const char* tag, const char* name, const char* value, const char* field,
                        const char* expected) {
        QTest::newRow(tag) << name << value << field << expected;
    };
    // The name is empty, so the map's one key matches no real variable and every field keeps its
    // default.
    row("nothing set", "", "", "fixed", "none");
    row("fixed", "KT_SIM_TEMPERATURE", "25.25", "fixed", "25.25");
    row("fixed with sign and spaces", "KT_SIM_TEMPERATURE", " +25.5 ", "fixed", "25.5");
    row("fixed negative", "KT_SIM_TEMPERATURE", "-40", "fixed", "-40");
    // A decimal comma is rejected rather than read as 25.5, so parsing does not follow the locale.
    row("fixed decimal comma", "KT_SIM_TEMPERATURE", "25,5", "fixed", "none");
    row("fixed not a number", "KT_SIM_TEMPERATURE", "warm", "fixed", "none");
    row("fixed infinite", "KT_SIM_TEMPERATURE", "inf", "fixed", "none");
    row("script", "KT_SIM_TEMPERATURE_SCRIPT", "20, 21.5 ,-3", "script", "20 21.5 -3");
    row("script of one", "KT_SIM_TEMPERATURE_SCRIPT", "22", "script", "22");
    row("script with a gap", "KT_SIM_TEMPERATURE_SCRIPT", "20,,21", "script", "");
    row("script with a word", "KT_SIM_TEMPERATURE_SCRIPT", "20,hot", "script", "");
    row("firmware failure", "KT_SIM_FAIL_FIRMWARE", "1", "failFirmware", "1");
    row("firmware failure off", "KT_SIM_FAIL_FIRMWARE", "0", "failFirmware", "0");
    row("bus enables", "KT_SIM_FAIL_BUS_ENABLES", "25", "failBusEnables", "25");
    row("bus enables negative", "KT_SIM_FAIL_BUS_ENABLES", "-1", "failBusEnables", "0");
    row("transfer", "KT_SIM_FAIL_TRANSFER", "7", "failTransferFrom", "7");
    row("transfer not a number", "KT_SIM_FAIL_TRANSFER", "7x", "failTransferFrom", "0");
    row("trace", "KT_SIM_TRACE", "/tmp/a b.txt", "trace", "/tmp/a b.txt");
    row("conversion default", "", "", "conversionMs", "100");
    row("conversion per read", "KT_SIM_CONVERSION_MS", "0", "conversionMs", "0");
    row("conversion period", "KT_SIM_CONVERSION_MS", "250", "conversionMs", "250");
    row("conversion period too long", "KT_SIM_CONVERSION_MS", "99999999999", "conversionMs",
        "3600000");
    row("conversion not a number", "KT_SIM_CONVERSION_MS", "fast", "conversionMs", "100");
    row("away", "KT_SIM_AWAY", "10 5", "away", "10000 5000");
    row("away, fractions and spaces", "KT_SIM_AWAY", " 0.5\t 2.25 ", "away", "500 2250");
    row("away from the start", "KT_SIM_AWAY", "0 1", "away", "0 1000");
    row("away without a duration", "KT_SIM_AWAY", "10", "away", "none");
    row("away for no time", "KT_SIM_AWAY", "10 0", "away", "none");
    row("away before the start", "KT_SIM_AWAY", "-1 5", "away", "none");
    row("away with three numbers", "KT_SIM_AWAY", "10 5 7", "away", "none");
    row("away with a comma", "KT_SIM_AWAY", "10,5", "away", "none");
    row("away with units", "KT_SIM_AWAY", "10s 5s", "away", "none");
    row("away for years", "KT_SIM_AWAY", "0 1e12", "away", "none");
}

void SimBoardModelTest::settingsFromVariables() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    // Any variable not in the map gets nullptr, as an unset variable would.
    const std::map<std::string, std::string> environment{{name.toStdString(), value.toStdString()}};
    const sim::Settings settings = sim::ReadSettings([&](const char* variable) -> const char* {
        const auto found = environment.find(variable);
        return found != environment.end() ? found->second.c_str() : nullptr;
    });

    QString got;
    if (field == "fixed") {
        // QString::number writes the shortest form with up to six significant digits, so 25.25
        // appears as "25.25" and -40 as "-40".
        got = settings.fixedTemperature ? QString::number(*settings.fixedTemperature) : "none";
    } else if (field == "script") {
        QStringList entries;
        for (const double entry : settings.temperatureScript)
            entries << QString::number(entry);
        got = entries.join(' ');
    } else if (field == "failFirmware") {
        got = QString::number(settings.failFirmware ? 1 : 0);
    } else if (field == "failBusEnables") {
        got = QString::number(settings.failBusEnables);
    } else if (field == "failTransferFrom") {
        got = QString::number(settings.failTransferFrom);
    } else if (field == "trace") {
        got = QString::fromStdString(settings.tracePath);
    } else if (field == "conversionMs") {
        got = QString::number(settings.conversionMs);
    } else if (field == "away") {
        got =
            settings.away
                ? QStringLiteral("%1 %2").arg(settings.away->startMs).arg(settings.away->durationMs)
                : QStringLiteral("none");
    }
    // A field name that matches no branch leaves got empty, which fails against any expected text
    // that is not empty.
    QCOMPARE(got, expected);
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application, and the .moc include supplies the
// meta-object code for a Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(SimBoardModelTest)
#include "test_simboard_model.moc"
