/*
 * Turns the command's argument list into Options, or into an error text, and fills in the help
 * text for every result. ParseOptions declares all the options on a QCommandLineParser. It first
 * passes the raw words through WithReconnectValue, so that a bare --reconnect gets a value the
 * parser can read. It then checks the parsed values in turn and returns at the first one that
 * can't be used. ParseInterval and ParseDuration turn time texts into milliseconds, and
 * LinesInDuration tells how many lines such a duration holds. --help and --version return before
 * any other check, and --summarize returns before the run's own options are read.
 */
#include "kt5820log/Options.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include <limits>

namespace kt::cli {

std::optional<int64_t> ParseDuration(const QString& text) {
    // One to nine digits keep the product inside int64 even in days: 999999999 d is about 8.6e16
    // ms. The text is trimmed first, so " 90s " is read as 90s.
    static const QRegularExpression kDuration(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch match = kDuration.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int64_t amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // An empty unit falls through to 1, so a bare number counts seconds. Example: "30m" is 30 * 60
    // = 1800 s, returned as 1800000 ms.
    const int64_t seconds = unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 1;
    // Zero is refused only after the match, so "0", "0s" and "000d" all give none.
    if (amount == 0)
        return std::nullopt;
    return amount * seconds * 1000;
}

std::optional<int32_t> ParseInterval(const QString& text) {
    // Unlike the duration, the unit here also allows ms and leaves out d, and a bare number counts
    // milliseconds.
    static const QRegularExpression kInterval(QStringLiteral("^([0-9]{1,9})(ms|s|m|h)?$"));
    const QRegularExpressionMatch match = kInterval.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2);
    const int64_t scale = unit == "s" ? 1000 : unit == "m" ? 60000 : unit == "h" ? 3600000 : 1;
    // Nine digits times the hour scale stay near 3.6e15, inside int64, so the range check sees the
    // true product. Example: "5m" is 5 * 60000 = 300000 ms and passes; "5" is 5 ms and is refused
    // as below kMinIntervalMs.
    const int64_t ms = match.captured(1).toLongLong() * scale;
    if (ms < kMinIntervalMs || ms > kMaxIntervalMs)
        return std::nullopt;
    return static_cast<int32_t>(ms);
}

uint64_t LinesInDuration(int64_t durationMs, int32_t intervalMs) {
    // Rounds up, counting the line at time 0 and each later one whose time lies before the end.
    // 1000 ms at 300 ms gives (1000 + 299) / 300 = 4 lines, at 0, 300, 600 and 900 ms. At 250 ms
    // it also gives 4, because the line at 1000 ms would fall on the end itself. intervalMs must
    // be above 0.
    return static_cast<uint64_t>((durationMs + intervalMs - 1) / intervalMs);
}

namespace {

// Every option that takes a value takes it as --opt=V and as --opt V. --reconnect's seconds
// may be left out: it takes the next word when that is no option, and else its default.
// QCommandLineParser knows no optional values, so the command line is written out here with
// --reconnect=V before it reads it. A word that is another option's value stays as it is.
QStringList WithReconnectValue(const QStringList& arguments,
                               const QList<QCommandLineOption>& options) {
    // Each valued option is listed in both its spellings, "-x" for a one-letter name and "--name"
    // otherwise. reconnect is left out because the branch below handles it.
    QStringList valued; // the options that take a value, as typed without one
    for (const QCommandLineOption& option : options)
        if (!option.valueName().isEmpty() && !option.names().contains("reconnect"))
            for (const QString& name : option.names())
                valued << (name.size() == 1 ? "-" : "--") + name;
    QStringList out = arguments.mid(0, 1); // the program
    qsizetype i = 1;
    // Stops at "--": that word and everything after it are appended untouched by the return.
    for (; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& word = arguments[i];
        const bool next = i + 1 < arguments.size();
        // Only the bare word is rewritten; "--reconnect=30" already carries a value and is copied
        // like any other word.
        if (word == QLatin1String("--reconnect")) {
            // Any non-empty next word that does not start with '-' is taken as the seconds, digits
            // or not, and ParseOptions checks it later. "--reconnect 30" becomes "--reconnect=30",
            // and "--reconnect --quiet" becomes "--reconnect=5 --quiet".
            const bool seconds =
                next && !arguments[i + 1].isEmpty() && !arguments[i + 1].startsWith('-');
            out << word + '=' +
                       (seconds ? arguments[++i] : QString::number(kDefaultReconnectSeconds));
            continue;
        }
        out << word;
        // A valued option typed as "--name X" has its value copied along with it. So "--name
        // --reconnect" keeps "--reconnect" as the name and doesn't rewrite it. "--name=X" is one
        // word and matches nothing in valued.
        if (valued.contains(word) && next)
            out << arguments[++i];
    }
    return out + arguments.mid(i); // from "--" on, as they are
}

// The option as the user typed it: "--frobnicate" for the parser's "frobnicate".
QString AsTyped(const QString& name, const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QLatin1String("--"))
            break;
        // Only the part before any '=' is compared, so "--frob=3" is matched as "--frob".
        const QString option = word.section('=', 0, 0);
        if (option == "--" + name || option == "-" + name)
            return option;
    }
    // When the name is not found among the words, it gets one dash for a one-letter name and two
    // otherwise.
    return (name.size() == 1 ? "-" : "--") + name;
}

} // namespace

ParsedOptions ParseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Logs the readings of a KT5820 or KT5821 temperature sensor to a CSV file, without a "
        "window: the same file as the evaluation program's \"Log Data\", one line per interval, "
        "each appended and closed at once.\n\n"
        "Exit status: 0 when the run ended by itself, on SIGINT or SIGTERM, or when the "
        "reader of its standard output went away, 2 for a command line that can't be used, 3 "
        "when the board library or the board failed, 4 when the log file could not be written "
        "or another run is logging into it, 5 when the file to summarise can't be read or holds "
        "no log, 6 when the metrics address can't be listened on (now)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    const QCommandLineOption board(
        QStringLiteral("board"),
        QStringLiteral("Uses the board library installed under <name> (for example sim, i2c "
                       "or usb) instead of the one beside the program."),
        QStringLiteral("name"));
    const QCommandLineOption boardHost(
        QStringLiteral("board-host"),
        QStringLiteral("Runs the board library in the board host, a process of its own, as a "
                       "library of the other bitness always is: a library that crashes then "
                       "fails the run's transfers instead of ending the command."));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("The sensor type to log: kt5820 (temperature and both alert limits) or "
                       "kt5821 (temperature). Default: kt5820."),
        QStringLiteral("type"), QStringLiteral("kt5820"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("The time between lines: a whole number of milliseconds, or one with a "
                       "unit ms, s, m or h (250ms, 10s, 5m, 1h); from %1 ms to %2 h. "
                       "Default: %3 ms.")
            .arg(kMinIntervalMs)
            .arg(kMaxIntervalMs / 3600000)
            .arg(kDefaultLogIntervalMs),
        QStringLiteral("time"), QString::number(kDefaultLogIntervalMs));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("The log file (required). A header block is appended to it, then the "
                       "lines; nothing in it is ever overwritten. One run at a time logs into "
                       "a file: a start on a file that another run holds is refused. - writes "
                       "the log to standard output."),
        QStringLiteral("file"));
    const QCommandLineOption duration(
        QStringLiteral("duration"),
        QStringLiteral("Stops after this time: a whole number with s, m, h or d (90s, 30m, 12h, "
                       "2d); seconds without a unit. The lines are those whose time lies "
                       "before it."),
        QStringLiteral("time"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("Stops after <n> lines."), QStringLiteral("n"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Prints nothing but errors."));
    const QCommandLineOption wallClock(
        QStringLiteral("wall-clock"),
        QStringLiteral("Adds the local date and time of each line (ISO 8601, with the offset "
                       "from UTC) as one more field, headed \"Date Time\". Without it the file "
                       "is exactly the evaluation program's."));
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        QStringLiteral("Serves the latest reading and the run's counters to a monitoring system "
                       "(Prometheus) at http://<address>/metrics. The address is PORT, on "
                       "127.0.0.1 alone, or HOST:PORT with an IP address, for example "
                       "0.0.0.0:9101 for every interface; port 0 takes a free one, which is "
                       "told at the start."),
        QStringLiteral("address"));
    const QCommandLineOption name(
        QStringLiteral("name"),
        QStringLiteral("The instance label on every sample of the metrics, so that a monitoring "
                       "system tells several loggers apart. Default: the board and the sensor's "
                       "bus address, as sim:0x4A."),
        QStringLiteral("name"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("A failed transfer or a board that leaves the bus no longer ends the run: "
                       "the board is opened again every <seconds> (a whole number from 1 to "
                       "%1; --reconnect alone: %2) until it is back, and logging goes on in "
                       "the same file. The lines that fell due while it was away are left out, "
                       "so the time column jumps by the gap. Without it, the first failure "
                       "ends the run.")
            .arg(kMaxReconnectSeconds)
            .arg(kDefaultReconnectSeconds),
        QStringLiteral("seconds"));
    const QCommandLineOption summarize(
        QStringLiteral("summarize"),
        QStringLiteral("Prints the statistics of each run of the saved log <file> and ends, "
                       "without a board."),
        QStringLiteral("file"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("With --summarize: prints them as JSON."));
    // An option must be in this list to be declared to the parser and to have its value word
    // skipped by WithReconnectValue.
    const QList<QCommandLineOption> all{
        help,  version, board,     boardHost, device, interval,  output,    duration,
        count, quiet,   wallClock, metrics,   name,   reconnect, summarize, json};
    parser.addOptions(all);

    // The help text is set before parsing, so every returned ParsedOptions carries it, failed or
    // not.
    ParsedOptions parsed;
    // Named as the command is typed, whatever path it was started by.
    parsed.help = parser.helpText();
    // Without multiline mode, ^ matches only at the text's start, so only the first usage line's
    // program path is replaced.
    parsed.help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                        QStringLiteral("Usage: kt5820log"));
    if (!parsed.help.endsWith('\n'))
        parsed.help += '\n';
    // Returns a copy of parsed with the error set, so each check can return at once. Fields
    // already filled in stay in the copy.
    const auto fail = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    // parse fails on an unknown option or a missing value. The parser reports unknown names
    // without their dashes, so AsTyped restores the spelling that was typed.
    if (!parser.parse(WithReconnectValue(arguments, all))) {
        if (!parser.unknownOptionNames().isEmpty())
            return fail(QStringLiteral("Unknown option '%1'.")
                            .arg(AsTyped(parser.unknownOptionNames().constFirst(), arguments)));
        return fail(parser.errorText());
    }
    // Two log files named is a mistake, not a choice of the last; any other option given twice
    // takes its last value, as it always has (a wrapper's defaults overridden further on).
    if (const QStringList outputs = parser.values(output); outputs.size() > 1)
        return fail(QStringLiteral("%1 is given %2 times: give it once.")
                        .arg(AsTyped(output.names().constLast(), arguments))
                        .arg(outputs.size()));
    Options& o = parsed.options;
    // These are read before the positional arguments and every value, so a bad --interval beside
    // --help still shows the help.
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    if (o.help || o.version)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument \"%1\".")
                        .arg(parser.positionalArguments().constFirst()));

    o.summarize = parser.value(summarize);
    o.json = parser.isSet(json);
    // --json alone is refused. With --summarize the run's options are not read, so a missing
    // --output or a bad --interval is no error then.
    if (o.json && o.summarize.isEmpty())
        return fail(QStringLiteral("--json goes with --summarize FILE."));
    if (!o.summarize.isEmpty())
        return parsed;

    o.board = parser.value(board);
    o.boardHost = parser.isSet(boardHost);
    const QString typeName = parser.value(device);
    // Only the table's name is lowered, so the typed name matches when it is given in lowercase,
    // as "kt5821".
    const auto named = std::find_if(std::begin(kSensorTypes), std::end(kSensorTypes),
                                    [&typeName](const SensorType& type) {
                                        return typeName == QString::fromLatin1(type.name).toLower();
                                    });
    if (named == std::end(kSensorTypes))
        return fail(QStringLiteral("Unknown device \"%1\": use kt5820 or kt5821.").arg(typeName));
    o.device = named->device;

    // One to nine digits, used by both --count and --reconnect.
    static const QRegularExpression kWhole(QStringLiteral("^[0-9]{1,9}$"));
    // Without --interval the value is the default as a bare number, which ParseInterval reads as
    // milliseconds.
    const std::optional<int32_t> intervalMs = ParseInterval(parser.value(interval));
    if (!intervalMs)
        return fail(QStringLiteral("The interval \"%1\" can't be used: give a whole number of "
                                   "milliseconds, or one with a unit (250ms, 10s, 5m, 1h), from "
                                   "%2 ms to %3 h.")
                        .arg(parser.value(interval))
                        .arg(kMinIntervalMs)
                        .arg(kMaxIntervalMs / 3600000));
    o.intervalMs = *intervalMs;

    o.output = parser.value(output);
    // parser.value gives the last --output, and it is empty when none is given or when "--output="
    // is typed.
    if (o.output.isEmpty())
        return fail(QStringLiteral("No log file: name it with --output FILE."));

    if (parser.isSet(duration) && parser.isSet(count))
        return fail(QStringLiteral("Give --duration or --count, not both."));
    if (parser.isSet(duration)) {
        o.durationMs = ParseDuration(parser.value(duration));
        if (!o.durationMs)
            return fail(QStringLiteral("The duration \"%1\" can't be used: give a whole number "
                                       "above 0 with s, m, h or d, for example 90s, 30m or 12h.")
                            .arg(parser.value(duration)));
    }
    if (parser.isSet(count)) {
        bool ok = false;
        const qulonglong n = parser.value(count).toULongLong(&ok);
        // toULongLong refuses non-numbers, and kWhole also holds the text to one to nine digits,
        // so the largest count is 999999999.
        if (!ok || n == 0 || !kWhole.match(parser.value(count)).hasMatch())
            return fail(QStringLiteral("The count \"%1\" can't be used: give a whole number of "
                                       "lines above 0.")
                            .arg(parser.value(count)));
        o.count = n;
    }
    o.quiet = parser.isSet(quiet);
    o.wallClock = parser.isSet(wallClock);
    if (parser.isSet(metrics)) {
        QString error;
        // When ParseListenAddress finds no address, its error text becomes the failure unchanged.
        o.metrics = metrics::ParseListenAddress(parser.value(metrics), &error);
        if (!o.metrics)
            return fail(error);
    }
    if (parser.isSet(name)) {
        o.name = parser.value(name);
        // A name of spaces alone is refused, but a name that can be used is kept untrimmed.
        if (o.name.trimmed().isEmpty())
            return fail(QStringLiteral("The name \"%1\" can't be used: give the instance label "
                                       "as text, for example --name lab-oven-1.")
                            .arg(o.name));
    }
    if (parser.isSet(reconnect)) {
        const QString text = parser.value(reconnect);
        // Text that isn't one to nine digits counts as 0 and so fails the range check;
        // "--reconnect=abc" ends in the message below. A bare --reconnect arrives here as
        // kDefaultReconnectSeconds, written in by WithReconnectValue.
        const int seconds = kWhole.match(text).hasMatch() ? text.toInt() : 0;
        if (seconds < 1 || seconds > kMaxReconnectSeconds)
            return fail(QStringLiteral("The reconnect time \"%1\" can't be used: give a whole "
                                       "number of seconds from 1 to %2, as --reconnect=%3.")
                            .arg(text)
                            .arg(kMaxReconnectSeconds)
                            .arg(kDefaultReconnectSeconds));
        o.reconnectSeconds = seconds;
    }
    return parsed;
}

} // namespace kt::cli
