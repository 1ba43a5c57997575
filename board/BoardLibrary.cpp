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
    const QString path = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(BoardLibraryFileName()));
    if (!QFileInfo::exists(path))
        return {{}, QStringLiteral("The board library %1 was not found.").arg(path)};

    // The library stays loaded for the whole run, as the functions are called until the end.
    auto* library = new QLibrary(path);
    if (!library->load()) {
        const QString why = library->errorString();
        delete library;
        return {{}, QStringLiteral("The board library %1 could not be loaded: %2").arg(path, why)};
    }
    const auto resolve = [&](const char* name) -> QFunctionPointer {
        return library->resolve(name);
    };
    const auto load = reinterpret_cast<LoadFirmWareFunction>(resolve("LoadFirmWare"));
    const auto request = reinterpret_cast<VendorIORequestFunction>(resolve("VendorIORequest"));
    for (const auto& [found, name] : {std::pair{load != nullptr, "LoadFirmWare"},
                                      std::pair{request != nullptr, "VendorIORequest"}}) {
        if (!found)
            return {{},
                    QStringLiteral("The board library %1 has no function %2: %3")
                        .arg(path, QLatin1String(name), library->errorString())};
    }
    return {{load, request}, {}};
}

} // namespace kt
