#include "board/BoardLibrary.h"

#include "board/UsbFunctions.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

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
    return {{load, request}, {}};
}

} // namespace kt
