// The built logging command's --metrics on the simulated board: scraped by a real Prometheus
// server, whose query API gives the temperature back; bad clients of the metrics port while
// it logs; a port that is taken.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <vector>

namespace {

QProcessEnvironment SimulatedBoard() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KT_SIM_TEMPERATURE", "21.5");
    env.insert("KT_SIM_CONVERSION_MS", "0");
    return env;
}

// The logging command with --metrics on a port the system picks, started and waited for
// until it has told the address. What it prints goes to a file, which can't fill up and hold
// it as an unread pipe would.
class LogCommand {
  public:
    LogCommand(const QTemporaryDir& dir, const QStringList& arguments,
               const QStringList& environment = {})
        : errorFile_(dir.filePath("errors.txt")) {
        QProcessEnvironment env = SimulatedBoard();
        for (const QString& setting : environment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(errorFile_);
        process_.start(QStringLiteral(KT_LOG_COMMAND),
                       QStringList{"--board", "sim", "--metrics", "127.0.0.1:0"} + arguments);
        static const QRegularExpression kAddress(
            QStringLiteral("Metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics\n"));
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && !process_.waitForFinished(100)) {
            const QRegularExpressionMatch match = kAddress.match(Errors());
            if (match.hasMatch()) {
                port_ = static_cast<quint16>(match.captured(1).toUInt());
                return;
            }
        }
    }
    ~LogCommand() {
        process_.kill();
        process_.waitForFinished();
    }
    quint16 Port() const { return port_; }
    QString Errors() const {
        QFile file(errorFile_);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    // Stops it as a user would, with SIGTERM; true when it ended with status 0.
    bool Stop() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

  private:
    QString errorFile_;
    QProcess process_;
    quint16 port_ = 0;
};

struct HttpAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
};

// A plain HTTP/1.0 GET on localhost, with a time limit. An answer cut short (the server
// closed or the time ran out before the body its Content-Length names) counts as none.
HttpAnswer HttpGet(quint16 port, const QByteArray& target) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + target + " HTTP/1.0\r\n\r\n");
    QByteArray answer;
    const QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    static const QRegularExpression kStatus(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3}) "));
    const QRegularExpressionMatch match = kStatus.match(QString::fromLatin1(answer.left(20)));
    const qsizetype body = answer.indexOf("\r\n\r\n");
    if (!match.hasMatch() || body < 0)
        return {};
    static const QRegularExpression kLength(QStringLiteral("\r\nContent-Length: ([0-9]+)\r\n"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch length =
        kLength.match(QString::fromLatin1(answer.left(body + 2)));
    if (length.hasMatch() && answer.size() - (body + 4) != length.captured(1).toLongLong())
        return {};
    return {match.captured(1).toInt(), answer.mid(body + 4)};
}

// A port that nothing listens on just now.
quint16 FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A file of `text` in `dir`; its path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return file.fileName();
}

// A real Prometheus on localhost with its own configuration and storage, scraping the logging
// command on `port` each second (the command's own instance label kept, as the README's scrape
// job does), and evaluating `rules` (a file) each second when given.
class Prometheus {
  public:
    Prometheus(const QTemporaryDir& dir, quint16 port, const QString& rules = {},
               quint16 alertmanager = 0)
        : port_(FreePort()) {
        QByteArray config = QStringLiteral("global:\n"
                                           "  scrape_interval: 1s\n"
                                           "  scrape_timeout: 1s\n"
                                           "  evaluation_interval: 1s\n"
                                           "scrape_configs:\n"
                                           "  - job_name: kt5820log\n"
                                           "    honor_labels: true\n"
                                           "    static_configs:\n"
                                           "      - targets: ['127.0.0.1:%1']\n")
                                .arg(port)
                                .toUtf8();
        if (!rules.isEmpty())
            config += "rule_files: ['" + rules.toUtf8() + "']\n";
        if (alertmanager != 0)
            config += QStringLiteral("alerting:\n"
                                     "  alertmanagers:\n"
                                     "    - static_configs:\n"
                                     "        - targets: ['127.0.0.1:%1']\n")
                          .arg(alertmanager)
                          .toUtf8();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(KT_PROMETHEUS),
                       {"--config.file=" + WriteFile(dir, "prometheus.yml", config),
                        "--storage.tsdb.path=" + dir.filePath("data"),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
    }
    ~Prometheus() {
        process_.terminate();
        process_.waitForFinished(30000);
    }
    bool Started() { return process_.waitForStarted(); }
    QString Why() {
        return QStringLiteral("Prometheus (" KT_PROMETHEUS "): %1 %2")
            .arg(process_.errorString(), QString::fromUtf8(process_.readAll().right(3000)));
    }
    // The result of an instant query; empty until it has one, or after `ms`.
    QJsonArray Query(const QString& query, int ms = 90000) {
        const QByteArray target = "/api/v1/query?query=" + QUrl::toPercentEncoding(query);
        QJsonArray result;
        const QDeadlineTimer deadline(ms);
        while (result.isEmpty() && !deadline.hasExpired() &&
               process_.state() == QProcess::Running) {
            QTest::qWait(250);
            const HttpAnswer answer = HttpGet(port_, target);
            if (answer.status == 200)
                result = QJsonDocument::fromJson(answer.body)["data"]["result"].toArray();
        }
        return result;
    }

  private:
    quint16 port_;
    QProcess process_;
};

// The time column of a KT5820 log file's data lines, in milliseconds.
QList<qint64> LineTimesMs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    QList<qint64> times;
    for (const QByteArray& line : lines.mid(4)) // after the header block
        if (!line.isEmpty())
            times.append(qRound64(line.left(line.indexOf(',')).toDouble() * 1000));
    return times;
}

} // namespace

class TestMetricsEndToEnd : public QObject {
    Q_OBJECT
  private slots:
    void prometheusReadsTheTemperature();
    void dashboardQueriesGiveData();
    void anAwayBoardReachesTheWebhook();
    void anAwayBoardLeavesNoTemperature();
    void badClientsLeaveNoGap();
    void aTakenPortIsTold();
};

// A real Prometheus scrapes the command each second; its query API gives back the simulated
// board's temperature with the instance's, the board's and the sensor's labels.
void TestMetricsEndToEnd::prometheusReadsTheTemperature() {
    QTemporaryDir dir;
    LogCommand command(
        dir, {"--interval", "1000", "--name", "lab-1", "--output", dir.filePath("run.csv")});
    QVERIFY2(command.Port() != 0, qPrintable(command.Errors()));
    Prometheus prometheus(dir, command.Port());
    QVERIFY2(prometheus.Started(), qPrintable(prometheus.Why()));
    const QJsonArray result = prometheus.Query("kt5820log_temperature_celsius");
    QVERIFY2(result.size() == 1, qPrintable(prometheus.Why()));
    const QJsonObject series = result[0].toObject();
    const QJsonObject labels = series["metric"].toObject();
    QCOMPARE(labels["__name__"].toString(), "kt5820log_temperature_celsius");
    QCOMPARE(labels["job"].toString(), "kt5820log");
    QCOMPARE(labels["instance"].toString(), "lab-1");
    QCOMPARE(labels["board"].toString(), "sim");
    QCOMPARE(labels["sensor"].toString(), "KT5820");
    QCOMPARE(series["value"].toArray()[1].toString(), "21.5");
    QVERIFY(command.Stop());
}

// Every panel's query of the shipped dashboard, with Grafana's variables as the dashboard's
// "All" sets them, gives data from a Prometheus that scrapes a running command.
void TestMetricsEndToEnd::dashboardQueriesGiveData() {
    QFile file(QStringLiteral(KT_SOURCE_DIR "/packaging/grafana/kt5820log.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll()).object();
    QStringList queries;
    for (const QJsonValue panel : dashboard["panels"].toArray())
        for (const QJsonValue target : panel["targets"].toArray())
            queries << target["expr"]
                           .toString()
                           .replace("$instance", ".*")
                           .replace("$__rate_interval", "1m");
    QVERIFY(queries.size() >= 6);

    QTemporaryDir dir;
    LogCommand command(dir,
                       {"--interval", "250", "--reconnect", "--output", dir.filePath("run.csv")});
    QVERIFY2(command.Port() != 0, qPrintable(command.Errors()));
    Prometheus prometheus(dir, command.Port());
    QVERIFY2(prometheus.Started(), qPrintable(prometheus.Why()));
    for (const QString& query : queries)
        QVERIFY2(!prometheus.Query(query).isEmpty(),
                 qPrintable(query + ": no data; " + prometheus.Why()));
    QVERIFY(command.Stop());
}

// An alert the whole way: the command's simulated board goes away; Prometheus, with the
// shipped rules (their waits cut to a second), fires the board's alert; Alertmanager delivers
// it to this test's webhook.
void TestMetricsEndToEnd::anAwayBoardReachesTheWebhook() {
    QTemporaryDir dir;
    QFile shipped(QStringLiteral(KT_SOURCE_DIR "/packaging/prometheus/kt5820log.rules.yml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray rules = shipped.readAll();
    rules.replace(QByteArrayLiteral("for: 1m"), QByteArrayLiteral("for: 1s"));

    // The webhook: each POST's body kept, answered 200.
    QTcpServer webhook;
    QVERIFY(webhook.listen(QHostAddress::LocalHost, 0));
    QByteArray delivered;
    QObject::connect(&webhook, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = webhook.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, &delivered] {
                delivered += socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QString alertmanagerConfig =
        WriteFile(dir, "alertmanager.yml",
                  QStringLiteral("route:\n"
                                 "  receiver: test\n"
                                 "  group_wait: 1s\n"
                                 "  group_interval: 1s\n"
                                 "receivers:\n"
                                 "  - name: test\n"
                                 "    webhook_configs:\n"
                                 "      - url: http://127.0.0.1:%1/alert\n")
                      .arg(webhook.serverPort())
                      .toUtf8());
    const quint16 alertmanagerPort = FreePort();
    QProcess alertmanager;
    alertmanager.setProcessChannelMode(QProcess::MergedChannels);
    alertmanager.start(QStringLiteral(KT_ALERTMANAGER),
                       {"--config.file=" + alertmanagerConfig,
                        "--storage.path=" + dir.filePath("alertmanager"),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(alertmanagerPort),
                        "--cluster.listen-address="});
    QVERIFY2(alertmanager.waitForStarted(),
             qPrintable("Alertmanager (" KT_ALERTMANAGER ") did not start: " +
                        alertmanager.errorString() + "; scripts/test.sh installs it"));

    // Away from its third second for a minute: longer than the test waits.
    LogCommand command(dir,
                       {"--interval", "250", "--reconnect=1", "--name", "oven-1", "--output",
                        dir.filePath("run.csv")},
                       {"KT_SIM_AWAY=3 60"});
    QVERIFY2(command.Port() != 0, qPrintable(command.Errors()));
    Prometheus prometheus(dir, command.Port(), WriteFile(dir, "rules.yml", rules),
                          alertmanagerPort);
    QVERIFY2(prometheus.Started(), qPrintable(prometheus.Why()));

    const QDeadlineTimer deadline(120000);
    while (!delivered.contains("KT5820BoardAway") && !deadline.hasExpired() &&
           alertmanager.state() == QProcess::Running)
        QTest::qWait(250);
    const QByteArray log = alertmanager.readAll();
    alertmanager.terminate();
    alertmanager.waitForFinished(30000);
    QVERIFY2(delivered.contains("KT5820BoardAway"),
             qPrintable(prometheus.Why() + "\nAlertmanager: " + log.right(2000) +
                        "\nWebhook: " + delivered.right(2000)));
    QVERIFY(delivered.startsWith("POST /alert "));
    const QJsonObject body =
        QJsonDocument::fromJson(delivered.mid(delivered.indexOf("\r\n\r\n") + 4)).object();
    const QJsonObject alert = body["alerts"].toArray()[0].toObject();
    QCOMPARE(alert["status"].toString(), "firing");
    QCOMPARE(alert["labels"]["alertname"].toString(), "KT5820BoardAway");
    QCOMPARE(alert["labels"]["instance"].toString(), "oven-1");
    QCOMPARE(alert["labels"]["board"].toString(), "sim");
    QVERIFY(command.Stop());
}

// While the board is away the temperature, its limits and flags are gone from the metrics;
// the connection's gauge, the reconnects and the time of the last good reading tell the
// story; once back, the temperature returns. Every sample has the instance label.
void TestMetricsEndToEnd::anAwayBoardLeavesNoTemperature() {
    QTemporaryDir dir;
    LogCommand command(dir,
                       {"--interval", "100", "--reconnect=1", "--output", dir.filePath("run.csv")},
                       {"KT_SIM_AWAY=1 3"});
    QVERIFY2(command.Port() != 0, qPrintable(command.Errors()));
    const auto scrape = [&] { return HttpGet(command.Port(), "/metrics").body; };
    const auto waitFor = [&](const QByteArray& line) {
        QByteArray body;
        const QDeadlineTimer deadline(60000);
        while (!body.contains(line) && !deadline.hasExpired()) {
            QTest::qWait(50);
            body = scrape();
        }
        return body;
    };
    const QByteArray labels = "{instance=\"sim:0x4A\",board=\"sim\"";
    const QByteArray temperature =
        "kt5820log_temperature_celsius" + labels + ",sensor=\"KT5820\"} 21.5\n";
    QVERIFY(waitFor(temperature).contains(temperature));
    const QByteArray away = waitFor("kt5820log_board_connected" + labels + "} 0\n");
    QVERIFY2(away.contains("kt5820log_board_connected" + labels + "} 0\n"), away.constData());
    QVERIFY(!away.contains("kt5820log_temperature_celsius"));
    QVERIFY(!away.contains("kt5820log_high_limit_celsius"));
    QVERIFY(!away.contains("kt5820log_alert_pin"));
    QVERIFY(away.contains("kt5820log_last_reading_timestamp_seconds" + labels + "} 1"));
    for (const QByteArray& line : away.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith('#') || line.contains("{instance=\"sim:0x4A\""),
                 line.constData());
    for (const char* series :
         {"kt5820log_build_info{instance=\"sim:0x4A\",version=\"", "process_cpu_seconds_total{",
          "process_resident_memory_bytes{", "process_start_time_seconds{", "process_open_fds{",
          "process_max_fds{"})
        QVERIFY2(away.contains(series), series);

    const QByteArray back = waitFor("kt5820log_reconnects_total" + labels + "} 1\n");
    QVERIFY2(back.contains("kt5820log_board_connected" + labels + "} 1\n"), back.constData());
    QVERIFY(back.contains(temperature));
    QVERIFY2(command.Stop(), qPrintable(command.Errors()));
}

// While the command logs at 50 ms, the metrics port gets a request that never ends, a huge
// header, connections that hold every place, and waves of connections beyond them. The log
// goes on without a gap; the server closes the request that never ends by itself, and once
// the bad clients are gone a scrape is answered again.
void TestMetricsEndToEnd::badClientsLeaveNoGap() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    LogCommand command(dir, {"--interval", "50", "--output", path});
    const quint16 port = command.Port();
    QVERIFY2(port != 0, qPrintable(command.Errors()));

    const auto connect = [port] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket;
    };
    const auto send = [](QTcpSocket& socket, const QByteArray& bytes) {
        if (socket.waitForConnected(10000)) {
            socket.write(bytes);
            socket.flush();
        }
    };
    const std::unique_ptr<QTcpSocket> neverEnds = connect();
    send(*neverEnds, "GET /metrics HTTP/1.1\r\nHost: x\r\n");
    const std::unique_ptr<QTcpSocket> hugeHeader = connect();
    send(*hugeHeader, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: " + QByteArray(1 << 20, 'a'));
    std::vector<std::unique_ptr<QTcpSocket>> holding;
    for (int i = 0; i < 16; ++i) {
        holding.push_back(connect());
        send(*holding.back(), "GET /met");
    }
    for (int wave = 0; wave < 5; ++wave) {
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 200; ++i)
            flood.push_back(connect());
        const QDeadlineTimer deadline(5000);
        for (const auto& socket : flood)
            socket->waitForConnected(int(deadline.remainingTime()));
    }

    // The server ends the request that never ends at its time limit.
    const QDeadlineTimer closing(60000);
    while (neverEnds->state() == QAbstractSocket::ConnectedState && !closing.hasExpired())
        neverEnds->waitForReadyRead(100);
    QCOMPARE(neverEnds->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(neverEnds->readAll(), QByteArray());

    // Answered again, with the temperature once the run has its first reading: a slow start
    // (the board opened under load) may leave the first answers without it.
    const QByteArray temperature = "kt5820log_temperature_celsius{instance=\"sim:0x4A\",board="
                                   "\"sim\",sensor=\"KT5820\"} 21.5\n";
    HttpAnswer scrape;
    const QDeadlineTimer answered(60000);
    while (!(scrape.status == 200 && scrape.body.contains(temperature)) && !answered.hasExpired()) {
        scrape = HttpGet(port, "/metrics");
        if (scrape.status == 200 && !scrape.body.contains(temperature))
            QTest::qWait(100);
    }
    QCOMPARE(scrape.status, 200);
    QVERIFY2(scrape.body.contains(temperature), scrape.body.constData());
    // The run goes on for a while after the bad clients, however soon the server was rid of
    // them.
    const QDeadlineTimer logged(60000);
    while (LineTimesMs(path).size() <= 40 && !logged.hasExpired())
        QTest::qWait(100);
    QVERIFY(command.Stop());

    // Line k at k times 50 ms, from the first line to the last.
    const QList<qint64> times = LineTimesMs(path);
    QVERIFY2(times.size() > 40, qPrintable(QString::number(times.size())));
    for (qsizetype k = 0; k < times.size(); ++k)
        QVERIFY2(times[k] == k * 50,
                 qPrintable(QStringLiteral("line %1 at %2 ms").arg(k).arg(times[k])));
}

// An address that is taken ends the command before it logs, with the address and the reason.
void TestMetricsEndToEnd::aTakenPortIsTold() {
    QTemporaryDir dir;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    process.setProcessEnvironment(SimulatedBoard());
    process.start(QStringLiteral(KT_LOG_COMMAND),
                  {"--board", "sim", "--metrics",
                   QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()), "--count", "1",
                   "--output", dir.filePath("run.csv")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 6); // not a usage error: the service starts again after it
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("kt5820log: Can't serve the metrics on 127.0.0.1:%1: ")
                                 .arg(taken.serverPort())),
             qPrintable(errors));
    QVERIFY(!QFileInfo::exists(dir.filePath("run.csv")));
}

QTEST_GUILESS_MAIN(TestMetricsEndToEnd)
#include "test_metrics_e2e.moc"
