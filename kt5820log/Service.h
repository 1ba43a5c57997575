#pragma once
// What the logging command tells systemd when it runs as a service: the notifications of a
// unit of Type=notify (READY=1 once logging runs, a STATUS= line for `systemctl status`,
// STOPPING=1 at the stop), sent by hand as the protocol asks, without libsystemd; and whether
// its standard error goes to the journal. Linux only: elsewhere nothing is sent and the
// standard error is never the journal.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kt::cli {

// Sends `message` ("READY=1", "STATUS=...") as one datagram to the AF_UNIX socket named
// `socketName`: a path, or an abstract name when it starts with '@'. False when nothing was
// sent: no name, a name too long for a socket address, or the system refused it.
bool SendServiceNotification(const QByteArray& socketName, const QByteArray& message);

// The notifications of one run, to the socket that systemd names in $NOTIFY_SOCKET when it
// starts a service of Type=notify; without one (a run from a shell) nothing at all happens.
class ServiceNotifier {
  public:
    explicit ServiceNotifier(QByteArray socketName = qgetenv("NOTIFY_SOCKET"));

    // Logging runs: READY=1, with the first status.
    void Ready(const QString& status);
    // The status now, at `nowMs` of a monotonic clock: sent when it changed, but at most once
    // every kServiceStatusEveryMs, unless `urgent` (the board went away or came back).
    void Status(const QString& status, int64_t nowMs, bool urgent = false);
    // The run is ending: STOPPING=1.
    void Stopping();

  private:
    void Send(const QString& text);

    QByteArray socket_;
    QString sent_;
    int64_t nextMs_ = 0;
};

inline constexpr int64_t kServiceStatusEveryMs = 5000;

// The status of a run: "KT5820 on sim:0x4A → /var/lib/kt5820log/lab.csv, 1234 lines", and
// while the board is away "...; board away, reconnecting". `sensor` is the sensor type's name,
// `instance` the run's instance label, `file` the log file as OutputText names it.
QString ServiceStatusText(const QString& sensor, const QString& instance, const QString& file,
                          uint64_t lines, bool away = false);

// Whether the process's standard error is a stream to the systemd journal: the device and
// inode that systemd puts in $JOURNAL_STREAM are those of the standard error.
bool StandardErrorIsJournal();

} // namespace kt::cli
