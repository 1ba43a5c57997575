// The evaluation program's options, as an argument vector: the input's parts between NUL
// bytes, read as the program reads them before the window system starts, against a program
// folder with two boards installed and a board folder without its library.

#include "board/BoardLibrary.h"
#include "fuzz/QtArguments.h"
#include "ui/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using kt::fuzz::Require;

namespace {

const QString& ProgramFolder() {
    static QTemporaryDir folder;
    static const bool made = [] {
        for (const char* name : {"sim", "usb"}) {
            const QString board = QStringLiteral("boards/%1").arg(QLatin1String(name));
            QDir(folder.path()).mkpath(board);
            QFile(QDir(folder.path()).filePath(board + '/' + kt::BoardLibraryFileName()))
                .open(QIODevice::WriteOnly);
        }
        QDir(folder.path()).mkpath(QStringLiteral("boards/empty"));
        return true;
    }();
    (void)made;
    static const QString path = folder.path();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QString& programFolder = ProgramFolder();
    kt::ProgramOptions options;
    const kt::ProgramStart start = kt::ReadProgramStart(
        options, kt::fuzz::ArgumentsFrom(data, size, "kt5820eval"), programFolder);
    using Next = kt::ProgramStart::Next;
    if (start.next == Next::UsageError)
        Require(!start.error.isEmpty(), "a refused command line says why");
    if (start.next == Next::Run)
        Require(start.folder.startsWith(QDir::toNativeSeparators(programFolder)),
                "the board library comes from under the program's folder",
                start.folder.toStdString());
    return 0;
}
