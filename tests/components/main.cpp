// Runs the tests of the display components one class after the other.

#include <QApplication>

int runAccessibilityTests(int argc, char** argv);
int runGaugeTests(int argc, char** argv);
int runStripHistoryTests(int argc, char** argv);
int runStripTests(int argc, char** argv);
int runStripTracesTests(int argc, char** argv);
int runToggleTests(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failed = 0;
    failed += runGaugeTests(argc, argv);
    failed += runStripHistoryTests(argc, argv);
    failed += runStripTests(argc, argv);
    failed += runStripTracesTests(argc, argv);
    failed += runToggleTests(argc, argv);
    failed += runAccessibilityTests(argc, argv);
    return failed;
}
