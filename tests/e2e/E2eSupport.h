#pragma once
// What the end-to-end tests share: a virtual X server of their own, the built program started
// on the simulated board, xdotool to work its windows like a user, and the board's trace.

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace e2e {

// The window titles as the program sets them.
inline constexpr char kMainTitle[] = "KT5820 / KTT5821 Evaluatiton Software";
inline constexpr char kProgramTitle[] = "KT5820 Evaluation Software";
inline constexpr char kDialogTitle[] = "Log Data";

inline constexpr char kFirmwareMessage[] = "Firmware failed to download - Check USB connections";
inline constexpr char kConnectionMessage[] = "Initial Connection Failed - Check USB connections";
inline constexpr char kCommunicationsMessage[] =
    "Communications Interrupted - Check USB connections";

// Places in the main window, in pixels from its client area's top-left corner.
namespace at {
inline constexpr QPoint kTabReadings(100, 12);
inline constexpr QPoint kTabSettings(167, 12);
// Tab "Settings".
inline constexpr QPoint kDevice(196, 162);
inline constexpr QPoint kLogData(196, 228);
inline constexpr QPoint kLogInterval(220, 265);
inline constexpr QPoint kLogIntervalUp(248, 260);
inline constexpr QPoint kLogIntervalDown(248, 271);
inline constexpr QPoint kPowerDown(416, 162);
inline constexpr QPoint kFilter(416, 250);
inline constexpr QPoint kAlertPolarity(560, 162);
inline constexpr QPoint kAlert(560, 250);
// Tab "Readings".
inline constexpr QPoint kClearAlert(172, 228);
inline constexpr QPoint kOneShot(628, 348);
// Where a limit pointer of the KT5820's gauge sits when it points at `degrees`: the gauge's
// scale runs from +127 at its top end to -128 at its bottom end.
QPoint LimitPointer(double degrees);
} // namespace at

// Polls `done` (processing this test's events between polls) until it holds or `timeoutMs`
// has passed; returns whether it held.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Kills a child when the test program dies, so that no server or program outlives a crashed
// or timed-out test.
void EndWithParent(QProcess& process);

// A virtual X server (Xvfb, 1024x768x24) on a display number it picks itself.
class XServer {
  public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();
    // Starts the server and waits until it takes connections; the reason on failure.
    std::optional<QString> start();
    void stop();
    QString display() const { return display_; }

  private:
    QProcess process_;
    QString display_;
};

// xdotool on one display. Keys and typed text go to the window that has the input focus.
class Xdo {
  public:
    explicit Xdo(QString display) : display_(std::move(display)) {}

    // Runs xdotool; its output, trimmed, or nothing when it failed or took too long.
    std::optional<QString> run(const QStringList& args, int timeoutMs = 20000) const;

    // The visible windows whose title is exactly `title`.
    QStringList windows(const QString& title) const;
    // Waits for a visible window with exactly this title; its id, or empty after the time-out.
    QString waitForWindow(const QString& title, int timeoutMs = 15000) const;
    bool waitForNoWindow(const QString& title, int timeoutMs = 15000) const;
    QString focusedWindow() const;
    QString windowName(const QString& window) const;
    std::optional<QRect> geometry(const QString& window) const;
    // Gives the window the input focus and waits until it has it.
    bool focus(const QString& window) const;

    void click(const QString& window, QPoint at) const;
    // Opens a drop-down list with a click and picks its first ("Home") or last ("End") item.
    void pick(const QString& window, QPoint combo, const QString& item) const;
    // Presses the button at `from`, moves through `via` and lets go at the last point.
    void drag(const QString& window, QPoint from, const QList<QPoint>& via) const;
    void key(const QStringList& keys) const;
    void type(const QString& text, int delayMs = 4) const;

  private:
    QString display_;
};

// The evaluation program, started with the simulated board's test variables.
class Program {
  public:
    explicit Program(const QString& display);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    void setBoardVariable(const QString& name, const QString& value);
    void setWorkingDirectory(const QString& folder) { process_.setWorkingDirectory(folder); }
    bool start(const QString& executable, const QStringList& arguments = {});
    // Milliseconds since start().
    qint64 elapsedMs() const;
    bool running() const;
    qint64 pid() const { return process_.processId(); }
    // Waits for the program to end; false if it still runs after the time-out.
    bool waitForExit(int timeoutMs = 15000);
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }
    // Everything the program wrote to its error output so far.
    QString errorOutput();
    // Ends the program at once (the end of a session, not a check).
    void kill();

  private:
    QProcess process_;
    QProcessEnvironment environment_;
    qint64 startedAt_ = 0;
    QByteArray stderr_;
};

// The simulated board's trace: one line per call of the board library.
class Trace {
  public:
    explicit Trace(QString path) : path_(std::move(path)) {}
    QString path() const { return path_; }
    QStringList lines() const;
    int count() const { return static_cast<int>(lines().size()); }
    bool exists() const;
    // Lines from `first` on.
    QStringList linesFrom(int first) const { return lines().mid(first); }

  private:
    QString path_;
};

// A trace line taken apart: "VendorIORequest DE 4A 0001 1 1 -> 0 1E" has the request
// "DE 4A 0001 1 1", the result 0 and the data {"1E"}.
struct TraceLine {
    QString request;
    int result = 0;
    QStringList data;
    // The request's fields: code, bus address, the index's low 16 bits, direction, length.
    int code = -1;
    int address = -1;
    int index = -1;
    int direction = -1;
    int length = -1;
    // A one-byte write's register and its data byte as a signed number.
    bool isWrite() const { return code == 0xDE && direction == 0; }
    int writeRegister() const { return index & 0xFF; }
    int writeValue() const { return static_cast<int8_t>(static_cast<uint8_t>(index >> 8)); }
    static TraceLine parse(const QString& line);
};

// Number of requests among `lines` that equal `request` ("DC 4A 0000 1 2").
int CountRequests(const QStringList& lines, const QString& request);

// What goes into a folder made for one run of a copied program.
enum class Library { None, Simulated, Partial, Fault };
enum class Firmware { None, Good, Corrupt };

// Copies the built program into `folder` with the chosen board library and firmware file.
// Returns the path of the copied program, empty on failure.
QString CopyProgram(const QString& folder, Library library, Firmware firmware);

// The built program, and the board libraries the tests put beside copies of it (empty for None).
QString BuiltProgram();
QString BoardLibraryFile(Library library);

// Reads a whole file; empty when it does not exist.
QByteArray ReadFile(const QString& path);

// One run of the program, copied with the simulated board into a folder of its own (which is
// where its file dialog starts), up to its main window. The test works the window through it.
class Session {
  public:
    explicit Session(const QString& display) : xdo_(display), program_(display) {}

    // Starts the program with these board variables (and a trace in the folder) and waits for
    // its main window; the reason on failure.
    std::optional<QString> start(const QString& folder,
                                 const std::map<QString, QString>& boardVariables);
    QString folder() const { return folder_; }
    const Xdo& xdo() const { return xdo_; }
    Program& program() { return program_; }
    const Trace& trace() const { return *trace_; }
    QString window() const { return window_; }

    // Gives the main window the input focus again (after a dialog).
    bool focus() const { return xdo_.focus(window_); }
    void showTab(QPoint tab) const { xdo_.click(window_, tab); }
    void click(QPoint at) const { xdo_.click(window_, at); }
    void pick(QPoint combo, const QString& item) const { xdo_.pick(window_, combo, item); }
    // Picks a device again ("Home" KT5820, "End" KT5821) and waits for the configuration read
    // that this makes: everything the user did before it has then been handled.
    bool barrier(const QString& device = QStringLiteral("Home"));
    // Replaces the text of the logging interval box.
    void setLogInterval(const QString& text) const;

  private:
    Xdo xdo_;
    Program program_;
    QString folder_;
    std::unique_ptr<Trace> trace_;
    QString window_;
};

// Starts a virtual X server and, on it, the program in a new folder of its own with the
// simulated board at a fixed 25.25 °C; the reason when anything failed.
std::optional<QString> StartSession(XServer& x, std::optional<QTemporaryDir>& folder,
                                    std::optional<Session>& session);

} // namespace e2e
