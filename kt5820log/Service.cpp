/*
 * Sends service-manager notifications as single datagrams on an AF_UNIX socket whose address is
 * built here, and tells whether standard error is the journal's stream. ServiceNotifier keeps the
 * socket name from its construction, the last status text it sent and the earliest time of the
 * next status. Status drops a repeat of that text, and an early one unless urgent, before anything
 * reaches SendServiceNotification. Ready records its status, so an unchanged text passed to Status
 * afterwards is not sent again. Off Linux the send reports false and standard error is never the
 * journal.
 */
#include "kt5820log/Service.h"

#include "kt5820log/Progress.h"

#if defined(Q_OS_LINUX)
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kt::cli {

bool SendServiceNotification(const QByteArray& socketName, const QByteArray& message) {
#if defined(Q_OS_LINUX)
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An empty name has no address. A name longer than sun_path cannot be copied whole, so it is
    // refused.
    if (socketName.isEmpty() || static_cast<size_t>(socketName.size()) > sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketName.constData(), static_cast<size_t>(socketName.size()));
    // An abstract name: a leading NUL in place of the '@', and no NUL at its end.
    const bool abstract = socketName.startsWith('@');
    // For "@x" the '@' becomes a NUL, and the address is those two bytes with no terminator.
    if (abstract)
        address.sun_path[0] = '\0';
    else if (static_cast<size_t>(socketName.size()) == sizeof(address.sun_path))
        return false; // no room for the path's ending NUL
    // The length covers the name and, for a path, the NUL after it, which the zeroed address{}
    // already holds; a 6-byte path gives offset + 7.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                               static_cast<size_t>(socketName.size()) + (abstract ? 0 : 1));
    // A fresh socket serves each message and is closed right after. SOCK_CLOEXEC keeps it from
    // passing to any child that is run.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL makes a failed send return an error instead of raising SIGPIPE.
    const ssize_t sent =
        ::sendto(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    // A failure (-1) or a short send both differ from the message size, so both give false.
    return sent == message.size();
#else
    Q_UNUSED(socketName);
    Q_UNUSED(message);
    return false;
#endif
}

ServiceNotifier::ServiceNotifier(QByteArray socketName) : socket_(std::move(socketName)) {}

void ServiceNotifier::Ready(const QString& status) {
    sent_ = status;
    Send(QStringLiteral("READY=1\nSTATUS=") + status);
}

void ServiceNotifier::Status(const QString& status, int64_t nowMs, bool urgent) {
    // Unchanged text is never sent, not even when urgent; urgent only skips the time gate. After a
    // send at 1000 ms, nextMs_ is 6000, and new text at 3000 is dropped rather than queued.
    if (status == sent_ || (!urgent && nowMs < nextMs_))
        return;
    nextMs_ = nowMs + kServiceStatusEveryMs;
    sent_ = status;
    Send(QStringLiteral("STATUS=") + status);
}

void ServiceNotifier::Stopping() {
    Send(QStringLiteral("STOPPING=1"));
}

// With no socket name, every notification is silently skipped.
void ServiceNotifier::Send(const QString& text) {
    if (!socket_.isEmpty())
        SendServiceNotification(socket_, text.toUtf8());
}

QString ServiceStatusText(const QString& sensor, const QString& instance, const QString& file,
                          uint64_t lines, bool away) {
    QString text =
        QStringLiteral("%1 on %2 → %3, %4").arg(sensor, instance, file, LinesText(lines));
    if (away)
        text += QStringLiteral("; board away, reconnecting");
    return text;
}

bool StandardErrorIsJournal() {
#if defined(Q_OS_LINUX)
    // The variable holds "device:inode" in decimal, such as "8:12345".
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat info {};
    if (colon < 0 || ::fstat(STDERR_FILENO, &info) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    // Both numbers must parse, and they must equal the device and inode that fstat reports for
    // standard error.
    return deviceOk && inodeOk && device == info.st_dev && inode == info.st_ino;
#else
    return false;
#endif
}

} // namespace kt::cli
