// The main window as the layout builder makes it from its table, checked against the rules
// that the builder and the layout keep: each control in its container at the table's place,
// inside the container's client area, clear of its neighbours except where the layout means
// them to overlap, and the keyboard going from control to control by rising tab index. The
// specified texts, fonts and colours are checked as the user sees them.

#include "support/FakeBoard.h"
#include "ui/Layout.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "ui/components/LGauge.h"
#include "ui/components/Strip.h"
#include "ui/components/Toggle.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <vector>

using namespace kt;
using namespace kt::test;

namespace {

struct Fixture {
    FakeBoard board;
    Session session{board.Library(), SessionSetup{}};
    frmMain window{session};
};

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A control's place in the table, in pixels from its container's corner.
QRect TablePlace(const layout::Control& c) {
    return {layout::Px(c.left), layout::Px(c.top), layout::Px(c.width), layout::Px(c.height)};
}

const layout::Control* TableRow(const QString& name) {
    for (const layout::Control& c : layout::Controls())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

constexpr char kTabPrefix[] = "SSTab1:";

// Where the table measures a control's place from: the tab control's outer corner (its tab strip
// included) for a control on a tab, else the corner of the control's own container.
QWidget* MeasuredFrom(const frmMain& window, const layout::Control& c) {
    if (QLatin1String(c.container).startsWith(QLatin1String(kTabPrefix)))
        return window.tabs;
    return c.container == QLatin1String("frmMain")
               ? const_cast<frmMain*>(&window)
               : window.findChild<QWidget*>(QString::fromLatin1(c.container));
}

// The part of a container that its controls may take, in its own coordinates: a tab's page
// below the tab strip and within the window, a frame's inside below its caption.
QRect ClientArea(const frmMain& window, QWidget* container) {
    if (auto* frame = qobject_cast<QGroupBox*>(container)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = frame->alignment();
        return frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                              QStyle::SC_GroupBoxContents, frame);
    }
    const QRect inWindow(container->mapFrom(&window, QPoint(0, 0)), window.size());
    if (container->parentWidget() == window.tabs)
        return container->rect().adjusted(0, window.tabs->tabBar()->height(), 0, 0) & inWindow;
    return inWindow;
}

// The overlaps that the layout means: each pair and how the two lie.
enum class Overlap {
    SamePlace, // one shown at a time, in the same place
    Covers,    // the first, shown instead, spans the whole width of the second
    LiesOver,  // the first lies over part of the second and takes a click there
    Lines,     // lines of one text whose boxes are taller than the lines stand apart
};
struct IntendedOverlap {
    const char* first;
    const char* second;
    Overlap how;
};
const IntendedOverlap kIntendedOverlaps[] = {
    {"ggeTemp1", "ggeTemp2", Overlap::SamePlace}, {"Strip3", "Strip2", Overlap::Covers},
    {"Strip3", "fraFlags", Overlap::Covers},      {"cmdOneShot", "Strip2", Overlap::LiesOver},
    {"cmdOneShot", "Strip3", Overlap::LiesOver},  {"Label4", "Label1", Overlap::Lines},
    {"Label1", "Label2", Overlap::Lines},
};

bool SamePair(const char* x, const char* y, const QString& a, const QString& b) {
    return (a == QLatin1String(x) && b == QLatin1String(y)) ||
           (a == QLatin1String(y) && b == QLatin1String(x));
}

bool Intended(const QString& a, const QString& b) {
    return std::any_of(std::begin(kIntendedOverlaps), std::end(kIntendedOverlaps),
                       [&](const IntendedOverlap& o) { return SamePair(o.first, o.second, a, b); });
}

// Whether one of the two is the label that names the other.
bool NamedBy(const QString& a, const QString& b) {
    const auto labels = layout::Labels();
    return std::any_of(labels.begin(), labels.end(), [&](const layout::LabelFor& l) {
        return SamePair(l.label, l.control, a, b);
    });
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
  private slots:
    void window();
    void placement_data();
    void placement();
    void overlaps_data();
    void overlaps();
    void intendedOverlaps_data();
    void intendedOverlaps();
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
    QCOMPARE(f.session.findChild<QTimer*>(QStringLiteral("tmrMain"))->interval(), 50);
    QVERIFY(!f.session.Polling());
}

void TestLayout::placement_data() {
    QTest::addColumn<QString>("name");
    for (const layout::Control& c : layout::Controls())
        QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

// Each control in its container, at the table's place from the corner that the table measures
// from, and inside the container's client area: the window's for the tab control, the tab's
// page below the tab strip for a control on a tab, the frame's for a control in a frame.
void TestLayout::placement() {
    QFETCH(QString, name);
    Fixture f;
    f.window.show();
    const layout::Control& c = *TableRow(name);
    QWidget* w = f.window.findChild<QWidget*>(name);
    QVERIFY(w);
    const QString container = QString::fromLatin1(c.container);
    QWidget* parent = w->parentWidget();
    if (container.startsWith(QLatin1String(kTabPrefix)))
        QCOMPARE(parent, f.window.tabs->page(container.mid(qstrlen(kTabPrefix)).toInt()));
    else if (container == QLatin1String("frmMain"))
        QCOMPARE(parent, &f.window);
    else
        QCOMPARE(parent->objectName(), container);

    const QRect place = TablePlace(c);
    const QRect measured(w->mapTo(MeasuredFrom(f.window, c), QPoint(0, 0)), w->size());
    if (c.style & layout::kAutoSize) {
        // A label sized to its text keeps its place and shows all of its text.
        auto* label = qobject_cast<QLabel*>(w);
        QVERIFY(label);
        QCOMPARE(measured.topLeft(), place.topLeft());
        QVERIFY(w->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QVERIFY(w->height() >= label->fontMetrics().height());
    } else {
        QCOMPARE(measured, place);
    }

    if (w == f.window.tabs) {
        // The tab control's right and bottom edges lie just outside the client area.
        QCOMPARE(w->geometry(), QRect(QPoint(0, 0), f.window.size() + QSize(2, 1)));
        return;
    }
    const QRect client = ClientArea(f.window, parent);
    QVERIFY2(client.contains(w->geometry()),
             qPrintable(QStringLiteral("%1 at %2 reaches beyond %3's client area %4")
                            .arg(name, Text(w->geometry()), container, Text(client))));
}

void TestLayout::overlaps_data() {
    QTest::addColumn<QString>("container");
    QStringList containers;
    for (const layout::Control& c : layout::Controls())
        if (!containers.contains(QLatin1String(c.container)))
            containers << QString::fromLatin1(c.container);
    for (const QString& container : containers)
        QTest::newRow(qPrintable(container)) << container;
}

// No two controls of one container overlap, but for the overlaps the layout means; hidden
// controls count, since the window shows them in their turn.
void TestLayout::overlaps() {
    QFETCH(QString, container);
    Fixture f;
    f.window.show();
    QList<QWidget*> held;
    for (const layout::Control& c : layout::Controls())
        if (container == QLatin1String(c.container))
            held << f.window.findChild<QWidget*>(QString::fromLatin1(c.name));
    QVERIFY(!held.isEmpty());
    QStringList unintended;
    for (qsizetype i = 0; i < held.size(); ++i)
        for (qsizetype k = i + 1; k < held.size(); ++k) {
            const QRect shared = held[i]->geometry() & held[k]->geometry();
            const QString a = held[i]->objectName();
            const QString b = held[k]->objectName();
            if (shared.isEmpty() || Intended(a, b))
                continue;
            // A label over the control it names may reach one row into it.
            const bool labelOverIt = NamedBy(a, b) && shared.height() == 1;
            if (!labelOverIt)
                unintended << a + QLatin1Char('/') + b;
        }
    QVERIFY2(unintended.isEmpty(), qPrintable(unintended.join(QStringLiteral(", "))));
}

void TestLayout::intendedOverlaps_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("how");
    for (const IntendedOverlap& o : kIntendedOverlaps)
        QTest::addRow("%s/%s", o.first, o.second)
            << QString::fromLatin1(o.first) << QString::fromLatin1(o.second) << int(o.how);
}

// Each overlap that the layout means is there, as it is meant.
void TestLayout::intendedOverlaps() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, how);
    Fixture f;
    f.window.show();
    QWidget* a = f.window.findChild<QWidget*>(first);
    QWidget* b = f.window.findChild<QWidget*>(second);
    QCOMPARE(a->parentWidget(), b->parentWidget());
    const QRect shared = a->geometry() & b->geometry();
    QVERIFY(!shared.isEmpty());
    switch (Overlap(how)) {
    case Overlap::SamePlace:
        QCOMPARE(a->geometry(), b->geometry());
        break;
    case Overlap::Covers:
        QVERIFY(a->geometry().left() <= b->geometry().left());
        QVERIFY(a->geometry().right() >= b->geometry().right());
        break;
    case Overlap::LiesOver: {
        // Seen and clicked where it lies over the other, whichever of the two is shown.
        a->show();
        b->show();
        QCOMPARE(a->parentWidget()->childAt(shared.center()), a);
        break;
    }
    case Overlap::Lines:
        // One text: the lines keep their order from top to bottom and overlap by less than
        // half a line.
        QVERIFY(a->y() < b->y());
        QVERIFY(shared.height() < a->height() / 2);
        break;
    }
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

// The keyboard visits the controls that take the focus by rising tab index.
void TestLayout::tabOrder() {
    Fixture f;
    std::vector<const layout::Control*> byIndex;
    for (const layout::Control& c : layout::Controls())
        if (c.tabIndex >= 0)
            byIndex.push_back(&c);
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const auto* a, const auto* b) { return a->tabIndex < b->tabIndex; });
    QStringList expected;
    for (const layout::Control* c : byIndex)
        if (f.window.findChild<QWidget*>(c->name)->focusPolicy() & Qt::TabFocus)
            expected << QString::fromLatin1(c->name);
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
    QTest::newRow("below the range from the floor") << "0" << int(Qt::Key_Up) << "110";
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
