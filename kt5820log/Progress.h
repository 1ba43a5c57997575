#pragma once
// What the logging command tells while it runs: on a terminal one status line updated in
// place, elsewhere a plain line now and then, and nothing at all when asked to be quiet.

#include <QString>

#include <cstdint>
#include <optional>

namespace kt::cli {

class Progress {
  public:
    // `interactive`: stderr is a terminal; by default asked of the system.
    explicit Progress(bool quiet, int interactive = -1);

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
    bool lineOpen_ = false;
    int64_t nextPlainMs_ = 0;
    int64_t lastShownMs_ = -1000;
};

// A plain line goes out at the start and then once a minute.
inline constexpr int64_t kPlainProgressEveryMs = 60 * 1000;

// A number of lines: "1 line", "0 lines", "332 lines".
QString LinesText(uint64_t lines);

// The closing line of a run that wrote `lines` lines at `intervalMs` to `output` (as given on
// the command line), the last of them line number `lastLine`: "run.csv: 332 lines, the last at
// 82.75 s". A run that reconnects adds how often the board came back: ", 2 reconnects".
QString ClosingText(const QString& output, uint64_t lines, uint64_t lastLine, int32_t intervalMs,
                    std::optional<uint64_t> reconnects = std::nullopt);

} // namespace kt::cli
