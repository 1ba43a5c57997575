#pragma once
// A small, strict HTTP/1.1 server for the metrics: GET and HEAD of /metrics and nothing else,
// one request per connection, each answered at once and closed. A client can't hold it up:
// a request's head must come whole within a deadline, its size is capped, each peer address
// holds only a few connections, and when every place is taken the oldest connection that has
// not sent its request yet makes room, so that a scraper's new connection is always served.
// It runs on a thread of its own, so that the polling tick never waits for it.

#include "kt5820log/Metrics.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QTcpServer>
#include <QThread>

#include <functional>
#include <vector>

namespace kt::metrics {

struct ServerLimits {
    int maxConnections = 32;  // open at once, from every peer together
    int maxPerPeer = 8;       // open at once from one peer address
    int maxHeadBytes = 8192;  // the request line and the headers with their line ends
    int headTimeoutMs = 1000; // from accepting a connection to the end of its request's head
    int timeoutMs = 5000;     // from accepting a connection to closing it, whatever happens
};

// What a request's head asks, read from the bytes received so far.
struct RequestHead {
    // 0 while the head is incomplete, else the status to answer with: 200 for GET or HEAD of
    // /metrics, 404 for another path, 405 for another method, 400 for a malformed request, 431
    // for a head over the limit, 505 for an HTTP version but 1.x.
    int status = 0;
    bool headOnly = false; // HEAD: the answer's head without its body
    bool operator==(const RequestHead&) const = default;
};

// A pure function of its input, whatever the bytes are.
RequestHead ParseRequestHead(const QByteArray& received, int maxHeadBytes);

// The whole response with `status`; a 200 carries `body` as the exposition format, or only
// its length for a HEAD.
QByteArray Response(int status, const QByteArray& body = {}, bool headOnly = false);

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
    int OpenConnections() const { return static_cast<int>(open_.size()); }

  private:
    struct Connection {
        QTcpSocket* socket;
        QHostAddress peer;
        bool answered = false;
    };

    void Accept();
    // Makes room for a new connection from `peer`; false when none can be made.
    bool MakeRoom(const QHostAddress& peer);
    void Serve(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const RequestHead& request);
    Connection* Find(const QTcpSocket* socket);
    void Forget(const QTcpSocket* socket);
    void Drop(QTcpSocket* socket);

    std::function<QByteArray()> body_;
    ServerLimits limits_;
    QTcpServer server_{this};
    std::vector<Connection> open_; // the oldest first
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
