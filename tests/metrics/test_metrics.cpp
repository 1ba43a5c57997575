// The metrics: their exposition text, the listen address, and the HTTP server's answers to
// good, bad, slow and too many clients.

#include "kt5820log/Metrics.h"
#include "kt5820log/MetricsServer.h"

#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

using namespace kt;
using namespace kt::metrics;

// Registering these types with the meta-type system lets QTest data tables hold them as columns
// and compare the fetched values.
Q_DECLARE_METATYPE(kt::metrics::Snapshot)
Q_DECLARE_METATYPE(kt::metrics::ProcessStats)

namespace {

// Every expected exposition text begins with this block. The instance and version labels come from
// SimSnapshot's fields.
constexpr char kBuildInfo[] =
    "# HELP kt5820log_build_info The version of kt5820log that serves these metrics; always 1.\n"
    "# TYPE kt5820log_build_info gauge\n"
    "kt5820log_build_info{instance=\"lab-1\",version=\"1.2.3\"} 1\n";

// The lines every snapshot has, for the board "sim" named "lab-1", after the build's.
QByteArray CommonLines(const char* connected, const char* lines, const char* reconnects) {
    // The connected, lines and reconnects values are spliced in as text, so each row states its
    // own numbers. The three series always follow the build info, or the board info when a
    // description is set.
    return QByteArray("# HELP kt5820log_board_connected 1 while the board is open and answering, "
                      "else 0.\n"
                      "# TYPE kt5820log_board_connected gauge\n"
                      "kt5820log_board_connected{instance=\"lab-1\",board=\"sim\"} ") +
           connected +
           "\n"
           "# HELP kt5820log_lines_written_total Lines written to the log file in this run.\n"
           "# TYPE kt5820log_lines_written_total counter\n"
           "kt5820log_lines_written_total{instance=\"lab-1\",board=\"sim\"} " +
           lines +
           "\n"
           "# HELP kt5820log_reconnects_total Times the board was opened again after it "
           "failed.\n"
           "# TYPE kt5820log_reconnects_total counter\n"
           "kt5820log_reconnects_total{instance=\"lab-1\",board=\"sim\"} " +
           reconnects + "\n";
}

// The series of the time of the latest good reading, with its value.
QByteArray LastReadingLines(const char* value) {
    // The value is in seconds since the epoch, derived from the reading's own millisecond stamp.
    // For example, 1765000000250 ms is shown as 1765000000.25.
    return QByteArray(
               "# HELP kt5820log_last_reading_timestamp_seconds When the latest good "
               "reading was taken, in seconds since the Unix epoch.\n"
               "# TYPE kt5820log_last_reading_timestamp_seconds gauge\n"
               "kt5820log_last_reading_timestamp_seconds{instance=\"lab-1\",board=\"sim\"} ") +
           value + "\n";
}

// This is the base snapshot that most rows and server tests start from. Its readAtMs of 1000 is
// the stamp that a row's `now` is measured against when the reading's age is computed, not the
// reading's wall-clock stamp.
Snapshot SimSnapshot() {
    Snapshot snapshot;
    snapshot.instance = "lab-1";
    snapshot.version = "1.2.3";
    snapshot.board = "sim";
    snapshot.connected = true;
    snapshot.linesWritten = 42;
    snapshot.readAtMs = 1000;
    return snapshot;
}

// Only the write half is closed. The server then reads end-of-stream after the request but can
// still send its answer back on the same socket.
void ShutSending(const QTcpSocket& socket) {
#ifdef Q_OS_WIN
    ::shutdown(static_cast<SOCKET>(socket.socketDescriptor()), SD_SEND);
#else
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
#endif
}

// A client of the server under test, in the test's own event loop.
struct Client {
    // Each Client owns its socket, so destroying the Client closes the connection. The tests rely
    // on this when holding vectors are cleared or go out of scope.
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // Every byte the server sends is collected here as it arrives, whenever the test's event loop
    // runs. Closed() and the QTRY waits run that loop.
    QByteArray answer;

    // From `from`, another loopback address than the server's own if asked.
    explicit Client(quint16 port, const QHostAddress& from = {}) {
        // The lambda captures `this`, so a Client must not be copied or moved while connected. The
        // tests keep Clients on the stack or behind unique_ptr for that reason.
        QObject::connect(socket.get(), &QIODevice::readyRead,
                         [this] { answer += socket->readAll(); });
        if (!from.isNull())
            socket->bind(from);
        // Connecting is asynchronous. Connected() or Send() waits for the connection to finish.
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    // Sends `bytes` and, if asked, shuts the sending side as some HTTP/1.0 clients do.
    void Send(const QByteArray& bytes, bool halfClose = false) {
        // The wait's result is not checked here. If the connection failed, the later Closed() or
        // answer comparisons fail instead.
        socket->waitForConnected(10000);
        socket->write(bytes);
        // Flushing hands the bytes to the system now. Without it, the data would be written only
        // once the event loop runs, which could come after the half-close.
        socket->flush();
        if (halfClose)
            ShutSending(*socket);
    }
    // This waits up to ten seconds and returns false if the connection is not made in that time.
    bool Connected() { return socket->waitForConnected(10000); }
    // Waits until the server closes the connection.
    bool Closed() {
        // The disconnected signal may already have fired before the spy exists. Checking the state
        // first keeps a fast server close from reading as a ten-second timeout.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return true;
        // The spy's wait runs the event loop. That delivers readyRead, so `answer` is complete by
        // the time the close is seen.
        QSignalSpy closed(socket.get(), &QAbstractSocket::disconnected);
        return closed.wait(10000);
    }
};

} // namespace

// QTest calls each private slot as a test. A slot named X_data builds the table whose rows X runs
// once each, reading the columns with QFETCH.
class TestMetrics : public QObject {
    Q_OBJECT
  private slots:
    void exposition_data();
    void exposition();
    void numberText_data();
    void numberText();
    void listenAddress_data();
    void listenAddress();
    void instanceLabel_data();
    void instanceLabel();
    void procStat_data();
    void procStat();
    void processStatsOfThisProcess();
    void requestHead_data();
    void requestHead();
    void responses();
    void serves();
    void answers_data();
    void answers();
    void closesSlowAndOversizedRequests_data();
    void closesSlowAndOversizedRequests();
    void headDeadline();
    void scrapesGoOnWhileAnotherPeerHoldsConnections_data();
    void scrapesGoOnWhileAnotherPeerHoldsConnections();
    void theOldestIdleConnectionMakesRoom();
    void busyEverywhereIsToldToComeAgain();
    void serviceAnswersFromThePublishedSnapshot();
    void serviceLeavesNoThreadBehind();
};

// Each row gives a snapshot, the clock's `now` in milliseconds on the readAtMs scale, the process
// figures, and the exact text expected. Series missing from the expected text must be absent from
// the output.
void TestMetrics::exposition_data() {
    QTest::addColumn<Snapshot>("snapshot");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<ProcessStats>("process");
    QTest::addColumn<QByteArray>("expected");

    // With no reading and a board that is not connected, only the build info and the three common
    // series appear. The timestamp and temperature series are omitted, not shown as zero.
    Snapshot start = SimSnapshot();
    start.connected = false;
    start.linesWritten = 0;
    QTest::newRow("before the first reading")
        << start << qint64(5000) << ProcessStats{} << kBuildInfo + CommonLines("0", "0", "0");

    Snapshot kt5820 = SimSnapshot();
    kt5820.reconnects = 3;
    // The alert limits are 125 and -55. The flag and pin booleans appear below as high 1, low 0
    // and pin 1, so the struct's order is high flag, low flag, pin.
    kt5820.reading = Reading{1765000000250, 0, Device::KT5820, -40.0625f,
                             Reading::Alerts{125, -55, true, false, true}};
    // The age works out as (now - readAtMs) / 1000 = (1250 - 1000) / 1000 = 0.25 s. The reading's
    // own stamp yields the 1765000000.25 timestamp line.
    QTest::newRow("KT5820")
        << kt5820 << qint64(1250) << ProcessStats{}
        << kBuildInfo + CommonLines("1", "42", "3") + LastReadingLines("1765000000.25") +
               "# HELP kt5820log_temperature_celsius The latest temperature "
               "read from the sensor.\n"
               "# TYPE kt5820log_temperature_celsius gauge\n"
               "kt5820log_temperature_celsius{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} "
               "-40.0625\n"
               "# HELP kt5820log_reading_age_seconds Seconds since the latest "
               "reading was taken.\n"
               "# TYPE kt5820log_reading_age_seconds gauge\n"
               "kt5820log_reading_age_seconds{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} "
               "0.25\n"
               "# HELP kt5820log_high_limit_celsius The sensor's THIGH alert "
               "limit.\n"
               "# TYPE kt5820log_high_limit_celsius gauge\n"
               "kt5820log_high_limit_celsius{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} "
               "125\n"
               "# HELP kt5820log_low_limit_celsius The sensor's TLOW alert "
               "limit.\n"
               "# TYPE kt5820log_low_limit_celsius gauge\n"
               "kt5820log_low_limit_celsius{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} "
               "-55\n"
               "# HELP kt5820log_high_flag The sensor's THIGH flag: 1 when "
               "set.\n"
               "# TYPE kt5820log_high_flag gauge\n"
               "kt5820log_high_flag{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} 1\n"
               "# HELP kt5820log_low_flag The sensor's TLOW flag: 1 when set.\n"
               "# TYPE kt5820log_low_flag gauge\n"
               "kt5820log_low_flag{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} 0\n"
               "# HELP kt5820log_alert_pin The level of the sensor's alert "
               "pin: 1 high, 0 low.\n"
               "# TYPE kt5820log_alert_pin gauge\n"
               "kt5820log_alert_pin{instance=\"lab-1\",board=\"sim\",sensor=\"KT5820\"} 1\n";

    // While the board is away, the last reading's values are not served as if they were
    // measured now: only when it was taken.
    Snapshot away = kt5820;
    // Only `connected` changes from the KT5820 row. The timestamp series stays, but temperature,
    // age, limits, flags and pin all disappear, and now = 60000 has no effect on the text.
    away.connected = false;
    QTest::newRow("KT5820, board away")
        << away << qint64(60000) << ProcessStats{}
        << kBuildInfo + CommonLines("0", "42", "3") + LastReadingLines("1765000000.25");

    // The KT5821 has no limits, flags or pin; a clock that reads before the reading (it
    // can't, but a wrong stamp must not give a negative age) shows an age of 0.
    Snapshot kt5821 = SimSnapshot();
    // A nullopt for the alerts drops the limit, flag and pin series. 1765000001000 ms prints as
    // "1765000001" with no fractional part.
    kt5821.reading = Reading{1765000001000, 0, Device::KT5821, 21.5f, std::nullopt};
    // Here now (900) is before readAtMs (1000), giving -0.1 s. The expected age line reads 0, so
    // the age is clamped at zero.
    QTest::newRow("KT5821")
        << kt5821 << qint64(900) << ProcessStats{}
        << kBuildInfo + CommonLines("1", "42", "0") + LastReadingLines("1765000001") +
               "# HELP kt5820log_temperature_celsius The latest temperature "
               "read from the sensor.\n"
               "# TYPE kt5820log_temperature_celsius gauge\n"
               "kt5820log_temperature_celsius{instance=\"lab-1\",board=\"sim\",sensor=\"KT5821\"} "
               "21.5\n"
               "# HELP kt5820log_reading_age_seconds Seconds since the latest "
               "reading was taken.\n"
               "# TYPE kt5820log_reading_age_seconds gauge\n"
               "kt5820log_reading_age_seconds{instance=\"lab-1\",board=\"sim\",sensor=\"KT5821\"} "
               "0\n";

    // A description comes first, with the characters the format escapes escaped.
    Snapshot described = SimSnapshot();
    described.description = "USB board \"A\\B\"\nbus 1";
    // A large count must print as plain digits, 100000000, and not in exponent form.
    described.linesWritten = 100000000;
    // With now = 0 and no reading, the clock has no effect on this text.
    QTest::newRow("description") << described << qint64(0) << ProcessStats{}
                                 << kBuildInfo +
                                        QByteArray(
                                            "# HELP kt5820log_board_info The board library's "
                                            "description of itself; always 1.\n"
                                            "# TYPE kt5820log_board_info gauge\n"
                                            "kt5820log_board_info{instance=\"lab-1\",board=\"sim\","
                                            "description=\"USB board \\\"A\\\\B\\\"\\nbus "
                                            "1\"} 1\n") +
                                        CommonLines("1", "100000000", "0");

    // The process's figures close the text, each only when the system gives it.
    const QByteArray cpu = "# HELP process_cpu_seconds_total Total user and system CPU time "
                           "spent in seconds.\n"
                           "# TYPE process_cpu_seconds_total counter\n"
                           "process_cpu_seconds_total{instance=\"lab-1\"} 1.25\n";
    // 9437184 bytes must print as a whole number, with no decimal point or exponent.
    const QByteArray resident = "# HELP process_resident_memory_bytes Resident memory size in "
                                "bytes.\n"
                                "# TYPE process_resident_memory_bytes gauge\n"
                                "process_resident_memory_bytes{instance=\"lab-1\"} 9437184\n";
    // The process series carry only the instance label, not the board label, unlike the board's
    // series.
    const QByteArray startTime = "# HELP process_start_time_seconds Start time of the process "
                                 "since unix epoch in seconds.\n"
                                 "# TYPE process_start_time_seconds gauge\n"
                                 "process_start_time_seconds{instance=\"lab-1\"} 1765000000.5\n";
    // The open-files and max-files series are separate optionals. The next row shows that both
    // lines go when both values are missing.
    const QByteArray fds = "# HELP process_open_fds Number of open file descriptors.\n"
                           "# TYPE process_open_fds gauge\n"
                           "process_open_fds{instance=\"lab-1\"} 12\n"
                           "# HELP process_max_fds Maximum number of open file descriptors.\n"
                           "# TYPE process_max_fds gauge\n"
                           "process_max_fds{instance=\"lab-1\"} 1024\n";
    // The process figures come after every board series, in the order CPU, resident memory, start
    // time, then file descriptors.
    QTest::newRow("process, Linux")
        << start << qint64(0) << ProcessStats{1.25, 9437184, 1765000000.5, 12, 1024}
        << kBuildInfo + CommonLines("0", "0", "0") + cpu + resident + startTime + fds;
    // This row omits the descriptor counts, as a system without them would report. The other
    // process lines remain unchanged.
    QTest::newRow("process, no descriptors")
        << start << qint64(0)
        << ProcessStats{1.25, 9437184, 1765000000.5, std::nullopt, std::nullopt}
        << kBuildInfo + CommonLines("0", "0", "0") + cpu + resident + startTime;
}

void TestMetrics::exposition() {
    QFETCH(Snapshot, snapshot);
    QFETCH(qint64, now);
    QFETCH(ProcessStats, process);
    QFETCH(QByteArray, expected);
    // ExpositionText is a pure function of its three inputs, so the comparison is byte-exact.
    QCOMPARE(ExpositionText(snapshot, now, process), expected);
}

// Each value is compared with its exact text and also parsed back. The text must be the shortest
// form that gives the same double again.
void TestMetrics::numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    // 25.25 and -0.0625 are exact in a float, so widening to double adds no digits. The expected
    // text stays at two and four decimals.
    QTest::newRow("quarter degrees") << double(25.25f) << QByteArray("25.25");
    QTest::newRow("sixteenths, below zero") << double(-0.0625f) << QByteArray("-0.0625");
    QTest::newRow("whole") << 125.0 << QByteArray("125");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    // 0.001 is not exact in binary. It must still print as "0.001", not as a long expansion of the
    // stored double.
    QTest::newRow("milliseconds") << 0.001 << QByteArray("0.001");
    QTest::newRow("hours of age") << 86400.123 << QByteArray("86400.123");
}

void TestMetrics::numberText() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(NumberText(value), text);
    // This round trip checks that no precision was lost, beyond the exact text match above.
    QCOMPARE(text.toDouble(), value);
}

// An empty expected address marks a refused text. In that case the test checks the standard error
// message instead of the parsed address.
void TestMetrics::listenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    // A bare port binds to the IPv4 loopback address and not to every interface.
    QTest::newRow("port alone: localhost") << "9101"
                                           << "127.0.0.1:9101";
    QTest::newRow("every interface") << "0.0.0.0:9101"
                                     << "0.0.0.0:9101";
    QTest::newRow("one address") << "192.0.2.7:80"
                                 << "192.0.2.7:80";
    // The name "localhost" is turned into 127.0.0.1. The host names below are kept as text.
    QTest::newRow("localhost by name") << "localhost:9101"
                                       << "127.0.0.1:9101";
    QTest::newRow("IPv6 in brackets") << "[::1]:9101"
                                      << "[::1]:9101";
    QTest::newRow("IPv6, every interface") << "[::]:9101"
                                           << "[::]:9101";
    // Port 0 is accepted, leaving the system to choose a free port. The server tests use this
    // through Port().
    QTest::newRow("a free port") << "0"
                                 << "127.0.0.1:0";
    QTest::newRow("highest port") << "65535"
                                  << "127.0.0.1:65535";
    // 65536 is above the 16-bit port range. 65535 is the highest port accepted.
    QTest::newRow("port too high") << "65536"
                                   << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no port") << "127.0.0.1"
                             << "";
    QTest::newRow("no host before the colon") << ":9101"
                                              << "";
    QTest::newRow("nothing after the colon") << "9101:"
                                             << "";
    // An IPv6 address must be in brackets. Without them, the last colon cannot be told apart from
    // the address's own colons.
    QTest::newRow("IPv6 without brackets") << "::1:9101"
                                           << "";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:9101"
                                      << "";
    QTest::newRow("empty brackets") << "[]:9101"
                                    << "";
    QTest::newRow("host name") << "monitor.example:9101"
                               << "monitor.example:9101";
    QTest::newRow("host name of one label") << "lab-pc-1:9101"
                                            << "lab-pc-1:9101";
    // Only the dotted form with four decimal parts, each 0 to 255 and without leading zeros,
    // counts as IPv4. The shortened, single-number, hex and leading-zero forms some resolvers
    // accept are all refused here.
    QTest::newRow("short IPv4 form") << "1.2.3:80"
                                     << "";
    QTest::newRow("shorter IPv4 form") << "127.1:80"
                                       << "";
    QTest::newRow("one number") << "2130706433:80"
                                << "";
    QTest::newRow("five numbers") << "1.2.3.4.5:80"
                                  << "";
    QTest::newRow("a number above 255") << "1.2.3.256:80"
                                        << "";
    QTest::newRow("a leading zero") << "010.1.1.1:80"
                                    << "";
    QTest::newRow("hex form") << "0x7f.0.0.1:80"
                              << "";
    QTest::newRow("a name in brackets") << "[monitor.example]:9101"
                                        << "";
    // Host-name labels may not start with a hyphen, hold an underscore, or be empty. These rows
    // check each of those cases.
    QTest::newRow("a hyphen at a label's start") << "-lab.example:9101"
                                                 << "";
    QTest::newRow("an underscore") << "lab_pc:9101"
                                   << "";
    QTest::newRow("an empty label") << "lab..example:9101"
                                    << "";
    QTest::newRow("negative port") << "127.0.0.1:-1"
                                   << "";
    // No surrounding whitespace is trimmed. A leading space makes the whole text invalid.
    QTest::newRow("space") << " 9101"
                           << "";
    QTest::newRow("port with a unit") << "9101s"
                                      << "";
}

void TestMetrics::listenAddress() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QString error;
    const std::optional<ListenAddress> parsed = ParseListenAddress(text, &error);
    if (address.isEmpty()) {
        QVERIFY(!parsed);
        // Every refusal uses the same message with the original text quoted, whatever part of the
        // text was at fault.
        QCOMPARE(error, QStringLiteral("The metrics address \"%1\" can't be used: give PORT, "
                                       "HOST:PORT with a host name or an IPv4 address such as "
                                       "0.0.0.0, or [IPV6]:PORT, for example 9101, 0.0.0.0:9101 "
                                       "or [::1]:9101.")
                            .arg(text));
        return;
    }
    // On success, the error text is shown only if the check fails. It is not otherwise expected to
    // be empty.
    QVERIFY2(parsed, qPrintable(error));
    // AddressText prints IPv6 addresses in brackets and host names as given. This lets one
    // expected string cover every accepted form.
    QCOMPARE(AddressText(*parsed), address);
}

void TestMetrics::instanceLabel_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("label");
    // A non-empty name is used as the label unchanged, whatever the board and device.
    QTest::newRow("named") << "lab-oven-1"
                           << "sim" << int(Device::KT5820) << "lab-oven-1";
    // With no name, the label is the board name followed by a colon and a hex suffix that depends
    // on the device: 0x4A for KT5820, 0x49 for KT5821.
    QTest::newRow("KT5820 by default") << ""
                                       << "sim" << int(Device::KT5820) << "sim:0x4A";
    QTest::newRow("KT5821 by default") << ""
                                       << "usb" << int(Device::KT5821) << "usb:0x49";
}

void TestMetrics::instanceLabel() {
    QFETCH(QString, name);
    QFETCH(QString, board);
    QFETCH(int, device);
    QFETCH(QString, label);
    QCOMPARE(InstanceLabel(name, board, static_cast<Device>(device)), label);
}

// Each row passes a /proc-style stat line. ParseProcStat is called with 100 ticks per second, a
// boot time of 1765000000 s and 4096-byte pages.
void TestMetrics::procStat_data() {
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<ProcessStats>("stats");
    // 250 ticks of user time and 50 of system time, started 1200 ticks after the boot, 2304
    // resident pages; the name holds a space and a parenthesis of its own.
    const QByteArray tail = " S 1 4242 4242 0 -1 4194560 1510 0 0 0 250 50 0 0 20 0 3 0 1200 "
                            "222859264 2304 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 "
                            "1 0 0 0 0 0\n";
    // CPU time is (250 + 50) / 100 = 3 s. The start is 1765000000 + 1200 / 100 = 1765000012 s, and
    // resident memory is 2304 × 4096 = 9437184 bytes. Descriptor counts never come from this line.
    const ProcessStats expected{3, 2304.0 * 4096, 1765000000 + 12, std::nullopt, std::nullopt};
    QTest::newRow("kt5820log") << "4242 (kt5820log)" + tail << expected;
    // The name itself holds ") ", so the fields must be counted from the last closing parenthesis.
    // The expected figures match the plain name's row.
    QTest::newRow("a name with ') '") << "4242 (kt 5820) log)" + tail << expected;
    // Any malformed input gives an empty ProcessStats with every field missing, never a partial
    // one.
    QTest::newRow("empty") << QByteArray() << ProcessStats{};
    QTest::newRow("no name") << "4242 kt5820log" + tail << ProcessStats{};
    QTest::newRow("cut short") << "4242 (kt5820log) S 1 4242 4242 0 -1" + QByteArray()
                               << ProcessStats{};
    // Only the CPU fields are made non-numeric, yet every figure is dropped. The parse succeeds or
    // fails as a whole.
    QTest::newRow("not numbers") << "4242 (kt5820log)" + QByteArray(tail).replace("250 50", "x y")
                                 << ProcessStats{};
}

void TestMetrics::procStat() {
    QFETCH(QByteArray, stat);
    QFETCH(ProcessStats, stats);
    // The tick rate, boot time and page size are passed in, so the result does not depend on the
    // machine running the test.
    QCOMPARE(ParseProcStat(stat, 100, 1765000000, 4096), stats);
}

// The figures of the test's own process are there, and plausible, where the system gives them.
void TestMetrics::processStatsOfThisProcess() {
    // This reads the real figures of the running test process. The bounds are therefore loose
    // ranges, not exact values.
    const ProcessStats stats = ReadProcessStats();
    QVERIFY(stats.cpuSeconds && *stats.cpuSeconds >= 0);
    // More than 1 MiB resident is checked. That rules out a page count being reported without the
    // page-size multiplication.
    QVERIFY(stats.residentBytes && *stats.residentBytes > 1 << 20);
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    // The start time must fall within the last hour and at most one second ahead of now. This
    // allows for clock rounding between the two reads.
    QVERIFY(stats.startTimeSeconds && *stats.startTimeSeconds <= now + 1 &&
            *stats.startTimeSeconds > now - 3600);
#ifdef Q_OS_WIN
    // On Windows the descriptor figures are expected to be missing. The exposition rows show that
    // their series are then left out.
    QVERIFY(!stats.openFds && !stats.maxFds);
#else
    // At least three descriptors are expected, since a process normally has its standard input,
    // output and error open.
    QVERIFY(stats.openFds && *stats.openFds >= 3);
    QVERIFY(stats.maxFds && *stats.maxFds >= *stats.openFds);
#endif
}

// Each row gives the bytes received so far, the status they lead to (0 while the head is
// incomplete), and whether the answer should leave out the body.
void TestMetrics::requestHead_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status"); // 0: not complete yet
    QTest::addColumn<bool>("headOnly");

    const QByteArray host = "Host: 127.0.0.1:9101\r\n";
    // This is a full request as a monitoring scraper sends it. Extra headers such as Accept and
    // Accept-Encoding are ignored, and the plain-text answer is still 200.
    const QByteArray prometheus = "GET /metrics HTTP/1.1\r\n" + host +
                                  "User-Agent: Prometheus/2.42.0\r\n"
                                  "Accept: application/openmetrics-text;version=1.0.0,"
                                  "text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n"
                                  "Accept-Encoding: gzip\r\n"
                                  "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";
    QTest::newRow("Prometheus") << prometheus << 200 << false;
    // The query string is ignored when matching the path, so this still matches /metrics.
    QTest::newRow("a query") << "GET /metrics?x=1 HTTP/1.1\r\n" + host + "\r\n" << 200 << false;
    QTest::newRow("HEAD") << "HEAD /metrics HTTP/1.1\r\n" + host + "\r\n" << 200 << true;
    QTest::newRow("HEAD, HTTP/1.0") << QByteArray("HEAD /metrics HTTP/1.0\r\n\r\n") << 200 << true;
    // headOnly is set only when the request will be answered with 200. A HEAD to an unknown path
    // gets an ordinary 404 with its body.
    QTest::newRow("HEAD elsewhere") << "HEAD /x HTTP/1.1\r\n" + host + "\r\n" << 404 << false;
    // Host is required only for HTTP/1.1. An HTTP/1.0 request with no headers at all is complete.
    QTest::newRow("HTTP/1.0 without Host")
        << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 200 << false;
    QTest::newRow("header without spaces")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost:x\r\n\r\n") << 200 << false;
    // Bytes after the blank line do not stop the head from being recognised as complete.
    QTest::newRow("a body follows")
        << "GET /metrics HTTP/1.1\r\n" + host + "\r\nbody" << 200 << false;

    QTest::newRow("nothing yet") << QByteArray() << 0 << false;
    QTest::newRow("the request line only") << QByteArray("GET /metrics HTTP/1.1\r\n") << 0 << false;
    QTest::newRow("headers, no end") << "GET /metrics HTTP/1.1\r\n" + host << 0 << false;
    // Only CRLF ends lines. With bare LFs, the head's end is never found, so the parser keeps
    // waiting.
    QTest::newRow("bare LF ends") << "GET /metrics HTTP/1.1\n" + host.chopped(2) + "\n\n"
                                  << 0 << false;

    // The path must be exactly /metrics. A root path, longer names, a trailing slash and
    // absolute-form targets all get 404.
    QTest::newRow("another path") << "GET / HTTP/1.1\r\n" + host + "\r\n" << 404 << false;
    QTest::newRow("a longer path") << "GET /metricsx HTTP/1.1\r\n" + host + "\r\n" << 404 << false;
    QTest::newRow("a folder") << "GET /metrics/ HTTP/1.1\r\n" + host + "\r\n" << 404 << false;
    QTest::newRow("absolute form")
        << "GET http://127.0.0.1:9101/metrics HTTP/1.1\r\n" + host + "\r\n"
        << 404 << false;
    // The path is checked before the method. POST to /metrics gets 405, while POST to another path
    // gets 404.
    QTest::newRow("POST") << "POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"
                          << 405 << false;
    // Methods are case-sensitive. A lower-case "get" counts as a method other than GET or HEAD,
    // giving 405 rather than 400.
    QTest::newRow("lower-case method") << "get /metrics HTTP/1.1\r\n" + host + "\r\n"
                                       << 405 << false;
    QTest::newRow("POST elsewhere") << "POST /x HTTP/1.1\r\n" + host + "\r\n" << 404 << false;

    // The head is complete but breaks a rule, so it gets 400. This holds for a missing or repeated
    // Host, extra spaces, a missing or lower-case version, a leading blank line, a bare LF mixed
    // with CRLF, or a malformed header line.
    QTest::newRow("HTTP/1.1 without Host")
        << QByteArray("GET /metrics HTTP/1.1\r\n\r\n") << 400 << false;
    QTest::newRow("two Hosts") << "GET /metrics HTTP/1.1\r\n" + host + host + "\r\n"
                               << 400 << false;
    QTest::newRow("two spaces") << "GET  /metrics HTTP/1.1\r\n" + host + "\r\n" << 400 << false;
    QTest::newRow("no version") << "GET /metrics\r\n" + host + "\r\n" << 400 << false;
    QTest::newRow("lower-case version") << "GET /metrics http/1.1\r\n" + host + "\r\n"
                                        << 400 << false;
    QTest::newRow("an empty line first") << "\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n"
                                         << 400 << false;
    QTest::newRow("a bare LF inside") << "GET /metrics HTTP/1.1\n" + host + "\r\n" << 400 << false;
    QTest::newRow("a header without colon") << "GET /metrics HTTP/1.1\r\n" + host + "X\r\n\r\n"
                                            << 400 << false;
    QTest::newRow("a space before the colon")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n") << 400 << false;
    // A continuation line starting with whitespace, the obsolete folded-header form, is refused,
    // not joined to the previous header.
    QTest::newRow("a folded header") << "GET /metrics HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n"
                                     << 400 << false;
    QTest::newRow("a control character") << "GET /metrics HTTP/1.1\r\n" + host +
                                                "X-A: 1\x01"
                                                "2\r\n\r\n"
                                         << 400 << false;
    // Any head whose request line is not text of the expected shape gets 400 once its blank line
    // arrives.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10) << 400 << false;
    // A well-formed request line whose version is neither 1.0 nor 1.1 gets 505 instead of 400.
    QTest::newRow("HTTP/2.0") << "GET /metrics HTTP/2.0\r\n" + host + "\r\n" << 505 << false;
    QTest::newRow("HTTP/0.9") << "GET /metrics HTTP/0.9\r\n" + host + "\r\n" << 505 << false;

    // The limit in the test's server is 8192 bytes.
    const QByteArray request = "GET /metrics HTTP/1.1\r\n" + host;
    const QByteArray filler = "X-Filler: ";
    // This builds a head of exactly headSize bytes. The request line and Host come to 45 bytes and
    // the filler name to 10, plus the final CRLF CRLF, so padded(8192) holds 8192 - 45 - 10 - 4 =
    // 8133 'a's.
    const auto padded = [&](qsizetype headSize) {
        return request + filler + QByteArray(headSize - request.size() - filler.size() - 4, 'a') +
               "\r\n\r\n";
    };
    // A head of exactly the limit, its final blank line included, is accepted.
    QTest::newRow("a head of the limit") << padded(8192) << 200 << false;
    QTest::newRow("a head over the limit") << padded(8193) << 431 << false;
    // Dropping the end still leaves 8193 bytes, one over the limit. The parser refuses with 431
    // without waiting for the end.
    QTest::newRow("over the limit, no end yet") << padded(8197).chopped(4) << 431 << false;
    // Exactly 8192 bytes with no end yet is still incomplete. Refusal starts only once more bytes
    // than the limit have arrived.
    QTest::newRow("the limit, no end yet") << padded(8196).left(8192) << 0 << false;
}

void TestMetrics::requestHead() {
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QFETCH(bool, headOnly);
    // The limit is passed in, so the padded rows are exact here, whatever limit a server is
    // configured with.
    QCOMPARE(ParseRequestHead(received, 8192), (RequestHead{status, headOnly}));
}

// Every response closes the connection and states its Content-Length. The metrics body uses the
// versioned text content type, while error answers use plain text.
void TestMetrics::responses() {
    // Content-Length 29 is the byte count of the body: a 26-character series name, a space, "0"
    // and the newline.
    QCOMPARE(Response(200, "kt5820log_reconnects_total 0\n"),
             QByteArray("HTTP/1.1 200 OK\r\n"
                        "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                        "Content-Length: 29\r\n"
                        "Connection: close\r\n\r\n"
                        "kt5820log_reconnects_total 0\n"));
    // An error body is its reason phrase and a newline: "Method Not Allowed" is 18 bytes, plus 1
    // makes 19. A 405 also lists the methods that are allowed.
    QCOMPARE(Response(405), QByteArray("HTTP/1.1 405 Method Not Allowed\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Allow: GET, HEAD\r\n"
                                       "Content-Length: 19\r\n"
                                       "Connection: close\r\n\r\n"
                                       "Method Not Allowed\n"));
    // A HEAD's answer tells the length of the body it leaves out.
    QCOMPARE(Response(200, "kt5820log_reconnects_total 0\n", true),
             QByteArray("HTTP/1.1 200 OK\r\n"
                        "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                        "Content-Length: 29\r\n"
                        "Connection: close\r\n\r\n"));
    // 503 follows the same pattern: 19 bytes of phrase plus the newline give 20.
    QCOMPARE(Response(503), QByteArray("HTTP/1.1 503 Service Unavailable\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 20\r\n"
                                       "Connection: close\r\n\r\n"
                                       "Service Unavailable\n"));
    QCOMPARE(Response(431), QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 32\r\n"
                                       "Connection: close\r\n\r\n"
                                       "Request Header Fields Too Large\n"));
}

// A request sent in pieces is answered once it is whole, with a fresh body, and closed.
void TestMetrics::serves() {
    // The callback counts its own calls. Round n expecting "scrape n" proves the body is produced
    // anew for each request, not cached.
    int scrapes = 0;
    MetricsServer server([&scrapes] { return "scrape " + QByteArray::number(++scrapes) + '\n'; });
    QString error;
    // Port 0 on loopback lets the system choose a free port, which Port() then reports.
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    for (int round = 1; round <= 2; ++round) {
        Client client(server.Port());
        QVERIFY(client.Connected());
        // The request is split inside the word "Host". The first piece alone must not be answered.
        client.socket->write("GET /metrics HTTP/1.1\r\nHo");
        client.socket->flush();
        // A zero wait runs the event loop once. This gives the server a chance to see the first
        // piece on its own before the rest is written.
        QTest::qWait(0);
        client.socket->write("st: x\r\n\r\n");
        // Writing without a flush is fine here, since Closed() runs the event loop that sends the
        // buffered bytes.
        QVERIFY(client.Closed());
        QCOMPARE(client.answer, Response(200, "scrape " + QByteArray::number(round) + '\n'));
    }
    // The server's own close can finish after the client sees the disconnect, so the count is
    // polled until it reaches zero.
    QTRY_COMPARE(server.OpenConnections(), 0);
}

void TestMetrics::closesSlowAndOversizedRequests_data() {
    QTest::addColumn<QByteArray>("sent");
    // The answer column holds only the expected start of the answer. An empty value means the
    // server must close without sending anything.
    QTest::addColumn<QByteArray>("answer"); // the start of it; empty: closed without one
    QTest::newRow("a request that never ends")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n") << QByteArray();
    QTest::newRow("silence") << QByteArray() << QByteArray();
    // The 1 MiB header is far over the 1024-byte limit. The server answers 431 once the limit is
    // passed, without reading the rest.
    QTest::newRow("a huge header")
        << "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: " + QByteArray(1 << 20, 'a')
        << QByteArray("HTTP/1.1 431 ");
    // These bytes have a blank line, so the head is complete but not a request line, and the
    // answer is 400.
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
}

// Whatever a client sends, or doesn't, the server answers or closes within its time limit and
// then serves the next client.
void TestMetrics::closesSlowAndOversizedRequests() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    // The limits are small so that the slow rows end quickly: a 200 ms deadline and a 1024-byte
    // head.
    MetricsServer server([] { return QByteArray("up 1\n"); },
                         ServerLimits{.maxConnections = 4, .maxHeadBytes = 1024, .timeoutMs = 200});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    Client client(server.Port());
    QVERIFY(client.Connected());
    client.socket->write(sent);
    QVERIFY(client.Closed());
    // Only the first 100 bytes of the answer are printed if this fails, which keeps the message
    // short.
    QVERIFY2(client.answer.startsWith(answer), client.answer.left(100).constData());
    // startsWith with an empty prefix always passes. This extra check makes sure that nothing at
    // all was sent.
    if (answer.isEmpty())
        QCOMPARE(client.answer, QByteArray());

    // A second client must be served after the first is closed. This shows the slot and the
    // server's state were freed.
    Client next(server.Port());
    QVERIFY(next.Connected());
    // An HTTP/1.0 request needs no Host, so this minimal head is complete.
    next.socket->write("GET /metrics HTTP/1.0\r\n\r\n");
    QVERIFY(next.Closed());
    QCOMPARE(next.answer, Response(200, "up 1\n"));
    QTRY_COMPARE(server.OpenConnections(), 0);
}

// A whole request is answered, also when the client shuts its sending side right after it
// (as some HTTP/1.0 clients and probes do); a HEAD gets the head alone.
void TestMetrics::answers_data() {
    // Each row sends one request, optionally shuts the client's sending side right after it, and
    // gives the exact answer expected.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("halfClose");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray get = "GET /metrics HTTP/1.0\r\n\r\n";
    const QByteArray head = "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    QTest::newRow("GET") << get << false << Response(200, "up 1\n");
    // After the half-close, the server reads end-of-stream following a complete head. It must
    // still send the answer instead of treating the end as a dropped client.
    QTest::newRow("GET, half-closed") << get << true << Response(200, "up 1\n");
    QTest::newRow("HEAD") << head << false << Response(200, "up 1\n", true);
    QTest::newRow("HEAD, half-closed") << head << true << Response(200, "up 1\n", true);
    // A half-closed request for an unknown path still gets its 404 body.
    QTest::newRow("another path, half-closed")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << true << Response(404);
}

void TestMetrics::answers() {
    QFETCH(QByteArray, request);
    QFETCH(bool, halfClose);
    QFETCH(QByteArray, answer);
    MetricsServer server([] { return QByteArray("up 1\n"); });
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    Client client(server.Port());
    QVERIFY(client.Connected());
    // Send waits for the connection, writes and flushes before the optional shutdown, so the whole
    // request is on its way before end-of-stream.
    client.Send(request, halfClose);
    QVERIFY(client.Closed());
    QCOMPARE(client.answer, answer);
    QTRY_COMPARE(server.OpenConnections(), 0);
}

// A request's head that trickles in is cut off at the head's deadline, long before the time
// a connection may take in all; the next client is served.
void TestMetrics::headDeadline() {
    // The head must arrive within 300 ms, while the whole connection may last 60 s. The cut-off
    // therefore has to come from the head deadline alone.
    MetricsServer server([] { return QByteArray("up 1\n"); },
                         ServerLimits{.headTimeoutMs = 300, .timeoutMs = 60000});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    Client slow(server.Port());
    QVERIFY(slow.Connected());
    // Two bytes every 50 ms: a whole second and more for the request.
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // Sending stops as soon as the server has closed, so the loop does not write into a closed
    // socket for the rest of the request.
    for (qsizetype i = 0;
         i < request.size() && slow.socket->state() == QAbstractSocket::ConnectedState; i += 2) {
        // Send waits for the connection and flushes each two-byte piece, so the pieces really
        // arrive spread out over time.
        slow.Send(request.mid(i, 2));
        QTest::qWait(50);
    }
    QVERIFY(slow.Closed());
    // A head that times out is closed with no answer, not with an error status.
    QCOMPARE(slow.answer, QByteArray());

    Client next(server.Port());
    next.Send(request);
    QVERIFY(next.Closed());
    QCOMPARE(next.answer, Response(200, "up 1\n"));
}

// One peer address holds 64 connections, idle or sending a request that never ends; the
// scrapes from another address are all answered. (The server runs on its own thread, as in
// the command, so that it accepts while the test's clients wait; its deadlines are long, so
// that it is the limit per peer that keeps room.)
void TestMetrics::scrapesGoOnWhileAnotherPeerHoldsConnections_data() {
    // The held column is what each of the 64 holding connections sends: nothing at all, or a
    // request line that is cut off.
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("idle") << QByteArray();
    QTest::newRow("slow") << QByteArray("GET /met");
}

void TestMetrics::scrapesGoOnWhileAnotherPeerHoldsConnections() {
    QFETCH(QByteArray, held);
    // Both deadlines are long, so no holding connection is closed by a timeout during the test.
    MetricsService service(ServerLimits{.headTimeoutMs = 60000, .timeoutMs = 60000});
    QString error;
    QVERIFY2(service.Start({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    Snapshot snapshot = SimSnapshot();
    // The scrapes are answered from this published snapshot. It has no reading, so the text does
    // not depend on the clock.
    service.Publish(snapshot);
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<Client>> holding;
    for (int i = 0; i < 64; ++i) {
        holding.push_back(std::make_unique<Client>(service.Port(), other));
        QVERIFY(holding.back()->Connected());
        if (!held.isEmpty())
            holding.back()->Send(held);
    }
    // Twenty scrapes in a row must all succeed. A limit per peer that failed to hold would show up
    // even if the first scrape got through.
    for (int scrape = 0; scrape < 20; ++scrape) {
        Client scraper(service.Port());
        QVERIFY(scraper.Connected());
        scraper.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(scraper.Closed());
        QVERIFY2(scraper.answer.startsWith("HTTP/1.1 200 OK\r\n"),
                 qPrintable(QStringLiteral("scrape %1: %2")
                                .arg(scrape)
                                .arg(QString::fromLatin1(scraper.answer.left(40)))));
        // contains is used instead of an exact match because the service adds the process's
        // figures after the snapshot's series.
        QVERIFY(scraper.answer.contains(ExpositionText(snapshot, 0)));
    }
}

// With every place taken by idle connections, a new one is served and the oldest idle one
// goes; the others stay and are answered.
void TestMetrics::theOldestIdleConnectionMakesRoom() {
    // Three connection slots make it easy to fill every slot by hand and see which connection is
    // dropped.
    MetricsServer server(
        [] { return QByteArray("up 1\n"); },
        ServerLimits{.maxConnections = 3, .headTimeoutMs = 60000, .timeoutMs = 60000});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(server.Port(), QHostAddress("127.0.0.2")));
        QVERIFY(idle.back()->Connected());
        // Each connection is counted before the next is opened. This fixes the order of their
        // arrival, so idle[0] is the oldest.
        QTRY_COMPARE(server.OpenConnections(), i + 1);
    }
    const QByteArray request = "GET /metrics HTTP/1.0\r\n\r\n";
    Client scraper(server.Port());
    scraper.Send(request);
    QVERIFY(scraper.Closed());
    QCOMPARE(scraper.answer, Response(200, "up 1\n"));
    // The oldest idle connection is closed without any answer to make room for the scraper.
    QVERIFY(idle[0]->Closed());
    QCOMPARE(idle[0]->answer, QByteArray());
    // The two newer idle connections stay open and are still served once they send their request.
    for (std::size_t i = 1; i < idle.size(); ++i) {
        QCOMPARE(idle[i]->socket->state(), QAbstractSocket::ConnectedState);
        idle[i]->Send(request);
        QVERIFY(idle[i]->Closed());
        QCOMPARE(idle[i]->answer, Response(200, "up 1\n"));
    }
    QTRY_COMPARE(server.OpenConnections(), 0);
}

// When every place holds a client that has its answer but has not closed yet, a new
// connection is told 503 at once instead of waiting or taking an answered client's place.
void TestMetrics::busyEverywhereIsToldToComeAgain() {
    // With two slots and long deadlines, the connections that linger are never timed out during
    // the test.
    MetricsServer server(
        [] { return QByteArray("up 1\n"); },
        ServerLimits{.maxConnections = 2, .headTimeoutMs = 60000, .timeoutMs = 60000});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    const QByteArray request = "GET /metrics HTTP/1.0\r\n\r\n";
    // Clients that take one byte of their answer and no more, so that they see no end.
    std::vector<std::unique_ptr<QTcpSocket>> lingering;
    for (int i = 0; i < 2; ++i) {
        lingering.push_back(std::make_unique<QTcpSocket>());
        // A read buffer of one byte keeps almost the whole answer unread. The connection stays
        // open, its request answered, and counts as taken.
        lingering.back()->setReadBufferSize(1);
        lingering.back()->connectToHost(QHostAddress::LocalHost, server.Port());
        lingering.back()->write(request);
        // Waiting for the first byte shows that the request was answered. The connection now holds
        // an answered client, not an idle one that could be dropped.
        QTRY_VERIFY(lingering.back()->bytesAvailable() > 0);
    }
    // Both slots are now taken by answered clients. Unlike idle connections, these are not closed
    // to make room.
    QCOMPARE(server.OpenConnections(), 2);
    Client late(server.Port());
    late.Send(request);
    QVERIFY(late.Closed());
    // The late client gets 503 at once with its connection closed, and no one else's slot is
    // taken.
    QCOMPARE(late.answer, Response(503));
    // The 503 connection is not counted as open once it is closed, so the count stays at the two
    // lingering clients.
    QCOMPARE(server.OpenConnections(), 2);
    // Destroying the sockets closes them. The server then frees both slots, which the count
    // reaching zero confirms.
    lingering.clear();
    QTRY_COMPARE(server.OpenConnections(), 0);
}

// The service runs its server on a thread of its own and answers from the last snapshot.
void TestMetrics::serviceAnswersFromThePublishedSnapshot() {
    // Without arguments the service uses its default limits. Start is given port 0, so the system
    // picks the port.
    MetricsService service;
    QString error;
    QVERIFY2(service.Start({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    QVERIFY(service.Port() != 0);
    // Publishing twice and scraping after each shows that each Publish replaces the snapshot that
    // is served, not just the first one.
    for (const uint64_t lines : {uint64_t(7), uint64_t(8)}) {
        Snapshot snapshot = SimSnapshot();
        snapshot.linesWritten = lines;
        service.Publish(snapshot);
        // Latest returns the snapshot just published, equal field for field.
        QCOMPARE(service.Latest(), snapshot);
        Client client(service.Port());
        client.socket->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(client.Closed());
        // The process's figures follow the run's.
        QVERIFY2(client.answer.startsWith("HTTP/1.1 200 OK\r\n"),
                 client.answer.left(200).constData());
        // The blank line before the text shows the snapshot's series start the body. The process
        // lines follow after it.
        QVERIFY(client.answer.contains("\r\n\r\n" + ExpositionText(snapshot, 0)));
        // The process's figures are added on their own, with the instance label taken from the
        // snapshot.
        QVERIFY(client.answer.contains("\nprocess_cpu_seconds_total{instance=\"lab-1\"} "));
    }

    // A port in use is told, with the address.
    MetricsService second;
    // Using the first service's port on the same address makes the second Start fail because the
    // port is taken.
    const ListenAddress taken{QHostAddress(QHostAddress::LocalHost), service.Port()};
    QVERIFY(!second.Start(taken, &error));
    // The error starts with the address and port in text form. Only the prefix is checked, since
    // the cause that follows comes from the system.
    QVERIFY2(error.startsWith(
                 QStringLiteral("Can't serve the metrics on 127.0.0.1:%1: ").arg(service.Port())),
             qPrintable(error));
}

// The service's thread has ended, wholly, when the service is gone: a thread that was only
// told to stop could still be ending when the program's exit comes, and take what it holds
// with it unfreed.
void TestMetrics::serviceLeavesNoThreadBehind() {
#ifndef Q_OS_LINUX
    QSKIP("the process's threads are listed from /proc");
#else
    // Each subdirectory of /proc/self/task is one thread of this process, named by its id. The set
    // lets before and after be compared as sets.
    const auto threads = [] {
        const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return QSet<QString>(tasks.begin(), tasks.end());
    };
    const QSet<QString> before = threads();
    // Fifty start-and-stop rounds make it likely that a thread which outlives its service shows up
    // in at least one round.
    for (int round = 0; round < 50; ++round) {
        {
            MetricsService service;
            QString error;
            QVERIFY2(service.Start({QHostAddress(QHostAddress::LocalHost), 0}, &error),
                     qPrintable(error));
            // While the service runs, the current threads are not a subset of those from before,
            // so at least one new thread exists.
            QVERIFY(!before.contains(threads())); // the service's thread is running
        }
        // Threads of Qt's own may end meanwhile; none may be new.
        const QSet<QString> after = threads();
        // After the service is destroyed, every remaining thread must have existed before. Qt's
        // own threads may have ended, so only a subset is required, not equality.
        QVERIFY2(before.contains(after), qPrintable(QStringList(after.values()).join(' ')));
    }
#endif
}

// The test runs with a core application object and no GUI. Sockets and timers still get the event
// loop they need.
QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
