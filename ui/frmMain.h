#pragma once
// The program's one window: its controls, start-up, the polling timer, the display of the
// readings and the configuration, and the user's commands.

#include "board/BoardLink.h"
#include "common/Clock.h"
#include "core/Poller.h"
#include "logger/DataLogger.h"
#include "sensor/SensorModel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kt {

class LGauge;
class Strip;
class TabControl;
class Toggle;
class UpDown;

inline constexpr char kWindowCaption[] = "KT5820 / KTT5821 Evaluatiton Software";
// The title of the program's message boxes and its start-up notice.
inline constexpr char kProgramTitle[] = "KT5820 Evaluation Software";
inline constexpr char kLogDataCaption[] = "Log Data";
inline constexpr char kStopLoggingCaption[] = "Stop Logging...";
inline constexpr int16_t kStartLogIntervalMs = 250;

// What the window works with; made once by the program, afresh by each test.
struct Session {
    BoardLink& board;
    Sensors& sensors;
    Clock clock = SystemSecondsSinceMidnight;
    QString programFolder;
    // Asks for the log file's name; empty to use the window's own file dialog.
    std::function<QString(const QString& folder)> chooseLogFile;
    // The clock of the log's schedule.
    MonotonicClock monotonic = SystemMonotonicSeconds;
};

class frmMain : public QWidget {
    Q_OBJECT
  public:
    explicit frmMain(Session session, QWidget* parent = nullptr);
    ~frmMain() override;

    // Opens the board link, reads the KT5820 once, places the limit pointers and starts the
    // polling timer. The window is shown when this returns.
    void Form_Load();

    void tmrMain_Timer();
    void ShowReadings();
    void ShowStatusFlags();
    void RefreshConfigControls();

    void cmbPowerDown_Click();
    void cmbFilter_Click();
    void cmbAlert_Click();
    void cmbAlertPolarity_Click();
    void cmdOneShot_Click();
    void cmdARA_Click();
    void ggeTemp1_PointerMoved();
    void cmbDevice_Click();
    void cmdLogData_Click();

    // The file dialog the log file is named in: the program's folder, "Log Files (*.csv)".
    QString ChooseLogFileWithDialog(const QString& folder);

    DataLogger& Logger() { return logger_; }
    Poller& Polling() { return poller_; }

    // The controls. Those named by meaning keep their layout names as their objectName:
    // tabs "SSTab1", boardPicture "Image2", chartKT5820 "Strip2", chartKT5821 "Strip3",
    // lampTHigh and lampTLow "tglStatus1" and "tglStatus2", cmdClearAlert "cmdARA",
    // lblAlertPolarity "Label13", lblAlertEnable "Label10".
    TabControl* tabs = nullptr;
    QLabel* boardPicture = nullptr;
    LGauge* ggeTemp1 = nullptr; // the KT5820's, with the limit sliders
    LGauge* ggeTemp2 = nullptr; // the KT5821's
    QGroupBox* fraFlags = nullptr;
    Strip* chartKT5820 = nullptr;
    Strip* chartKT5821 = nullptr;
    QPushButton* cmdOneShot = nullptr;
    QTimer* tmrMain = nullptr;
    QLabel* lblAlert = nullptr; // the level of the alert pin
    Toggle* lampTHigh = nullptr;
    Toggle* lampTLow = nullptr;
    QPushButton* cmdClearAlert = nullptr;
    QComboBox* cmbPowerDown = nullptr;
    QComboBox* cmbFilter = nullptr;
    QLabel* lblAlertPolarity = nullptr;
    QComboBox* cmbAlertPolarity = nullptr;
    QLabel* lblAlertEnable = nullptr;
    QComboBox* cmbAlert = nullptr;
    QComboBox* cmbDevice = nullptr;
    QPushButton* cmdLogData = nullptr;
    QLineEdit* txtLogInterval = nullptr;
    UpDown* UpDown1 = nullptr;

  private:
    void TakeControls();
    void ShowBoardDescription();
    void ConnectHandlers();
    void SetConfigBit(QComboBox* combo, uint8_t mask);
    void SetFromItem(QComboBox* combo, uint8_t configuration, uint8_t mask);
    void UpdateOneShotButton();
    int32_t SelectedAddress() const;

    Session session_;
    DataLogger logger_;
    Poller poller_;
};

} // namespace kt
