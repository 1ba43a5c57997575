/*
 * Wires the board link, sensors, logger and poller together, and runs each board operation through
 * Guarded, which turns a BoardFailure or BoardStopped into the failed or stopped signal and stops
 * the polling timer. The poller calls ReadCycle when a read is due and takes latest_ for its
 * lines; the logger's hooks become signals. After a failure every guarded verb does nothing until
 * Open clears failed_; after a stop nothing reaches the board again.
 */
#include "core/Session.h"

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "sensor/Registers.h"

namespace kt {

// The initializers use setup_, not the moved-from setup; this relies on setup_ being declared
// before board_, logger_ and poller_, and logger_ before poller_, which holds it.
Session::Session(const BoardLibrary& library, SessionSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)),
      board_(std::make_unique<BoardLink>(
          library, BoardHooks{setup_.waitClock, setup_.eventPass,
                              [this](int attempt) { emit attemptCounted(attempt); }, setup_.sleep,
                              setup_.stopRequested})),
      logger_(LoggerHooks{[this](bool active) { emit loggingChanged(active); },
                          [this](const QString& message) { emit told(message); },
                          setup_.wallClock ? std::function<QString()>(
                                                 [this] { return WallClockText(*setup_.clock); })
                                           : std::function<QString()>()}),
      poller_(
          logger_, *setup_.clock, [this](double tickTime) { ReadCycle(tickTime); },
          [this] { return latest_; }) {
    sensors_.Identify();
    logger_.state.LogIntervalMs = kDefaultLogIntervalMs;
    timer_.setObjectName(QStringLiteral("tmrMain"));
    timer_.setInterval(kPollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &Session::Tick);
}

Session::~Session() = default;

int Session::OpenAttempts() {
    return kBusEnableAttempts;
}

QString Session::BoardDescription() const {
    return board_->Description();
}

bool Session::Guarded(const std::function<void()>& operation) {
    // Once failed or stopped, the operation is skipped and the result is false.
    if (failed_ || stopped_)
        return false;
    try {
        operation();
        return true;
    } catch (const BoardFailure& failure) {
        // Stopping the timer keeps further ticks from reaching the failed board.
        failed_ = true;
        timer_.stop();
        emit failed(failure.code, failure.message, failure.detail);
        return false;
    } catch (const BoardStopped&) {
        stopped_ = true;
        timer_.stop();
        emit stopped();
        return false;
    }
}

bool Session::Open() {
    if (stopped_)
        return false;
    // Remembered before failed_ is cleared, since Guarded refuses everything while it is set.
    const bool reopening = failed_;
    failed_ = false;
    if (!Guarded([this] { board_->Open(setup_.boardFolder); }))
        return false;
    // Only a reopening after a failure skips the log lines that fell due while the board was away.
    if (reopening)
        poller_.LeaveOutPassedLines();
    return true;
}

bool Session::Start(Device device, StartRead read) {
    return Guarded([&] {
        sensors_.SelectedDevice = device;
        latest_ = sensors_.Latest();
        // A type never read makes the next tick read it before writing any line.
        if (!read_[TypeIndex(device)])
            poller_.ReadDue = true;
        if (read == StartRead::SensorAndConfiguration) {
            // This reading goes neither to readingTaken nor to the history.
            latest_ = ReadSensors(*board_, sensors_);
            read_[TypeIndex(device)] = true;
            ReadConfiguration();
        }
        timer_.start();
    });
}

void Session::Tick() {
    // A tick after a stop reads nothing and writes no line, also one that reads nothing from
    // the board.
    if (Guarded([this] {
            // A stop asked for before the tick throws here and is caught by Guarded, so the poller
            // does nothing.
            if (StopAsked())
                throw BoardStopped{};
            poller_.Tick();
        }))
        emit ticked();
}

void Session::ReadCycle(double tickTime) {
    Reading reading = ReadSensors(*board_, sensors_);
    // A stop during the read cycle: the reading is not published nor logged.
    if (StopAsked())
        throw BoardStopped{};
    read_[TypeIndex(reading.device)] = true;
    // The time stamp is the wall clock, while secondsOfDay keeps the tick's time of day.
    reading.timeMs = setup_.clock->WallMs();
    reading.secondsOfDay = tickTime;
    latest_ = reading;
    if (setup_.keepHistory)
        histories_[TypeIndex(reading.device)]->append(reading);
    emit readingTaken(latest_);
}

void Session::ReadConfiguration() {
    emit configurationRead(
        board_->ReadRegisterByte(sensors_.Selected().Address, reg::kConfiguration));
}

void Session::SelectType(Device device) {
    Guarded([&] {
        sensors_.SelectedDevice = device;
        latest_ = sensors_.Latest();
        // A type never read holds no reading yet: the next tick reads it before any line.
        if (!read_[TypeIndex(device)])
            poller_.ReadDue = true;
        emit typeSelected(device);
        ReadConfiguration();
    });
}

void Session::SetConfigurationBit(uint8_t mask, bool set) {
    Guarded([&] { ChangeConfiguration(*board_, sensors_.Selected().Address, mask, set); });
}

void Session::OneShot() {
    SetConfigurationBit(config::kOneShot, true);
}

void Session::ClearAlert() {
    Guarded([this] {
        // The address is that of the alert type's sensor, whatever type is selected.
        ChangeConfiguration(*board_, sensors_.SensorData[TypeIndex(kAlertType.device)].Address,
                            config::kClearAlert, true);
    });
}

void Session::SetLimits(double low, double high) {
    Guarded([&] {
        // A type without alerts returns from the operation, so nothing is written.
        if (!SelectedType().hasAlerts)
            return;
        const int32_t address = sensors_.Selected().Address;
        board_->WriteRegisterByte(address, reg::kTLow, EncodeLimit(low));
        board_->WriteRegisterByte(address, reg::kTHigh, EncodeLimit(high));
    });
}

bool Session::StartLogging(const LogPlan& plan) {
    // The log is started for the type of the latest reading, which SelectType and Start set to the
    // selected type's.
    return logger_.StartLogging(plan, latest_.device);
}

void Session::StopLogging() {
    logger_.StopLogging();
}

void Session::ReopenLogFile() {
    logger_.ReopenLogFile(latest_.device);
}

} // namespace kt
