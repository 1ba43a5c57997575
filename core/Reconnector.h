#pragma once
// Keeps a session's run going through board failures, for unattended logging: once the board
// has failed, it is opened anew every so often, as at start (the firmware, then the bus
// enable), until it answers again. Then the session polls and logs on where it was: the same
// file and count, the log's schedule unbroken, so that the lines that fell due while the
// board was away are left out and the time column jumps by the gap.

#include "core/Session.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace kt {

class Reconnector : public QObject {
    Q_OBJECT
  public:
    // From now on a failure of `session` starts the attempts, one every `retryMs`.
    Reconnector(Session& session, int retryMs, QObject* parent = nullptr);

    bool BoardAway() const { return away_; }
    // How often the board has come back.
    uint64_t Count() const { return count_; }
    QTimer& RetryTimer() { return retry_; }

    // One attempt to open the board again (the retry timer's); true when it is back. A stop
    // of the session ends an attempt under way and the attempts to come.
    bool Retry();

  signals:
    // The board failed: the failure's message and the board library's reason.
    void boardLost(const QString& message, const QString& detail);
    // An attempt failed for another reason than the attempt before it.
    void stillAway(const QString& message, const QString& detail);
    // The board is back, for the `count`-th time; `awayMs` after it failed.
    void boardBack(uint64_t count, int64_t awayMs);

  private:
    void Failed(const QString& message, const QString& detail);

    Session& session_;
    QTimer retry_;
    bool away_ = false;
    bool retrying_ = false;
    uint64_t count_ = 0;
    QString lastReason_;
    int64_t lostAtMs_ = 0;
};

} // namespace kt
