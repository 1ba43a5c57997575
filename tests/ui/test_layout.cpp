// The main window's controls against the layout, written out here in twips once more so that
// a slip in the window's own table shows.

#include "support/FakeBoard.h"
#include "ui/Layout.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTest>

using namespace kt;
using namespace kt::test;

namespace {

struct Fixture {
    FakeBoard board;
    Session session{SessionSetup{.library = board.Library(), .programFolder = QDir::tempPath()}};
    frmMain window{session};
};

QRect Twips(int left, int top, int width, int height) {
    return {left / 15, top / 15, width / 15, height / 15};
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
  private slots:
    void window();
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void initialState();
    void fontsAndColours();
    void tabOrder();
    void accessibleNames();
    void spinControl_data();
    void spinControl();
};

void TestLayout::window() {
    Fixture f;
    QCOMPARE(f.window.windowTitle(), "KT5820 / KTT5821 Evaluatiton Software");
    QCOMPARE(f.window.size(), QSize(719, 400));
    // A fixed size: the window can be closed and minimised, not resized or maximised.
    QCOMPARE(f.window.minimumSize(), f.window.maximumSize());
    QVERIFY(f.window.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(f.window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(f.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.window.isWindow());
    QCOMPARE(f.window.tabs->geometry(), QRect(0, 0, 721, 401));
    QCOMPARE(f.window.tabs->tabBar()->count(), 3);
    QCOMPARE(f.window.tabs->tabBar()->tabText(0), "General");
    QCOMPARE(f.window.tabs->tabBar()->tabText(1), "Readings");
    QCOMPARE(f.window.tabs->tabBar()->tabText(2), "Settings");
    QCOMPARE(f.window.tabs->currentIndex(), 0);
    QCOMPARE(f.window.boardPicture->pixmap().size(), QSize(612, 875));
    QVERIFY(f.window.boardPicture->hasScaledContents());
    const QList<QSize> iconSizes = f.window.windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(32, 32)));
    QCOMPARE(f.session.Timer().interval(), 50);
    QVERIFY(!f.session.Timer().isActive());
}

void TestLayout::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container"); // a tab's number, or the frame's name
    QTest::addColumn<QRect>("rect");
    const auto row = [](const char* name, const char* container, QRect rect) {
        QTest::newRow(name) << name << container << rect;
    };
    row("Image2", "0", Twips(960, 1080, 3855, 4035));
    row("Label4", "0", Twips(5760, 1320, 4155, 495));
    row("Label1", "0", Twips(5760, 1800, 2445, 555));
    row("Label2", "0", Twips(5760, 2280, 2010, 555));
    row("Label5", "0", Twips(6720, 3720, 1215, 495));
    row("Label6", "0", Twips(8040, 3720, 615, 495));
    row("ggeTemp1", "1", Twips(360, 840, 1320, 4935));
    row("ggeTemp2", "1", Twips(360, 840, 1320, 4935));
    row("fraFlags", "1", Twips(1920, 720, 1335, 3615));
    row("Strip2", "1", Twips(3600, 840, 6975, 4935));
    row("Strip3", "1", Twips(1920, 840, 8655, 4935));
    row("cmdOneShot", "1", Twips(8640, 5040, 1575, 375));
    row("Label3", "fraFlags", Twips(120, 600, 1080, 195));
    row("lblAlert", "fraFlags", Twips(120, 840, 1095, 255));
    row("Label7", "fraFlags", Twips(600, 1320, 480, 195));
    row("tglStatus1", "fraFlags", Twips(240, 1320, 255, 255));
    row("Label17", "fraFlags", Twips(600, 1800, 450, 195));
    row("tglStatus2", "fraFlags", Twips(240, 1800, 255, 255));
    row("cmdARA", "fraFlags", Twips(120, 2520, 1095, 375));
    row("Frame7", "2", Twips(5040, 1320, 4575, 3375));
    row("Frame1", "2", Twips(1560, 1320, 2775, 3375));
    row("Label8", "Frame7", Twips(360, 720, 1215, 255));
    row("cmbPowerDown", "Frame7", Twips(360, 960, 1695, 315));
    row("Label9", "Frame7", Twips(360, 2040, 1695, 255));
    row("cmbFilter", "Frame7", Twips(360, 2280, 1695, 315));
    row("Label13", "Frame7", Twips(2520, 720, 1575, 255));
    row("cmbAlertPolarity", "Frame7", Twips(2520, 960, 1695, 315));
    row("Label10", "Frame7", Twips(2520, 2040, 1575, 255));
    row("cmbAlert", "Frame7", Twips(2520, 2280, 1695, 315));
    row("Label15", "Frame1", Twips(480, 720, 1005, 195));
    row("cmbDevice", "Frame1", Twips(480, 960, 1815, 315));
    row("cmdLogData", "Frame1", Twips(480, 1920, 1815, 375));
    row("Label16", "Frame1", Twips(480, 2520, 840, 195));
    row("txtLogInterval", "Frame1", Twips(1440, 2520, 600, 285));
    row("UpDown1", "Frame1", Twips(2040, 2520, 255, 285));
}

// Place and size from the container's top-left corner; for a tab, the tab control's outer
// corner with the tab strip included.
void TestLayout::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, rect);
    Fixture f;
    f.window.show();
    QWidget* w = f.window.findChild<QWidget*>(name);
    QVERIFY(w);
    bool isTab = false;
    const int tab = container.toInt(&isTab);
    if (isTab) {
        QCOMPARE(w->parentWidget(), f.window.tabs->page(tab));
        QCOMPARE(w->mapTo(f.window.tabs, QPoint(0, 0)), rect.topLeft());
    } else {
        QCOMPARE(w->parentWidget()->objectName(), container);
    }
    // A label sized to its text keeps its place and shows all of its text.
    const QStringList sizedToText{"Label4", "Label3", "Label7", "Label17", "Label15", "Label16"};
    if (sizedToText.contains(name)) {
        auto* label = qobject_cast<QLabel*>(w);
        QCOMPARE(w->pos(), rect.topLeft());
        QVERIFY(w->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QVERIFY(w->height() >= label->fontMetrics().height());
        return;
    }
    QCOMPARE(w->geometry(), rect);
}

void TestLayout::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("texts"); // caption, or the items in order
    QTest::addColumn<QString>("tooltip");
    const QString gauge = "Drag the sliders to change the limits";
    const QString chart = "Drag the arrows at the edges of this graph to zoom in and out";
    const QString lamp = "Interrupt Status: Green=OK, Red=Bad, Invisible=Disabled";
    QTest::newRow("Label4") << "Label4" << QStringList{"KT5820 / KT5821"} << "";
    QTest::newRow("Label1") << "Label1" << QStringList{"Evaluation"} << "";
    QTest::newRow("Label2") << "Label2" << QStringList{"Software"} << "";
    QTest::newRow("Label5") << "Label5" << QStringList{"Version:"} << "";
    QTest::newRow("Label6") << "Label6" << QStringList{"2.0.0"} << "";
    QTest::newRow("ggeTemp1") << "ggeTemp1" << QStringList{} << gauge;
    QTest::newRow("ggeTemp2") << "ggeTemp2" << QStringList{} << gauge;
    QTest::newRow("fraFlags") << "fraFlags" << QStringList{"Flags"} << "";
    QTest::newRow("Strip2") << "Strip2" << QStringList{} << chart;
    QTest::newRow("Strip3") << "Strip3" << QStringList{} << chart;
    QTest::newRow("cmdOneShot") << "cmdOneShot" << QStringList{"One-Shot Reading"} << "";
    QTest::newRow("Label3") << "Label3" << QStringList{"Alert Pin Status"} << "";
    QTest::newRow("lblAlert") << "lblAlert" << QStringList{""} << "";
    QTest::newRow("Label7") << "Label7" << QStringList{"T High"} << "";
    QTest::newRow("tglStatus1") << "tglStatus1" << QStringList{} << lamp;
    QTest::newRow("Label17") << "Label17" << QStringList{"T Low"} << "";
    QTest::newRow("tglStatus2") << "tglStatus2" << QStringList{} << lamp;
    QTest::newRow("cmdARA") << "cmdARA" << QStringList{"Clear Alert"} << "";
    QTest::newRow("Frame7") << "Frame7" << QStringList{"Configuration"} << "";
    QTest::newRow("Frame1") << "Frame1" << QStringList{"Options"} << "";
    QTest::newRow("Label8") << "Label8" << QStringList{"Power Down"} << "";
    QTest::newRow("cmbPowerDown") << "cmbPowerDown" << QStringList{"Power Up", "Powered Down"}
                                  << "";
    QTest::newRow("Label9") << "Label9" << QStringList{"Bypass SCL/SDA Filter"} << "";
    QTest::newRow("cmbFilter") << "cmbFilter" << QStringList{"Enabled", "Disabled"} << "";
    QTest::newRow("Label13") << "Label13" << QStringList{"Alert Polarity"} << "";
    QTest::newRow("cmbAlertPolarity")
        << "cmbAlertPolarity" << QStringList{"Active Low", "Active High"} << "";
    QTest::newRow("Label10") << "Label10" << QStringList{"Disable Alert"} << "";
    QTest::newRow("cmbAlert") << "cmbAlert" << QStringList{"Alert Enabled", "Alert Disabled"} << "";
    QTest::newRow("Label15") << "Label15" << QStringList{"Select Device"} << "";
    QTest::newRow("cmbDevice") << "cmbDevice" << QStringList{"KT5820", "KT5821"} << "";
    QTest::newRow("cmdLogData") << "cmdLogData" << QStringList{"Log Data"} << "";
    QTest::newRow("Label16") << "Label16" << QStringList{"Log Interval"} << "";
    QTest::newRow("txtLogInterval") << "txtLogInterval" << QStringList{""} << "";
}

void TestLayout::texts() {
    QFETCH(QString, name);
    QFETCH(QStringList, texts);
    QFETCH(QString, tooltip);
    Fixture f;
    QWidget* w = f.window.findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->toolTip(), tooltip);
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(QStringList{label->text()}, texts);
    else if (auto* frame = qobject_cast<QGroupBox*>(w))
        QCOMPARE(QStringList{frame->title()}, texts);
    else if (auto* button = qobject_cast<QPushButton*>(w))
        QCOMPARE(QStringList{button->text()}, texts);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        QCOMPARE(QStringList{edit->text()}, texts);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, texts);
        QVERIFY(!combo->isEditable());       // pick only
        QCOMPARE(combo->currentIndex(), -1); // nothing chosen before start-up
    } else {
        QVERIFY(texts.isEmpty());
    }
}

void TestLayout::initialState() {
    Fixture f;
    f.window.show();
    f.window.tabs->setCurrentIndex(1);
    QVERIFY(f.window.ggeTemp1->Visible());
    QVERIFY(!f.window.ggeTemp2->Visible());
    QVERIFY(f.window.chartKT5820->Visible());
    QVERIFY(!f.window.chartKT5821->Visible());
    QVERIFY(f.window.fraFlags->isVisible());
    QVERIFY(f.window.cmdOneShot->isVisible());
    for (const layout::Control& c : layout::Controls())
        QVERIFY2(f.window.findChild<QWidget*>(c.name)->isEnabled(), c.name);
    // The charts' captions and channels.
    QCOMPARE(f.window.chartKT5820->Caption(), "KT5820 Temperature (°C)");
    QCOMPARE(f.window.chartKT5821->Caption(), "KT5821 Temperature (°C)");
}

void TestLayout::fontsAndColours() {
    Fixture f;
    const auto check = [&](const char* name, double points, bool bold) {
        QWidget* w = f.window.findChild<QWidget*>(name);
        QCOMPARE(w->font().family(), "MS Sans Serif");
        QCOMPARE(w->font().pointSizeF(), points);
        QCOMPARE(w->font().bold(), bold);
    };
    check("Label4", 24, true);
    check("Label1", 24, true);
    check("Label5", 13.5, true);
    check("Label6", 13.5, false);
    check("Frame7", 8.25, true);
    check("Label8", 8.25, false);
    check("cmbPowerDown", 8.25, false);
    check("cmdLogData", 8.25, false);
    for (const char* name : {"Label4", "Label1", "Label2", "Label5", "Label6"})
        QCOMPARE(f.window.findChild<QLabel*>(name)->palette().color(QPalette::WindowText),
                 QColor(0, 64, 0));
    QCOMPARE(f.window.lblAlert->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QVERIFY(f.window.lblAlert->alignment() & Qt::AlignHCenter);
    QVERIFY(f.window.lblAlert->frameShape() != QFrame::NoFrame);
}

void TestLayout::tabOrder() {
    Fixture f;
    // Every control with a tab index, by rising index; the keyboard visits those that take focus.
    const QStringList byIndex{"Strip2",    "Frame7",           "cmbPowerDown",   "cmbFilter",
                              "cmbAlert",  "cmbAlertPolarity", "cmdOneShot",     "Frame1",
                              "cmbDevice", "cmdLogData",       "txtLogInterval", "UpDown1",
                              "ggeTemp1",  "fraFlags",         "tglStatus1",     "tglStatus2",
                              "cmdARA",    "ggeTemp2",         "Strip3"};
    QStringList expected;
    for (const QString& name : byIndex)
        if (f.window.findChild<QWidget*>(name)->focusPolicy() & Qt::TabFocus)
            expected << name;
    QVERIFY(expected.contains("cmbPowerDown") && expected.contains("ggeTemp1"));
    QWidget* w = f.window.findChild<QWidget*>(expected.first());
    QStringList chain;
    for (int i = 0; i < 500 && chain.size() < expected.size(); ++i, w = w->nextInFocusChain())
        if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
    QCOMPARE(chain, expected);
}

void TestLayout::accessibleNames() {
    Fixture f;
    QCOMPARE(f.window.cmbPowerDown->accessibleName(), "Power Down");
    QCOMPARE(f.window.cmbFilter->accessibleName(), "Bypass SCL/SDA Filter");
    QCOMPARE(f.window.cmbAlertPolarity->accessibleName(), "Alert Polarity");
    QCOMPARE(f.window.cmbAlert->accessibleName(), "Disable Alert");
    QCOMPARE(f.window.cmbDevice->accessibleName(), "Select Device");
    QCOMPARE(f.window.txtLogInterval->accessibleName(), "Log Interval");
    QVERIFY(!f.window.ggeTemp1->accessibleName().isEmpty());
    QVERIFY(!f.window.UpDown1->accessibleName().isEmpty());
    QCOMPARE(f.window.lampTHigh->accessibleName(), "T High");
    QCOMPARE(f.window.lampTLow->accessibleName(), "T Low");
    // The alert pin's label is named by what it shows; the label above it describes it.
    QVERIFY(f.window.lblAlert->accessibleName().isEmpty());
    QCOMPARE(f.window.lblAlert->accessibleDescription(), "Alert Pin Status");
    QCOMPARE(f.window.findChild<QLabel*>("Label3")->buddy(), f.window.lblAlert);
    // A label before a control that takes the focus leads to it.
    QCOMPARE(f.window.findChild<QLabel*>("Label8")->buddy(), f.window.cmbPowerDown);
    // The interval's label leads to its text box, not to its arrows.
    QCOMPARE(f.window.findChild<QLabel*>("Label16")->buddy(), f.window.txtLogInterval);
}

void TestLayout::spinControl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::newRow("up from the box") << "250" << int(Qt::Key_Up) << "350";
    QTest::newRow("down to the floor") << "50" << int(Qt::Key_Down) << "10";
    QTest::newRow("up at the top") << "5000" << int(Qt::Key_Up) << "5000";
    QTest::newRow("down from the top") << "5000" << int(Qt::Key_Down) << "4900";
    QTest::newRow("text from its own number") << "abc" << int(Qt::Key_Up) << "200";
    QTest::newRow("above the range from the top") << "99999" << int(Qt::Key_Down) << "4900";
}

// The arrows step by 100 within 10 and 5000 from the number in the box, brought into that range
// first; from their own number when the box holds none.
void TestLayout::spinControl() {
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(QString, after);
    Fixture f;
    f.window.txtLogInterval->setText(text);
    QCOMPARE(f.window.UpDown1->value(), 100);
    const QRect r = f.window.UpDown1->rect();
    const QPoint arrow =
        key == Qt::Key_Up ? QPoint(r.center().x(), 2) : QPoint(r.center().x(), r.bottom() - 2);
    QTest::mouseClick(f.window.UpDown1, Qt::LeftButton, {}, arrow);
    QCOMPARE(f.window.txtLogInterval->text(), after);
    QTest::keyClick(f.window.UpDown1, Qt::Key(key));
    QVERIFY(f.window.UpDown1->value() >= 10 && f.window.UpDown1->value() <= 5000);
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
