#pragma once
// The log file on disk: appending to it, and the lock that gives each log file one writer.
// The only platform code of the logger.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kt {

// The file at `path` opened for appending a line, made if missing when `create` is set. It is
// shared with every other opener for reading, writing and deleting, so that the file can be
// moved away or deleted while a line is being written, as between lines. On failure `fd` is
// -1, with the system's reason, and `missing` tells that the file (or its folder) is not there.
struct AppendHandle {
    int fd = -1; // a C library descriptor
    QString reason;
    bool missing = false;
};
AppendHandle OpenForAppending(const QString& path, bool create);

// Appends `bytes` to the file at `path`, making the file if it is missing, and closes it
// again; the system's reason when that failed. The file's earlier content is never touched:
// writes only ever go to its end. If a write got only part of the bytes out (a medium that
// filled up halfway), that part is cut off again, so that the file still ends after its last
// whole line; this is left alone if anyone else wrote to the file meanwhile.
std::optional<QString> AppendToFile(const QString& path, const QByteArray& bytes);

// The same, but only to a file that is at `path` when it is opened: nothing is made, and false
// is returned with no `failure`, when there is none (moved away or deleted since it was last
// looked at). Otherwise true, with the reason in `failure` when the bytes could not be written.
bool AppendToExistingFile(const QString& path, const QByteArray& bytes,
                          std::optional<QString>& failure);

// Writes `bytes` to the process's standard output; the reason when that failed.
std::optional<QString> WriteToStandardOutput(const QByteArray& bytes);

// An advisory lock on a log file, held for a whole logging run, so that a second run that
// asks for the same file is refused. The kernel drops it when the process ends, however it
// ends. It is held on a descriptor of its own, opened for reading only: it hinders no reader
// and no write goes through it (the lines are appended by AppendToFile, which opens and closes
// the file each time). Its lock is on the file itself, so it stays with a file that is moved
// away; Lock() again moves it to the file that now has the name.
class LogFileLock {
  public:
    enum class Outcome {
        Locked,        // held now (a device or a pipe is taken as it is: it has no lock)
        HeldByAnother, // another run holds the file
        Failed,        // the file can't be opened, nor made: `reason` says why
    };
    struct Result {
        Outcome outcome;
        QString reason;
    };

    LogFileLock() = default;
    ~LogFileLock() { Release(); }
    LogFileLock(const LogFileLock&) = delete;
    LogFileLock& operator=(const LogFileLock&) = delete;

    // Takes the lock on the file at `path`, making an empty file there when there is none.
    // A lock held before is let go once the new one is held; when the new one can't be had,
    // the old one stays. On a file system that has no locks the file is taken without one.
    Result Lock(const QString& path);
    // Whether the file at `path` is the one the lock was taken on: false when that file was
    // moved away, deleted or replaced since, and when no lock was taken.
    bool IsOn(const QString& path) const;
    void Release();

    // What identifies a file on its volume, whatever its name.
    struct FileId {
        uint64_t volume = 0;
        uint64_t index = 0;
        bool operator==(const FileId&) const = default;
    };

  private:
    std::optional<FileId> id_;
    intptr_t handle_ = -1; // the descriptor (a HANDLE on Windows); -1 when no lock is held
};

} // namespace kt
