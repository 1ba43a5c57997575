// The lamp: green for false, red for true, redrawn as soon as its value changes.

#include "ui/components/Toggle.h"

#include <QTest>

using namespace kt;

class TestToggle : public QObject {
    Q_OBJECT

  private slots:
    void lampColours_data();
    void lampColours();
    void keepsItsSize();
};

void TestToggle::lampColours_data() {
    QTest::addColumn<QList<bool>>("values"); // set one after the other; the last one shows
    QTest::newRow("at start") << QList<bool>{};
    QTest::newRow("true") << QList<bool>{true};
    QTest::newRow("false again") << QList<bool>{true, false};
    QTest::newRow("true twice") << QList<bool>{true, true};
}

void TestToggle::lampColours() {
    QFETCH(QList<bool>, values);
    Toggle t;
    t.resize(17, 17);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    for (bool v : values)
        t.setValue(v);
    const bool on = values.isEmpty() ? false : values.back();
    QCOMPARE(t.Value(), on);
    const QImage img = t.grab().toImage();
    // The middle of the lamp and a point off its highlight, away from the rim.
    for (QPoint p : {QPoint(8, 8), QPoint(10, 11), QPoint(6, 10)}) {
        const QColor c = img.pixelColor(p);
        if (on)
            QVERIFY2(c.red() > 150 && c.green() < 100 && c.blue() < 100, qPrintable(c.name()));
        else
            QVERIFY2(c.green() > 120 && c.red() < 100 && c.blue() < 100, qPrintable(c.name()));
    }
    // The corners stay clear of the lamp's colour.
    const QColor corner = img.pixelColor(0, 0);
    QVERIFY(!(corner.red() > 150 && corner.green() < 100));
    QVERIFY(!(corner.green() > 120 && corner.red() < 100));
}

void TestToggle::keepsItsSize() {
    Toggle t;
    QCOMPARE(t.sizeHint(), QSize(17, 17));
    QCOMPARE(t.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(t.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

int runToggleTests(int argc, char** argv) {
    TestToggle t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_toggle.moc"
