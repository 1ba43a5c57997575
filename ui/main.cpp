// The evaluation program: opens the board link, then runs the main window.

#include "board/BoardLibrary.h"
#include "common/Version.h"
#include "core/Session.h"
#include "ui/CommandLine.h"
#include "ui/Fonts.h"
#include "ui/LogViewer.h"
#include "ui/StartupNotice.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

// Shows the message with the error icon, closes every window and ends the program at once:
// no further handler, tick or pending event runs. The board library's own reason, when it
// gives one, goes under the message.
[[noreturn]] void EndWithMessage(const QString& message, const QString& detail = {}) {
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

// A command line that can't be used: its reason, and the program ends with status 2.
[[noreturn]] void EndWithUsageError(const QString& reason) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(reason));
    std::exit(2);
}

// Reads the command line before the window system starts, so that --help, --version and a
// board name that can't be used need no display: those end the program here. The window
// system's own options (-platform, -style, ...) are not known yet and are passed over; what is
// left after the window system has taken them is checked by CheckRemainingOptions(). Returns
// the folder of the board library and whether it runs in the board host.
kt::ProgramStart ReadCommandLine(int argc, char** argv) {
    QCoreApplication app(argc, argv); // for the program's name and folder; no window system
    kt::ProgramOptions options;
    const kt::ProgramStart start =
        kt::ReadProgramStart(options, QCoreApplication::arguments(),
                             QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    switch (start.next) {
    case kt::ProgramStart::Next::Help:
        options.parser.showHelp(0);
    case kt::ProgramStart::Next::Version:
        options.parser.showVersion();
    case kt::ProgramStart::Next::UsageError:
        EndWithUsageError(start.error);
    case kt::ProgramStart::Next::Run:
        break;
    }
    return start;
}

// Once the window system has taken its own options, any option still left is unknown. The
// help with the window system's options (--help-all) is shown here, where they are known.
// Returns the saved logs to open: those of --open and those named alone.
QStringList CheckRemainingOptions() {
    kt::ProgramOptions options;
    const QStringList arguments = QCoreApplication::arguments();
    if (!options.parser.parse(arguments))
        EndWithUsageError(options.parser.errorText());
    options.parser.process(arguments);
    return options.parser.values(options.open) + options.parser.positionalArguments();
}

// Qt ends the program with a fatal message when the window system can't be started (no
// display). While the application starts, such a message is printed and the program ends with
// status 1 instead of an abort; every other message goes its ordinary way.
QtMessageHandler ordinaryMessageHandler = nullptr;

void EndOnFatalStartMessage(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: The window system could not be started. %s\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(message));
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    if (ordinaryMessageHandler)
        ordinaryMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kt::kProgramVersion));
    const kt::ProgramStart start = ReadCommandLine(argc, argv);
    const QString& folder = start.folder;

    ordinaryMessageHandler = qInstallMessageHandler(EndOnFatalStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(ordinaryMessageHandler);
#if defined(Q_OS_WIN)
    // Qt's own style and fonts, as the window has them on Linux, rather than the system's.
    QApplication::setStyle(QStringLiteral("Fusion"));
    kt::UseLayoutFonts();
#endif
    const QStringList logs = CheckRemainingOptions();
    if (!logs.isEmpty()) {
        // Viewers of saved logs alone: no board is loaded or opened.
        int opened = 0;
        for (const QString& log : logs)
            opened += kt::OpenLogViewer(log) ? 1 : 0;
        return opened > 0 ? app.exec() : EXIT_FAILURE;
    }

    kt::BoardLibraryOptions host;
    host.host = start.boardHost;
    const kt::BoardLibraryLoad load = kt::LoadBoardLibrary(folder, host);
    if (!load.error.isEmpty())
        EndWithMessage(load.error);
    // The one trace of the board host: a line where the program's messages go.
    if (!load.note.isEmpty())
        std::fprintf(stderr, "%s: %s\n", kt::kProgramTitle, qPrintable(load.note));
    const QString description = load.library.Description ? load.library.Description() : QString();

    kt::StartupNotice notice(description);
    notice.adjustSize();
    CentreOnScreen(notice);
    notice.show();

    kt::Session session(load.library, kt::SessionSetup{.boardFolder = folder, .eventPass = [] {
                                                           QCoreApplication::processEvents();
                                                       }});
    QObject::connect(&session, &kt::Session::attemptCounted, &notice,
                     &kt::StartupNotice::setAttempt);
    // The session has stopped polling; its attempt count is of no use any more.
    QObject::connect(&session, &kt::Session::failed,
                     [&notice](int, const QString& message, const QString& detail) {
                         notice.close();
                         EndWithMessage(message, detail);
                     });
    kt::frmMain window(session);
    // The log file dialog opens in the board's folder, the program's own unless --board says.
    window.logFolder = folder;

    window.Form_Load();
    notice.close();
    CentreOnScreen(window);
    window.show();
    return app.exec();
}
