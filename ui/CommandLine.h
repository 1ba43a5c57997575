#pragma once
// The evaluation program's command line, read apart from the window system so that --help,
// --version and a board name that can't be used need no display.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace kt {

// The program's options, the same for both readings of the command line.
struct ProgramOptions {
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption board{
        QStringLiteral("board"),
        QStringLiteral("Use the board library installed under the name <name> (for example "
                       "sim, i2c or usb) instead of the one beside the program."),
        QStringLiteral("name")};
    QCommandLineOption boardHost{
        QStringLiteral("board-host"),
        QStringLiteral("Run the board library in the board host, a process of its own, as a "
                       "library of the other bitness always is.")};
    QCommandLineOption open{
        QStringLiteral("open"),
        QStringLiteral("Open the saved log <file> in a viewer window, without a board (a file "
                       "named alone does the same)."),
        QStringLiteral("file")};
    ProgramOptions();
};

// What the first reading of the command line leads to.
struct ProgramStart {
    enum class Next { Run, Help, Version, UsageError };
    Next next = Next::Run;
    QString error;          // for a UsageError: why the command line can't be used
    QString folder;         // for Run: the folder of the board library
    bool boardHost = false; // for Run: the library in the board host, whatever its bitness
};

// Reads `arguments` (the program's name first) before the window system starts. The window
// system's own options (-platform, -style, ...) are not known yet and are passed over; an
// option that is neither is found by the second reading, once the window system has taken
// its own.
ProgramStart ReadProgramStart(ProgramOptions& options, const QStringList& arguments,
                              const QString& programFolder);

} // namespace kt
