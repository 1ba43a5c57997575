#include "ui/frmMain.h"

#include "common/NumberText.h"
#include "sensor/Registers.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHash>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kt {
namespace {

constexpr char kFontFamily[] = "MS Sans Serif";

// Input controls and the label whose text names them.
constexpr std::pair<const char*, const char*> kLabelOf[] = {
    {"cmbPowerDown", "Label8"}, {"cmbFilter", "Label9"},  {"cmbAlertPolarity", "Label13"},
    {"cmbAlert", "Label10"},    {"cmbDevice", "Label15"}, {"txtLogInterval", "Label16"},
    {"UpDown1", "Label16"},     {"tglStatus1", "Label7"}, {"tglStatus2", "Label17"},
    {"lblAlert", "Label3"},
};

struct ChannelSpec {
    const char* name;
    QColor color;
};
const ChannelSpec kKT5820Channels[] = {
    {"Temperature", QColor(255, 0, 0)}, {"Thigh", QColor(0, 128, 0)}, {"Tlow", QColor(0, 0, 255)}};
const ChannelSpec kKT5821Channels[] = {{"Temperature", QColor(255, 0, 0)}};
constexpr char kKT5820ChartCaption[] = "KT5820 Temperature (°C)";
constexpr char kKT5821ChartCaption[] = "KT5821 Temperature (°C)";

QFont FontFor(const layout::FontSpec& wanted) {
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPointSizeF(wanted.points);
    font.setBold(wanted.bold);
    return font;
}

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
      poller_(session_.board, session_.sensors, logger_, session_.clock, [this] {
          ShowReadings();
          ShowStatusFlags();
      }) {
    QFont::insertSubstitutions(QString::fromLatin1(kFontFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(WindowIcon())));
    setFont(FontFor(layout::kNormal));
    setFixedSize(layout::Px(layout::kClientWidth), layout::Px(layout::kClientHeight));
    BuildControls();
    ShowBoardDescription();
    ConnectHandlers();
}

// Under the version on the title page: which board library the readings come from, so that a
// simulated board is never taken for a real one.
void frmMain::ShowBoardDescription() {
    if (session_.boardDescription.isEmpty())
        return;
    auto* label = new QLabel(session_.boardDescription, SSTab1->page(0));
    label->setObjectName(QStringLiteral("lblBoard"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setGeometry(layout::Px(5760), layout::Px(4320), layout::Px(4800), layout::Px(600));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, layout::kDarkGreen);
    label->setPalette(palette);
    label->setFont(FontFor(layout::kFrameCaption));
}

frmMain::~frmMain() = default;

void frmMain::BuildControls() {
    using layout::Kind;
    QHash<QString, QWidget*> made;
    std::vector<std::pair<int, QWidget*>> tabOrder;

    for (const layout::Control& c : layout::Controls()) {
        const QString container = QString::fromLatin1(c.container);
        QWidget* parent = this;
        if (container.startsWith(QStringLiteral("SSTab1:")))
            parent = SSTab1->page(container.mid(7).toInt());
        else if (container != QStringLiteral("frmMain"))
            parent = made.value(container);
        const QString text = QString::fromUtf8(c.text);

        QWidget* w = nullptr;
        switch (c.kind) {
        case Kind::Tabs: {
            auto* tabs = new TabControl(parent);
            for (const char* title : layout::kTabs)
                tabs->addTab(QString::fromLatin1(title));
            w = SSTab1 = tabs;
            break;
        }
        case Kind::Picture: {
            auto* picture = new QLabel(parent);
            picture->setPixmap(QPixmap::fromImage(BoardPicture()));
            picture->setScaledContents(true);
            w = picture;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(text, parent);
            label->setAlignment((c.style & layout::kCentred) ? Qt::AlignCenter
                                                             : Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case Kind::Frame:
            w = new QGroupBox(text, parent);
            break;
        case Kind::Button:
            w = new QPushButton(text, parent);
            break;
        case Kind::DropDown: {
            auto* combo = new QComboBox(parent);
            combo->addItems(text.split(QLatin1Char('|')));
            combo->setCurrentIndex(-1); // nothing is chosen until start-up
            w = combo;
            break;
        }
        case Kind::TextBox:
            w = new QLineEdit(parent);
            break;
        case Kind::Spin:
            w = new UpDown(parent);
            break;
        case Kind::Gauge:
            w = new LGauge(/*sliders=*/qstrcmp(c.name, "ggeTemp1") == 0, parent);
            break;
        case Kind::Chart:
            w = new Strip(parent);
            break;
        case Kind::Lamp:
            w = new Toggle(parent);
            break;
        }
        w->setObjectName(QString::fromLatin1(c.name));
        w->setGeometry(layout::Px(c.left), layout::Px(c.top), layout::Px(c.width),
                       layout::Px(c.height));
        w->setFont(FontFor(c.font));
        if (c.style & layout::kAutoSize)
            w->resize(w->sizeHint());
        if (c.color.isValid()) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::WindowText, c.color);
            w->setPalette(palette);
        }
        if (auto* frame = qobject_cast<QFrame*>(w); frame && (c.style & layout::kBorder))
            frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (*c.tooltip)
            w->setToolTip(QString::fromLatin1(c.tooltip));
        if (c.style & layout::kHidden)
            w->hide();
        if (c.tabIndex >= 0 && (w->focusPolicy() & Qt::TabFocus))
            tabOrder.emplace_back(c.tabIndex, w);
        made.insert(w->objectName(), w);
    }

    const auto get = [&](const char* name, auto* typed) {
        return qobject_cast<std::remove_pointer_t<decltype(typed)>*>(
            made.value(QString::fromLatin1(name)));
    };
    Image2 = get("Image2", Image2);
    ggeTemp1 = get("ggeTemp1", ggeTemp1);
    ggeTemp2 = get("ggeTemp2", ggeTemp2);
    fraFlags = get("fraFlags", fraFlags);
    Strip2 = get("Strip2", Strip2);
    Strip3 = get("Strip3", Strip3);
    cmdOneShot = get("cmdOneShot", cmdOneShot);
    lblAlert = get("lblAlert", lblAlert);
    tglStatus[1] = get("tglStatus1", tglStatus[1]);
    tglStatus[2] = get("tglStatus2", tglStatus[2]);
    cmdARA = get("cmdARA", cmdARA);
    cmbPowerDown = get("cmbPowerDown", cmbPowerDown);
    cmbFilter = get("cmbFilter", cmbFilter);
    Label13 = get("Label13", Label13);
    cmbAlertPolarity = get("cmbAlertPolarity", cmbAlertPolarity);
    Label10 = get("Label10", Label10);
    cmbAlert = get("cmbAlert", cmbAlert);
    cmbDevice = get("cmbDevice", cmbDevice);
    cmdLogData = get("cmdLogData", cmdLogData);
    txtLogInterval = get("txtLogInterval", txtLogInterval);
    UpDown1 = get("UpDown1", UpDown1);

    UpDown1->setBuddy(txtLogInterval);
    cmdOneShot->raise(); // it lies over the charts' lower right corner
    for (const ChannelSpec& channel : kKT5820Channels)
        Strip2->addChannel(QString::fromLatin1(channel.name), channel.color);
    for (const ChannelSpec& channel : kKT5821Channels)
        Strip3->addChannel(QString::fromLatin1(channel.name), channel.color);
    Strip2->setCaption(QString::fromUtf8(kKT5820ChartCaption));
    Strip3->setCaption(QString::fromUtf8(kKT5821ChartCaption));

    // Screen readers and keyboard users find each input by the text of its label.
    for (const auto& [control, labelName] : kLabelOf) {
        auto* label = qobject_cast<QLabel*>(made.value(QString::fromLatin1(labelName)));
        QWidget* w = made.value(QString::fromLatin1(control));
        w->setAccessibleName(label->text());
        if (w->focusPolicy() != Qt::NoFocus)
            label->setBuddy(w);
    }
    ggeTemp1->setAccessibleName(QStringLiteral("KT5820 temperature and alert limits"));
    ggeTemp2->setAccessibleName(QStringLiteral("KT5821 temperature"));
    Strip2->setAccessibleName(QString::fromUtf8(kKT5820ChartCaption));
    Strip3->setAccessibleName(QString::fromUtf8(kKT5821ChartCaption));
    Image2->setAccessibleName(QStringLiteral("The evaluation board"));
    UpDown1->setAccessibleDescription(QStringLiteral("Adds or takes 100 ms"));

    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);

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
    connect(cmdARA, &QPushButton::clicked, this, &frmMain::cmdARA_Click);
    connect(cmdLogData, &QPushButton::clicked, this, &frmMain::cmdLogData_Click);
    connect(ggeTemp1, &LGauge::PointerMoved, this, &frmMain::ggeTemp1_PointerMoved);
}

void frmMain::Form_Load() {
    session_.board.Open(session_.programFolder);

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
        Strip2->AddSample(0, r.Temperature);
        Strip2->AddSample(1, r.THigh);
        Strip2->AddSample(2, r.TLow);
        ggeTemp1->setNeedlePointer(1);
        ggeTemp1->setNeedleValue(r.Temperature);
        ggeTemp1->setCaption(TemperatureText(r.Temperature));
    } else {
        const SensorRecord& r = s.KT5821();
        Strip3->AddSample(0, r.Temperature);
        ggeTemp2->setNeedlePointer(1);
        ggeTemp2->setNeedleValue(r.Temperature);
        ggeTemp2->setCaption(TemperatureText(r.Temperature));
    }
}

void frmMain::ShowStatusFlags() {
    const Sensors& s = session_.sensors;
    if (!s.KT5820Selected())
        return;
    tglStatus[1]->setValue(s.KT5820().THighFlag);
    tglStatus[2]->setValue(s.KT5820().TLowFlag);
    lblAlert->setText(s.KT5820().AlertFlag ? QStringLiteral("High") : QStringLiteral("Low"));
}

int32_t frmMain::SelectedAddress() const {
    return session_.sensors.Selected().Address;
}

void frmMain::SetFromItem(QComboBox* combo, uint8_t configuration, uint8_t mask) {
    combo->setCurrentIndex(ConfigItem(configuration, mask));
}

void frmMain::RefreshConfigControls() {
    const auto c = static_cast<uint8_t>(
        session_.board.ReadRegisterByte(SelectedAddress(), reg::kConfiguration));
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
    Strip2->setResetSetting(0);
    if (kt5820)
        Strip2->setCaption(QString::fromUtf8(kKT5820ChartCaption));
    ggeTemp1->setVisible(kt5820);
    ggeTemp2->setVisible(!kt5820);
    Label13->setEnabled(kt5820);
    cmbAlertPolarity->setEnabled(kt5820);
    Label10->setEnabled(kt5820);
    cmbAlert->setEnabled(kt5820);
    fraFlags->setVisible(kt5820);
    Strip2->setVisible(kt5820);
    Strip3->setVisible(!kt5820);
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
