#include "logger/LogFile.h"

#include "common/SystemReason.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kt {
namespace {

// The system's text for a C library error number.
QString ErrorText(int error) {
#ifdef _WIN32
    return SystemReason(QString::fromLocal8Bit(std::strerror(error)));
#else
    return SystemReason(qt_error_string(error));
#endif
}

// Writes all of `bytes` to the open `file` and closes it; the reason when that failed. With
// `cutPartial`, a part of `bytes` that got out before a failure is cut off again (see
// AppendToFile).
std::optional<QString> WriteAll(QFile& file, const QByteArray& bytes, bool cutPartial) {
    const qint64 sizeBefore = cutPartial ? file.size() : 0;
    qint64 written = 0;
    while (written < bytes.size()) {
        // A short write is followed by another for the rest, which then reports the reason.
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            const QString reason = SystemReason(file.errorString());
            if (cutPartial && written > 0 && file.size() == sizeBefore + written)
                file.resize(sizeBefore);
            return reason;
        }
        written += count;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return SystemReason(file.errorString());
    return std::nullopt;
}

// Appends `bytes` to the file opened for it and closes it (see AppendToFile).
std::optional<QString> AppendTo(const AppendHandle& opened, const QByteArray& bytes) {
    if (opened.fd < 0)
        return opened.reason;
    // Unbuffered: each write goes straight to the system, and its failure is seen at once
    // with the system's reason, not later at close time.
    QFile file;
    if (!file.open(opened.fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        const QString reason = SystemReason(file.errorString());
#ifdef _WIN32
        ::_close(opened.fd);
#else
        ::close(opened.fd);
#endif
        return reason;
    }
    return WriteAll(file, bytes, true);
}

} // namespace

// Opened here rather than by QFile's own open, which moves to the end by a seek and warns on
// standard error when the file is a device or a pipe (/dev/full, /dev/stdout): appending alone
// puts each write at the end.
AppendHandle OpenForAppending(const QString& path, bool create) {
#ifdef _WIN32
    // The C library's own open shares the file for reading and writing only, so that a move
    // or a delete that met a line being written failed as "in use".
    const HANDLE file =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return {-1, SystemReason(qt_error_string(static_cast<int>(error))),
                error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        const QString reason = ErrorText(errno);
        ::CloseHandle(file);
        return {-1, reason, false};
    }
    return {fd, {}, false};
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0)
        return {-1, ErrorText(errno), errno == ENOENT};
    return {fd, {}, false};
#endif
}

std::optional<QString> AppendToFile(const QString& path, const QByteArray& bytes) {
    return AppendTo(OpenForAppending(path, true), bytes);
}

bool AppendToExistingFile(const QString& path, const QByteArray& bytes,
                          std::optional<QString>& failure) {
    const AppendHandle opened = OpenForAppending(path, false);
    if (opened.missing) {
        failure.reset();
        return false;
    }
    failure = AppendTo(opened, bytes);
    return true;
}

std::optional<QString> WriteToStandardOutput(const QByteArray& bytes) {
    // Straight to the descriptor, past the C library's buffer: each line is out when written.
    constexpr int kStandardOutput = 1;
    std::fflush(stdout); // anything printed through the buffer before goes first
#ifdef _WIN32
    // The log's own bytes: no CR put before each LF of its CR LF line ends.
    ::_setmode(kStandardOutput, _O_BINARY);
#endif
    QFile out;
    if (!out.open(kStandardOutput, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle))
        return SystemReason(out.errorString());
    return WriteAll(out, bytes, false);
}

#ifdef _WIN32

namespace {

// Where the lock lies: one byte far beyond the end of any log file, so that it is in no
// reader's way (a lock on Windows keeps others from reading the bytes it covers).
constexpr DWORD kLockOffsetHigh = 0x40000000; // 2^62

HANDLE OpenShared(const QString& path, DWORD access, DWORD disposition, DWORD flags) {
    return ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
}

// A file that is not on a disk (a device such as NUL) has no identity; all of them count as one.
LogFileLock::FileId IdOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info))
        return {};
    return {info.dwVolumeSerialNumber,
            (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
}

} // namespace

LogFileLock::Result LogFileLock::Lock(const QString& path) {
    HANDLE file = OpenShared(path, GENERIC_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return {Outcome::Failed, SystemReason(qt_error_string(static_cast<int>(::GetLastError())))};
    const FileId id = IdOf(file);
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        OVERLAPPED where{};
        where.OffsetHigh = kLockOffsetHigh;
        if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &where) &&
            ::GetLastError() == ERROR_LOCK_VIOLATION) {
            ::CloseHandle(file);
            return {Outcome::HeldByAnother, {}};
        }
    } else {
        ::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    Release();
    handle_ = reinterpret_cast<intptr_t>(file);
    id_ = id;
    return {Outcome::Locked, {}};
}

bool LogFileLock::IsOn(const QString& path) const {
    if (!id_)
        return false;
    HANDLE file = OpenShared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const FileId id = IdOf(file);
    ::CloseHandle(file);
    return id == *id_;
}

void LogFileLock::Release() {
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); // the lock goes with the handle
    handle_ = -1;
    id_.reset();
}

#else

namespace {

LogFileLock::FileId IdOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

} // namespace

LogFileLock::Result LogFileLock::Lock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device, a pipe or a folder is not opened here: a pipe opened for reading would
        // keep its writer from learning that the reader has gone. What can't be written to
        // is told when the header is written.
        Release();
        id_ = IdOf(info);
        return {Outcome::Locked, {}};
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return {Outcome::Failed, ErrorText(errno)};
    // flock, not fcntl: its lock belongs to this descriptor, so closing the file after each
    // line (another descriptor of the same process) leaves it in place. A file system without
    // locks (ENOLCK, EOPNOTSUPP) is logged to without one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return {Outcome::HeldByAnother, {}};
    }
    ::fstat(fd, &info);
    Release();
    handle_ = fd;
    id_ = IdOf(info);
    return {Outcome::Locked, {}};
}

bool LogFileLock::IsOn(const QString& path) const {
    struct stat info {};
    return id_ && ::stat(QFile::encodeName(path).constData(), &info) == 0 && IdOf(info) == *id_;
}

void LogFileLock::Release() {
    if (handle_ != -1)
        ::close(static_cast<int>(handle_)); // the lock goes with the descriptor
    handle_ = -1;
    id_.reset();
}

#endif

} // namespace kt
