// The least a Qt Widgets program does to show a window: the yardstick of the program's
// start-up. An empty window of the main window's size, titled by its first argument.

#include "ui/Layout.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.setFixedSize(kt::layout::Px(kt::layout::kClientWidth),
                        kt::layout::Px(kt::layout::kClientHeight));
    window.show();
    return app.exec();
}
