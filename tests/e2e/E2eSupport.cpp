/*
 * Starts and drives the end-to-end tests' outside world: an Xvfb server, xdotool runs that work
 * the program's windows, a folder holding a copy of the built program with a board library and
 * firmware file, and the program's process with an environment stripped of the test's own
 * settings. StartSession starts the server, makes a temporary folder and builds a Session on its
 * display. Session::start copies the program, points KT_SIM_TRACE at trace.txt in that folder,
 * starts the program and waits for its main window to appear and take the focus. Every child
 * process is tied to the test through EndWithParent, and all polling goes through WaitFor, which
 * keeps the test's event loop running between checks.
 */
#include "E2eSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace e2e {
namespace {

// xdotool matches titles as POSIX extended regular expressions.
QString ExactTitle(const QString& title) {
    // Anchors the title at both ends and puts a backslash before each ERE metacharacter, so "Log
    // (Data)" becomes "^Log \(Data\)$" and a title only matches in full.
    QString pattern = QStringLiteral("^");
    for (const QChar c : title) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QLatin1Char('$');
}

QString Number(int value) {
    return QString::number(value);
}

qint64 Now() {
    // The clock starts on the first call and is shared by Program::start and elapsedMs; only
    // differences between readings mean anything.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

QPoint at::LimitPointer(double degrees) {
    // The gauge is 88 x 329 px at (24, 56); its scale runs from y 34 (+127) to y 318 (-128),
    // and the pointers stand right of the scale's column.
    const double y = 318 - (degrees + 128) * (318 - 34) / 255.0;
    return QPoint(24 + 66, 56 + qRound(y));
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // `done` is tested before the clock, so a condition that already holds succeeds even with
        // a zero time-out, and one last test runs after the time has passed.
        if (done())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
}

void EndWithParent(QProcess& process) {
    // The modifier runs in the child after the fork and before exec, so the death signal is set on
    // the child itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// --- XServer ---

XServer::~XServer() {
    stop();
}

std::optional<QString> XServer::start() {
    EndWithParent(process_);
    // -displayfd 1: the server picks a free display and writes its number to its output once
    // it takes connections.
    process_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!process_.waitForStarted(10000))
        return QStringLiteral("Xvfb did not start: %1").arg(process_.errorString());
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // Stops at the first line end or after 30 s; checking for an ended server first turns an early
    // exit into its error output instead of a full wait.
    while (!output.contains('\n') && timer.elapsed() < 30000) {
        if (process_.state() == QProcess::NotRunning)
            return QStringLiteral("Xvfb ended: %1")
                .arg(QString::fromLocal8Bit(process_.readAllStandardError()));
        process_.waitForReadyRead(500);
        output += process_.readAllStandardOutput();
    }
    bool ok = false;
    // The trimmed output "5\n" gives ":5"; output that never came, or that is not a number, fails
    // here.
    const int number = output.trimmed().toInt(&ok);
    if (!ok)
        return QStringLiteral("Xvfb named no display");
    display_ = QStringLiteral(":%1").arg(number);
    return std::nullopt;
}

void XServer::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    // A polite terminate first; kill only if the server is still up after 5 s.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// --- Xdo ---

std::optional<QString> Xdo::run(const QStringList& args, int timeoutMs) const {
    QProcess xdotool;
    EndWithParent(xdotool);
    // Every xdotool run inherits the test's environment with DISPLAY pointed at this object's
    // display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), args);
    // A run that overran is killed and reported as nothing, the same as a failed one; callers such
    // as focusedWindow turn that into an empty string.
    if (!xdotool.waitForFinished(timeoutMs)) {
        xdotool.kill();
        xdotool.waitForFinished(2000);
        return std::nullopt;
    }
    // A non-zero exit also counts as failure, so windows() gets an empty list rather than reading
    // the output.
    if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
}

QStringList Xdo::windows(const QString& title) const {
    const std::optional<QString> found =
        run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             ExactTitle(title)});
    if (!found)
        return {};
    return found->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Xdo::waitForWindow(const QString& title, int timeoutMs) const {
    QString window;
    WaitFor(
        [&] {
            const QStringList found = windows(title);
            // When several windows match, the last id listed is used.
            if (!found.isEmpty())
                window = found.constLast();
            return !window.isEmpty();
        },
        timeoutMs);
    return window;
}

bool Xdo::waitForNoWindow(const QString& title, int timeoutMs) const {
    return WaitFor([&] { return windows(title).isEmpty(); }, timeoutMs);
}

QString Xdo::focusedWindow() const {
    return run({QStringLiteral("getwindowfocus")}).value_or(QString());
}

QString Xdo::windowName(const QString& window) const {
    return run({QStringLiteral("getwindowname"), window}).value_or(QString());
}

std::optional<QRect> Xdo::geometry(const QString& window) const {
    const std::optional<QString> shell =
        run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!shell)
        return std::nullopt;
    // Reads the "NAME=value" lines of --shell output; a key that is missing leaves its field at 0.
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString& line : shell->split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (name == QLatin1String("X"))
            x = value;
        else if (name == QLatin1String("Y"))
            y = value;
        else if (name == QLatin1String("WIDTH"))
            width = value;
        else if (name == QLatin1String("HEIGHT"))
            height = value;
    }
    return QRect(x, y, width, height);
}

bool Xdo::focus(const QString& window) const {
    run({QStringLiteral("windowfocus"), window});
    // The windowfocus result is ignored; success is judged by polling the focused window for up to
    // 5 s.
    return WaitFor([&] { return focusedWindow() == window; }, 5000);
}

void Xdo::click(const QString& window, QPoint at) const {
    // With --window, mousemove takes the point relative to that window, matching the at::
    // positions.
    run({QStringLiteral("mousemove"), QStringLiteral("--window"), window, Number(at.x()),
         Number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void Xdo::pick(const QString& window, QPoint combo, const QString& item) const {
    // The open list takes the keys; the short pause lets it open first.
    run({QStringLiteral("mousemove"), QStringLiteral("--window"), window, Number(combo.x()),
         Number(combo.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"),
         QStringLiteral("0.15"), QStringLiteral("key"), QStringLiteral("--delay"),
         QStringLiteral("30"), item, QStringLiteral("Return")});
}

void Xdo::drag(const QString& window, QPoint from, const QList<QPoint>& via) const {
    // In screen coordinates, so that points beyond the window's edges can be named; the
    // pointer stops at the screen's edges.
    const QPoint origin = geometry(window).value_or(QRect()).topLeft();
    const auto screen = [&](QPoint p) {
        const QPoint s = p + origin;
        // The clamps match Xvfb's 1024x768 screen: origin (100, 50) and point (-150, 20) give
        // (-50, 70), sent as (0, 70).
        return QStringList{Number(std::clamp(s.x(), 0, 1023)), Number(std::clamp(s.y(), 0, 767))};
    };
    // The whole drag is one xdotool command line, so the button stays down between moves; the 0.05
    // s pauses let the program see each move.
    QStringList args{QStringLiteral("mousemove")};
    args << screen(from) << QStringLiteral("mousedown") << QStringLiteral("1");
    for (const QPoint p : via)
        args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
             << screen(p);
    args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mouseup")
         << QStringLiteral("1");
    run(args);
}

void Xdo::key(const QStringList& keys) const {
    run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
}

void Xdo::type(const QString& text, int delayMs) const {
    // A character that is not on the keyboard is typed by mapping a spare key to it for the
    // moment; typed too fast, the next one can take that key before the program has read it.
    const bool unmapped =
        std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7E; });
    if (unmapped)
        delayMs = std::max(delayMs, 60);
    else if (text.size() > 100)
        delayMs = 0;
    // "--" keeps text that starts with '-' from being read as an option; the 120 s time-out covers
    // long text at slow delays.
    run({QStringLiteral("type"), QStringLiteral("--delay"), Number(delayMs), QStringLiteral("--"),
         text},
        120000);
}

// --- Program ---

Program::Program(const QString& display) {
    EndWithParent(process_);
    environment_ = QProcessEnvironment::systemEnvironment();
    // Nothing of the test's own settings reaches the program: it runs on the X server with
    // only the board variables that the test sets.
    for (const QString& name : environment_.keys()) {
        // Board variables added later through setBoardVariable land in environment_ too; they only
        // take effect if set before start(), which copies environment_ into the process.
        if (name.startsWith(QLatin1String("KT_")) || name.startsWith(QLatin1String("QT_")))
            environment_.remove(name);
    }
    environment_.insert(QStringLiteral("DISPLAY"), display);
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

Program::~Program() {
    kill();
}

void Program::setBoardVariable(const QString& name, const QString& value) {
    environment_.insert(name, value);
}

bool Program::start(const QString& executable, const QStringList& arguments) {
    process_.setProcessEnvironment(environment_);
    process_.setProgram(executable);
    process_.setArguments(arguments);
    // Taken just before the process starts, so elapsedMs includes the program's start-up.
    startedAt_ = Now();
    process_.start();
    return process_.waitForStarted(10000);
}

qint64 Program::elapsedMs() const {
    return Now() - startedAt_;
}

bool Program::running() const {
    return process_.state() != QProcess::NotRunning;
}

bool Program::waitForExit(int timeoutMs) {
    if (process_.state() == QProcess::NotRunning)
        return true;
    return process_.waitForFinished(timeoutMs);
}

QString Program::errorOutput() {
    // Reading drains QProcess's buffer, so the output is kept in stderr_ and each call returns
    // everything seen so far.
    stderr_ += process_.readAllStandardError();
    return QString::fromUtf8(stderr_);
}

void Program::kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

// --- Trace ---

QStringList Trace::lines() const {
    QByteArray bytes = ReadFile(path_);
    // A line still being written is not counted until its line end is on disk.
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    QStringList result = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    result.removeLast();
    return result;
}

bool Trace::exists() const {
    return QFileInfo::exists(path_);
}

TraceLine TraceLine::parse(const QString& line) {
    TraceLine parsed;
    // The last " -> " splits call from result; section(' ', 1) drops the first word, the call's
    // name, and keeps the rest as the request.
    const qsizetype arrow = line.lastIndexOf(QLatin1String(" -> "));
    if (arrow < 0)
        return parsed;
    const QString head = line.left(arrow);
    parsed.request = head.section(QLatin1Char(' '), 1);
    const QStringList tail = line.mid(arrow + 4).split(QLatin1Char(' '));
    parsed.result = tail.value(0).toInt();
    parsed.data = tail.mid(1);
    const QStringList fields = parsed.request.split(QLatin1Char(' '));
    // Only a five-field request is decoded; any other shape keeps the -1 defaults, so isWrite() is
    // false for it.
    if (fields.size() == 5) {
        parsed.code = fields[0].toInt(nullptr, 16);
        parsed.address = fields[1].toInt(nullptr, 16);
        // toUInt with the mask keeps only the low 16 bits of a wider index; "0001" gives 1.
        parsed.index = static_cast<int>(fields[2].toUInt(nullptr, 16) & 0xFFFF);
        parsed.direction = fields[3].toInt();
        parsed.length = fields[4].toInt();
    }
    return parsed;
}

int CountRequests(const QStringList& lines, const QString& request) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
        // Each line is parsed again and its request compared as an exact string, so spacing and
        // case must match the trace.
        return TraceLine::parse(line).request == request;
    }));
}

// --- Copies of the program ---

QString BuiltProgram() {
    return QStringLiteral(KT_PROGRAM);
}

QString BoardLibraryFile(Library library) {
    switch (library) {
    // None falls through to the empty path, which CopyProgram takes as "no library".
    case Library::None:
        break;
    case Library::Simulated:
        return QStringLiteral(KT_SIM_LIBRARY);
    case Library::Partial:
        return QStringLiteral(KT_PARTIAL_LIBRARY);
    case Library::Fault:
        return QStringLiteral(KT_FAULT_LIBRARY);
    }
    return {};
}

QString CopyProgram(const QString& folder, Library library, Firmware firmware) {
    const QDir dir(folder);
    // The copy keeps the built program's file name; the owner-only permissions set below include
    // execute, so it can be started from the folder.
    const QString program = dir.filePath(QFileInfo(BuiltProgram()).fileName());
    if (!QFile::copy(BuiltProgram(), program))
        return {};
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString source = BoardLibraryFile(library);
    // Whatever library is chosen goes beside the program under the single name libUSBFunctions.so;
    // None copies nothing.
    if (!source.isEmpty() &&
        !QFile::copy(source, dir.filePath(QStringLiteral("libUSBFunctions.so"))))
        return {};

    const QString firmwareName = dir.filePath(QStringLiteral("KT5820FW.Hex"));
    if (firmware == Firmware::Good && !QFile::copy(QStringLiteral(KT_FIRMWARE), firmwareName))
        return {};
    // Firmware::None writes no file at all, so the program finds none beside it.
    if (firmware == Firmware::Corrupt) {
        // Our firmware with one wrong checksum digit in its first record.
        QByteArray hex = ReadFile(QStringLiteral(KT_FIRMWARE));
        // The first '\r' ends the first record; the character before it is that record's last
        // checksum digit, flipped between '0' and '1' (any digit other than '0' becomes '0'). A
        // file without '\r' fails.
        const qsizetype end = hex.indexOf('\r');
        if (end < 1)
            return {};
        hex[end - 1] = hex[end - 1] == '0' ? '1' : '0';
        QFile file(firmwareName);
        if (!file.open(QIODevice::WriteOnly) || file.write(hex) != hex.size())
            return {};
    }
    return program;
}

// --- Session ---

std::optional<QString> Session::start(const QString& folder,
                                      const std::map<QString, QString>& boardVariables) {
    // canonicalFilePath resolves links and is empty for a folder that does not exist, in which
    // case the copy fails.
    folder_ = QFileInfo(folder).canonicalFilePath();
    const QString executable = CopyProgram(folder_, Library::Simulated, Firmware::Good);
    if (executable.isEmpty())
        return QStringLiteral("could not copy the program into %1").arg(folder_);
    trace_ = std::make_unique<Trace>(QDir(folder_).filePath(QStringLiteral("trace.txt")));
    // Set before the caller's variables, so a KT_SIM_TRACE among them replaces this path.
    program_.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), trace_->path());
    for (const auto& [name, value] : boardVariables)
        program_.setBoardVariable(name, value);
    if (!program_.start(executable))
        return QStringLiteral("the program did not start");
    window_ = xdo_.waitForWindow(QString::fromLatin1(kMainTitle), 30000);
    if (window_.isEmpty())
        return QStringLiteral("no main window; error output: %1").arg(program_.errorOutput());
    if (!focus())
        return QStringLiteral("the main window does not take the focus");
    return std::nullopt;
}

bool Session::barrier(const QString& device) {
    // The configuration read that the picked device causes, written as it appears in the trace;
    // the wait below ends once it shows up more often than before the pick.
    const QString read = device == QLatin1String("End") ? QStringLiteral("DE 49 0001 1 1")
                                                        : QStringLiteral("DE 4A 0001 1 1");
    const int before = CountRequests(trace_->lines(), read);
    showTab(at::kTabSettings);
    pick(at::kDevice, device);
    return WaitFor([&] { return CountRequests(trace_->lines(), read) > before; }, 15000);
}

void Session::setLogInterval(const QString& text) const {
    showTab(at::kTabSettings);
    click(at::kLogInterval);
    // Select-all and BackSpace empty the box first, so an empty `text` leaves it empty.
    xdo_.key({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    if (!text.isEmpty())
        xdo_.type(text);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<QString> StartSession(XServer& x, std::optional<QTemporaryDir>& folder,
                                    std::optional<Session>& session) {
    // Stops at the first failure and returns its reason; parts already made stay alive in the
    // caller's optionals until it resets them.
    if (auto why = x.start())
        return why;
    folder.emplace();
    if (!folder->isValid())
        return QStringLiteral("no temporary folder: %1").arg(folder->errorString());
    session.emplace(x.display());
    return session->start(folder->path(),
                          {{QStringLiteral("KT_SIM_TEMPERATURE"), QStringLiteral("25.25")}});
}

} // namespace e2e
