#include "ui/frmMain.h"

#include "common/NumberText.h"
#include "sensor/Registers.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/LayoutBuilder.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt {
namespace {

struct Channel {
    const char* name;
    QColor color;
};
const Channel kKT5820Channels[] = {
    {"Temperature", QColor(255, 0, 0)}, {"Thigh", QColor(0, 128, 0)}, {"Tlow", QColor(0, 0, 255)}};
const Channel kKT5821Channels[] = {{"Temperature", QColor(255, 0, 0)}};
constexpr char kKT5820ChartCaption[] = "KT5820 Temperature (°C)";
constexpr char kKT5821ChartCaption[] = "KT5821 Temperature (°C)";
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

// A limit pointer's position as the whole degrees written to the sensor.
int32_t RoundedLimit(double value) {
    const double rounded = RoundHalfEven(value);
    if (std::isnan(rounded))
        return 0;
    return static_cast<int32_t>(std::clamp<double>(rounded, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

} // namespace

frmMain::frmMain(Session session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)),
      logger_(session_.sensors, session_.programFolder,
              LoggerHooks{[this](const QString& folder) {
                              return session_.chooseLogFile ? session_.chooseLogFile(folder)
                                                            : ChooseLogFileWithDialog(folder);
                          },
                          [this] { return txtLogInterval->text(); },
                          [this](bool active) {
                              cmdLogData->setText(QString::fromLatin1(active ? kStopLoggingCaption
                                                                             : kLogDataCaption));
                          },
                          [this](const QString& message) {
                              // Not modal to the timer: the readings go on while it is shown.
                              auto* box = new QMessageBox(QMessageBox::Warning,
                                                          QString::fromLatin1(kProgramTitle),
                                                          message, QMessageBox::Ok, this);
                              box->setAttribute(Qt::WA_DeleteOnClose);
                              box->open();
                          },
                          {}}),
      poller_(session_.board, session_.sensors, logger_, session_.clock, session_.monotonic,
              [this] {
                  ShowReadings();
                  ShowStatusFlags();
              }) {
    QFont::insertSubstitutions(QString::fromLatin1(layout::kFontFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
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
}

// Under the version on the title page: which board library the readings come from, so that a
// simulated board is never taken for a real one. Asked once the board is open, when a library
// knows most about it (a real board's place on the bus).
void frmMain::ShowBoardDescription() {
    const QString description = session_.board.Description();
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
    ggeTemp1 = controls.get<LGauge>("ggeTemp1");
    ggeTemp2 = controls.get<LGauge>("ggeTemp2");
    fraFlags = controls.get<QGroupBox>("fraFlags");
    chartKT5820 = controls.get<Strip>("Strip2");
    chartKT5821 = controls.get<Strip>("Strip3");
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

    UpDown1->setBuddy(txtLogInterval);
    cmdOneShot->raise(); // it lies over the charts' lower right corner
    for (const Channel& channel : kKT5820Channels)
        chartKT5820->addChannel(QString::fromLatin1(channel.name), channel.color);
    for (const Channel& channel : kKT5821Channels)
        chartKT5821->addChannel(QString::fromLatin1(channel.name), channel.color);
    chartKT5820->setCaption(QString::fromUtf8(kKT5820ChartCaption));
    chartKT5821->setCaption(QString::fromUtf8(kKT5821ChartCaption));

    // What screen readers call the controls that have no label of their own.
    ggeTemp1->setAccessibleName(QStringLiteral("KT5820 temperature and alert limits"));
    ggeTemp2->setAccessibleName(QStringLiteral("KT5821 temperature"));
    chartKT5820->setAccessibleName(QString::fromUtf8(kKT5820ChartCaption));
    chartKT5821->setAccessibleName(QString::fromUtf8(kKT5821ChartCaption));
    boardPicture->setAccessibleName(QStringLiteral("The evaluation board"));
    UpDown1->setAccessibleDescription(QStringLiteral("Adds or takes 100 ms"));

    tmrMain = new QTimer(this);
    tmrMain->setObjectName(QStringLiteral("tmrMain"));
    tmrMain->setInterval(kPollIntervalMs);
}

void frmMain::ConnectHandlers() {
    connect(tmrMain, &QTimer::timeout, this, &frmMain::tmrMain_Timer);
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
}

void frmMain::Form_Load() {
    session_.board.Open(session_.programFolder);
    ShowBoardDescription();

    Sensors& s = session_.sensors;
    s.Identify();
    s.SelectedDevice = Device::KT5820;
    ReadSensors(session_.board, s);
    ggeTemp1->setCurrentPointer(2);
    ggeTemp1->setPointerValue(s.KT5820().TLow);
    ggeTemp1->setCurrentPointer(3);
    ggeTemp1->setPointerValue(s.KT5820().THigh);
    logger_.state.LogIntervalMs = kStartLogIntervalMs;
    txtLogInterval->setText(QString::number(kStartLogIntervalMs));
    cmbDevice->setCurrentIndex(0);
    RefreshConfigControls();
    tmrMain->start();
}

void frmMain::tmrMain_Timer() {
    poller_.Tick();
}

void frmMain::ShowReadings() {
    const Sensors& s = session_.sensors;
    if (s.KT5820Selected()) {
        const SensorRecord& r = s.KT5820();
        chartKT5820->AddSample(0, r.Temperature);
        chartKT5820->AddSample(1, r.THigh);
        chartKT5820->AddSample(2, r.TLow);
        ggeTemp1->setNeedlePointer(1);
        ggeTemp1->setNeedleValue(r.Temperature);
        ggeTemp1->setCaption(TemperatureText(r.Temperature));
    } else {
        const SensorRecord& r = s.KT5821();
        chartKT5821->AddSample(0, r.Temperature);
        ggeTemp2->setNeedlePointer(1);
        ggeTemp2->setNeedleValue(r.Temperature);
        ggeTemp2->setCaption(TemperatureText(r.Temperature));
    }
}

void frmMain::ShowStatusFlags() {
    const Sensors& s = session_.sensors;
    if (!s.KT5820Selected())
        return;
    lampTHigh->setValue(s.KT5820().THighFlag);
    lampTLow->setValue(s.KT5820().TLowFlag);
    lblAlert->setText(s.KT5820().AlertFlag ? QStringLiteral("High") : QStringLiteral("Low"));
}

int32_t frmMain::SelectedAddress() const {
    return session_.sensors.Selected().Address;
}

void frmMain::SetFromItem(QComboBox* combo, uint8_t configuration, uint8_t mask) {
    combo->setCurrentIndex(ConfigItem(configuration, mask));
}

void frmMain::RefreshConfigControls() {
    const uint8_t c = session_.board.ReadRegisterByte(SelectedAddress(), reg::kConfiguration);
    SetFromItem(cmbPowerDown, c, config::kPowerDown);
    SetFromItem(cmbFilter, c, config::kFilterBypass);
    if (session_.sensors.KT5820Selected()) {
        SetFromItem(cmbAlert, c, config::kAlertDisable);
        SetFromItem(cmbAlertPolarity, c, config::kAlertPolarity);
    }
    UpdateOneShotButton();
}

void frmMain::UpdateOneShotButton() {
    cmdOneShot->setVisible(cmbPowerDown->currentText() == cmbPowerDown->itemText(1));
}

// The bit cleared while the combo box shows its first item, set for any other text.
void frmMain::SetConfigBit(QComboBox* combo, uint8_t mask) {
    ChangeConfiguration(session_.board, SelectedAddress(), mask,
                        combo->currentText() != combo->itemText(0));
}

void frmMain::cmbPowerDown_Click() {
    SetConfigBit(cmbPowerDown, config::kPowerDown);
    UpdateOneShotButton();
}

void frmMain::cmbFilter_Click() {
    SetConfigBit(cmbFilter, config::kFilterBypass);
}

void frmMain::cmbAlert_Click() {
    SetConfigBit(cmbAlert, config::kAlertDisable);
}

void frmMain::cmbAlertPolarity_Click() {
    SetConfigBit(cmbAlertPolarity, config::kAlertPolarity);
}

void frmMain::cmdOneShot_Click() {
    ChangeConfiguration(session_.board, SelectedAddress(), config::kOneShot, true);
}

// Clear Alert always goes to the KT5820, the only type with an alert.
void frmMain::cmdARA_Click() {
    ChangeConfiguration(session_.board, session_.sensors.KT5820().Address, config::kClearAlert,
                        true);
}

// Both limits on every move, whichever pointer moved: TLOW from pointer 2 first, then THIGH.
void frmMain::ggeTemp1_PointerMoved() {
    if (!session_.sensors.KT5820Selected())
        return;
    const int32_t address = session_.sensors.KT5820().Address;
    ggeTemp1->setCurrentPointer(2);
    session_.board.WriteRegisterByte(address, reg::kTLow, RoundedLimit(ggeTemp1->PointerValue()));
    ggeTemp1->setCurrentPointer(3);
    session_.board.WriteRegisterByte(address, reg::kTHigh, RoundedLimit(ggeTemp1->PointerValue()));
}

void frmMain::cmbDevice_Click() {
    const bool kt5820 = cmbDevice->currentText() == cmbDevice->itemText(0);
    session_.sensors.SelectedDevice = kt5820 ? Device::KT5820 : Device::KT5821;
    chartKT5820->setResetSetting(0);
    if (kt5820)
        chartKT5820->setCaption(QString::fromUtf8(kKT5820ChartCaption));
    ggeTemp1->setVisible(kt5820);
    ggeTemp2->setVisible(!kt5820);
    lblAlertPolarity->setEnabled(kt5820);
    cmbAlertPolarity->setEnabled(kt5820);
    lblAlertEnable->setEnabled(kt5820);
    cmbAlert->setEnabled(kt5820);
    fraFlags->setVisible(kt5820);
    chartKT5820->setVisible(kt5820);
    chartKT5821->setVisible(!kt5820);
    RefreshConfigControls();
}

void frmMain::cmdLogData_Click() {
    logger_.cmdLogData_Click();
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
