#pragma once
// The program's one window: its controls, the display of the readings and the configuration,
// and the user's commands, as a view of the evaluation session.

#include "core/Session.h"
#include "sensor/Reading.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>

namespace kt {

class LGauge;
class SpanStatsPanel;
class Strip;
class TabControl;
class Toggle;
class UpDown;

inline constexpr char kWindowCaption[] = "KT5820 / KTT5821 Evaluatiton Software";
// The title of the program's message boxes and its start-up notice.
inline constexpr char kProgramTitle[] = "KT5820 Evaluation Software";
inline constexpr char kLogDataCaption[] = "Log Data";
inline constexpr char kStopLoggingCaption[] = "Stop Logging...";

class frmMain : public QWidget {
    Q_OBJECT
  public:
    // A view of `session`: its controls call the session's operations, and its displays
    // follow the session's signals. It holds no sensor state and makes no register transfer.
    explicit frmMain(Session& session, QWidget* parent = nullptr);
    ~frmMain() override;

    // Opens the board through the session, then starts it on the KT5820 with the first read,
    // places the limit pointers on the limits read and shows the configuration. False when
    // the board failed (the session has told it). The window is shown when this returns.
    bool Form_Load();

    // The displays of one reading: the gauge and chart of its type; the lamps and the alert
    // label where the reading has alerts.
    void ShowReadings(const Reading& reading);
    void ShowStatusFlags(const Reading& reading);
    // The configuration controls for the selected sensor's configuration register.
    void RefreshConfigControls(uint8_t configuration);
    // The window's arrangement for a sensor type.
    void ArrangeFor(Device device);

    // The handlers of the controls: each calls one of the session's operations.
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
    // Asks for the log file, starting in `folder`; empty cancels. The dialog above unless a
    // test replaces it.
    std::function<QString(const QString& folder)> chooseLogFile;
    // Where the log file dialog opens, when files can be made there (LogDialogFolder): the
    // board's folder, the program's own unless the command line names another.
    QString logFolder;

    // Beside the window's own controls: "Open log…" (Ctrl+O; also in the charts' context menu,
    // and a file dropped on the window) opens a saved log in a viewer window of its own, and
    // "Statistics…" (Ctrl+T; also in the charts' context menu) a small window with the
    // statistics of the span that the selected type's chart shows, following it.
    QAction* actOpenLog = nullptr;
    QAction* actStatistics = nullptr;
    // Asks for the saved log to open; empty cancels. Replaceable in tests.
    std::function<QString(QWidget* parent)> chooseLogToOpen;
    void OpenLog();
    void ShowStatistics();
    SpanStatsPanel* statistics() const { return statistics_; }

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

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // Tells the user `message` in a box that leaves the readings going.
    void Tell(const QString& message);
    void AddEvaluation();
    void TakeControls();
    void ShowBoardDescription();
    void ConnectHandlers();
    // The configuration combo boxes: the bit each one sets (item 1) or clears (item 0), and
    // whether it is an alert setting, which only a type with alerts has.
    struct ConfigControl {
        QComboBox* combo;
        uint8_t mask;
        bool alertSetting;
    };
    std::array<ConfigControl, 4> ConfigControls() const;
    void SetConfigBit(QComboBox* combo);
    void UpdateOneShotButton();

    Session& session_;
    // The gauge and the strip chart of each sensor type, in the order of kSensorTypes.
    std::array<LGauge*, 2> gauges_{};
    std::array<Strip*, 2> charts_{};
    SpanStatsPanel* statistics_ = nullptr;
};

} // namespace kt
