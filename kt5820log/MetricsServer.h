#pragma once
// A small, strict HTTP/1.1 server for the metrics: GET /metrics and nothing else, one request
// per connection, each answered at once and closed. A client can't hold it up: the
// connections open at once, the size of a request's head and the time from accepting a
// connection to closing it are all capped, and it runs on a thread of its own, so that the
// polling tick never waits for it.

#include "kt5820log/Metrics.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QTcpServer>
#include <QThread>

#include <functional>

namespace kt::metrics {

struct ServerLimits {
    int maxConnections = 16; // open at once; those beyond are closed as they come
    int maxHeadBytes = 8192; // the request line and the headers with their line ends
    int timeoutMs = 5000;    // from accepting a connection to closing it, whatever happens
};

// What a request's head asks, from the bytes received so far: 0 while it is incomplete,
// else the status to answer it with: 200 for "GET /metrics", 404 for another path, 405 for
// another method, 400 for a malformed request, 431 for a head over `maxHeadBytes`, 505 for an
// HTTP version but 1.x.
int RequestStatus(const QByteArray& received, int maxHeadBytes);

// The whole response with `status`; a 200 carries `body` as the exposition format.
QByteArray Response(int status, const QByteArray& body = {});

class MetricsServer : public QObject {
    Q_OBJECT
  public:
    // `body` makes the text of each scrape.
    explicit MetricsServer(std::function<QByteArray()> body, ServerLimits limits = {});
    ~MetricsServer() override;

    // Listens; false, with `error` set, when the address can't be listened on.
    bool Listen(const ListenAddress& address, QString* error);
    // The port listened on: the one asked for, or the one the system picked for 0.
    quint16 Port() const { return server_.serverPort(); }
    int OpenConnections() const { return open_; }

  private:
    void Accept();
    void Serve(QTcpSocket* socket);

    std::function<QByteArray()> body_;
    ServerLimits limits_;
    QTcpServer server_{this};
    int open_ = 0;
};

// The server on a thread of its own, answering from the snapshot the tick leaves it.
class MetricsService {
  public:
    explicit MetricsService(ServerLimits limits = {});
    ~MetricsService();
    MetricsService(const MetricsService&) = delete;
    MetricsService& operator=(const MetricsService&) = delete;

    bool Start(const ListenAddress& address, QString* error);
    quint16 Port() const { return port_; }

    // Called by the tick: the scrapes from now on answer from `snapshot`.
    void Publish(const Snapshot& snapshot);
    Snapshot Latest() const;

  private:
    mutable QMutex mutex_;
    Snapshot snapshot_;
    QThread thread_;
    MetricsServer* server_;
    quint16 port_ = 0;
};

} // namespace kt::metrics
