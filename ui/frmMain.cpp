#include "ui/frmMain.h"

#include "common/NumberText.h"
#include "sensor/Registers.h"
#include "ui/Artwork.h"
#include "ui/Fonts.h"
#include "ui/Layout.h"
#include "ui/LayoutBuilder.h"
#include "ui/LogButton.h"
#include "ui/LogViewer.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/SpanStatsPanel.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>

namespace kt {
namespace {

// The chart's channels: the temperature, and for a type with alerts the two limits.
struct Channel {
    const char* name;
    QColor color;
};
const Channel kChannels[] = {
    {"Temperature", QColor(255, 0, 0)}, {"Thigh", QColor(0, 128, 0)}, {"Tlow", QColor(0, 0, 255)}};
constexpr int kAlertChannels = 3;
// Under the version on the title page, shown when the board library describes itself.
const layout::Control kBoardDescription{"lblBoard",
                                        layout::Kind::Label,
                                        "SSTab1:0",
                                        "",
                                        5760,
                                        4320,
                                        4800,
                                        600,
                                        -1,
                                        layout::kPlain,
                                        "",
                                        layout::kFrameCaption,
                                        layout::kDarkGreen};

// The caption under the gauge: " 25.25°C", "-.75°C".
QString TemperatureText(float temperature) {
    const double rounded = RoundHalfEven(temperature, 2);
    return QString::fromStdString(FormatSingle(static_cast<float>(rounded))) + QStringLiteral("°C");
}

} // namespace

frmMain::frmMain(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    UseLayoutFonts();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(WindowIcon())));
    setFont(LayoutFont(layout::kNormal));
    // A fixed size, so no maximise button either.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(layout::Px(layout::kClientWidth), layout::Px(layout::kClientHeight));
    TakeControls();
    ConnectHandlers();
    AddEvaluation();
    chooseLogFile = [this](const QString& folder) { return ChooseLogFileWithDialog(folder); };
    logFolder = QCoreApplication::applicationDirPath();
}

void frmMain::AddEvaluation() {
    chooseLogToOpen = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, tr("Open log"), QString(),
                                            tr("Log Files (*.csv);;All files (*)"));
    };
    actOpenLog = new QAction(tr("Open log\u2026"), this);
    actOpenLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(actOpenLog, &QAction::triggered, this, &frmMain::OpenLog);
    actStatistics = new QAction(tr("Statistics\u2026"), this);
    actStatistics->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(actStatistics, &QAction::triggered, this, &frmMain::ShowStatistics);
    addActions({actOpenLog, actStatistics});
    for (Strip* chart : charts_)
        chart->addActions({actStatistics, actOpenLog});
    setAcceptDrops(true);
}

void frmMain::OpenLog() {
    const QString file = chooseLogToOpen(this);
    if (!file.isEmpty())
        OpenLogViewer(file, this);
}

void frmMain::ShowStatistics() {
    if (!statistics_) {
        statistics_ = new SpanStatsPanel(this);
        statistics_->setWindowFlags(Qt::Tool);
        statistics_->setWindowTitle(tr("Statistics of the span shown"));
        const auto followSelected = [this] {
            statistics_->follow(charts_[TypeIndex(session_.SelectedType().device)]);
        };
        connect(&session_, &Session::typeSelected, statistics_, followSelected);
        followSelected();
    }
    statistics_->show();
    statistics_->raise();
    statistics_->activateWindow();
}

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void frmMain::dropEvent(QDropEvent* event) {
    for (const QString& file : DroppedFiles(event->mimeData()))
        OpenLogViewer(file, this);
    event->acceptProposedAction();
}

// Under the version on the title page: which board library the readings come from, so that a
// simulated board is never taken for a real one. Asked once the board is open, when a library
// knows most about it (a real board's place on the bus).
void frmMain::ShowBoardDescription() {
    const QString description = session_.BoardDescription();
    if (description.isEmpty())
        return;
    auto* label = static_cast<QLabel*>(BuildControl(kBoardDescription, tabs->page(0)));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(description);
    label->show(); // shown with its page, even when that is on screen already
}

frmMain::~frmMain() = default;

void frmMain::TakeControls() {
    const LayoutControls controls = BuildLayout(*this);
    tabs = controls.get<TabControl>("SSTab1");
    boardPicture = controls.get<QLabel>("Image2");
    fraFlags = controls.get<QGroupBox>("fraFlags");
    cmdOneShot = controls.get<QPushButton>("cmdOneShot");
    lblAlert = controls.get<QLabel>("lblAlert");
    lampTHigh = controls.get<Toggle>("tglStatus1");
    lampTLow = controls.get<Toggle>("tglStatus2");
    cmdClearAlert = controls.get<QPushButton>("cmdARA");
    cmbPowerDown = controls.get<QComboBox>("cmbPowerDown");
    cmbFilter = controls.get<QComboBox>("cmbFilter");
    lblAlertPolarity = controls.get<QLabel>("Label13");
    cmbAlertPolarity = controls.get<QComboBox>("cmbAlertPolarity");
    lblAlertEnable = controls.get<QLabel>("Label10");
    cmbAlert = controls.get<QComboBox>("cmbAlert");
    cmbDevice = controls.get<QComboBox>("cmbDevice");
    cmdLogData = controls.get<QPushButton>("cmdLogData");
    txtLogInterval = controls.get<QLineEdit>("txtLogInterval");
    UpDown1 = controls.get<UpDown>("UpDown1");

    for (size_t i = 0; i < std::size(kSensorTypes); ++i) {
        const SensorType& type = kSensorTypes[i];
        const layout::TypeDisplay& display = layout::kTypeDisplays[i];
        gauges_[i] = controls.get<LGauge>(display.gauge);
        charts_[i] = controls.get<Strip>(display.chart);
        for (int c = 0; c < (type.hasAlerts ? kAlertChannels : 1); ++c)
            charts_[i]->addChannel(QString::fromLatin1(kChannels[c].name), kChannels[c].color);
        charts_[i]->setCaption(QString::fromUtf8(display.chartCaption));
        charts_[i]->setAccessibleName(QString::fromUtf8(display.chartCaption));
        charts_[i]->setHistory(session_.History(type.device));
    }
    ggeTemp1 = gauges_[TypeIndex(Device::KT5820)];
    ggeTemp2 = gauges_[TypeIndex(Device::KT5821)];
    chartKT5820 = charts_[TypeIndex(Device::KT5820)];
    chartKT5821 = charts_[TypeIndex(Device::KT5821)];

    UpDown1->setBuddy(txtLogInterval);
    cmdOneShot->raise(); // it lies over the charts' lower right corner

    // What screen readers call the controls that have no label of their own.
    ggeTemp1->setAccessibleName(QStringLiteral("KT5820 temperature and alert limits"));
    ggeTemp2->setAccessibleName(QStringLiteral("KT5821 temperature"));
    boardPicture->setAccessibleName(QStringLiteral("The evaluation board"));
    UpDown1->setAccessibleDescription(QStringLiteral("Adds or takes 100 ms"));
}

void frmMain::ConnectHandlers() {
    // A user's pick only: setting a combo box from the program runs no handler.
    connect(cmbPowerDown, &QComboBox::activated, this, &frmMain::cmbPowerDown_Click);
    connect(cmbFilter, &QComboBox::activated, this, &frmMain::cmbFilter_Click);
    connect(cmbAlert, &QComboBox::activated, this, &frmMain::cmbAlert_Click);
    connect(cmbAlertPolarity, &QComboBox::activated, this, &frmMain::cmbAlertPolarity_Click);
    connect(cmbDevice, &QComboBox::activated, this, &frmMain::cmbDevice_Click);
    connect(cmdOneShot, &QPushButton::clicked, this, &frmMain::cmdOneShot_Click);
    connect(cmdClearAlert, &QPushButton::clicked, this, &frmMain::cmdARA_Click);
    connect(cmdLogData, &QPushButton::clicked, this, &frmMain::cmdLogData_Click);
    connect(ggeTemp1, &LGauge::PointerMoved, this, &frmMain::ggeTemp1_PointerMoved);

    connect(&session_, &Session::readingTaken, this, [this](const Reading& reading) {
        ShowReadings(reading);
        ShowStatusFlags(reading);
    });
    connect(&session_, &Session::typeSelected, this, &frmMain::ArrangeFor);
    connect(&session_, &Session::configurationRead, this, &frmMain::RefreshConfigControls);
    connect(&session_, &Session::loggingChanged, this, [this](bool active) {
        cmdLogData->setText(QString::fromLatin1(active ? kStopLoggingCaption : kLogDataCaption));
    });
    connect(&session_, &Session::told, this, &frmMain::Tell);
}

bool frmMain::Form_Load() {
    if (!session_.Open())
        return false;
    ShowBoardDescription();
    txtLogInterval->setText(QString::number(kDefaultLogIntervalMs));
    cmbDevice->setCurrentIndex(static_cast<int>(TypeIndex(Device::KT5820)));
    if (!session_.Start(Device::KT5820, StartRead::SensorAndConfiguration))
        return false;
    // The limit pointers are placed from the sensor here only; later reads leave them alone.
    const Reading::Alerts limits = session_.Latest().alerts.value_or(Reading::Alerts{});
    ggeTemp1->setCurrentPointer(2);
    ggeTemp1->setPointerValue(limits.tLow);
    ggeTemp1->setCurrentPointer(3);
    ggeTemp1->setPointerValue(limits.tHigh);
    return true;
}

void frmMain::ShowReadings(const Reading& reading) {
    const size_t type = TypeIndex(reading.device);
    // The session has put the reading in the type's history, which the chart shows.
    charts_[type]->readingAppended();
    LGauge* gauge = gauges_[type];
    gauge->setNeedlePointer(1);
    gauge->setNeedleValue(reading.temperature);
    gauge->setCaption(TemperatureText(reading.temperature));
}

// A reading without alerts leaves the lamps and the label with their last indications.
void frmMain::ShowStatusFlags(const Reading& reading) {
    if (!reading.alerts)
        return;
    lampTHigh->setValue(reading.alerts->tHighFlag);
    lampTLow->setValue(reading.alerts->tLowFlag);
    lblAlert->setText(reading.alerts->alertPin ? QStringLiteral("High") : QStringLiteral("Low"));
}

// Each combo box shows item 0 while its bit is clear and item 1 while it is set; the alert
// settings only for a type that has them, the others keep what they showed.
void frmMain::RefreshConfigControls(uint8_t configuration) {
    const bool alerts = session_.SelectedType().hasAlerts;
    for (const auto& [combo, mask, alertSetting] : ConfigControls()) {
        if (alertSetting && !alerts)
            continue;
        combo->setCurrentIndex(ConfigItem(configuration, mask));
    }
    UpdateOneShotButton();
}

void frmMain::UpdateOneShotButton() {
    cmdOneShot->setVisible(cmbPowerDown->currentIndex() == 1);
}

std::array<frmMain::ConfigControl, 4> frmMain::ConfigControls() const {
    return {{{cmbPowerDown, config::kPowerDown, false},
             {cmbFilter, config::kFilterBypass, false},
             {cmbAlert, config::kAlertDisable, true},
             {cmbAlertPolarity, config::kAlertPolarity, true}}};
}

// Item 0 clears the combo box's bit, item 1 sets it.
void frmMain::SetConfigBit(QComboBox* combo) {
    for (const ConfigControl& control : ConfigControls())
        if (control.combo == combo)
            session_.SetConfigurationBit(control.mask, combo->currentIndex() != 0);
}

void frmMain::cmbPowerDown_Click() {
    SetConfigBit(cmbPowerDown);
    UpdateOneShotButton();
}

void frmMain::cmbFilter_Click() {
    SetConfigBit(cmbFilter);
}

void frmMain::cmbAlert_Click() {
    SetConfigBit(cmbAlert);
}

void frmMain::cmbAlertPolarity_Click() {
    SetConfigBit(cmbAlertPolarity);
}

void frmMain::cmdOneShot_Click() {
    session_.OneShot();
}

void frmMain::cmdARA_Click() {
    session_.ClearAlert();
}

// Both limits on every move, whichever pointer moved: pointer 2 is the lower limit, pointer 3
// the upper one. The gauge is left on pointer 3.
void frmMain::ggeTemp1_PointerMoved() {
    if (!session_.SelectedType().hasAlerts)
        return;
    ggeTemp1->setCurrentPointer(2);
    const double low = ggeTemp1->PointerValue();
    ggeTemp1->setCurrentPointer(3);
    session_.SetLimits(low, ggeTemp1->PointerValue());
}

// The list holds the types in the order of kSensorTypes.
void frmMain::cmbDevice_Click() {
    session_.SelectType(kSensorTypes[cmbDevice->currentIndex() == 0 ? 0 : 1].device);
}

void frmMain::ArrangeFor(Device device) {
    const size_t chosen = TypeIndex(device);
    const SensorType& type = kSensorTypes[chosen];
    // The KT5820's chart goes back to following the newest readings at every choice.
    chartKT5820->setResetSetting(0);
    charts_[chosen]->setCaption(QString::fromUtf8(layout::kTypeDisplays[chosen].chartCaption));
    for (size_t i = 0; i < gauges_.size(); ++i)
        gauges_[i]->setVisible(i == chosen);
    for (QWidget* alertSetting :
         {static_cast<QWidget*>(lblAlertPolarity), static_cast<QWidget*>(cmbAlertPolarity),
          static_cast<QWidget*>(lblAlertEnable), static_cast<QWidget*>(cmbAlert)})
        alertSetting->setEnabled(type.hasAlerts);
    fraFlags->setVisible(type.hasAlerts);
    for (size_t i = 0; i < charts_.size(); ++i)
        charts_[i]->setVisible(i == chosen);
}

// Stops logging when on; when off, starts it as the interval box and the file dialog say.
void frmMain::cmdLogData_Click() {
    if (session_.Log().LoggingActive) {
        session_.StopLogging();
        return;
    }
    if (const std::optional<LogPlan> plan =
            LogPlanFromButton(txtLogInterval->text(), logFolder, chooseLogFile,
                              [this](const QString& message) { Tell(message); }))
        session_.StartLogging(*plan);
}

void frmMain::Tell(const QString& message) {
    // Not modal to the timer: the readings go on while it is shown.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString frmMain::ChooseLogFileWithDialog(const QString& folder) {
    QFileDialog dialog(this, QStringLiteral("Log Data"), folder,
                       QStringLiteral("Log Files (*.csv)"));
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A chosen file is appended to, never replaced: no question about overwriting it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace kt
