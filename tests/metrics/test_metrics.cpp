// The metrics: their exposition text, the listen address, and the HTTP server's answers to
// good, bad, slow and too many clients.

#include "kt5820log/Metrics.h"
#include "kt5820log/MetricsServer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace kt;
using namespace kt::metrics;

Q_DECLARE_METATYPE(kt::metrics::Snapshot)

namespace {

// The lines every snapshot has, for the board "sim".
QByteArray CommonLines(const char* connected, const char* lines, const char* reconnects) {
    return QByteArray("# HELP kt5820log_board_connected 1 while the board is open and answering, "
                      "else 0.\n"
                      "# TYPE kt5820log_board_connected gauge\n"
                      "kt5820log_board_connected{board=\"sim\"} ") +
           connected +
           "\n"
           "# HELP kt5820log_lines_written_total Lines written to the log file in this run.\n"
           "# TYPE kt5820log_lines_written_total counter\n"
           "kt5820log_lines_written_total{board=\"sim\"} " +
           lines +
           "\n"
           "# HELP kt5820log_reconnects_total Times the board was opened again after it "
           "failed.\n"
           "# TYPE kt5820log_reconnects_total counter\n"
           "kt5820log_reconnects_total{board=\"sim\"} " +
           reconnects + "\n";
}

Snapshot SimSnapshot() {
    Snapshot snapshot;
    snapshot.board = "sim";
    snapshot.connected = true;
    snapshot.linesWritten = 42;
    snapshot.readAtMs = 1000;
    return snapshot;
}

// A client of the server under test, in the test's own event loop.
struct Client {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray answer;

    explicit Client(quint16 port) {
        QObject::connect(socket.get(), &QIODevice::readyRead,
                         [this] { answer += socket->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    bool Connected() { return socket->waitForConnected(10000); }
    // Waits until the server closes the connection.
    bool Closed() {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy closed(socket.get(), &QAbstractSocket::disconnected);
        return closed.wait(10000);
    }
};

} // namespace

class TestMetrics : public QObject {
    Q_OBJECT
  private slots:
    void exposition_data();
    void exposition();
    void numberText_data();
    void numberText();
    void listenAddress_data();
    void listenAddress();
    void requestStatus_data();
    void requestStatus();
    void responses();
    void serves();
    void closesSlowAndOversizedRequests_data();
    void closesSlowAndOversizedRequests();
    void capsOpenConnections();
    void serviceAnswersFromThePublishedSnapshot();
};

void TestMetrics::exposition_data() {
    QTest::addColumn<Snapshot>("snapshot");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QByteArray>("expected");

    Snapshot start = SimSnapshot();
    start.connected = false;
    start.linesWritten = 0;
    QTest::newRow("before the first reading")
        << start << qint64(5000) << CommonLines("0", "0", "0");

    Snapshot kt5820 = SimSnapshot();
    kt5820.reconnects = 3;
    kt5820.reading =
        Reading{0, 0, Device::KT5820, -40.0625f, Reading::Alerts{125, -55, true, false, true}};
    QTest::newRow("KT5820") << kt5820 << qint64(1250)
                            << CommonLines("1", "42", "3") +
                                   "# HELP kt5820log_temperature_celsius The latest temperature "
                                   "read from the sensor.\n"
                                   "# TYPE kt5820log_temperature_celsius gauge\n"
                                   "kt5820log_temperature_celsius{board=\"sim\",sensor=\"KT5820\"} "
                                   "-40.0625\n"
                                   "# HELP kt5820log_reading_age_seconds Seconds since the latest "
                                   "reading was taken.\n"
                                   "# TYPE kt5820log_reading_age_seconds gauge\n"
                                   "kt5820log_reading_age_seconds{board=\"sim\",sensor=\"KT5820\"} "
                                   "0.25\n"
                                   "# HELP kt5820log_high_limit_celsius The sensor's THIGH alert "
                                   "limit.\n"
                                   "# TYPE kt5820log_high_limit_celsius gauge\n"
                                   "kt5820log_high_limit_celsius{board=\"sim\",sensor=\"KT5820\"} "
                                   "125\n"
                                   "# HELP kt5820log_low_limit_celsius The sensor's TLOW alert "
                                   "limit.\n"
                                   "# TYPE kt5820log_low_limit_celsius gauge\n"
                                   "kt5820log_low_limit_celsius{board=\"sim\",sensor=\"KT5820\"} "
                                   "-55\n"
                                   "# HELP kt5820log_high_flag The sensor's THIGH flag: 1 when "
                                   "set.\n"
                                   "# TYPE kt5820log_high_flag gauge\n"
                                   "kt5820log_high_flag{board=\"sim\",sensor=\"KT5820\"} 1\n"
                                   "# HELP kt5820log_low_flag The sensor's TLOW flag: 1 when set.\n"
                                   "# TYPE kt5820log_low_flag gauge\n"
                                   "kt5820log_low_flag{board=\"sim\",sensor=\"KT5820\"} 0\n"
                                   "# HELP kt5820log_alert_pin The level of the sensor's alert "
                                   "pin: 1 high, 0 low.\n"
                                   "# TYPE kt5820log_alert_pin gauge\n"
                                   "kt5820log_alert_pin{board=\"sim\",sensor=\"KT5820\"} 1\n";

    // The KT5821 has no limits, flags or pin; a clock that reads before the reading (it
    // can't, but a wrong stamp must not give a negative age) shows an age of 0.
    Snapshot kt5821 = SimSnapshot();
    kt5821.reading = Reading{0, 0, Device::KT5821, 21.5f, std::nullopt};
    QTest::newRow("KT5821") << kt5821 << qint64(900)
                            << CommonLines("1", "42", "0") +
                                   "# HELP kt5820log_temperature_celsius The latest temperature "
                                   "read from the sensor.\n"
                                   "# TYPE kt5820log_temperature_celsius gauge\n"
                                   "kt5820log_temperature_celsius{board=\"sim\",sensor=\"KT5821\"} "
                                   "21.5\n"
                                   "# HELP kt5820log_reading_age_seconds Seconds since the latest "
                                   "reading was taken.\n"
                                   "# TYPE kt5820log_reading_age_seconds gauge\n"
                                   "kt5820log_reading_age_seconds{board=\"sim\",sensor=\"KT5821\"} "
                                   "0\n";

    // A description comes first, with the characters the format escapes escaped.
    Snapshot described = SimSnapshot();
    described.description = "USB board \"A\\B\"\nbus 1";
    described.linesWritten = 100000000;
    QTest::newRow("description")
        << described << qint64(0)
        << "# HELP kt5820log_board_info The board library's description of itself; always 1.\n"
           "# TYPE kt5820log_board_info gauge\n"
           "kt5820log_board_info{board=\"sim\",description=\"USB board \\\"A\\\\B\\\"\\nbus "
           "1\"} 1\n" +
               CommonLines("1", "100000000", "0");
}

void TestMetrics::exposition() {
    QFETCH(Snapshot, snapshot);
    QFETCH(qint64, now);
    QFETCH(QByteArray, expected);
    QCOMPARE(ExpositionText(snapshot, now), expected);
}

void TestMetrics::numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("quarter degrees") << double(25.25f) << QByteArray("25.25");
    QTest::newRow("sixteenths, below zero") << double(-0.0625f) << QByteArray("-0.0625");
    QTest::newRow("whole") << 125.0 << QByteArray("125");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("milliseconds") << 0.001 << QByteArray("0.001");
    QTest::newRow("hours of age") << 86400.123 << QByteArray("86400.123");
}

void TestMetrics::numberText() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(NumberText(value), text);
    QCOMPARE(text.toDouble(), value);
}

void TestMetrics::listenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::newRow("port alone: localhost") << "9101"
                                           << "127.0.0.1:9101";
    QTest::newRow("every interface") << "0.0.0.0:9101"
                                     << "0.0.0.0:9101";
    QTest::newRow("one address") << "192.0.2.7:80"
                                 << "192.0.2.7:80";
    QTest::newRow("localhost by name") << "localhost:9101"
                                       << "127.0.0.1:9101";
    QTest::newRow("IPv6 in brackets") << "[::1]:9101"
                                      << "[::1]:9101";
    QTest::newRow("IPv6, every interface") << "[::]:9101"
                                           << "[::]:9101";
    QTest::newRow("a free port") << "0"
                                 << "127.0.0.1:0";
    QTest::newRow("highest port") << "65535"
                                  << "127.0.0.1:65535";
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
    QTest::newRow("IPv6 without brackets") << "::1:9101"
                                           << "";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:9101"
                                      << "";
    QTest::newRow("host name") << "monitor.example:9101"
                               << "monitor.example:9101";
    QTest::newRow("host name of one label") << "lab-pc-1:9101"
                                            << "lab-pc-1:9101";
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
    QTest::newRow("empty brackets") << "[]:9101"
                                    << "";
    QTest::newRow("a name in brackets") << "[monitor.example]:9101"
                                        << "";
    QTest::newRow("a hyphen at a label's start") << "-lab.example:9101"
                                                 << "";
    QTest::newRow("an underscore") << "lab_pc:9101"
                                   << "";
    QTest::newRow("an empty label") << "lab..example:9101"
                                    << "";
    QTest::newRow("negative port") << "127.0.0.1:-1"
                                   << "";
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
        QCOMPARE(error, QStringLiteral("The metrics address \"%1\" can't be used: give PORT, "
                                       "HOST:PORT with a host name or an IPv4 address such as "
                                       "0.0.0.0, or [IPV6]:PORT, for example 9101, 0.0.0.0:9101 "
                                       "or [::1]:9101.")
                            .arg(text));
        return;
    }
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(AddressText(*parsed), address);
}

void TestMetrics::requestStatus_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status"); // 0: not complete yet

    const QByteArray host = "Host: 127.0.0.1:9101\r\n";
    const QByteArray prometheus = "GET /metrics HTTP/1.1\r\n" + host +
                                  "User-Agent: Prometheus/2.42.0\r\n"
                                  "Accept: application/openmetrics-text;version=1.0.0,"
                                  "text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n"
                                  "Accept-Encoding: gzip\r\n"
                                  "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";
    QTest::newRow("Prometheus") << prometheus << 200;
    QTest::newRow("a query") << "GET /metrics?x=1 HTTP/1.1\r\n" + host + "\r\n" << 200;
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 200;
    QTest::newRow("header without spaces")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost:x\r\n\r\n") << 200;
    QTest::newRow("a body follows") << "GET /metrics HTTP/1.1\r\n" + host + "\r\nbody" << 200;

    QTest::newRow("nothing yet") << QByteArray() << 0;
    QTest::newRow("the request line only") << QByteArray("GET /metrics HTTP/1.1\r\n") << 0;
    QTest::newRow("headers, no end") << "GET /metrics HTTP/1.1\r\n" + host << 0;
    QTest::newRow("bare LF ends") << "GET /metrics HTTP/1.1\n" + host.chopped(2) + "\n\n" << 0;

    QTest::newRow("another path") << "GET / HTTP/1.1\r\n" + host + "\r\n" << 404;
    QTest::newRow("a longer path") << "GET /metricsx HTTP/1.1\r\n" + host + "\r\n" << 404;
    QTest::newRow("a folder") << "GET /metrics/ HTTP/1.1\r\n" + host + "\r\n" << 404;
    QTest::newRow("absolute form")
        << "GET http://127.0.0.1:9101/metrics HTTP/1.1\r\n" + host + "\r\n"
        << 404;
    QTest::newRow("POST") << "POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"
                          << 405;
    QTest::newRow("HEAD") << "HEAD /metrics HTTP/1.1\r\n" + host + "\r\n" << 405;
    QTest::newRow("lower-case method") << "get /metrics HTTP/1.1\r\n" + host + "\r\n" << 405;
    QTest::newRow("POST elsewhere") << "POST /x HTTP/1.1\r\n" + host + "\r\n" << 404;

    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET /metrics HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two Hosts") << "GET /metrics HTTP/1.1\r\n" + host + host + "\r\n" << 400;
    QTest::newRow("two spaces") << "GET  /metrics HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("no version") << "GET /metrics\r\n" + host + "\r\n" << 400;
    QTest::newRow("lower-case version") << "GET /metrics http/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("an empty line first") << "\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("a bare LF inside") << "GET /metrics HTTP/1.1\n" + host + "\r\n" << 400;
    QTest::newRow("a header without colon") << "GET /metrics HTTP/1.1\r\n" + host + "X\r\n\r\n"
                                            << 400;
    QTest::newRow("a space before the colon")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n") << 400;
    QTest::newRow("a folded header") << "GET /metrics HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n"
                                     << 400;
    QTest::newRow("a control character") << "GET /metrics HTTP/1.1\r\n" + host +
                                                "X-A: 1\x01"
                                                "2\r\n\r\n"
                                         << 400;
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10) << 400;
    QTest::newRow("HTTP/2.0") << "GET /metrics HTTP/2.0\r\n" + host + "\r\n" << 505;
    QTest::newRow("HTTP/0.9") << "GET /metrics HTTP/0.9\r\n" + host + "\r\n" << 505;

    // The limit in the test's server is 8192 bytes.
    const QByteArray request = "GET /metrics HTTP/1.1\r\n" + host;
    const QByteArray filler = "X-Filler: ";
    const auto padded = [&](qsizetype headSize) {
        return request + filler + QByteArray(headSize - request.size() - filler.size() - 4, 'a') +
               "\r\n\r\n";
    };
    QTest::newRow("a head of the limit") << padded(8192) << 200;
    QTest::newRow("a head over the limit") << padded(8193) << 431;
    QTest::newRow("over the limit, no end yet") << padded(8197).chopped(4) << 431;
    QTest::newRow("the limit, no end yet") << padded(8196).left(8192) << 0;
}

void TestMetrics::requestStatus() {
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QCOMPARE(RequestStatus(received, 8192), status);
}

void TestMetrics::responses() {
    QCOMPARE(Response(200, "kt5820log_reconnects_total 0\n"),
             QByteArray("HTTP/1.1 200 OK\r\n"
                        "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                        "Content-Length: 29\r\n"
                        "Connection: close\r\n\r\n"
                        "kt5820log_reconnects_total 0\n"));
    QCOMPARE(Response(405), QByteArray("HTTP/1.1 405 Method Not Allowed\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Allow: GET\r\n"
                                       "Content-Length: 19\r\n"
                                       "Connection: close\r\n\r\n"
                                       "Method Not Allowed\n"));
    QCOMPARE(Response(431), QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 32\r\n"
                                       "Connection: close\r\n\r\n"
                                       "Request Header Fields Too Large\n"));
}

// A request sent in pieces is answered once it is whole, with a fresh body, and closed.
void TestMetrics::serves() {
    int scrapes = 0;
    MetricsServer server([&scrapes] { return "scrape " + QByteArray::number(++scrapes) + '\n'; });
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    for (int round = 1; round <= 2; ++round) {
        Client client(server.Port());
        QVERIFY(client.Connected());
        client.socket->write("GET /metrics HTTP/1.1\r\nHo");
        client.socket->flush();
        QTest::qWait(0);
        client.socket->write("st: x\r\n\r\n");
        QVERIFY(client.Closed());
        QCOMPARE(client.answer, Response(200, "scrape " + QByteArray::number(round) + '\n'));
    }
    QTRY_COMPARE(server.OpenConnections(), 0);
}

void TestMetrics::closesSlowAndOversizedRequests_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer"); // the start of it; empty: closed without one
    QTest::newRow("a request that never ends")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n") << QByteArray();
    QTest::newRow("silence") << QByteArray() << QByteArray();
    QTest::newRow("a huge header")
        << "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: " + QByteArray(1 << 20, 'a')
        << QByteArray("HTTP/1.1 431 ");
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
}

// Whatever a client sends, or doesn't, the server answers or closes within its time limit and
// then serves the next client.
void TestMetrics::closesSlowAndOversizedRequests() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    MetricsServer server([] { return QByteArray("up 1\n"); }, ServerLimits{4, 1024, 200});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    Client client(server.Port());
    QVERIFY(client.Connected());
    client.socket->write(sent);
    QVERIFY(client.Closed());
    QVERIFY2(client.answer.startsWith(answer), client.answer.left(100).constData());
    if (answer.isEmpty())
        QCOMPARE(client.answer, QByteArray());

    Client next(server.Port());
    QVERIFY(next.Connected());
    next.socket->write("GET /metrics HTTP/1.0\r\n\r\n");
    QVERIFY(next.Closed());
    QCOMPARE(next.answer, Response(200, "up 1\n"));
    QTRY_COMPARE(server.OpenConnections(), 0);
}

// Beyond the cap a connection is closed at once, unanswered; the connections held are
// served as usual, and once they are gone the server takes new ones again.
void TestMetrics::capsOpenConnections() {
    MetricsServer server([] { return QByteArray("up 1\n"); }, ServerLimits{3, 1024, 60000});
    QString error;
    QVERIFY2(server.Listen({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(server.Port()));
        QVERIFY(held.back()->Connected());
    }
    QTRY_COMPARE(server.OpenConnections(), 3);
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(std::make_unique<Client>(server.Port()));
        flood.back()->socket->write("GET /metrics HTTP/1.0\r\n\r\n");
    }
    for (const auto& client : flood) {
        QVERIFY(client->Closed());
        QCOMPARE(client->answer, QByteArray());
    }
    QCOMPARE(server.OpenConnections(), 3);
    for (const auto& client : held) {
        client->socket->write("GET /metrics HTTP/1.0\r\n\r\n");
        QVERIFY(client->Closed());
        QCOMPARE(client->answer, Response(200, "up 1\n"));
    }
    QTRY_COMPARE(server.OpenConnections(), 0);

    Client next(server.Port());
    next.socket->write("GET /metrics HTTP/1.0\r\n\r\n");
    QVERIFY(next.Closed());
    QCOMPARE(next.answer, Response(200, "up 1\n"));
}

// The service runs its server on a thread of its own and answers from the last snapshot.
void TestMetrics::serviceAnswersFromThePublishedSnapshot() {
    MetricsService service;
    QString error;
    QVERIFY2(service.Start({QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    QVERIFY(service.Port() != 0);
    for (const uint64_t lines : {uint64_t(7), uint64_t(8)}) {
        Snapshot snapshot = SimSnapshot();
        snapshot.linesWritten = lines;
        service.Publish(snapshot);
        QCOMPARE(service.Latest(), snapshot);
        Client client(service.Port());
        client.socket->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(client.Closed());
        QCOMPARE(client.answer, Response(200, ExpositionText(snapshot, 0)));
    }

    // A port in use is told, with the address.
    MetricsService second;
    const ListenAddress taken{QHostAddress(QHostAddress::LocalHost), service.Port()};
    QVERIFY(!second.Start(taken, &error));
    QVERIFY2(error.startsWith(
                 QStringLiteral("Can't serve the metrics on 127.0.0.1:%1: ").arg(service.Port())),
             qPrintable(error));
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
