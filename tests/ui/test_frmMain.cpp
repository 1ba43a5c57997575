// The main window on a session with a scripted board: start-up, the controls calling the
// session's operations, the readings reaching the displays, the device choice's arrangement
// and the logging button. The session's own decisions are tested on the session.

#include "board/BoardLibrary.h"
#include "common/NumberText.h"
#include "core/ReadingHistory.h"
#include "support/FakeBoard.h"
#include "support/FakeClock.h"
#include "ui/LogViewer.h"
#include "ui/StartupNotice.h"
#include "ui/TabControl.h"
#include "ui/components/GaugeGeometry.h"
#include "ui/components/LGauge.h"
#include "ui/components/SpanStatsPanel.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"
#include "ui/frmMain.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace kt;
using namespace kt::test;

namespace {

const Request kConfigReadAt4A{0xDE, 0x4A, 1, 1, 1};
const Request kConfigReadAt49{0xDE, 0x49, 1, 1, 1};

Request WriteOf(int32_t address, int32_t reg, int value) {
    return {0xDE, address, static_cast<int32_t>(static_cast<uint32_t>(value) * 256u + reg), 0, 0};
}

// A window on a session with a scripted board whose clock the test sets.
struct Fixture {
    FakeBoard board;
    FakeClock clock;
    double& now = clock.now;             // 10:00:00, the clock of the polling timer
    double& monotonic = clock.monotonic; // the clock of the log's schedule
    double boardTime = 0; // the clock of the bus-enable wait, which moves on by itself
    QTemporaryDir folder;
    QString chosenFile;
    std::vector<int> failures;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;

    Fixture() {
        board.registers[{0x4A, 0}] = {0x19, 0x40}; // 25.25 °C
        board.registers[{0x4A, 1}] = {0x00};
        board.registers[{0x4A, 2}] = {0x1E};       // 30
        board.registers[{0x4A, 3}] = {0xF6};       // -10
        board.registers[{0x49, 0}] = {0x16, 0x80}; // 22.5 °C
        board.registers[{0x49, 1}] = {0x00};
        session = std::make_unique<Session>(
            board.Library(),
            SessionSetup{.boardFolder = folder.path(),
                         .clock = &clock,
                         .waitClock = [this] { return boardTime += 0.01; },
                         .sleep = [this](double seconds) { boardTime += seconds; }});
        QObject::connect(
            session.get(), &Session::failed,
            [this](int code, const QString&, const QString&) { failures.push_back(code); });
        window = std::make_unique<frmMain>(*session);
        window->chooseLogFile = [this](const QString&) { return chosenFile; };
        window->logFolder = folder.path();
    }

    // Real time passes: both clocks of the polling timer move on.
    void Pass(double seconds) {
        now += seconds;
        monotonic += seconds;
    }

    // Start-up, with the requests it made put aside.
    void Start() {
        QVERIFY(window->Form_Load());
        board.requests.clear();
    }

    // A tick of the polling timer, `after` seconds later than the last one.
    void Tick(double after = 0) {
        Pass(after);
        session->Tick();
    }

    // A reading of the KT5820.
    static Reading KT5820(float temperature, Reading::Alerts alerts) {
        Reading reading;
        reading.device = Device::KT5820;
        reading.temperature = temperature;
        reading.alerts = alerts;
        return reading;
    }

    void SetRegister(int32_t address, int32_t reg, uint8_t value) {
        board.registers[{address, reg}] = {value};
    }
};

const QByteArray kKT5820Header = "\r\nKT5820 Log File,\r\n\r\n"
                                 "Time,Temp \xB0"
                                 "C,T High \xB0"
                                 "C,T Low \xB0"
                                 "C\r\n";

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The readings a chart holds, and the newest value of a channel.
int64_t Readings(const Strip* strip) {
    return strip->history() ? strip->history()->size() : 0;
}
double Newest(const Strip* strip, int channel) {
    return strip->history()->valueAt(strip->history()->size() - 1, channel);
}

// Counts the paint events of the widgets it is installed on.
struct PaintCounter : QObject {
    QHash<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

// Picks a combo box item as a user does: opens the list and clicks the item.
void Pick(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    QVERIFY(index >= 0);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    const QRect item = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(combo->currentText(), text);
}

} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT
  private slots:
    // Each test's window is gone by now; what it left for later deletion goes too.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void startUp();
    void evaluationBesideTheSession_data();
    void evaluationBesideTheSession();
    void startUpFailure();
    void temperatureCaption_data();
    void temperatureCaption();
    void showReadings();
    void showReadingsKT5821LeavesKT5820Alone();
    void statusFlags();
    void statusForScreenReaders_data();
    void statusForScreenReaders();
    void comboBoxesForScreenReaders_data();
    void comboBoxesForScreenReaders();
    void refreshConfig_data();
    void refreshConfig();
    void comboCommands_data();
    void comboCommands();
    void settingFromCodeWritesNothing();
    void oneShotAndClearAlert();
    void buttonKeys_data();
    void buttonKeys();
    void powerChoiceShowsOneShot();
    void limitPointers_data();
    void limitPointers();
    void draggingAPointerWritesBothLimits();
    void limitPointersIgnoredForKT5821();
    void deviceSelection();
    void loggingThroughTheButton();
    void logFileMovedOrDeleted_data();
    void logFileMovedOrDeleted();
    void logWriteFailureKeepsRunning();
    void startupNotice();
    void boardDescription_data();
    void boardDescription();
    void loggingProblemsAreTold_data();
    void loggingProblemsAreTold();
    void onTheSimulatedBoard();
    void displaysRepaintWhatChanged_data();
    void displaysRepaintWhatChanged();
};

void TestFrmMain::startUp() {
    Fixture f;
    f.board.registers[{0x4A, 1}] = {0x90};
    QVERIFY(f.window->Form_Load());
    const std::vector<Request> expected{{0xDD, 0x30, 0x33, 0, 0}, {0xDC, 0x4A, 0, 1, 2},
                                        {0xDE, 0x4A, 0, 1, 1},    {0xDE, 0x4A, 2, 1, 1},
                                        {0xDE, 0x4A, 3, 1, 1},    kConfigReadAt4A};
    QCOMPARE(f.board.requests, expected);
    QCOMPARE(f.session->SelectedType().device, Device::KT5820);
    LGauge* gauge = f.window->ggeTemp1;
    gauge->setCurrentPointer(2);
    QCOMPARE(gauge->PointerValue(), -10.0);
    gauge->setCurrentPointer(3);
    QCOMPARE(gauge->PointerValue(), 30.0);
    QCOMPARE(f.window->txtLogInterval->text(), "250");
    QCOMPARE(f.session->Log().LogIntervalMs, int16_t(250));
    QCOMPARE(f.window->cmbDevice->currentText(), "KT5820");
    QCOMPARE(f.window->cmbPowerDown->currentText(), "Powered Down");
    QCOMPARE(f.window->cmbAlertPolarity->currentText(), "Active High");
    QVERIFY(f.session->Polling());
    QVERIFY(!f.session->Log().LoggingActive);
    QCOMPARE(f.window->cmdLogData->text(), "Log Data");
    // No display before the first tick.
    QVERIFY(f.window->ggeTemp1->Caption().isEmpty());
    QVERIFY(f.window->lblAlert->text().isEmpty());
}

void TestFrmMain::startUpFailure() {
    Fixture f;
    f.board.failFrom = 3; // the one-byte read of the temperature
    QVERIFY(!f.window->Form_Load());
    QCOMPARE(f.failures, std::vector<int>{fatal::kCommunications});
    QVERIFY(!f.session->Polling());
}

void TestFrmMain::temperatureCaption_data() {
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<QString>("caption");
    QTest::newRow("25.25") << 0x19 << 0x40 << " 25.25°C";
    QTest::newRow("25.5") << 0x19 << 0x80 << " 25.5°C";
    QTest::newRow("25") << 0x19 << 0x00 << " 25°C";
    QTest::newRow("0") << 0x00 << 0x00 << " 0°C";
    QTest::newRow(".25") << 0x00 << 0x40 << " .25°C";
    QTest::newRow("-.25") << 0xFF << 0xC0 << "-.25°C";
    QTest::newRow("-.75") << 0xFF << 0x40 << "-.75°C";
    QTest::newRow("-10.75") << 0xF5 << 0x40 << "-10.75°C";
}

void TestFrmMain::temperatureCaption() {
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(QString, caption);
    Fixture f;
    f.board.registers[{0x4A, 0}] = {uint8_t(high), uint8_t(low)};
    f.Start();
    f.Tick();
    QCOMPARE(f.window->ggeTemp1->Caption(), caption);
}

void TestFrmMain::showReadings() {
    Fixture f;
    f.Start();
    f.window->ShowReadings(Fixture::KT5820(25.25f, {30, -5}));
    QCOMPARE(f.window->ggeTemp1->NeedlePointer(), int16_t(1));
    QCOMPARE(f.window->ggeTemp1->NeedleValue(), 25.25f);
    QCOMPARE(f.window->ggeTemp1->Caption(), " 25.25°C");
    // Each chart shows its type's history, which the session keeps and fills.
    QCOMPARE(f.window->chartKT5820->history(), f.session->History(Device::KT5820).get());
    QCOMPARE(f.window->chartKT5821->history(), f.session->History(Device::KT5821).get());
    QVERIFY(f.board.requests.empty()); // display only
}

void TestFrmMain::showReadingsKT5821LeavesKT5820Alone() {
    Fixture f;
    f.Start();
    f.Tick();
    const QString caption = f.window->ggeTemp1->Caption();
    Pick(f.window->cmbDevice, "KT5821");
    f.Tick(0.1);
    QCOMPARE(f.window->ggeTemp2->Caption(), " 22.5°C");
    QCOMPARE(f.window->ggeTemp1->Caption(), caption);
    QCOMPARE(Readings(f.window->chartKT5820), 1);
    QCOMPARE(Readings(f.window->chartKT5821), 1);
    QCOMPARE(Newest(f.window->chartKT5821, 0), 22.5);
}

void TestFrmMain::statusFlags() {
    Fixture f;
    f.Start();
    f.window->ShowStatusFlags(Fixture::KT5820(25, {30, -10, true, false, true}));
    QVERIFY(f.window->lampTHigh->Value());
    QVERIFY(!f.window->lampTLow->Value());
    QCOMPARE(f.window->lblAlert->text(), "High");
    f.window->ShowStatusFlags(Fixture::KT5820(25, {30, -10, true, false, false}));
    QCOMPARE(f.window->lblAlert->text(), "Low");
    // A KT5821 reading has no alerts: the lamps keep the KT5820's last indications.
    Reading kt5821;
    kt5821.device = Device::KT5821;
    f.window->ShowStatusFlags(kt5821);
    QVERIFY(f.window->lampTHigh->Value());
    QCOMPARE(f.window->lblAlert->text(), "Low");
}

void TestFrmMain::statusForScreenReaders_data() {
    QTest::addColumn<bool>("alert");
    QTest::addColumn<bool>("tHigh");
    QTest::addColumn<bool>("tLow");
    QTest::addColumn<QString>("pin");
    QTest::newRow("alert, above the high limit") << true << true << false << "High";
    QTest::newRow("no alert, below the low limit") << false << false << true << "Low";
}

// What a screen reader finds: the pin's level as the name of its label, the label above it as
// its description and label; each lamp a check box named by its label, checked while its flag
// is set.
void TestFrmMain::statusForScreenReaders() {
    QFETCH(bool, alert);
    QFETCH(bool, tHigh);
    QFETCH(bool, tLow);
    QFETCH(QString, pin);
    Fixture f;
    f.Start();
    f.window->ShowStatusFlags(Fixture::KT5820(25, {30, -10, tHigh, tLow, alert}));

    QAccessibleInterface* pinLevel = QAccessible::queryAccessibleInterface(f.window->lblAlert);
    QVERIFY(pinLevel);
    QCOMPARE(pinLevel->text(QAccessible::Name), pin);
    QCOMPARE(pinLevel->text(QAccessible::Description), "Alert Pin Status");
    const auto labels = pinLevel->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 2); // the label above it and the frame
    QCOMPARE(labels.front().first->text(QAccessible::Name), "Alert Pin Status");
    QCOMPARE(labels.back().first->text(QAccessible::Name), "Flags");

    const std::pair<Toggle*, std::pair<QString, bool>> lamps[] = {
        {f.window->lampTHigh, {"T High", tHigh}}, {f.window->lampTLow, {"T Low", tLow}}};
    for (const auto& [lamp, expected] : lamps) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(lamp);
        QCOMPARE(a->role(), QAccessible::CheckBox);
        QCOMPARE(a->text(QAccessible::Name), expected.first);
        QCOMPARE(bool(a->state().checked), expected.second);
        QVERIFY(a->state().readOnly);
    }
}

void TestFrmMain::comboBoxesForScreenReaders_data() {
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value"); // after start-up with the configuration 0x90
    QTest::newRow("power") << "cmbPowerDown"
                           << "Power Down"
                           << "Powered Down";
    QTest::newRow("filter") << "cmbFilter"
                            << "Bypass SCL/SDA Filter"
                            << "Enabled";
    QTest::newRow("polarity") << "cmbAlertPolarity"
                              << "Alert Polarity"
                              << "Active High";
    QTest::newRow("alert") << "cmbAlert"
                           << "Disable Alert"
                           << "Alert Enabled";
    QTest::newRow("device") << "cmbDevice"
                            << "Select Device"
                            << "KT5820";
}

// Each drop-down list is named by the label beside it and says the item shown as its value and
// its text; a pick changes both.
void TestFrmMain::comboBoxesForScreenReaders() {
    QFETCH(QString, combo);
    QFETCH(QString, label);
    QFETCH(QString, value);
    Fixture f;
    f.board.registers[{0x4A, 1}] = {0x90};
    f.Start();
    auto* box = f.window->findChild<QComboBox*>(combo);
    QVERIFY(box);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::ComboBox);
    const auto said = [a] {
        QAccessibleTextInterface* text = a->textInterface();
        return QStringList{a->text(QAccessible::Name), a->text(QAccessible::Value),
                           text ? text->text(0, text->characterCount()) : QString()};
    };
    QCOMPARE(said(), (QStringList{label, value, value}));

    const QString other = box->itemText(1 - box->currentIndex());
    Pick(box, other);
    QCOMPARE(said(), (QStringList{label, other, other}));
    // The list of items is there to be read, and opened by the combo box's action.
    QAccessibleInterface* list = a->child(0);
    QVERIFY(list);
    QCOMPARE(list->object(), box->view());
    QCOMPARE(a->indexOfChild(list), 0);
    QVERIFY(
        a->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

void TestFrmMain::refreshConfig_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("config");
    QTest::addColumn<QStringList>("shown"); // power, filter, alert, polarity
    QTest::addColumn<bool>("oneShot");
    QTest::newRow("KT5820 0x90") << 1 << 0x90
                                 << QStringList{"Powered Down", "Enabled", "Alert Enabled",
                                                "Active High"}
                                 << true;
    QTest::newRow("KT5820 0xA0") << 1 << 0xA0
                                 << QStringList{"Powered Down", "Enabled", "Alert Disabled",
                                                "Active Low"}
                                 << true;
    QTest::newRow("KT5820 0x40") << 1 << 0x40
                                 << QStringList{"Power Up", "Disabled", "Alert Enabled",
                                                "Active Low"}
                                 << false;
    // The KT5821 leaves the alert rows as they were for the KT5820 (0x30 shown first).
    QTest::newRow("KT5821 0x30") << 2 << 0x30
                                 << QStringList{"Power Up", "Enabled", "Alert Disabled",
                                                "Active High"}
                                 << false;
    QTest::newRow("KT5821 0xA0") << 2 << 0xA0
                                 << QStringList{"Powered Down", "Enabled", "Alert Disabled",
                                                "Active High"}
                                 << true;
}

void TestFrmMain::refreshConfig() {
    QFETCH(int, device);
    QFETCH(int, config);
    QFETCH(QStringList, shown);
    QFETCH(bool, oneShot);
    Fixture f;
    f.board.registers[{0x4A, 1}] = {0x30};
    f.Start();
    f.SetRegister(device == 1 ? 0x4A : 0x49, 1, uint8_t(config));
    Pick(f.window->cmbDevice, device == 1 ? "KT5820" : "KT5821");
    QCOMPARE(f.board.requests,
             std::vector<Request>{device == 1 ? kConfigReadAt4A : kConfigReadAt49});
    const QStringList got{f.window->cmbPowerDown->currentText(), f.window->cmbFilter->currentText(),
                          f.window->cmbAlert->currentText(),
                          f.window->cmbAlertPolarity->currentText()};
    QCOMPARE(got, shown);
    QCOMPARE(!f.window->cmdOneShot->isHidden(), oneShot);
}

void TestFrmMain::comboCommands_data() {
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("written");
    QTest::newRow("power down") << "cmbPowerDown" << 1 << 0x40 << "Powered Down" << 0xC0;
    QTest::newRow("power up") << "cmbPowerDown" << 1 << 0x40 << "Power Up" << 0x40;
    QTest::newRow("alert enabled") << "cmbAlert" << 1 << 0xFF << "Alert Enabled" << 0xDF;
    QTest::newRow("alert disabled") << "cmbAlert" << 1 << 0x00 << "Alert Disabled" << 0x20;
    QTest::newRow("active low") << "cmbAlertPolarity" << 1 << 0xFF << "Active Low" << 0xEF;
    QTest::newRow("active high") << "cmbAlertPolarity" << 1 << 0x00 << "Active High" << 0x10;
    QTest::newRow("filter enabled") << "cmbFilter" << 1 << 0xFF << "Enabled" << 0xBF;
    QTest::newRow("filter disabled") << "cmbFilter" << 1 << 0x03 << "Disabled" << 0x43;
    QTest::newRow("KT5821 power down") << "cmbPowerDown" << 2 << 0x40 << "Powered Down" << 0xC0;
    QTest::newRow("KT5821 filter") << "cmbFilter" << 2 << 0x80 << "Disabled" << 0xC0;
}

// One read and one write of register 1 at the selected sensor, also when the item picked is
// the one already shown.
void TestFrmMain::comboCommands() {
    QFETCH(QString, combo);
    QFETCH(int, device);
    QFETCH(int, before);
    QFETCH(QString, picked);
    QFETCH(int, written);
    Fixture f;
    f.Start();
    if (device == 2)
        Pick(f.window->cmbDevice, "KT5821");
    const int32_t address = device == 1 ? 0x4A : 0x49;
    f.SetRegister(address, 1, uint8_t(before));
    auto* box = f.window->findChild<QComboBox*>(combo);
    for (const QString& text :
         {picked == box->itemText(0) ? box->itemText(1) : box->itemText(0), picked}) {
        f.board.requests.clear();
        Pick(box, text);
        QCOMPARE(f.board.requests.size(), 2u);
        QCOMPARE(f.board.requests[0], (Request{0xDE, address, 1, 1, 1}));
        f.SetRegister(address, 1, uint8_t(before)); // the sensor as it was before each pick
    }
    QCOMPARE(f.board.requests[1], WriteOf(address, 1, written));
    // Picking it once more still makes its read and its write.
    f.board.requests.clear();
    Pick(box, picked);
    QCOMPARE(f.board.requests.size(), 2u);
    QCOMPARE(f.board.requests[1], WriteOf(address, 1, written));
}

void TestFrmMain::settingFromCodeWritesNothing() {
    Fixture f;
    f.Start();
    f.window->RefreshConfigControls(0xF0);
    f.window->cmbPowerDown->setCurrentIndex(0);
    QVERIFY(f.board.requests.empty());
}

void TestFrmMain::oneShotAndClearAlert() {
    Fixture f;
    f.Start();
    f.SetRegister(0x4A, 1, 0x80);
    f.window->cmdOneShot_Click();
    QCOMPARE(f.board.requests, (std::vector<Request>{kConfigReadAt4A, WriteOf(0x4A, 1, 0x84)}));

    // Clear Alert goes to the KT5820 whatever is selected.
    Pick(f.window->cmbDevice, "KT5821");
    f.SetRegister(0x4A, 1, 0x31);
    f.board.requests.clear();
    f.window->cmdARA_Click();
    QCOMPARE(f.board.requests, (std::vector<Request>{kConfigReadAt4A, WriteOf(0x4A, 1, 0x39)}));

    // One-shot goes to the selected sensor.
    f.SetRegister(0x49, 1, 0x80);
    f.board.requests.clear();
    f.window->cmdOneShot_Click();
    QCOMPARE(f.board.requests, (std::vector<Request>{kConfigReadAt49, WriteOf(0x49, 1, 0x84)}));
}

void TestFrmMain::buttonKeys_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("repeats"); // key presses that the held key repeats
    QTest::addColumn<int>("clicks");
    const int keypad = Qt::KeypadModifier;
    for (const char* button : {"cmdOneShot", "cmdARA", "cmdLogData"}) {
        const QByteArray name(button);
        QTest::newRow(name + " Space") << button << int(Qt::Key_Space) << 0 << 0 << 1;
        QTest::newRow(name + " Return") << button << int(Qt::Key_Return) << 0 << 0 << 1;
        QTest::newRow(name + " Enter") << button << int(Qt::Key_Enter) << keypad << 0 << 1;
    }
    QTest::newRow("held Return") << "cmdARA" << int(Qt::Key_Return) << 0 << 3 << 1;
    QTest::newRow("Ctrl+Return") << "cmdARA" << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0
                                 << 0;
}

// Return and Enter click a focused button as Space does, once however long they are held.
void TestFrmMain::buttonKeys() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, repeats);
    QFETCH(int, clicks);
    Fixture f;
    f.board.registers[{0x4A, 1}] = {0x80}; // powered down: the One-Shot button is shown
    f.Start();
    f.window->show();
    f.window->tabs->setCurrentIndex(button == "cmdLogData" ? 2 : 1);
    auto* target = f.window->findChild<QPushButton*>(button);
    QVERIFY(target && target->isVisible());
    target->setFocus();
    QSignalSpy clicked(target, &QPushButton::clicked);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QTest::keyPress(target, Qt::Key(key), mods);
    for (int i = 0; i < repeats; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, key, mods, QString(), /*autorep=*/true);
        QApplication::sendEvent(target, &repeat);
    }
    QTest::keyRelease(target, Qt::Key(key), mods);
    QCOMPARE(clicked.count(), clicks);
    // The button's own handler ran: a command's read and write of the configuration.
    if (button != "cmdLogData")
        QCOMPARE(f.board.requests.size(), clicks == 1 ? 2u : 0u);
}

void TestFrmMain::powerChoiceShowsOneShot() {
    Fixture f;
    f.Start();
    QVERIFY(f.window->cmdOneShot->isHidden());
    Pick(f.window->cmbPowerDown, "Powered Down");
    QVERIFY(!f.window->cmdOneShot->isHidden());
    Pick(f.window->cmbPowerDown, "Power Up");
    QVERIFY(f.window->cmdOneShot->isHidden());
}

void TestFrmMain::limitPointers_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("lowWritten");
    QTest::addColumn<int>("highWritten");
    QTest::newRow("halves to even") << 20.5 << 21.5 << 20 << 22;
    QTest::newRow("negative") << -40.0 << 30.0 << -40 << 30;
    QTest::newRow("scale ends") << -128.0 << 127.0 << -128 << 127;
    QTest::newRow("minus a half") << -0.5 << -2.5 << 0 << -2;
    QTest::newRow("low above high") << 50.0 << 10.0 << 50 << 10;
}

// TLOW from pointer 2 first, then THIGH from pointer 3, on every notification.
void TestFrmMain::limitPointers() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, lowWritten);
    QFETCH(int, highWritten);
    Fixture f;
    f.Start();
    f.window->ggeTemp1->setCurrentPointer(2);
    f.window->ggeTemp1->setPointerValue(low);
    f.window->ggeTemp1->setCurrentPointer(3);
    f.window->ggeTemp1->setPointerValue(high);
    QVERIFY(f.board.requests.empty()); // the program's own moves write nothing
    f.window->ggeTemp1_PointerMoved();
    QCOMPARE(f.board.requests,
             (std::vector<Request>{WriteOf(0x4A, 3, lowWritten), WriteOf(0x4A, 2, highWritten)}));
    QCOMPARE(f.window->ggeTemp1->CurrentPointer(), int16_t(3));
    // The next read brings the limits back as written.
    f.Tick(0.1);
    QCOMPARE(f.session->Latest().alerts->tLow, int16_t(lowWritten));
    QCOMPARE(f.session->Latest().alerts->tHigh, int16_t(highWritten));
}

void TestFrmMain::draggingAPointerWritesBothLimits() {
    Fixture f;
    f.Start();
    f.window->show();
    f.window->tabs->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    LGauge* gauge = f.window->ggeTemp1;

    // The mouse drags the upper limit from 30 to 40; the lower one is written first as it is.
    const gauge::Layout geo = gauge::layoutFor(gauge->size(), true);
    const QPoint from = gauge::sliderHitRect(geo, 30).center().toPoint();
    const QPoint to(from.x(), qRound(gauge::valueToY(geo, 40)));
    QTest::mousePress(gauge, Qt::LeftButton, {}, from);
    QTest::mouseMove(gauge, to);
    QTest::mouseRelease(gauge, Qt::LeftButton, {}, to);
    QVERIFY(f.board.requests.size() >= 2);
    QCOMPARE(f.board.requests[f.board.requests.size() - 2], WriteOf(0x4A, 3, -10));
    QCOMPARE(f.board.requests.back(), WriteOf(0x4A, 2, 40));

    // So does the keyboard, once the gauge has the focus.
    f.board.requests.clear();
    gauge->setFocus();
    QTest::keyClick(gauge, Qt::Key_Up);
    QCOMPARE(f.board.requests.size(), 2u);
    QCOMPARE(f.board.requests.front(), WriteOf(0x4A, 3, -10));
    gauge->setCurrentPointer(3);
    QCOMPARE(f.board.requests.back(),
             WriteOf(0x4A, 2, static_cast<int>(RoundHalfEven(gauge->PointerValue()))));
}

void TestFrmMain::limitPointersIgnoredForKT5821() {
    Fixture f;
    f.Start();
    Pick(f.window->cmbDevice, "KT5821");
    f.board.requests.clear();
    f.window->ggeTemp1_PointerMoved();
    QVERIFY(f.board.requests.empty());
}

void TestFrmMain::deviceSelection() {
    Fixture f;
    f.Start();
    frmMain& w = *f.window;
    f.SetRegister(0x4A, 1, 0x30);
    Pick(w.cmbDevice, "KT5820");
    f.SetRegister(0x49, 1, 0x80);
    f.board.requests.clear();
    Pick(w.cmbDevice, "KT5821");
    QCOMPARE(f.session->SelectedType().device, Device::KT5821);
    QCOMPARE(f.board.requests, std::vector<Request>{kConfigReadAt49});
    QVERIFY(!w.ggeTemp1->Visible() && w.ggeTemp2->Visible());
    QVERIFY(!w.chartKT5820->Visible() && w.chartKT5821->Visible());
    QVERIFY(w.fraFlags->isHidden());
    QVERIFY(!w.lblAlertPolarity->isEnabled() && !w.cmbAlertPolarity->isEnabled());
    QVERIFY(!w.lblAlertEnable->isEnabled() && !w.cmbAlert->isEnabled());
    QCOMPARE(w.cmbPowerDown->currentText(), "Powered Down");
    QCOMPARE(w.cmbAlert->currentText(), "Alert Disabled"); // kept from the KT5820
    QVERIFY(!w.cmdOneShot->isHidden());
    QCOMPARE(w.chartKT5821->Caption(), "KT5821 Temperature (°C)");

    f.board.requests.clear();
    w.chartKT5820->setCaption("something else");
    Pick(w.cmbDevice, "KT5820");
    QCOMPARE(f.session->SelectedType().device, Device::KT5820);
    QCOMPARE(f.board.requests, std::vector<Request>{kConfigReadAt4A});
    QVERIFY(w.ggeTemp1->Visible() && !w.ggeTemp2->Visible());
    QVERIFY(w.chartKT5820->Visible() && !w.chartKT5821->Visible());
    QVERIFY(!w.fraFlags->isHidden());
    QVERIFY(w.cmbAlert->isEnabled() && w.lblAlertPolarity->isEnabled());
    QCOMPARE(w.chartKT5820->Caption(), "KT5820 Temperature (°C)");
    QCOMPARE(w.cmbPowerDown->currentText(), "Power Up");
    QVERIFY(w.cmdOneShot->isHidden());

    // The type already selected: every step again, the configuration read included.
    f.board.requests.clear();
    Pick(w.cmbDevice, "KT5820");
    QCOMPARE(f.board.requests, std::vector<Request>{kConfigReadAt4A});
}

void TestFrmMain::loggingThroughTheButton() {
    Fixture f;
    f.Start();
    f.chosenFile = f.folder.filePath("run.csv");
    f.window->txtLogInterval->setText("1000");
    QTest::mouseClick(f.window->cmdLogData, Qt::LeftButton);
    QCOMPARE(f.window->cmdLogData->text(), "Stop Logging...");
    QVERIFY(f.session->Log().LoggingActive);
    f.Tick(); // reads and logs
    f.Pass(0.5);
    f.now += 3600; // summer time begins: the time of day jumps, the log keeps to real time
    f.Tick();      // reads only
    f.Pass(0.6);
    f.Tick(); // reads and logs
    QTest::mouseClick(f.window->cmdLogData, Qt::LeftButton);
    QCOMPARE(f.window->cmdLogData->text(), "Log Data");
    f.Pass(5);
    f.Tick();
    QCOMPARE(ReadFile(f.chosenFile), kKT5820Header + "0, 25.25, 30,-10,\r\n"
                                                     "1, 25.25, 30,-10,\r\n");
}

void TestFrmMain::logFileMovedOrDeleted_data() {
    QTest::addColumn<bool>("moved"); // else deleted
    QTest::newRow("moved away") << true;
    QTest::newRow("deleted") << false;
}

// The log file goes away while the window logs: the next line makes it anew, under a header
// block for the sensor type of the moment; a moved file keeps what it had.
void TestFrmMain::logFileMovedOrDeleted() {
    QFETCH(bool, moved);
    Fixture f;
    f.Start();
    f.chosenFile = f.folder.filePath("run.csv");
    f.window->txtLogInterval->setText("1000");
    QTest::mouseClick(f.window->cmdLogData, Qt::LeftButton);
    f.Tick();
    const QString aside = f.folder.filePath("aside.csv");
    QVERIFY(moved ? QFile::rename(f.chosenFile, aside) : QFile::remove(f.chosenFile));
#if defined(Q_OS_WIN)
    if (!moved && QFileInfo::exists(f.chosenFile))
        QSKIP("Wine keeps a deleted file while the run's lock holds it open (Windows itself "
              "removes the name at once since its POSIX deletes)");
#endif
    Pick(f.window->cmbDevice, "KT5821");
    for (int line = 1; line <= 2; ++line) {
        f.Pass(1);
        f.Tick();
    }
    QVERIFY(f.session->Log().LoggingActive);
    QCOMPARE(ReadFile(f.chosenFile), QByteArray("\r\nKT5821 Log File,\r\n\r\n"
                                                "Time,Temp \xB0"
                                                "C\r\n"
                                                "1, 22.5,\r\n"
                                                "2, 22.5,\r\n"));
    if (moved)
        QCOMPARE(ReadFile(aside), kKT5820Header + "0, 25.25, 30,-10,\r\n");
}

void TestFrmMain::logWriteFailureKeepsRunning() {
    Fixture f;
    f.Start();
    f.chosenFile = f.folder.filePath("gone/run.csv");
    QVERIFY(QDir(f.folder.path()).mkdir("gone"));
    f.window->cmdLogData_Click();
    QVERIFY(f.session->Log().LoggingActive);
#if defined(Q_OS_WIN)
    // Wine can't remove a folder while the run's lock holds its file open: the file's name
    // becomes a folder instead.
    QVERIFY(QFile::rename(f.chosenFile, f.folder.filePath("aside.csv")));
    QVERIFY(QDir().mkdir(f.chosenFile));
#else
    QVERIFY(QDir(f.folder.filePath("gone")).removeRecursively());
#endif
    f.Tick();
    QVERIFY(!f.session->Log().LoggingActive);
    QCOMPARE(f.window->cmdLogData->text(), "Log Data");
    auto* box = f.window->findChild<QMessageBox*>();
    QVERIFY(box);
    QVERIFY(box->text().contains("run.csv"));
    // The readings go on.
    f.board.requests.clear();
    f.Tick(1);
    QCOMPARE(f.board.requests.size(), 4u);
}

void TestFrmMain::startupNotice() {
    StartupNotice notice;
    notice.setAttempt(7);
    QCOMPARE(notice.attemptText(), "Attempt 7 of 20");
    QVERIFY(!notice.findChild<QLabel*>("boardDescription"));
    StartupNotice described(QStringLiteral("Simulated board: KT5820 at 0x4A, KT5821 at 0x49"));
    QCOMPARE(described.findChild<QLabel*>("boardDescription")->text(),
             "Simulated board: KT5820 at 0x4A, KT5821 at 0x49");
}

void TestFrmMain::boardDescription_data() {
    QTest::addColumn<QString>("description");
    QTest::newRow("none") << QString();
    QTest::newRow("simulated") << "Simulated board: KT5820 at 0x4A, KT5821 at 0x49";
    QTest::newRow("markup is text") << "<b>bus</b> 3";
}

// The title page says which board the readings come from, when the board library tells: as
// it tells once the board is open.
void TestFrmMain::boardDescription() {
    QFETCH(QString, description);
    Fixture f;
    if (!description.isEmpty())
        f.board.description = description;
    QVERIFY(!f.window->findChild<QLabel*>("lblBoard"));
    QVERIFY(f.window->Form_Load());
    auto* label = f.window->findChild<QLabel*>("lblBoard");
    QCOMPARE(label != nullptr, !description.isEmpty());
    if (!label)
        return;
    QCOMPARE(label->text(), description);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->parentWidget(), f.window->tabs->page(0));
    // Under the version, inside the page.
    const QWidget* version = f.window->findChild<QWidget*>("Label6");
    QVERIFY(label->geometry().top() >= version->geometry().bottom());
    QVERIFY(f.window->tabs->rect().contains(label->geometry()));
}

void TestFrmMain::loggingProblemsAreTold_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("held");    // another run logs into the file
    QTest::addColumn<QString>("told"); // a part of the message
    QTest::newRow("interval out of range") << "99999"
                                           << "run.csv" << false << "from -32768 to 32767";
#if defined(Q_OS_WIN)
    QTest::newRow("file can't be made") << "250"
                                        << "missing/run.csv" << false << "run.csv";
#else
    QTest::newRow("file can't be made") << "250"
                                        << "/dev/full" << false << "/dev/full";
#endif
    QTest::newRow("another run logs into the file")
        << "250"
        << "run.csv" << true << "another run is logging into the log file";
}

// A start that can't go ahead says why in a warning beside the window; logging stays off.
void TestFrmMain::loggingProblemsAreTold() {
    QFETCH(QString, interval);
    QFETCH(QString, file);
    QFETCH(bool, held);
    QFETCH(QString, told);
    Fixture f;
    f.Start();
    f.chosenFile = file.startsWith('/') ? file : f.folder.filePath(file);
    DataLogger otherRun{LoggerHooks{}};
    if (held)
        QVERIFY(otherRun.StartLogging(LogPlan{.fileName = f.chosenFile}, Device::KT5820));
    const QByteArray before = file.startsWith('/') ? QByteArray() : ReadFile(f.chosenFile);
    f.window->txtLogInterval->setText(interval);
    QTest::mouseClick(f.window->cmdLogData, Qt::LeftButton);
    QVERIFY(!f.session->Log().LoggingActive);
    QCOMPARE(f.window->cmdLogData->text(), "Log Data");
    auto* box = f.window->findChild<QMessageBox*>();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), "KT5820 Evaluation Software");
    QVERIFY2(box->text().contains(told), qPrintable(box->text()));
    if (held)
        QVERIFY2(box->text().contains(QDir::toNativeSeparators(f.chosenFile)),
                 qPrintable(box->text()));
    if (!file.startsWith('/')) // a device such as /dev/full reads without end
        QCOMPARE(ReadFile(f.chosenFile), before);
}

// The real window on the simulated board, loaded from beside this test as the program does.
void TestFrmMain::onTheSimulatedBoard() {
    const QString folder = QCoreApplication::applicationDirPath();
    qputenv("KT_SIM_TEMPERATURE", "23.75");
    qputenv("KT_SIM_CONVERSION_MS", "0"); // a conversion at each read, whatever the real time
    const BoardLibraryLoad load = LoadBoardLibrary(folder);
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    FakeClock clock;
    clock.now = 50000;
    Session session(load.library,
                    SessionSetup{.boardFolder = folder,
                                 .clock = &clock,
                                 .waitClock = [&] { return clock.now += 0.001; },
                                 .sleep = [&](double seconds) { clock.now += seconds; }});
    frmMain window(session);
    QVERIFY(window.Form_Load());
    session.Tick();
    QCOMPARE(window.ggeTemp1->Caption(), " 23.75°C");
    QCOMPARE(window.lblAlert->text(), "High"); // the alert pin idles high while active low
    window.ggeTemp1->setCurrentPointer(3);
    QCOMPARE(window.ggeTemp1->PointerValue(), 30.0);
    // Drag the limits through the handler and read them back from the board.
    window.ggeTemp1->setPointerValue(20);
    window.ggeTemp1_PointerMoved();
    clock.now += 1;
    clock.monotonic += 1;
    session.Tick();
    QCOMPARE(session.Latest().alerts->tHigh, int16_t(20));
    QVERIFY(session.Latest().alerts->tHighFlag);
    qunsetenv("KT_SIM_TEMPERATURE");
    qunsetenv("KT_SIM_CONVERSION_MS");
}

void TestFrmMain::displaysRepaintWhatChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("repainted"); // the others are not
    QTest::newRow("nothing") << "" << QStringList{};
    QTest::newRow("the temperature") << "temperature" << QStringList{"ggeTemp1"};
    QTest::newRow("the THIGH flag") << "tHighFlag" << QStringList{"tglStatus1"};
    QTest::newRow("the TLOW flag") << "tLowFlag" << QStringList{"tglStatus2"};
    QTest::newRow("the alert pin") << "alertPin" << QStringList{"lblAlert"};
}

// A read cycle repaints the gauge, a lamp or the alert label only when its value changed.
void TestFrmMain::displaysRepaintWhatChanged() {
    QFETCH(QString, change);
    QFETCH(QStringList, repainted);
    Fixture f;
    f.Start();
    f.window->tabs->setCurrentIndex(1);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    Reading reading = Fixture::KT5820(25.25f, {30, -10, false, false, false});
    const auto readCycle = [&] {
        f.window->ShowReadings(reading);
        f.window->ShowStatusFlags(reading);
    };
    readCycle();
    QCoreApplication::processEvents();

    const QList<QWidget*> displays{f.window->ggeTemp1, f.window->lampTHigh, f.window->lampTLow,
                                   f.window->lblAlert};
    PaintCounter counter;
    for (QWidget* w : displays)
        w->installEventFilter(&counter);
    if (change == "temperature")
        reading.temperature += 0.25f;
    else if (change == "tHighFlag")
        reading.alerts->tHighFlag = !reading.alerts->tHighFlag;
    else if (change == "tLowFlag")
        reading.alerts->tLowFlag = !reading.alerts->tLowFlag;
    else if (change == "alertPin")
        reading.alerts->alertPin = !reading.alerts->alertPin;
    readCycle();
    // A widget of the window that is none of them, repainted: once it is, every repaint asked
    // for before it has been made too.
    QWidget* sentinel = f.window->cmdClearAlert;
    sentinel->installEventFilter(&counter);
    sentinel->update();
    QTRY_VERIFY(counter.paints.value(sentinel) > 0);
    for (QWidget* w : displays)
        QVERIFY2((counter.paints.value(w) > 0) == repainted.contains(w->objectName()),
                 qPrintable(w->objectName()));
}

void TestFrmMain::evaluationBesideTheSession_data() {
    QTest::addColumn<QString>("how"); // what the user does
    QTest::newRow("Ctrl+O") << "open";
    QTest::newRow("a file dropped on the window") << "drop";
    QTest::newRow("Ctrl+T") << "statistics";
}

// "Open log…", a dropped file and "Statistics…" each open a window of their own and leave the
// session alone: no request reaches the board.
void TestFrmMain::evaluationBesideTheSession() {
    QFETCH(QString, how);
    Fixture f;
    f.Start();
    // The polling timer's own ticks read the board whenever the event loop runs (while the
    // window is shown, on a busy machine): stopped, so that a request could only come from
    // what the user does.
    f.session->StopPolling();
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QString log = f.folder.filePath(QStringLiteral("saved.csv"));
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                   "C\r\n0, 22.5,\r\n.25, 23.5,\r\n");
    }
    const auto viewers = [] {
        QList<LogViewer*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<LogViewer*>(w); v && v->isVisible())
                found << v;
        return found;
    };
    if (how == "open") {
        f.window->chooseLogToOpen = [&](QWidget*) { return log; };
        QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    } else if (how == "drop") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(log)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(f.window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.window.get(), &drop);
    } else {
        QTest::keyClick(f.window.get(), Qt::Key_T, Qt::ControlModifier);
        QVERIFY(f.window->statistics() && f.window->statistics()->isVisible());
        // It follows the selected type's chart.
        f.window->statistics()->refresh();
        QCOMPARE(f.window->statistics()->stats().hasLimits, true);
    }
    if (how != "statistics") {
        const QList<LogViewer*> open = viewers();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0]->windowTitle(), QStringLiteral("saved.csv \u2013 KT5820 Log Viewer"));
        QCOMPARE(open[0]->log().runs.size(), size_t{1});
        delete open[0];
    }
    QVERIFY(f.board.requests.empty());
    QVERIFY(!f.session->Polling()); // nor was polling started again
    QVERIFY(f.failures.empty());
}

QTEST_MAIN(TestFrmMain)
#include "test_frmMain.moc"
