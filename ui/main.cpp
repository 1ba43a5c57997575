// The evaluation program: opens the board link, then runs the main window.

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "ui/StartupNotice.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

kt::frmMain* theWindow = nullptr;

// Shows the message with the error icon, closes every window and ends the program at once:
// no further handler, tick or pending event runs.
[[noreturn]] void EndWithMessage(const QString& message) {
    if (theWindow)
        theWindow->tmrMain->stop(); // no tick reads the board while the message is shown
    std::fprintf(stderr, "%s: %s\n", kt::kProgramTitle, qPrintable(message));
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kt::kProgramTitle), message,
                    QMessageBox::Ok);
    box.exec();
    QApplication::closeAllWindows();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

void CentreOnScreen(QWidget& window) {
    const QRect screen = window.screen()->availableGeometry();
    const QSize size = window.frameGeometry().size();
    window.move(screen.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());

    const kt::BoardLibraryLoad load = kt::LoadBoardLibrary(folder);
    if (!load.error.isEmpty())
        EndWithMessage(load.error);

    kt::StartupNotice notice;
    notice.adjustSize();
    CentreOnScreen(notice);
    notice.show();
    kt::BoardLink board(
        load.library,
        kt::BoardHooks{kt::SystemSecondsSinceMidnight,
                       [](int16_t, const QString& message) { EndWithMessage(message); },
                       [] { QCoreApplication::processEvents(); },
                       [&notice](int attempt) { notice.setAttempt(attempt); }});
    kt::Sensors sensors;
    kt::frmMain window(kt::Session{board, sensors, kt::SystemSecondsSinceMidnight, folder, {}});
    theWindow = &window;

    window.Form_Load();
    notice.close();
    CentreOnScreen(window);
    window.show();
    return app.exec();
}
