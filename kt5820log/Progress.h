#pragma once
// What the logging command tells while it runs: on a terminal one status line updated in
// place, elsewhere a plain line now and then, and nothing at all when asked to be quiet.

#include <QString>

#include <cstdint>
#include <optional>

namespace kt::cli {

class Progress {
  public:
    // `interactive`: stderr is a terminal; `journal`: stderr is the systemd journal; both by
    // default asked of the system.
    explicit Progress(bool quiet, int interactive = -1, int journal = -1);

    // A line of its own, for example what the board is.
    void Note(const QString& text);
    // The count of a bus-enable attempt while the board link opens.
    void Attempt(int attempt);
    // The state after a tick: milliseconds since logging started, the number of the next
    // line, the latest temperature.
    void Show(int64_t elapsedMs, uint64_t lines, float temperature);
    // Ends the status line, so that what is printed next starts on a line of its own.
    void Finish();

    // The status text: "00:01:23  332 lines  25.25 °C".
    static QString StatusText(int64_t elapsedMs, uint64_t lines, float temperature);

  private:
    void Write(const QString& text);

    bool quiet_;
    bool interactive_;
    int64_t plainEveryMs_;
    bool lineOpen_ = false;
    int64_t nextPlainMs_ = 0;
    int64_t lastShownMs_ = -1000;
};

// A plain line goes out at the start and then once a minute; into the journal once an hour,
// as `systemctl status` shows the count of lines at any time.
inline constexpr int64_t kPlainProgressEveryMs = 60 * 1000;
inline constexpr int64_t kJournalProgressEveryMs = 60 * 60 * 1000;

// How bad a message of the command's own is; in the journal, the priority of its line.
enum class Severity { Error = 3, Warning = 4, Notice = 5 };

// The text of a message of the command's own with the board library's reason `detail`: on a
// terminal or in a file "kt5820log: MESSAGE", and the detail indented on a line of its own; in
// the journal, which names the command itself, one line "<N>MESSAGE: DETAIL", whose prefix
// systemd takes as the line's priority (`journalctl -p warning` lists it). No final line end.
QString MessageText(Severity severity, const QString& message, const QString& detail, bool journal);
// Writes that text to standard error, for the journal when it is the journal.
void PrintMessage(Severity severity, const QString& message, const QString& detail = {});

// The log file as the start line and the service's status name it: its absolute path, or
// "standard output" for "-".
QString OutputText(const QString& output);

// The line at the start of logging: "Logging the KT5820 on sim:0x4A to /var/lib/run.csv every
// 250 ms", the sensor type's name and the run's instance label first.
QString StartText(const QString& sensor, const QString& instance, const QString& output,
                  int32_t intervalMs);

// A number of lines: "1 line", "0 lines", "332 lines".
QString LinesText(uint64_t lines);

// The closing line of a run that wrote `lines` lines at `intervalMs` to `output` (as given on
// the command line), the last of them line number `lastLine`: "run.csv: 332 lines, the last at
// 82.75 s". A run that reconnects adds how often the board came back: ", 2 reconnects".
QString ClosingText(const QString& output, uint64_t lines, uint64_t lastLine, int32_t intervalMs,
                    std::optional<uint64_t> reconnects = std::nullopt);

} // namespace kt::cli
