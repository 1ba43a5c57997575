/*
 * Finds, checks and loads the board library, either inside this process through the platform's
 * loader or through the board host, and maps board names to their folders. LoadBoardLibrary checks
 * the folder and file. On Windows it then reads the library's PE machine field to pick a host for
 * a library of another bitness. After that it either returns HostedBoardLibrary or loads the
 * library itself, resolves the two required exports and wraps the two optional text exports.
 * InstalledBoards and ChooseBoardFolder list the subfolders of kBoardsFolder that hold a library
 * and turn a board name into its folder.
 */
#include "board/BoardLibrary.h"

#include "board/BoardHost.h"
#include "board/UsbFunctions.h"
#include "common/SystemReason.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <QLibrary>
#endif

#include <memory>

namespace kt {
namespace {

// A library loaded for good (the board's functions stay callable all run) and the way to its
// exports; or why it could not be loaded.
struct LoadedLibrary {
    // resolve gives null for an export the library lacks, and it is empty whenever error is set.
    std::function<QFunctionPointer(const char* name)> resolve;
    QString error;
};

#if defined(_WIN32)

// The machine this program was built for, compared with the machine field of the library's PE
// header.
inline constexpr uint16_t kThisMachine =
#if defined(__aarch64__) || defined(_M_ARM64)
    pe::kArm64;
#elif defined(__x86_64__) || defined(_M_X64)
    pe::kAmd64;
#else
    pe::kI386;
#endif

QString WindowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When Windows has no text for the code, the message falls back to "error N".
    QString message = length ? SystemReason(QString::fromWCharArray(text, int(length)))
                             : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

// Windows looks for the DLLs a board library needs in the library's own folder first (a
// board installed under boards\NAME\ brings its own), then in the program's folder and the
// system's; never in the current directory or on PATH.
LoadedLibrary LoadLibraryAt(const QString& path) {
    const HMODULE module =
        LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.utf16()), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        const DWORD code = GetLastError();
        QString reason = WindowsErrorText(code);
        // The library's own file was found before loading, so this code gets a hint that names the
        // folders where its DLLs were looked for.
        if (code == ERROR_MOD_NOT_FOUND)
            reason += QStringLiteral(" (a DLL that it needs is neither beside it nor in the "
                                     "program's folder or the system's)");
        return {{}, reason};
    }
    return {[module](const char* name) {
                return reinterpret_cast<QFunctionPointer>(
                    reinterpret_cast<void*>(GetProcAddress(module, name)));
            },
            {}};
}

#else

LoadedLibrary LoadLibraryAt(const QString& path) {
    // A QLibrary leaves the library loaded when it goes, so one kept here is enough.
    const auto library = std::make_shared<QLibrary>(path);
    if (!library->load())
        return {{}, SystemReason(library->errorString())};
    return {[library](const char* name) { return library->resolve(name); }, {}};
}

#endif

// A load that holds only the reason, with an empty BoardLibrary.
BoardLibraryLoad Refused(const QString& error) {
    BoardLibraryLoad load;
    load.error = error;
    return load;
}

} // namespace

QString BoardLibraryFileName() {
#if defined(_WIN32)
    return QStringLiteral("USBFunctions.dll");
#elif defined(__APPLE__)
    return QStringLiteral("libUSBFunctions.dylib");
#else
    return QStringLiteral("libUSBFunctions.so");
#endif
}

BoardLibraryLoad LoadBoardLibrary(const QString& folder, const BoardLibraryOptions& options) {
    // A folder that is not known (empty, or not absolute) would mean the current directory.
    if (!QDir::isAbsolutePath(folder))
        return Refused(
            QStringLiteral("The board library %1 was not loaded: the program's own folder "
                           "could not be determined (\"%2\").")
                .arg(BoardLibraryFileName(), folder));
    // The library's name depends on the platform: USBFunctions.dll, libUSBFunctions.dylib or
    // libUSBFunctions.so.
    const QString path =
        QDir::toNativeSeparators(QDir(folder).absoluteFilePath(BoardLibraryFileName()));
    if (!QFileInfo::exists(path))
        return Refused(QStringLiteral("The board library %1 was not found.").arg(path));

    // A Windows library of another bitness runs in the board host of its own; one that is no
    // Windows library, or is made for a machine without a host here, is refused.
    QString host;
    QString why;
#if defined(_WIN32)
    const uint16_t machine = PortableExecutableMachine(path);
    // 0 stands for any file that could not be read or lacks the MZ and PE signatures.
    if (machine == 0)
        return Refused(QStringLiteral("The board library %1 could not be loaded: it is no Windows "
                                      "library (it has no PE header).")
                           .arg(path));
    if (machine != kThisMachine) {
        // A host exists only for an x86 library in an x64 program. An ARM64 library in an x64
        // program gets an empty host name and is refused.
        host = BoardHostFileName(machine);
        if (host.isEmpty())
            return Refused(
                QStringLiteral("The board library %1 could not be loaded: it is made for %2, "
                               "and this program can use only a board library made for %3 "
                               "or %4.")
                    .arg(path, MachineName(machine), MachineName(kThisMachine),
                         MachineName(pe::kI386)));
        why = QStringLiteral("it is made for %1").arg(MachineName(machine));
    }
#endif
    // The option or the environment asks for a host only when the machine check chose none. The
    // host is then the one of this program's own bitness.
    if (host.isEmpty() && (options.host || BoardHostAskedByEnvironment())) {
        host = BoardHostFileName();
        why = QStringLiteral("as asked");
    }
    if (!host.isEmpty()) {
        // Without a host folder in the options, the host is looked for beside the program.
        const QString hostFolder = options.hostFolder.isEmpty()
                                       ? QCoreApplication::applicationDirPath()
                                       : options.hostFolder;
        const QString hostPath = QDir::toNativeSeparators(QDir(hostFolder).filePath(host));
        // The hosted library, no error, and a note saying why the library runs in a host.
        return {HostedBoardLibrary(hostPath, path),
                {},
                QStringLiteral("The board library %1 runs in the board host %2 (%3).")
                    .arg(path, host, why)};
    }

    const LoadedLibrary library = LoadLibraryAt(path);
    if (!library.error.isEmpty())
        return Refused(QStringLiteral("The board library %1 could not be loaded: %2")
                           .arg(path, library.error));
    const auto load = reinterpret_cast<LoadFirmWareFunction>(library.resolve("LoadFirmWare"));
    const auto request =
        reinterpret_cast<VendorIORequestFunction>(library.resolve("VendorIORequest"));
    // The two exports are checked in order, so the reason names the first one missing.
    for (const auto& [found, name] : {std::pair{load != nullptr, "LoadFirmWare"},
                                      std::pair{request != nullptr, "VendorIORequest"}}) {
        if (!found)
            return Refused(QStringLiteral("The board library %1 has no function %2.")
                               .arg(path, QLatin1String(name)));
    }

    // Description and LastError stay empty unless the library exports them.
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
    return {board, {}, {}};
}

bool BoardHostAskedByEnvironment() {
    const QByteArray value = qgetenv(kBoardHostVariable);
    // Any value other than empty or "0" asks for the host: "1" and "yes" do, "0" does not.
    return !value.isEmpty() && value != "0";
}

QString BoardHostFileName(uint16_t machine) {
#if defined(_WIN32)
    // Machine 0 asks for the host of this program's own bitness. The x86 host is the only one for
    // another machine.
    if (machine == 0 || machine == kThisMachine)
        return QStringLiteral("kt5820boardhost.exe");
    if (machine == pe::kI386 && kThisMachine == pe::kAmd64)
        return QStringLiteral("kt5820boardhost32.exe");
    return {};
#else
    // Outside Windows, only the host of the program's own bitness exists.
    return machine == 0 ? QStringLiteral("kt5820boardhost") : QString();
#endif
}

uint16_t PortableExecutableMachine(const QString& path) {
    // The DOS header's "MZ" and, at offset 0x3C, where the PE header starts: "PE\0\0" and
    // the machine.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray dos = file.read(0x40);
    if (dos.size() < 0x40 || !dos.startsWith("MZ"))
        return 0;
    // The offset comes from the file itself. An offset past the end makes the seek or the 6-byte
    // read fail, and the result is 0.
    const quint32 peOffset = qFromLittleEndian<quint32>(dos.constData() + 0x3C);
    if (!file.seek(peOffset))
        return 0;
    const QByteArray pe = file.read(6);
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return 0;
    // The machine field is the two bytes right after the "PE\0\0" signature, read as
    // little-endian.
    return qFromLittleEndian<quint16>(pe.constData() + 4);
}

QString MachineName(uint16_t machine) {
    static const std::pair<uint16_t, const char*> kNames[] = {
        {pe::kI386, "32-bit Windows (x86)"},
        {pe::kAmd64, "64-bit Windows (x64)"},
        {pe::kArm64, "64-bit Windows on ARM (ARM64)"},
    };
    for (const auto& [number, name] : kNames) {
        if (number == machine)
            return QString::fromLatin1(name);
    }
    // An unknown machine is shown as four hex digits, so 0x1c0 reads "another machine (0x01c0)".
    return QStringLiteral("another machine (0x%1)").arg(machine, 4, 16, QLatin1Char('0'));
}

QStringList InstalledBoards(const QString& programFolder) {
    QStringList names;
    const QDir boards(QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder)));
    // Subfolders are taken in name order, and only those that hold the library file count. A
    // missing boards folder gives an empty list.
    for (const QString& name : boards.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo::exists(QDir(boards.filePath(name)).filePath(BoardLibraryFileName())))
            names << name;
    }
    return names;
}

BoardFolderChoice ChooseBoardFolder(const QString& programFolder, const QString& name) {
    // No name means the library that sits beside the program itself.
    if (name.isEmpty())
        return {programFolder, {}};
    const QStringList installed = InstalledBoards(programFolder);
    // Every refusal below ends with this text, which lists the installed boards or names the empty
    // boards folder.
    const QString known =
        installed.isEmpty()
            ? QStringLiteral("No boards are installed in %1.")
                  .arg(QDir::toNativeSeparators(
                      QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder))))
            : QStringLiteral("Installed boards: %1.").arg(installed.join(QStringLiteral(", ")));
#if defined(_WIN32)
    // The I2C board reaches the sensors through Linux's I2C driver; Windows has none of that.
    if (name == QLatin1String("i2c"))
        return {{},
                QStringLiteral("The board \"i2c\" (a sensor on a Linux I2C bus) works only on "
                               "Linux. %1")
                    .arg(known)};
#endif
    static const QRegularExpression kName(QStringLiteral("^[a-z0-9-]+$"));
    // A name such as "../x" or "My_Board" is refused before it is ever joined into a path.
    if (!kName.match(name).hasMatch())
        return {{},
                QStringLiteral("\"%1\" is not a board name: a name is made of lower-case "
                               "letters, digits and '-'. %2")
                    .arg(name, known)};
    if (!installed.contains(name))
        return {{}, QStringLiteral("There is no board \"%1\". %2").arg(name, known)};
    // The board's folder is kBoardsFolder/NAME under the program's folder, written with native
    // separators.
    return {QDir::toNativeSeparators(
                QDir(programFolder).filePath(QString::fromLatin1(kBoardsFolder) + '/' + name)),
            {}};
}

} // namespace kt
