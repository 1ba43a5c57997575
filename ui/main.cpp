// The evaluation program: opens the board link, then runs the main window.

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"
#include "ui/StartupNotice.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

kt::frmMain* theWindow = nullptr;
kt::StartupNotice* theNotice = nullptr;

// Shows the message with the error icon, closes every window and ends the program at once:
// no further handler, tick or pending event runs. The board library's own reason, when it
// gives one, goes under the message.
[[noreturn]] void EndWithMessage(const QString& message, const QString& detail = {}) {
    if (theWindow)
        theWindow->tmrMain->stop(); // no tick reads the board while the message is shown
    if (theNotice)
        theNotice->close(); // its attempt count is of no use any more
    std::fprintf(stderr, "%s: %s\n", kt::kProgramTitle, qPrintable(message));
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", qPrintable(detail));
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kt::kProgramTitle), message,
                    QMessageBox::Ok);
    box.setInformativeText(detail);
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

// The board's folder from the command line; ends the program before any window when the
// command line can't be used.
QString BoardFolderFromCommandLine(const QString& programFolder) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Evaluation software for the KT5820 and KT5821 temperature sensors."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption board(
        QStringLiteral("board"),
        QStringLiteral("Use the board library installed under the name <name> (for example "
                       "sim, i2c or usb) instead of the one beside the program."),
        QStringLiteral("name"));
    parser.addOption(board);
    parser.process(QCoreApplication::arguments()); // --help, --version and errors end here

    const kt::BoardFolderChoice choice = kt::ChooseBoardFolder(programFolder, parser.value(board));
    if (!choice.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(choice.error));
        std::exit(2);
    }
    return choice.folder;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KT_VERSION));
    const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const QString folder = BoardFolderFromCommandLine(programFolder);

    const kt::BoardLibraryLoad load = kt::LoadBoardLibrary(folder);
    if (!load.error.isEmpty())
        EndWithMessage(load.error);
    const QString description = load.library.Description ? load.library.Description() : QString();

    kt::StartupNotice notice(description);
    theNotice = &notice;
    notice.adjustSize();
    CentreOnScreen(notice);
    notice.show();
    kt::BoardLink board(load.library,
                        kt::BoardHooks{kt::SystemSecondsSinceMidnight,
                                       [](int16_t, const QString& message, const QString& detail) {
                                           EndWithMessage(message, detail);
                                       },
                                       [] { QCoreApplication::processEvents(); },
                                       [&notice](int attempt) { notice.setAttempt(attempt); }});
    kt::Sensors sensors;
    kt::frmMain window(kt::Session{board, sensors, kt::SystemSecondsSinceMidnight, folder, {}});
    theWindow = &window;

    window.Form_Load();
    notice.close();
    theNotice = nullptr;
    CentreOnScreen(window);
    window.show();
    return app.exec();
}
