// Every way the program ends on a board failure, from the outside: the message on the error
// output and in a message box, the exit status after the box is answered, and what the board
// was asked. Each case is a run of its own, of the program copied into a fresh folder.

#include "E2eSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

enum class Action { None, PowerDown, DragUpperLimit, PickKT5821, OpenLogDialog };

QString ErrorLine(const QString& message) {
    return QString::fromLatin1(kProgramTitle) + QStringLiteral(": ") + message;
}

QStringList Repeated(const QString& line, int times) {
    QStringList lines;
    for (int i = 0; i < times; ++i)
        lines.append(line);
    return lines;
}

const QString kLoaded = QStringLiteral("LoadFirmWare {folder}/KT5820FW.Hex -> 0");
const QString kEnabled = QStringLiteral("VendorIORequest DD 30 0033 0 0 -> 0");
// A read cycle of the KT5820 at 25.25 °C with the power-on limits.
const QStringList kReadCycle = {QStringLiteral("VendorIORequest DC 4A 0000 1 2 -> 0 19 60"),
                                QStringLiteral("VendorIORequest DE 4A 0000 1 1 -> 0 19"),
                                QStringLiteral("VendorIORequest DE 4A 0002 1 1 -> 0 1E"),
                                QStringLiteral("VendorIORequest DE 4A 0003 1 1 -> 0 0A")};
const QString kConfigurationRead = QStringLiteral("VendorIORequest DE 4A 0001 1 1 -> 0 00");

} // namespace

class E2eFatal : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void startUpAndPollingFailures_data();
    void startUpAndPollingFailures();
    void busEnableOnTheLastAttempt();
    void failuresDuringCommands_data();
    void failuresDuringCommands();
    void unusableLibraryOrFirmwarePath_data();
    void unusableLibraryOrFirmwarePath();
    void programFolderNameNotUtf8();
    void commandLine_data();
    void commandLine();
    void boardChosenByName();

  private:
    // The message on the error output and in a box that holds the focus; Return answers it and
    // the program ends with status 1, not by a signal. Returns when the message came, in ms
    // after the start.
    qint64 expectFatalEnd(Program& program, const QString& message, bool mainWindowShown,
                          const QString& alsoShown = {});

    XServer x_;
    std::optional<Xdo> xdo_;
};

void E2eFatal::initTestCase() {
    if (const auto why = x_.start())
        QFAIL(qPrintable(*why));
    xdo_.emplace(x_.display());
}

void E2eFatal::cleanupTestCase() {
    x_.stop();
}

qint64 E2eFatal::expectFatalEnd(Program& program, const QString& message, bool mainWindowShown,
                                const QString& alsoShown) {
    const bool said =
        WaitFor([&] { return program.errorOutput().contains(ErrorLine(message)); }, 30000);
    const qint64 when = program.elapsedMs();
    [&] {
        QVERIFY2(said, qPrintable(QStringLiteral("error output: ") + program.errorOutput()));
        // The box is a window of its own with the program's title, and it takes the keys.
        QString box;
        QVERIFY(WaitFor(
            [&] {
                box = xdo_->focusedWindow();
                return xdo_->windows(QString::fromLatin1(kProgramTitle)).contains(box);
            },
            15000));
        // The box alone: the start-up notice, of the same title, has gone before it.
        QCOMPARE(xdo_->windows(QString::fromLatin1(kProgramTitle)), QStringList{box});
        QCOMPARE(!xdo_->windows(QString::fromLatin1(kMainTitle)).isEmpty(), mainWindowShown);
        if (!alsoShown.isEmpty())
            QVERIFY2(!xdo_->windows(alsoShown).isEmpty(), qPrintable(alsoShown));
        QVERIFY2(program.running(), "the program ended before the message was answered");
        xdo_->key({QStringLiteral("Return")});
        QVERIFY2(program.waitForExit(), "the program still runs after the message");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(xdo_->windows(QString::fromLatin1(kProgramTitle)).isEmpty());
    }();
    return when;
}

void E2eFatal::startUpAndPollingFailures_data() {
    QTest::addColumn<QString>("variable"); // a board variable NAME=VALUE
    QTest::addColumn<int>("firmware");     // e2e::Firmware
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("mainWindowShown");
    QTest::addColumn<QStringList>("trace"); // the whole trace; {folder}: the program's folder
    QTest::addColumn<QString>("detail");    // the board library's reason, under the message

    const int good = int(Firmware::Good);
    const QString injectedTransfer =
        QStringLiteral("failed as asked (KT_SIM_FAIL_BUS_ENABLES or KT_SIM_FAIL_TRANSFER)");
    const QString firmware = QString::fromLatin1(kFirmwareMessage);
    const QString communications = QString::fromLatin1(kCommunicationsMessage);
    QTest::newRow("firmware download fails")
        << "KT_SIM_FAIL_FIRMWARE=1" << good << firmware << false
        << QStringList{QStringLiteral("LoadFirmWare {folder}/KT5820FW.Hex -> -3")}
        << "firmware download failed as asked (KT_SIM_FAIL_FIRMWARE)";
    QTest::newRow("firmware file missing")
        << QString() << int(Firmware::None) << firmware << false
        << QStringList{QStringLiteral("LoadFirmWare {folder}/KT5820FW.Hex -> -1")}
        << "firmware file {folder}/KT5820FW.Hex not found";
    QTest::newRow("firmware file corrupt")
        << QString() << int(Firmware::Corrupt) << firmware << false
        << QStringList{QStringLiteral("LoadFirmWare {folder}/KT5820FW.Hex -> -2")}
        << "firmware file {folder}/KT5820FW.Hex is not well-formed Intel HEX";
    QTest::newRow("no bus enable succeeds")
        << "KT_SIM_FAIL_BUS_ENABLES=20" << good << QString::fromLatin1(kConnectionMessage) << false
        << QStringList{kLoaded} +
               Repeated(QStringLiteral("VendorIORequest DD 30 0033 0 0 -> 4"), 20)
        << "request 0xDD " + injectedTransfer;
    QTest::newRow("second transfer of start-up fails")
        << "KT_SIM_FAIL_TRANSFER=2" << good << communications << false
        << QStringList{kLoaded, kEnabled, kReadCycle[0],
                       QStringLiteral("VendorIORequest DE 4A 0000 1 1 -> 4")}
        << "request 0xDE " + injectedTransfer;
    // Start-up makes 5 transfers and each read cycle 4: the 12th is the third of the second.
    QTest::newRow("transfer of a read cycle fails")
        << "KT_SIM_FAIL_TRANSFER=12" << good << communications << true
        << QStringList{kLoaded, kEnabled} + kReadCycle + QStringList{kConfigurationRead} +
               kReadCycle + kReadCycle.mid(0, 2) +
               QStringList{QStringLiteral("VendorIORequest DE 4A 0002 1 1 -> 4")}
        << "request 0xDE " + injectedTransfer;
}

void E2eFatal::startUpAndPollingFailures() {
    QFETCH(QString, variable);
    QFETCH(int, firmware);
    QFETCH(QString, message);
    QFETCH(bool, mainWindowShown);
    QFETCH(QStringList, trace);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString program = CopyProgram(folder, Library::Simulated, Firmware(firmware));
    QVERIFY(!program.isEmpty());
    Program run(x_.display());
    const Trace board(QDir(folder).filePath(QStringLiteral("trace.txt")));
    run.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), board.path());
    run.setBoardVariable(QStringLiteral("KT_SIM_TEMPERATURE"), QStringLiteral("25.25"));
    if (!variable.isEmpty())
        run.setBoardVariable(variable.section(QLatin1Char('='), 0, 0),
                             variable.section(QLatin1Char('='), 1));
    QVERIFY(run.start(program));

    const qint64 messageAt = expectFatalEnd(run, message, mainWindowShown);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(board.lines(), trace.replaceInStrings(QStringLiteral("{folder}"), folder));
    // The message as it stands, then the board library's reason on a line of its own.
    const QString reason = ErrorLine(message) + QStringLiteral("\n  ") +
                           detail.replace(QStringLiteral("{folder}"), folder) + '\n';
    QVERIFY2(run.errorOutput().contains(reason), qPrintable(run.errorOutput()));
    if (message == QLatin1String(kConnectionMessage)) {
        // Twenty attempts with 200 ms after each come before the message.
        QVERIFY2(messageAt >= 4000, qPrintable(QStringLiteral("after %1 ms").arg(messageAt)));
    }
}

void E2eFatal::busEnableOnTheLastAttempt() {
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    Program run(x_.display());
    const Trace board(QDir(folder).filePath(QStringLiteral("trace.txt")));
    run.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), board.path());
    run.setBoardVariable(QStringLiteral("KT_SIM_TEMPERATURE"), QStringLiteral("25.25"));
    run.setBoardVariable(QStringLiteral("KT_SIM_FAIL_BUS_ENABLES"), QStringLiteral("19"));
    QVERIFY(run.start(CopyProgram(folder, Library::Simulated, Firmware::Good)));

    // The connecting notice stands while the attempts go on; then the main window comes, after
    // twenty waits of 200 ms, with no message.
    QVERIFY(!xdo_->waitForWindow(QString::fromLatin1(kProgramTitle)).isEmpty());
    QVERIFY(!xdo_->waitForWindow(QString::fromLatin1(kMainTitle), 30000).isEmpty());
    const qint64 shownAt = run.elapsedMs();
    QVERIFY2(shownAt >= 4000, qPrintable(QStringLiteral("after %1 ms").arg(shownAt)));
    QVERIFY(xdo_->waitForNoWindow(QString::fromLatin1(kProgramTitle)));
    QVERIFY(WaitFor([&] { return board.count() >= 2 + 20 + 5 + 4; }, 15000));
    const QStringList expected =
        QStringList{kLoaded} + Repeated(QStringLiteral("VendorIORequest DD 30 0033 0 0 -> 4"), 19) +
        QStringList{kEnabled} + kReadCycle + QStringList{kConfigurationRead} + kReadCycle;
    QCOMPARE(board.lines().mid(0, expected.size()),
             QStringList(expected).replaceInStrings(QStringLiteral("{folder}"), folder));
    QVERIFY(!run.errorOutput().contains(QString::fromLatin1(kProgramTitle)));
    QVERIFY(run.running());
}

void E2eFatal::failuresDuringCommands_data() {
    QTest::addColumn<QString>("failRequest"); // the request that fails first, as a pattern
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("action");           // Action
    QTest::addColumn<QStringList>("traceEnd"); // the trace's last lines, as patterns

    QTest::newRow("configuration read of a command")
        << "DE 4A 0001 1 1" << 2 << int(Action::PowerDown)
        << QStringList{QStringLiteral("VendorIORequest DE 4A 0001 1 1 -> 4")};
    QTest::newRow("configuration write of a command")
        << "DE 4A 8001 0 0" << 1 << int(Action::PowerDown)
        << QStringList{QStringLiteral("VendorIORequest DE 4A 0001 1 1 -> 0 00"),
                       QStringLiteral("VendorIORequest DE 4A 8001 0 0 -> 4")};
    QTest::newRow("lower limit write of a drag")
        << "DE 4A [0-9A-F]+03 0 0" << 1 << int(Action::DragUpperLimit)
        << QStringList{QStringLiteral("VendorIORequest DE 4A 0A03 0 0 -> 4")};
    QTest::newRow("upper limit write of a drag")
        << "DE 4A [0-9A-F]+02 0 0" << 1 << int(Action::DragUpperLimit)
        << QStringList{QStringLiteral("VendorIORequest DE 4A 0A03 0 0 -> 0"),
                       QStringLiteral("VendorIORequest DE 4A [0-9A-F]{2}02 0 0 -> 4")};
    QTest::newRow("configuration read of a device change")
        << "DE 49 0001 1 1" << 1 << int(Action::PickKT5821)
        << QStringList{QStringLiteral("VendorIORequest DE 49 0001 1 1 -> 4")};
    // The read cycles go on while the file dialog is open; the 60th comes some 6 s after start.
    QTest::newRow("read cycle while the file dialog is open")
        << "DC 4A 0000 1 2" << 60 << int(Action::OpenLogDialog)
        << QStringList{QStringLiteral("VendorIORequest DC 4A 0000 1 2 -> 4")};
}

void E2eFatal::failuresDuringCommands() {
    QFETCH(QString, failRequest);
    QFETCH(int, occurrence);
    QFETCH(int, action);
    QFETCH(QStringList, traceEnd);

    // The board library that fails on cue stands in for the simulated board, so that the
    // failure meets the command's own request however many read cycles came before.
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    Program run(x_.display());
    const Trace board(QDir(folder).filePath(QStringLiteral("trace.txt")));
    run.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), board.path());
    run.setBoardVariable(QStringLiteral("KT_SIM_TEMPERATURE"), QStringLiteral("25.25"));
    run.setBoardVariable(QStringLiteral("KT_E2E_FAIL_REQUEST"), failRequest);
    run.setBoardVariable(QStringLiteral("KT_E2E_FAIL_OCCURRENCE"), QString::number(occurrence));
    QVERIFY(run.start(CopyProgram(folder, Library::Fault, Firmware::Good)));
    const QString window = xdo_->waitForWindow(QString::fromLatin1(kMainTitle), 30000);
    QVERIFY(!window.isEmpty());
    QVERIFY(xdo_->focus(window));

    switch (Action(action)) {
    case Action::None:
        break;
    case Action::PowerDown:
        xdo_->click(window, at::kTabSettings);
        xdo_->pick(window, at::kPowerDown, QStringLiteral("End"));
        break;
    case Action::DragUpperLimit: {
        xdo_->click(window, at::kTabReadings);
        const QPoint grab = at::LimitPointer(30);
        xdo_->drag(window, grab, {grab - QPoint(0, 20), grab - QPoint(0, 40)});
        break;
    }
    case Action::PickKT5821:
        xdo_->click(window, at::kTabSettings);
        xdo_->pick(window, at::kDevice, QStringLiteral("End"));
        break;
    case Action::OpenLogDialog:
        xdo_->click(window, at::kTabSettings);
        xdo_->click(window, at::kLogData);
        QVERIFY(!xdo_->waitForWindow(QString::fromLatin1(kDialogTitle)).isEmpty());
        break;
    }

    expectFatalEnd(run, QString::fromLatin1(kCommunicationsMessage), true,
                   Action(action) == Action::OpenLogDialog ? QString::fromLatin1(kDialogTitle)
                                                           : QString());
    if (QTest::currentTestFailed())
        return;
    const QStringList lines = board.lines();
    QVERIFY(lines.size() >= traceEnd.size());
    const QStringList end = lines.mid(lines.size() - traceEnd.size());
    for (qsizetype i = 0; i < traceEnd.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(traceEnd[i]));
        QVERIFY2(pattern.match(end[i]).hasMatch(),
                 qPrintable(QStringLiteral("trace ends with:\n") + end.join(QLatin1Char('\n'))));
    }
    QCOMPARE(lines.filter(QStringLiteral(" -> 4")).size(), 1);
}

void E2eFatal::unusableLibraryOrFirmwarePath_data() {
    QTest::addColumn<int>("library");     // e2e::Library
    QTest::addColumn<bool>("deepFolder"); // a folder whose path is longer than 512 bytes
    QTest::addColumn<QString>("message"); // {folder}: the program's folder

    QTest::newRow("no board library")
        << int(Library::None) << false
        << "The board library {folder}/libUSBFunctions.so was not found.";
    QTest::newRow("board library without VendorIORequest")
        << int(Library::Partial) << false
        << "The board library {folder}/libUSBFunctions.so has no function VendorIORequest";
    QTest::newRow("firmware path over 512 bytes")
        << int(Library::Simulated) << true
        << "The path of the firmware file is longer than 512 bytes and can't be handed to the "
           "board library:\n{folder}/KT5820FW.Hex";
}

void E2eFatal::unusableLibraryOrFirmwarePath() {
    QFETCH(int, library);
    QFETCH(bool, deepFolder);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QString folder = QFileInfo(dir.path()).canonicalFilePath();
    if (deepFolder) {
        for (const char letter : {'a', 'b', 'c'})
            folder += QLatin1Char('/') + QString(200, QLatin1Char(letter));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::encodeName(folder + QStringLiteral("/KT5820FW.Hex")).size() > 512);
    }
    const QString traceFolder = dir.filePath(QStringLiteral("trace"));
    QVERIFY(QDir().mkpath(traceFolder));
    Program run(x_.display());
    const Trace board(QDir(traceFolder).filePath(QStringLiteral("trace.txt")));
    run.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), board.path());
    QVERIFY(run.start(CopyProgram(folder, Library(library), Firmware::Good)));

    expectFatalEnd(run, message.replace(QStringLiteral("{folder}"), folder), false);
    // The board library was never asked to load the firmware.
    QVERIFY(!board.exists());
}

void E2eFatal::programFolderNameNotUtf8() {
    // The program sits in a folder whose name is not valid UTF-8 and is started through a
    // link; the current folder holds a board library of someone else's (here one lacking a
    // function, so that it is recognised). The program must not take a library from there.
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QByteArray strange = QFile::encodeName(base) + "/odd\xff"
                                                         "folder";
    QVERIFY(::mkdir(strange.constData(), 0700) == 0);
    const auto cleanUp = qScopeGuard([&] { std::filesystem::remove_all(strange.constData()); });
    std::filesystem::copy_file(QFile::encodeName(BuiltProgram()).constData(),
                               (strange + "/kt5820eval").constData());
    const QString link = base + QStringLiteral("/kt5820eval");
    QVERIFY(::symlink((strange + "/kt5820eval").constData(), QFile::encodeName(link).constData()) ==
            0);
    const QString current = base + QStringLiteral("/current");
    QVERIFY(QDir().mkpath(current));
    QVERIFY(QFile::copy(BoardLibraryFile(Library::Partial),
                        current + QStringLiteral("/libUSBFunctions.so")));

    Program run(x_.display());
    run.setWorkingDirectory(current);
    QVERIFY(run.start(link));
    QVERIFY(WaitFor([&] { return run.errorOutput().contains(QString::fromLatin1(kProgramTitle)); },
                    30000));
    QVERIFY2(!run.errorOutput().contains(current), qPrintable(run.errorOutput()));

    // Whatever it says, it says it in a box and ends without a crash.
    const QString prefix = ErrorLine(QString());
    const QString output = run.errorOutput();
    const QString said = output.mid(output.indexOf(prefix) + prefix.size()).trimmed();
    expectFatalEnd(run, said, false);
}

void E2eFatal::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display"); // whether the program finds a display
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // a part of what it printed, on either output
    // The command line is read before the window system starts: none of these needs a display.
    QTest::newRow("help") << QStringList{"--help"} << false << 0 << "--board <name>";
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << "kt5820eval 2.0.0";
    QTest::newRow("unknown board") << QStringList{"--board", "nope"} << false << 2
                                   << "There is no board \"nope\". Installed boards: ";
    QTest::newRow("not a board name")
        << QStringList{"--board", "../.."} << false << 2 << "\"../..\" is not a board name";
    QTest::newRow("no board name")
        << QStringList{"--board"} << false << 2 << "Missing value after '--board'";
    // Without a display the window system can't start: a message, not an abort.
    QTest::newRow("no display") << QStringList{} << false << 1
                                << "The window system could not be started";
    // An option is known to be unknown once the window system has taken its own.
    QTest::newRow("unknown option")
        << QStringList{"--colour"} << true << 2 << "Unknown option 'colour'";
    QTest::newRow("unknown option after one of the window system's")
        << QStringList{"-style", "fusion", "--colour"} << true << 2 << "Unknown option 'colour'";
    QTest::newRow("help with the window system's options")
        << QStringList{"--help-all"} << true << 0 << "-platform";
    QTest::newRow("help after one of the window system's")
        << QStringList{"-reverse", "--help"} << false << 0 << "--board <name>";
    QTest::newRow("a window system's option is not the program's (-reverse is no -v)")
        << QStringList{"-reverse"} << false << 1 << "The window system could not be started";
}

// A command line that ends the program before any window: no window at all, the reason or
// the answer printed, and the exit status. Without a display, the program's environment has
// neither DISPLAY nor QT_QPA_PLATFORM, as in a terminal without a desktop.
void E2eFatal::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, output);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (display) {
        env.insert(QStringLiteral("DISPLAY"), x_.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    program.setProcessEnvironment(env);
    program.start(BuiltProgram(), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString printed =
        QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    QVERIFY2(printed.contains(output), qPrintable(printed));
    if (arguments.contains(QLatin1String("--board")) && arguments.size() == 2)
        QVERIFY2(printed.contains(QRegularExpression(QStringLiteral("Installed boards: .*sim"))),
                 qPrintable(printed));
    QVERIFY(xdo_->windows(QString::fromLatin1(kProgramTitle)).isEmpty());
    QVERIFY(xdo_->windows(QString::fromLatin1(kMainTitle)).isEmpty());
}

// --board sim: the library and the firmware file come from boards/sim/ under the program's
// folder, and the window opens as usual.
void E2eFatal::boardChosenByName() {
    QTemporaryDir dir;
    Program run(x_.display());
    const Trace board(QDir(dir.path()).filePath(QStringLiteral("trace.txt")));
    run.setBoardVariable(QStringLiteral("KT_SIM_TRACE"), board.path());
    QVERIFY(run.start(BuiltProgram(), {QStringLiteral("--board"), QStringLiteral("sim")}));
    QVERIFY(!xdo_->waitForWindow(QString::fromLatin1(kMainTitle), 30000).isEmpty());
    const QString boards = QFileInfo(BuiltProgram()).absolutePath() + QStringLiteral("/boards");
    QVERIFY(WaitFor([&] { return board.count() >= 2; }, 15000));
    QCOMPARE(board.lines().constFirst(),
             QStringLiteral("LoadFirmWare %1/sim/KT5820FW.Hex -> 0").arg(boards));
    run.kill();
}

QTEST_GUILESS_MAIN(E2eFatal)
#include "test_e2e_fatal.moc"
