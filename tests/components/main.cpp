// Runs the tests of the display components one class after the other.

#include <QApplication>
#if defined(Q_OS_WIN)
#include <QDir>
#include <QFontDatabase>
#endif

int runAccessibilityTests(int argc, char** argv);
int runGaugeTests(int argc, char** argv);
int runStripTests(int argc, char** argv);
int runStripTracesTests(int argc, char** argv);
int runToggleTests(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
#if defined(Q_OS_WIN)
    // Text in DejaVu Sans, as the Linux tests have it: the build puts the font beside the tests.
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    for (const QString& file : fonts.entryList({QStringLiteral("DejaVuSans*.ttf")}, QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
#endif
    int failed = 0;
    failed += runGaugeTests(argc, argv);
    failed += runStripTests(argc, argv);
    failed += runStripTracesTests(argc, argv);
    failed += runToggleTests(argc, argv);
    failed += runAccessibilityTests(argc, argv);
    return failed;
}
