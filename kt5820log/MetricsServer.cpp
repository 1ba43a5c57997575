#include "kt5820log/MetricsServer.h"

#include "common/SystemReason.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace kt::metrics {
namespace {

constexpr char kPath[] = "/metrics";

// Shuts the sending side of the connection: the client reads the end of the answer.
void ShutSending(const QTcpSocket* socket) {
#ifdef Q_OS_WIN
    ::shutdown(static_cast<SOCKET>(socket->socketDescriptor()), SD_SEND);
#else
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
#endif
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Internal Server Error";
    }
}

} // namespace

RequestHead ParseRequestHead(const QByteArray& received, int maxHeadBytes) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return {received.size() > maxHeadBytes ? 431 : 0};
    if (end + 4 > maxHeadBytes)
        return {431};

    // The request line, then one header a line; a line holds no lone CR or LF.
    static const QRegularExpression kRequestLine(
        QStringLiteral("^([!#$%&'*+.^_`|~0-9A-Za-z-]+) ([!-~]+) HTTP/([0-9])\\.([0-9])$"));
    static const QRegularExpression kHeader(
        QStringLiteral("^([!#$%&'*+.^_`|~0-9A-Za-z-]+):[ \\t]*([^\\x00-\\x08\\x0A-\\x1F\\x7F]*)$"));
    const QList<QByteArray> lines = received.left(end).split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (!lines[i].endsWith('\r'))
            return {400};
    const auto text = [&lines](qsizetype i) {
        const QByteArray& line = lines[i];
        return QString::fromLatin1(i + 1 < lines.size() ? line.chopped(1) : line);
    };
    const QRegularExpressionMatch request = kRequestLine.match(text(0));
    if (!request.hasMatch())
        return {400};
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch header = kHeader.match(text(i));
        if (!header.hasMatch())
            return {400};
        if (header.captured(1).compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0)
            ++hosts;
    }
    if (request.captured(3) != QLatin1String("1"))
        return {505};
    // HTTP/1.1 asks for exactly one Host header; HTTP/1.0 for at most one.
    if (hosts > 1 || (hosts == 0 && request.captured(4) != QLatin1String("0")))
        return {400};
    const QString target = request.captured(2);
    if (target.section('?', 0, 0) != QLatin1String(kPath))
        return {404};
    const QString method = request.captured(1);
    if (method == QLatin1String("HEAD"))
        return {200, true};
    if (method != QLatin1String("GET"))
        return {405};
    return {200};
}

QByteArray Response(int status, const QByteArray& body, bool headOnly) {
    const bool ok = status == 200;
    const QByteArray content = ok ? body : QByteArray(Reason(status)) + '\n';
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    out += ok ? "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
              : "Content-Type: text/plain; charset=utf-8\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    out += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!headOnly)
        out += content;
    return out;
}

MetricsServer::MetricsServer(std::function<QByteArray()> body, ServerLimits limits)
    : body_(std::move(body)), limits_(limits) {
    connect(&server_, &QTcpServer::newConnection, this, &MetricsServer::Accept);
}

MetricsServer::~MetricsServer() {
    // The connections go while the list they are kept in is still here.
    server_.close();
    qDeleteAll(server_.findChildren<QTcpSocket*>());
}

bool MetricsServer::Listen(const ListenAddress& address, QString* error) {
    // Room in the system's queue for a burst of connections while the thread is busy, so that
    // a scraper's connection is not held back by the system's retry a second later.
    server_.setListenBacklogSize(4 * limits_.maxConnections);
    if (server_.listen(address.host, address.port))
        return true;
    *error = QStringLiteral("Can't serve the metrics on %1: %2")
                 .arg(AddressText(address.host, address.port), SystemReason(server_.errorString()));
    return false;
}

void MetricsServer::Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (!MakeRoom(socket->peerAddress())) {
            // Every place holds a request being answered: this one is told to come again, and
            // closed as an answered one is, without a count of its own.
            const auto drop = [socket] {
                socket->abort();
                socket->deleteLater();
            };
            connect(socket, &QIODevice::readyRead, socket,
                    [socket] { socket->skip(socket->bytesAvailable()); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QAbstractSocket::errorOccurred, socket, drop);
            QTimer::singleShot(limits_.timeoutMs, socket, drop);
            socket->write(Response(503));
            socket->flush();
            ShutSending(socket);
            continue;
        }
        open_.push_back({socket, socket->peerAddress()});
        connect(socket, &QObject::destroyed, this, [this, socket] { Forget(socket); });
        Serve(socket);
    }
}

bool MetricsServer::MakeRoom(const QHostAddress& peer) {
    // The oldest of the connections that `take` picks, preferring one without its request.
    const auto oldest = [this](const auto& take) -> QTcpSocket* {
        QTcpSocket* found = nullptr;
        for (const Connection& connection : open_) {
            if (!take(connection))
                continue;
            if (!connection.answered)
                return connection.socket;
            if (!found)
                found = connection.socket;
        }
        return found;
    };
    const auto fromPeer = [&peer](const Connection& c) { return c.peer == peer; };
    if (std::count_if(open_.begin(), open_.end(), fromPeer) >= limits_.maxPerPeer)
        Drop(oldest(fromPeer)); // a peer crowds out only its own connections
    if (static_cast<int>(open_.size()) < limits_.maxConnections)
        return true;
    QTcpSocket* idle = oldest([](const Connection& c) { return !c.answered; });
    if (idle == nullptr)
        return false;
    Drop(idle);
    return true;
}

MetricsServer::Connection* MetricsServer::Find(const QTcpSocket* socket) {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [socket](const Connection& c) { return c.socket == socket; });
    return it == open_.end() ? nullptr : &*it;
}

void MetricsServer::Forget(const QTcpSocket* socket) {
    std::erase_if(open_, [socket](const Connection& c) { return c.socket == socket; });
}

void MetricsServer::Drop(QTcpSocket* socket) {
    if (socket == nullptr)
        return;
    Forget(socket);
    socket->abort();
    socket->deleteLater();
}

void MetricsServer::Serve(QTcpSocket* socket) {
    // The socket keeps no more than a head's worth of bytes from the system; the client
    // waits while it is full.
    socket->setReadBufferSize(limits_.maxHeadBytes);
    QTimer::singleShot(limits_.headTimeoutMs, socket, [this, socket] {
        if (const Connection* connection = Find(socket); connection && !connection->answered)
            Drop(socket);
    });
    QTimer::singleShot(limits_.timeoutMs, socket, [this, socket] { Drop(socket); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket] { Drop(socket); });
    // Once the answer is out, the sending side is shut and what the client still sends is
    // read and dropped until it closes: closing with unread bytes would reset the connection
    // and could lose the answer on the client's side.
    connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            ShutSending(socket);
    });
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QIODevice::readyRead, socket, [this, socket, received] {
        const Connection* connection = Find(socket);
        if (connection == nullptr || connection->answered) {
            socket->skip(socket->bytesAvailable());
            return;
        }
        *received += socket->readAll();
        const RequestHead request = ParseRequestHead(*received, limits_.maxHeadBytes);
        if (request.status == 0)
            return;
        received->clear();
        Answer(socket, request);
    });
}

void MetricsServer::Answer(QTcpSocket* socket, const RequestHead& request) {
    Find(socket)->answered = true;
    socket->write(
        Response(request.status, request.status == 200 ? body_() : QByteArray(), request.headOnly));
    // Handed to the system at once: a client that has shut its sending side after the
    // request is seen as closed by the next read, which ends the socket, and the answer must
    // be on its way by then.
    socket->flush();
    if (socket->bytesToWrite() == 0)
        ShutSending(socket);
}

MetricsService::MetricsService(ServerLimits limits)
    : server_(new MetricsServer(
          [this] { return ExpositionText(Latest(), MonotonicMs(), ReadProcessStats()); }, limits)) {
    thread_.setObjectName(QStringLiteral("metrics"));
    server_->moveToThread(&thread_);
    thread_.start();
}

MetricsService::~MetricsService() {
    [[maybe_unused]] long task = 0;
    QMetaObject::invokeMethod(
        server_,
        [&] {
            delete server_;
#ifdef Q_OS_LINUX
            task = ::gettid();
#endif
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
#ifdef Q_OS_LINUX
    // wait() returns once the thread's loop has ended, but the thread itself ends a moment
    // later, when it frees Qt's data of it; a program that exits in that moment leaves that
    // data unfreed. So the service waits until the system has ended the thread (a second at
    // most: the number could be a new thread's by then).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (::syscall(SYS_tgkill, ::getpid(), task, 0) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
#endif
}

bool MetricsService::Start(const ListenAddress& address, QString* error) {
    bool listening = false;
    QMetaObject::invokeMethod(
        server_,
        [&] {
            listening = server_->Listen(address, error);
            port_ = server_->Port();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void MetricsService::Publish(const Snapshot& snapshot) {
    const QMutexLocker lock(&mutex_);
    snapshot_ = snapshot;
}

Snapshot MetricsService::Latest() const {
    const QMutexLocker lock(&mutex_);
    return snapshot_;
}

} // namespace kt::metrics
