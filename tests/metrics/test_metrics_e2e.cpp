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
    LogCommand(const QTemporaryDir& dir, const QStringList& arguments)
        : errorFile_(dir.filePath("errors.txt")) {
        process_.setProcessEnvironment(SimulatedBoard());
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

// A plain HTTP/1.0 GET on localhost, with a time limit.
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
    return {match.captured(1).toInt(), answer.mid(body + 4)};
}

// A port that nothing listens on just now.
quint16 FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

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
    void badClientsLeaveNoGap();
    void aTakenPortIsTold();
};

// A real Prometheus, on localhost with its own configuration and storage, scrapes the
// command each second; its query API gives back the simulated board's temperature with the
// board's and the sensor's labels.
void TestMetricsEndToEnd::prometheusReadsTheTemperature() {
    QTemporaryDir dir;
    LogCommand command(dir, {"--interval", "1000", "--output", dir.filePath("run.csv")});
    QVERIFY2(command.Port() != 0, qPrintable(command.Errors()));

    QFile config(dir.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  scrape_timeout: 1s\n"
                                "scrape_configs:\n"
                                "  - job_name: kt5820log\n"
                                "    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(command.Port())
                     .toUtf8());
    config.close();
    const quint16 webPort = FreePort();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral(KT_PROMETHEUS),
                     {"--config.file=" + config.fileName(),
                      "--storage.tsdb.path=" + dir.filePath("data"),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    QVERIFY2(prometheus.waitForStarted(),
             qPrintable("Prometheus (" KT_PROMETHEUS ") did not start: " +
                        prometheus.errorString() + "; scripts/test.sh installs it"));

    QJsonArray result;
    const QDeadlineTimer deadline(90000);
    while (result.isEmpty() && !deadline.hasExpired() && prometheus.state() == QProcess::Running) {
        QTest::qWait(250);
        const HttpAnswer answer =
            HttpGet(webPort, "/api/v1/query?query=kt5820log_temperature_celsius");
        if (answer.status == 200)
            result = QJsonDocument::fromJson(answer.body)["data"]["result"].toArray();
    }
    const QByteArray log = prometheus.readAll();
    prometheus.terminate();
    prometheus.waitForFinished(30000);
    QVERIFY2(result.size() == 1, log.right(3000).constData());
    const QJsonObject series = result[0].toObject();
    const QJsonObject labels = series["metric"].toObject();
    QCOMPARE(labels["__name__"].toString(), "kt5820log_temperature_celsius");
    QCOMPARE(labels["job"].toString(), "kt5820log");
    QCOMPARE(labels["board"].toString(), "sim");
    QCOMPARE(labels["sensor"].toString(), "KT5820");
    QCOMPARE(series["value"].toArray()[1].toString(), "21.5");
    QVERIFY(command.Stop());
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

    HttpAnswer scrape;
    const QDeadlineTimer answered(60000);
    while (scrape.status != 200 && !answered.hasExpired())
        scrape = HttpGet(port, "/metrics");
    QCOMPARE(scrape.status, 200);
    QVERIFY(scrape.body.contains("kt5820log_temperature_celsius{board=\"sim\",sensor=\"KT5820\"} "
                                 "21.5\n"));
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
