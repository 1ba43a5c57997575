/*
 * Runs a board library in a separate host process and forwards the contract's calls to it as
 * framed messages over the process's standard pipes. HostedBoardLibrary wraps one shared
 * Connection in the four BoardLibrary functions, so those functions share one process, the export
 * flags its Welcome announced and the last failure reason. A call goes through Call, then Start on
 * first use or after a stop, then Exchange, which uses Send and Read. Every failure path ends in
 * Stop, which kills the process and keeps a reason that LastError reports until a later call
 * succeeds. ProcessEndText puts a process's exit into words for those reasons.
 */
#include "board/BoardHost.h"

#include "board/HostProtocol.h"
#include "common/SystemReason.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstring>
#include <memory>
#include <optional>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace kt {
namespace {

using host::Message;
using host::Type;

// The host process and the calls through it; shared by the functions of one BoardLibrary.
class Connection {
  public:
    // Nothing starts here: the process is made by Start at the first call that needs it.
    Connection(QString hostPath, QString libraryPath, BoardHostTimes times)
        : hostPath_(std::move(hostPath)), libraryPath_(std::move(libraryPath)), times_(times) {}

    ~Connection() {
        if (!process_)
            return;
        // A host still held is first asked to end by an End message and given 2 s to finish by
        // itself; only then is it killed.
        Message end;
        end.type = Type::End;
        Send(end);
        process_->waitForBytesWritten(1000);
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }

    int16_t LoadFirmWare(const char* firmwareFile) {
        Message request;
        request.type = Type::LoadFirmWare;
        request.text = firmwareFile;
        // The download gets the longer firmwareMs. A failed call answers -1, the negative result
        // the contract uses for a failed download.
        const std::optional<Message> reply = Call(request, times_.firmwareMs);
        return reply ? reply->result : int16_t(-1);
    }

    int16_t VendorIORequest(int16_t code, int32_t value, int32_t index, int16_t direction,
                            int16_t length, uint8_t* buffer) {
        Message request;
        request.type = Type::VendorIORequest;
        request.requestCode = code;
        request.requestValue = value;
        request.requestIndex = index;
        request.direction = direction;
        request.dataLength = length;
        // Only a non-negative length is copied, so a length of -5 sends an empty buffer and the
        // caller's buffer is not read. The bytes go out with the request, and the reply's bytes
        // are written back into the same buffer.
        request.data.assign(buffer, buffer + std::max<int16_t>(length, 0));
        const std::optional<Message> reply = Call(request, times_.callMs);
        if (!reply)
            return 1;
        // The reply must carry exactly as many bytes as were sent, because the caller's buffer is
        // only that long. For example, 8 bytes sent and 6 returned stops the host, and the call
        // fails with 1.
        if (reply->data.size() != request.data.size()) {
            Stop(QStringLiteral("The board host answered VendorIORequest with %1 bytes for a "
                                "buffer of %2.")
                     .arg(reply->data.size())
                     .arg(request.data.size()));
            return 1;
        }
        std::copy(reply->data.begin(), reply->data.end(), buffer);
        return reply->result;
    }

    QString Description() {
        // A host is started here only to learn its export flags. The library is asked for its
        // description only when the Welcome announced that export.
        if (!process_ && !Start())
            return {};
        return (exports_ & host::kHasDescription) ? Text(host::Which::Description) : QString();
    }

    // The host's own reason when it failed the last call; else the library's.
    QString LastError() {
        // reason_ is cleared by every successful call, so a kept reason always belongs to the last
        // call that failed.
        if (!reason_.isEmpty())
            return reason_;
        // LastError never starts a host. It asks the library only while a greeted host is running.
        if (Running() && (exports_ & host::kHasLastError))
            return Text(host::Which::LastError);
        return {};
    }

  private:
    QString HostName() const { return QFileInfo(hostPath_).fileName(); }
    bool Running() const { return process_ && process_->state() == QProcess::Running; }

    QString Text(host::Which which) {
        Message request;
        request.type = Type::Text;
        request.which = which;
        // Text calls are answered with a TextReply rather than a Result, and the text is trimmed.
        const std::optional<Message> reply = Call(request, times_.callMs, Type::TextReply);
        return reply ? QString::fromUtf8(reply->text).trimmed() : QString();
    }

    // Starts the host and greets it; false with the reason kept when it can't be used.
    bool Start() {
        // Each start makes a fresh QProcess, whose only argument is the library's path.
        process_ = std::make_unique<QProcess>();
        process_->setProgram(hostPath_);
        process_->setArguments({libraryPath_});
        // What the host or the library print goes where the program's own messages go.
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QIODevice::ReadWrite);
        if (!process_->waitForStarted(times_.startMs)) {
            const QString why = SystemReason(process_->errorString());
            // Resetting the process makes the next call try Start again.
            process_.reset();
            reason_ = QStringLiteral("The board host %1 could not be started: %2.")
                          .arg(QDir::toNativeSeparators(hostPath_), why);
            return false;
        }
        Message hello;
        hello.type = Type::Hello;
        hello.version = host::kProtocolVersion;
        // When there is no Welcome, Exchange has already stopped the host and kept the reason, so
        // only false is left to return.
        const std::optional<Message> welcome = Exchange(hello, times_.startMs, Type::Welcome);
        if (!welcome)
            return false;
        if (welcome->version != host::kProtocolVersion)
            return Stop(QStringLiteral("The board host %1 speaks version %2 of its protocol, the "
                                       "program version %3.")
                            .arg(HostName())
                            .arg(welcome->version)
                            .arg(host::kProtocolVersion));
        // exports_ holds the export flags as bits. Clearing reason_ here means an earlier failure
        // is no longer reported once a new host is usable.
        exports_ = welcome->exports;
        reason_.clear();
        return true;
    }

    std::optional<Message> Call(const Message& request, int timeoutMs,
                                Type expected = Type::Result) {
        // A host that ended since the last call fails this one: the library's state (the
        // firmware downloaded) went with it. The next call starts a new host.
        if (process_ && process_->state() != QProcess::Running)
            return Ended(host::TypeName(request.type));
        if (!process_ && !Start())
            return std::nullopt;
        std::optional<Message> reply = Exchange(request, timeoutMs, expected);
        // After a successful call, LastError asks the library instead of repeating the host's
        // reason.
        if (reply)
            reason_.clear();
        return reply;
    }

    // Sends a message and reads the answer of the expected type; the host is stopped and the
    // reason kept when there is none.
    std::optional<Message> Exchange(const Message& request, int timeoutMs, Type expected) {
        const char* call = host::TypeName(request.type);
        // One deadline covers both reads, so the header and the payload together must arrive
        // within timeoutMs. Send waits separately, with callMs for each wait.
        QDeadlineTimer deadline(timeoutMs);
        if (!Send(request))
            return Ended(call);
        QByteArray header;
        // A frame is a fixed-size header of kFrameHeader bytes that gives the payload's length,
        // followed by that payload.
        if (!Read(host::kFrameHeader, deadline, header))
            return Lost(call, deadline, timeoutMs);
        const host::FrameLength length =
            host::DecodeFrameHeader(reinterpret_cast<const uint8_t*>(header.constData()));
        if (!length.error.empty())
            return Refused(call, length.error);
        QByteArray payload;
        if (!Read(length.length, deadline, payload))
            return Lost(call, deadline, timeoutMs);
        const host::Decoded decoded = host::DecodePayload(
            reinterpret_cast<const uint8_t*>(payload.constData()), size_t(payload.size()));
        if (!decoded.message)
            return Refused(call, decoded.error);
        // The host reports its own failure as a Failure message. For a Hello it means the library
        // could not be used; for a later call, the call itself failed. In both cases the host is
        // stopped.
        if (decoded.message->type == Type::Failure) {
            const QString text = QString::fromUtf8(decoded.message->text);
            Stop(request.type == Type::Hello
                     ? QStringLiteral("The board host %1 could not use the board library %2: %3.")
                           .arg(HostName(), QDir::toNativeSeparators(libraryPath_),
                                SystemReason(text))
                     : QStringLiteral("The board host %1 failed %2: %3.")
                           .arg(HostName(), QLatin1String(call), SystemReason(text)));
            return std::nullopt;
        }
        // An answer of an unexpected type, such as a Result where a TextReply was due, is refused
        // and stops the host.
        if (decoded.message->type != expected)
            return Refused(call, std::string("a ") + host::TypeName(decoded.message->type) +
                                     " message where a " + host::TypeName(expected) + " was due");
        return decoded.message;
    }

    // A frame that can't be written in full fails. Each wait for the pipe to drain may take up to
    // callMs.
    bool Send(const Message& message) {
        const std::vector<uint8_t> frame = host::EncodeFrame(message);
        if (process_->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size())) !=
            qint64(frame.size()))
            return false;
        while (process_->bytesToWrite() > 0) {
            if (!process_->waitForBytesWritten(times_.callMs))
                return false;
        }
        return true;
    }

    bool Read(size_t size, const QDeadlineTimer& deadline, QByteArray& out) {
        // The loop returns as soon as enough bytes are buffered. Each wait is at least 1 ms, so a
        // deadline with no time left still polls once before the expiry check fails the read.
        while (size_t(process_->bytesAvailable()) < size) {
            if (process_->state() != QProcess::Running || deadline.hasExpired())
                return false;
            process_->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        out = process_->read(qint64(size));
        return true;
    }

    std::nullopt_t Lost(const char* call, const QDeadlineTimer& deadline, int timeoutMs) {
        // Only a host that is still running after the deadline has passed counts as not answering.
        // Otherwise it ended or closed its pipe, which Ended tells apart.
        if (process_->state() == QProcess::Running && deadline.hasExpired()) {
            Stop(QStringLiteral("The board host %1 did not answer %2 within %3 s, and was ended.")
                     .arg(HostName(), QLatin1String(call))
                     .arg(timeoutMs / 1000));
            return std::nullopt;
        }
        return Ended(call);
    }

    std::nullopt_t Ended(const char* call) {
        // Waiting up to 5 s lets a crashing host finish, so its exit status and code can be put
        // into words.
        process_->waitForFinished(5000);
        if (process_->state() == QProcess::Running)
            Stop(QStringLiteral("The board host %1 closed its pipe during %2.")
                     .arg(HostName(), QLatin1String(call)));
        else
            Stop(QStringLiteral("The board host %1 ended during %2: %3.")
                     .arg(HostName(), QLatin1String(call),
                          ProcessEndText(process_->exitStatus() == QProcess::CrashExit,
                                         process_->exitCode())));
        return std::nullopt;
    }

    std::nullopt_t Refused(const char* call, const std::string& error) {
        Stop(QStringLiteral("The answer of the board host %1 to %2 was refused: %3.")
                 .arg(HostName(), QLatin1String(call), QString::fromStdString(error)));
        return std::nullopt;
    }

    // Ends the host with the reason kept; false, for a failed start.
    bool Stop(const QString& reason) {
        // Stop always returns false, so that Start can return Stop(...) directly. Because the
        // process is reset, the next call starts a new host.
        reason_ = reason;
        if (process_) {
            process_->kill();
            process_->waitForFinished(5000);
            process_.reset();
        }
        return false;
    }

    QString hostPath_;
    QString libraryPath_;
    BoardHostTimes times_;
    std::unique_ptr<QProcess> process_;
    // Zero until a host has sent its Welcome.
    uint8_t exports_ = 0;
    QString reason_;
};

} // namespace

QString ProcessEndText(bool crashed, int exitCode) {
#if defined(_WIN32)
    (void)crashed;
    // An exception that ended a process is its exit code.
    static const std::pair<uint32_t, const char*> kExceptions[] = {
        {0xC0000005, "access violation"},         {0xC00000FD, "stack overflow"},
        {0xC0000409, "stack buffer overrun"},     {0xC000001D, "illegal instruction"},
        {0xC0000094, "integer division by zero"}, {0xC0000374, "heap corruption"},
    };
    const auto code = static_cast<uint32_t>(exitCode);
    // A code at or above 0xC0000000 is shown as eight upper-case hex digits, followed by its name
    // when the table has it. For example, 0xC0000005 gives "exit code 0xC0000005 (access
    // violation)".
    if (code >= 0xC0000000) {
        QString text = QStringLiteral("exit code 0x%1")
                           .arg(QString::number(code, 16).toUpper().rightJustified(8, '0'));
        for (const auto& [number, name] : kExceptions) {
            if (number == code)
                text += QStringLiteral(" (%1)").arg(QLatin1String(name));
        }
        return text;
    }
    return QStringLiteral("exit code %1").arg(code);
#else
    // For a process that was killed, the exit code is the signal's number, and strsignal gives its
    // name.
    if (crashed)
        return QStringLiteral("killed by signal %1 (%2)")
            .arg(exitCode)
            .arg(QString::fromLocal8Bit(strsignal(exitCode)));
    return QStringLiteral("exit code %1").arg(exitCode);
#endif
}

BoardLibrary HostedBoardLibrary(const QString& hostPath, const QString& libraryPath,
                                BoardHostTimes times) {
    // Each of the four function objects holds the shared connection. The host lives as long as any
    // copy of the BoardLibrary does, and the last copy to go ends it through the destructor.
    const auto connection = std::make_shared<Connection>(hostPath, libraryPath, times);
    BoardLibrary library;
    library.LoadFirmWare = [connection](const char* file) {
        return connection->LoadFirmWare(file);
    };
    library.VendorIORequest = [connection](int16_t code, int32_t value, int32_t index,
                                           int16_t direction, int16_t length, uint8_t* buffer) {
        return connection->VendorIORequest(code, value, index, direction, length, buffer);
    };
    library.Description = [connection] { return connection->Description(); };
    library.LastError = [connection] { return connection->LastError(); };
    return library;
}

} // namespace kt
