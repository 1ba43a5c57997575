#pragma once
// One evaluation session: the board link, the sensors and the selected type, the polling timer,
// the log and the history of the readings. Both front ends build it the same way and drive it
// through its verbs: the window connects its controls to them and the signals to its displays;
// the logging command opens it, starts logging and follows its ticks. Its parts stay inside.
//
// Each read cycle is published once, as a Reading, by value: the log writes the reading of
// the selected type, and the displays and the metrics take theirs from `readingTaken`. A failure of
// the board ends whatever operation or tick met it and is told once, by `failed`; the polling timer
// stops, and no further request reaches the board until it is opened again. A stop asked for
// through the setup ends the session for good: no request reaches the board after the one under
// way, no log line is written, and `stopped` tells it once.

#include "common/Clock.h"
#include "core/Poller.h"
#include "core/ReadingHistory.h"
#include "logger/DataLogger.h"
#include "sensor/Reading.h"
#include "sensor/SensorModel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>

namespace kt {

// The board's side, which the session keeps to itself (board/).
struct BoardLibrary;
class BoardLink;

struct SessionSetup {
    // The folder of the firmware file: the board library's own.
    QString boardFolder{};
    // The session's time: the time of day paces the reads, the monotonic clock the log's
    // lines, and the wall clock stamps the readings.
    const Clock* clock = &SystemClock();
    // The clock of the wait after each bus-enable attempt.
    TimeOfDay waitClock = SystemSecondsSinceMidnight;
    // The pause between two readings of the wait's clock.
    Sleep sleep = SleepSeconds;
    // Lets the window system process its pending events once, after each bus-enable attempt.
    std::function<void()> eventPass = [] {};
    // Whether every line and header block of the log has a wall-clock field: the clock's
    // local date and time when the line is written (WallClockText).
    bool wallClock = false;
    // Whether History() keeps every reading, for the window's charts; the logging command
    // shows none and runs for weeks.
    bool keepHistory = true;
    // Whether a stop was asked for (the logging command's signals); asked before every
    // request to the board, in the waits of an opening, and at each tick. Unset: never.
    std::function<bool()> stopRequested{};
};

// What start-up reads before polling begins.
enum class StartRead {
    Nothing,
    // The window's start: the sensor once (the limits for the gauge's pointers) and its
    // configuration (the configuration controls).
    SensorAndConfiguration,
};

class Session : public QObject {
    Q_OBJECT
  public:
    // Works the board through `library`.
    Session(const BoardLibrary& library, SessionSetup setup, QObject* parent = nullptr);
    ~Session() override;

    // How many times an opening tries to enable the board's bus (`attemptCounted`).
    static int OpenAttempts();

    // Opens the board link: the firmware download, then the bus-enable attempts with their
    // waits, each attempt told by `attemptCounted`. False after a failure, which `failed` has
    // told. May be called again after a failure to open the board anew: the sensors' records,
    // the selected type and the log (its file, count and schedule) are kept, and the log's
    // lines whose time passed while the board was away are left out.
    bool Open();
    // Once the board is open: works on `device` from now on, reads what `read` says, and
    // starts the polling timer. A reading taken here is not published: the displays get their
    // first values from the first tick. False after a failure.
    bool Start(Device device, StartRead read = StartRead::Nothing);

    // One tick of the polling timer: the read cycle when due, then the log lines due.
    void Tick();

    // The user's commands.
    // Works on `device` from now on (typeSelected), then reads its configuration.
    void SelectType(Device device);
    // The configuration register's bit `mask` set or cleared, on the selected sensor.
    void SetConfigurationBit(uint8_t mask, bool set);
    // A one-shot conversion of the selected sensor.
    void OneShot();
    // Clears the alert of the type that has one, whatever type is selected.
    void ClearAlert();
    // Writes both alert limits, the lower first, when the selected type has them; nothing
    // otherwise.
    void SetLimits(double low, double high);
    // Starts a logging run of the selected type as `plan` says (see DataLogger::StartLogging);
    // its lines fall due on the ticks from the next on.
    bool StartLogging(const LogPlan& plan);
    // Switches logging off; the file and the count of lines stay as they are.
    void StopLogging();
    // Takes up the log file's name again at once, for a log rotation (see
    // DataLogger::ReopenLogFile): a file moved away gets a successor that starts with the
    // header block of the selected type.
    void ReopenLogFile();
    // Stops the polling timer for good, at the end of a run: no tick, read or line follows
    // unless the session is started again.
    void StopPolling() { timer_.stop(); }

    const SensorType& SelectedType() const { return sensors_.SelectedType(); }
    // The latest reading of the selected type: the log's lines are written of it.
    Reading Latest() const { return latest_; }
    // Every reading of a type published in this session, oldest first (none unless the setup
    // keeps them); in it before `readingTaken` tells of the reading. Shared, read only: a chart
    // that shows it holds it, not a pointer into the session.
    std::shared_ptr<const ReadingHistory> History(Device device) const {
        return histories_[TypeIndex(device)];
    }
    // The log's state now: on or off, its file, its count of lines and their schedule.
    LoggerState Log() const { return logger_.state; }
    // Whether the polling timer runs.
    bool Polling() const { return timer_.isActive(); }
    bool Failed() const { return failed_; }
    // What the board library says it is; asked once the board is open, when it knows most.
    QString BoardDescription() const;

  signals:
    void attemptCounted(int attempt);
    // One read cycle's result, already in its type's History(); the displays, the chart and the
    // screen-reader texts take it from here.
    void readingTaken(const kt::Reading& reading);
    void typeSelected(kt::Device device);
    // The selected sensor's configuration register, read at the window's start and after each
    // choice of type.
    void configurationRead(uint8_t configuration);
    void loggingChanged(bool active);
    // Why logging could not start, or why it stopped.
    void told(const QString& message);
    // The board failed: the fatal error code, its message and the board library's reason.
    void failed(int code, const QString& message, const QString& detail);
    // A tick has run to its end without a failure.
    void ticked();
    // A stop was asked for: the operation, opening or tick under way ended there, and the
    // session sends nothing more to the board.
    void stopped();

  private:
    // Runs `operation` unless the session has failed or stopped; a BoardFailure ends it and
    // is told, a BoardStopped ends the session.
    bool Guarded(const std::function<void()>& operation);
    bool StopAsked() const { return setup_.stopRequested && setup_.stopRequested(); }
    void ReadCycle(double tickTime);
    void ReadConfiguration();

    SessionSetup setup_;
    std::unique_ptr<BoardLink> board_;
    Sensors sensors_;
    Reading latest_;
    // Whether each type (by the order of kSensorTypes) has been read in this session.
    bool read_[std::size(kSensorTypes)] = {};
    // By the order of kSensorTypes.
    std::shared_ptr<ReadingHistory> histories_[std::size(kSensorTypes)] = {
        std::make_shared<ReadingHistory>(kSensorTypes[0]),
        std::make_shared<ReadingHistory>(kSensorTypes[1])};
    DataLogger logger_;
    Poller poller_;
    // tmrMain: a child of the session, found by its name.
    QTimer timer_{this};
    bool failed_ = false;
    bool stopped_ = false;
};

} // namespace kt
