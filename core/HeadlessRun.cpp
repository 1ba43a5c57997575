/*
 * Drives a logging run without a window over a Session. Begin opens the board, starts the device
 * and logging, and only then marks the run as begun; for a plan with reconnectMs it also creates a
 * Reconnector. After that the Session's signals drive the run: each tick is relayed and checked
 * for a stop or for logging having ended, a told message marks the log as failed, and a board
 * failure ends the run unless a reconnector exists. While the board is away, watch_ checks for a
 * stop or the end of the run's time, since no ticks come then. Finish is the one exit: it stops
 * polling, the watch and the retry timer, and emits ended at most once, and never before Begin has
 * succeeded.
 */
#include "core/HeadlessRun.h"

#include "core/Poller.h"

namespace kt {

HeadlessRun::HeadlessRun(Session& session, HeadlessPlan plan, std::function<bool()> stopRequested,
                         const Clock& clock, QObject* parent)
    : QObject(parent), session_(session), plan_(std::move(plan)),
      stopRequested_(std::move(stopRequested)), clock_(clock) {
    // With a reconnector, failures once logging runs are its own.
    connect(&session_, &Session::failed, this,
            [this](int, const QString& message, const QString& detail) {
                if (reconnector_)
                    return;
                emit boardFailed(message, detail);
                // Finish ignores this until Begin has set began_, so a failure while opening is
                // answered only by Begin's return value.
                Finish(RunEnd::BoardFailure);
            });
    connect(&session_, &Session::told, this, [this](const QString& message) {
        if (plan_.log.toStandardOutput && plan_.outputClosed && plan_.outputClosed())
            return; // logging has stopped: the run ends at this tick with its closing
        // A told message doesn't end the run itself. The flag makes the next stop-like end, such
        // as a tick finding logging inactive, report FileFailure instead of Done.
        fileFailed_ = true;
        emit fileFailed(message);
    });
    connect(&session_, &Session::ticked, this, [this] {
        emit ticked();
        // ticked goes out before this check, so listeners see the last tick's progress before
        // ended.
        if (stopRequested_() || !session_.Log().LoggingActive)
            EndAsAStop();
    });
    // A stop ends the tick or the opening of the board under way, and the run with it.
    connect(&session_, &Session::stopped, this, [this] { EndAsAStop(); });
    // Set up but not started here: boardLost starts the watch and boardBack stops it.
    watch_.setInterval(kPollIntervalMs);
    connect(&watch_, &QTimer::timeout, this, [this] {
        emit waiting();
        if (stopRequested_() || TimeIsUp())
            EndAsAStop();
    });
}

std::optional<RunEnd> HeadlessRun::Begin() {
    // A failure has been told already; what is left is a stop.
    const auto endedEarly = [this](RunEnd end) {
        session_.StopPolling();
        return end;
    };
    // A false Open without a failure the Session reports means a stop cut it short, so the answer
    // is Done.
    if (!session_.Open())
        return endedEarly(session_.Failed() ? RunEnd::BoardFailure : RunEnd::Done);
    // A stop asked for during the opening ends the run before the sensor starts.
    if (stopRequested_())
        return endedEarly(RunEnd::Done);
    if (!session_.Start(plan_.device))
        return endedEarly(session_.Failed() ? RunEnd::BoardFailure : RunEnd::Done);
    if (!session_.StartLogging(plan_.log))
        return endedEarly(RunEnd::FileFailure);
    // Only from here on does Finish act, and ElapsedMs and TimeIsUp count from beganAt_.
    began_ = true;
    beganAt_ = clock_.MonotonicSeconds();
    // The reconnector exists only once logging runs, so failures inside Begin still end the run
    // through its result.
    if (plan_.reconnectMs) {
        const int retryMs = *plan_.reconnectMs;
        reconnector_ = std::make_unique<Reconnector>(session_, retryMs);
        connect(reconnector_.get(), &Reconnector::boardLost, this,
                [this, retryMs](const QString& message, const QString& detail) {
                    emit boardLost(message, detail, retryMs);
                    watch_.start();
                });
        connect(reconnector_.get(), &Reconnector::stillAway, this, &HeadlessRun::stillAway);
        connect(reconnector_.get(), &Reconnector::boardBack, this,
                [this](uint64_t count, int64_t awayMs) {
                    watch_.stop();
                    emit boardBack(count, awayMs);
                });
    }
    return std::nullopt;
}

int64_t HeadlessRun::ElapsedMs() const {
    // Truncates toward zero: 1.2345 s since the beginning gives 1234 ms.
    return began_ ? static_cast<int64_t>((clock_.MonotonicSeconds() - beganAt_) * 1000) : 0;
}

std::optional<uint64_t> HeadlessRun::Reconnects() const {
    return reconnector_ ? std::optional(reconnector_->Count()) : std::nullopt;
}

bool HeadlessRun::TimeIsUp() const {
    const uint64_t limit = plan_.log.lineLimit;
    // A lineLimit of 0 means no length limit. A lineLimit of 600 at an intervalMs of 1000 ends the
    // run once 600000 ms have passed.
    return limit > 0 && ElapsedMs() >= static_cast<int64_t>(limit) * plan_.log.intervalMs;
}

void HeadlessRun::EndAsAStop() {
    Finish(fileFailed_ ? RunEnd::FileFailure : RunEnd::Done);
}

void HeadlessRun::Finish(RunEnd end) {
    // An end before logging began is Begin's answer.
    if (finished_ || !began_)
        return;
    finished_ = true;
    // Polling, the watch and the retry timer all stop, so nothing ticks or reopens the board after
    // ended.
    session_.StopPolling();
    watch_.stop();
    if (reconnector_)
        reconnector_->RetryTimer().stop();
    emit ended(end);
}

} // namespace kt
