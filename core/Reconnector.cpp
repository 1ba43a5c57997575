/*
 * Follows a session's failures: the first one starts the retry timer, and each tick runs Open then
 * Start until both succeed, then reports how often and how long the board was away. Failures
 * raised by an attempt's own Open or Start come back through Failed while retrying_ is set.
 */
#include "core/Reconnector.h"

#include <QDeadlineTimer>

namespace kt {
namespace {

int64_t NowMs() {
    return QDeadlineTimer::current().deadline();
}

} // namespace

Reconnector::Reconnector(Session& session, int retryMs, QObject* parent)
    : QObject(parent), session_(session) {
    retry_.setInterval(retryMs);
    connect(&retry_, &QTimer::timeout, this, &Reconnector::Retry);
    connect(
        &session_, &Session::failed, this,
        [this](int, const QString& message, const QString& detail) { Failed(message, detail); });
    // A stop of the session stops the timer, so no further attempt runs.
    connect(&session_, &Session::stopped, &retry_, &QTimer::stop);
}

void Reconnector::Failed(const QString& message, const QString& detail) {
    const QString reason = message + '\n' + detail;
    if (!away_) {
        away_ = true;
        lostAtMs_ = NowMs();
        lastReason_ = reason;
        retry_.start();
        emit boardLost(message, detail);
    } else if (retrying_ && reason != lastReason_) {
        lastReason_ = reason;
        emit stillAway(message, detail);
    }
}

bool Reconnector::Retry() {
    if (!away_)
        return true;
    retrying_ = true;
    const bool back = session_.Open() && session_.Start(session_.SelectedType().device);
    retrying_ = false;
    if (!back)
        return false;
    away_ = false;
    retry_.stop();
    // The time away is taken on the monotonic clock, from the first failure.
    emit boardBack(++count_, NowMs() - lostAtMs_);
    return true;
}

} // namespace kt
