#pragma once
// An emulated board (kt_board_gadget) run by a test: its commands and answers on its stdin
// and stdout, the events it tells meanwhile, and its log.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace kt::test {

class GadgetProcess {
  public:
    // The emulated board's answers take this long at most under emulation; only a hang guard.
    static constexpr int kAnswerMs = 20000;

    // Starts kt_board_gadget from beside the test with `arguments`, its log in `logFile`, the
    // test's environment with `environment` over it; returns its first line (how it came onto
    // the bus), empty when none came.
    QString Start(const QStringList& arguments, const QString& logFile,
                  const QStringList& environment = {}) {
        log_ = logFile;
        events_.clear();
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : environment)
            variables.insert(variable.section(QLatin1Char('='), 0, 0),
                             variable.section(QLatin1Char('='), 1));
        process_.setProcessEnvironment(variables);
        process_.setStandardErrorFile(logFile);
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kt_board_gadget"),
                       arguments);
        if (!process_.waitForStarted())
            return {};
        return Line();
    }

    bool Running() const { return process_.state() == QProcess::Running; }

    // The next line from the gadget; empty when none comes (it is stuck or gone).
    QString Line() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine()) {
            const int left = kAnswerMs - int(timer.elapsed());
            if (left <= 0 || !process_.waitForReadyRead(left))
                return {};
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    // Sends a command and returns its answer; the events meanwhile are kept.
    QString Command(const QString& command) {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(kAnswerMs);
        for (QString line = Line(); !line.isEmpty(); line = Line()) {
            if (line.startsWith(QLatin1String("event ")))
                events_ << line;
            else
                return line;
        }
        return QStringLiteral("(no answer)");
    }

    // Powers the board up afresh (or unplugs it); what it told before is forgotten.
    QString Replug(const QString& command) {
        const QString answer = Command(command);
        events_.clear();
        return answer;
    }

    // The first event starting with `start`, waiting for it if need be; empty when none comes.
    QString Event(const QString& start) {
        for (;;) {
            for (qsizetype i = 0; i < events_.size(); ++i) {
                if (events_[i].startsWith(start))
                    return events_.takeAt(i);
            }
            const QString line = Line();
            if (line.isEmpty())
                return {};
            events_ << line;
        }
    }

    // The events not looked at yet.
    const QStringList& Events() const { return events_; }

    // The last `bytes` of its log.
    QByteArray LogTail(qsizetype bytes = 3000) const {
        QFile log(log_);
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(bytes) : QByteArray();
    }

    // Leaves the bus and ends.
    void Quit() {
        if (!Running())
            return;
        Command(QStringLiteral("quit"));
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }

    ~GadgetProcess() { Quit(); }

  private:
    QProcess process_;
    QStringList events_; // the "event" lines not looked at yet
    QString log_;
};

} // namespace kt::test
