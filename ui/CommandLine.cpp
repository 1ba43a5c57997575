#include "ui/CommandLine.h"

#include "board/BoardLibrary.h"

namespace kt {

ProgramOptions::ProgramOptions() {
    parser.setApplicationDescription(
        QStringLiteral("Evaluation software for the KT5820 and KT5821 temperature sensors."));
    // "-reverse", one of the window system's options, is not -r -e -v ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(board);
    parser.addOption(boardHost);
    parser.addOption(open);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A saved log to open in a viewer window."),
                                 QStringLiteral("[file...]"));
}

ProgramStart ReadProgramStart(ProgramOptions& options, const QStringList& arguments,
                              const QString& programFolder) {
    using Next = ProgramStart::Next;
    const bool parsed = options.parser.parse(arguments);
    if (options.parser.isSet(options.help))
        return {Next::Help, {}, {}, false};
    if (options.parser.isSet(options.version))
        return {Next::Version, {}, {}, false};
    // A fault of the program's own options: a missing name after --board, a value given to
    // --help. An unknown option may still be the window system's.
    if (!parsed && options.parser.unknownOptionNames().isEmpty())
        return {Next::UsageError, options.parser.errorText(), {}, false};
    const BoardFolderChoice choice =
        ChooseBoardFolder(programFolder, options.parser.value(options.board));
    if (!choice.error.isEmpty())
        return {Next::UsageError, choice.error, {}, false};
    return {Next::Run, {}, choice.folder, options.parser.isSet(options.boardHost)};
}

} // namespace kt
