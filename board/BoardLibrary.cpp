#include "board/BoardLibrary.h"

#include "board/UsbFunctions.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>

namespace kt {

QString BoardLibraryFileName() {
#if defined(_WIN32)
    return QStringLiteral("USBFunctions.dll");
#elif defined(__APPLE__)
    return QStringLiteral("libUSBFunctions.dylib");
#else
    return QStringLiteral("libUSBFunctions.so");
#endif
}

BoardLibraryLoad LoadBoardLibrary(const QString& folder) {
    // A folder that is not known (empty, or not absolute) would mean the current directory.
    if (!QDir::isAbsolutePath(folder))
        return {{},
                QStringLiteral("The board library %1 was not loaded: the program's own folder "
                               "could not be determined (\"%2\").")
                    .arg(BoardLibraryFileName(), folder)};
    const QString path =
        QDir::toNativeSeparators(QDir(folder).absoluteFilePath(BoardLibraryFileName()));
    if (!QFileInfo::exists(path))
        return {{}, QStringLiteral("The board library %1 was not found.").arg(path)};

    // A QLibrary leaves the library loaded when it goes: the functions stay callable all run.
    QLibrary library(path);
    if (!library.load())
        return {{},
                QStringLiteral("The board library %1 could not be loaded: %2")
                    .arg(path, library.errorString())};
    const auto load = reinterpret_cast<LoadFirmWareFunction>(library.resolve("LoadFirmWare"));
    const auto request =
        reinterpret_cast<VendorIORequestFunction>(library.resolve("VendorIORequest"));
    for (const auto& [found, name] : {std::pair{load != nullptr, "LoadFirmWare"},
                                      std::pair{request != nullptr, "VendorIORequest"}}) {
        if (!found)
            return {{},
                    QStringLiteral("The board library %1 has no function %2: %3")
                        .arg(path, QLatin1String(name), library.errorString())};
    }

    BoardLibrary board{load, request, {}, {}};
    // The optional texts: a null pointer from a library counts as no text.
    const auto text = [](auto function) -> std::function<QString()> {
        if (!function)
            return {};
        return [function] {
            const char* utf8 = function();
            return utf8 ? QString::fromUtf8(utf8).trimmed() : QString();
        };
    };
    board.Description =
        text(reinterpret_cast<BoardDescriptionFunction>(library.resolve("BoardDescription")));
    board.LastError =
        text(reinterpret_cast<BoardLastErrorFunction>(library.resolve("BoardLastError")));
    return {board, {}};
}

QStringList InstalledBoards(const QString& programFolder) {
    QStringList names;
    const QDir boards(QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder)));
    for (const QString& name : boards.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo::exists(QDir(boards.filePath(name)).filePath(BoardLibraryFileName())))
            names << name;
    }
    return names;
}

BoardFolderChoice ChooseBoardFolder(const QString& programFolder, const QString& name) {
    if (name.isEmpty())
        return {programFolder, {}};
    const QStringList installed = InstalledBoards(programFolder);
    const QString known =
        installed.isEmpty()
            ? QStringLiteral("No boards are installed in %1.")
                  .arg(QDir::toNativeSeparators(
                      QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder))))
            : QStringLiteral("Installed boards: %1.").arg(installed.join(QStringLiteral(", ")));
    static const QRegularExpression kName(QStringLiteral("^[a-z0-9-]+$"));
    if (!kName.match(name).hasMatch())
        return {{},
                QStringLiteral("\"%1\" is not a board name: a name is made of lower-case "
                               "letters, digits and '-'. %2")
                    .arg(name, known)};
    if (!installed.contains(name))
        return {{}, QStringLiteral("There is no board \"%1\". %2").arg(name, known)};
    return {QDir::toNativeSeparators(
                QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder) + '/' + name)),
            {}};
}

} // namespace kt
