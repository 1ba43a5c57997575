#pragma once
// A logging run without a window, as the logging command makes it: the board opened, the
// sensor started and logging begun as a plan says, then ticks until the run ends. It ends when
// a stop is asked for, after the last line of a run of a given length, when the log can't be
// written, or when the board fails, unless the run reconnects: then the board is opened again
// every so often and the run goes on where it was. What the run tells (its progress, the board
// away and back, its end) goes out as signals, for the command to print, to publish as metrics
// and to end the process with.

#include "common/Clock.h"
#include "core/Reconnector.h"
#include "core/Session.h"
#include "logger/DataLogger.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kt {

struct HeadlessPlan {
    Device device = Device::KT5820;
    LogPlan log;
    // With a value, a failure of the board once logging runs starts attempts to open it again,
    // one every so many milliseconds, and the run goes on; without, the failure ends the run.
    std::optional<int> reconnectMs;
    // Whether the reader of the standard output has gone. A line that can't be written then
    // ends the run as a stop does, with its closing, instead of as a failure of the log.
    std::function<bool()> outputClosed;
};

// How a run ended.
enum class RunEnd {
    Done,         // stopped, or the run of a given length is complete
    BoardFailure, // the board failed and the run does not reconnect
    FileFailure,  // the log could not be written (or could not be started)
};

class HeadlessRun : public QObject {
    Q_OBJECT
  public:
    // `stopRequested` tells whether a stop was asked for (the command's signals); the
    // session's setup asks the same, so that a stop ends an opening or a tick under way.
    // `clock`'s monotonic time measures the run's length: the session's own clock.
    HeadlessRun(Session& session, HeadlessPlan plan, std::function<bool()> stopRequested,
                const Clock& clock = SystemClock(), QObject* parent = nullptr);

    // Opens the board, starts the sensor type and begins logging. Empty while the run goes
    // on: `ended` tells its end later. Otherwise the run ended before logging began: a stop
    // asked for (Done), the board's failure (told by `boardFailed`) or the log's (told by
    // `fileFailed`).
    std::optional<RunEnd> Begin();

    // Milliseconds since logging began.
    int64_t ElapsedMs() const;
    // How often the board came back; empty for a run that does not reconnect.
    std::optional<uint64_t> Reconnects() const;
    bool BoardAway() const { return reconnector_ && reconnector_->BoardAway(); }

  signals:
    // A tick has run (its read and its lines), before the run looks whether it has ended.
    void ticked();
    // While the board is away and no tick runs: every polling interval.
    void waiting();
    void boardFailed(const QString& message, const QString& detail);
    void fileFailed(const QString& message);
    // The board failed and attempts to open it again begin, once every `retryMs`.
    void boardLost(const QString& message, const QString& detail, int retryMs);
    // An attempt failed otherwise than the one before it.
    void stillAway(const QString& message, const QString& detail);
    // The board is back, for the `count`-th time, `awayMs` after it failed.
    void boardBack(uint64_t count, int64_t awayMs);
    // The run has ended, once; polling has stopped. Not sent for an end within Begin.
    void ended(kt::RunEnd end);

  private:
    void Finish(RunEnd end);
    // Ends the run as a stop does: done, unless the log failed on the way.
    void EndAsAStop();
    // Whether the run of a given length has had its time, whatever lines the board allowed.
    bool TimeIsUp() const;

    Session& session_;
    HeadlessPlan plan_;
    std::function<bool()> stopRequested_;
    std::unique_ptr<Reconnector> reconnector_;
    // Ticks stop while the board is away; a stop asked for then, or the end of a run of a
    // given length, is seen by this watch, which runs only then.
    QTimer watch_;
    const Clock& clock_;
    // When logging began, on the clock's monotonic time.
    double beganAt_ = 0;
    bool fileFailed_ = false;
    bool began_ = false;
    bool finished_ = false;
};

} // namespace kt
