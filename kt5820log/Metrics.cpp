/*
 * Builds the Prometheus text exposition of a run's snapshot and the process's own figures, and
 * reads, resolves and writes back the address the metrics server listens on. ExpositionText chains
 * Add calls in a fixed order of the Series constants, escaping label values with Escaped and
 * writing numbers with NumberText. The series that need a reading stop early when there is none or
 * the board is away, and the process's figures always close the text. ParseListenAddress only
 * checks the form of the text and keeps a host name unresolved, so ResolveListenAddress has to run
 * before `host` can be listened on.
 */
#include "kt5820log/Metrics.h"

#include "common/Clock.h"
#include "sensor/SensorTypes.h"

#include <QHostInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace kt::metrics {
namespace {

// One metric's name, TYPE word and HELP text, all string literals, so the constants can be
// constexpr.
struct Series {
    const char* name;
    const char* type;
    const char* help;
};

// Every series, in the order of the text.
constexpr Series kBuildInfo{"kt5820log_build_info", "gauge",
                            "The version of kt5820log that serves these metrics; always 1."};
constexpr Series kBoardInfo{"kt5820log_board_info", "gauge",
                            "The board library's description of itself; always 1."};
constexpr Series kConnected{"kt5820log_board_connected", "gauge",
                            "1 while the board is open and answering, else 0."};
constexpr Series kLines{"kt5820log_lines_written_total", "counter",
                        "Lines written to the log file in this run."};
constexpr Series kReconnects{"kt5820log_reconnects_total", "counter",
                             "Times the board was opened again after it failed."};
constexpr Series kLastReading{"kt5820log_last_reading_timestamp_seconds", "gauge",
                              "When the latest good reading was taken, in seconds since the "
                              "Unix epoch."};
constexpr Series kTemperature{"kt5820log_temperature_celsius", "gauge",
                              "The latest temperature read from the sensor."};
constexpr Series kAge{"kt5820log_reading_age_seconds", "gauge",
                      "Seconds since the latest reading was taken."};
constexpr Series kHighLimit{"kt5820log_high_limit_celsius", "gauge",
                            "The sensor's THIGH alert limit."};
constexpr Series kLowLimit{"kt5820log_low_limit_celsius", "gauge",
                           "The sensor's TLOW alert limit."};
constexpr Series kHighFlag{"kt5820log_high_flag", "gauge", "The sensor's THIGH flag: 1 when set."};
constexpr Series kLowFlag{"kt5820log_low_flag", "gauge", "The sensor's TLOW flag: 1 when set."};
constexpr Series kAlertPin{"kt5820log_alert_pin", "gauge",
                           "The level of the sensor's alert pin: 1 high, 0 low."};
// The process's own, named as every Prometheus client library names them.
constexpr Series kCpu{"process_cpu_seconds_total", "counter",
                      "Total user and system CPU time spent in seconds."};
constexpr Series kResident{"process_resident_memory_bytes", "gauge",
                           "Resident memory size in bytes."};
constexpr Series kStartTime{"process_start_time_seconds", "gauge",
                            "Start time of the process since unix epoch in seconds."};
constexpr Series kOpenFds{"process_open_fds", "gauge", "Number of open file descriptors."};
constexpr Series kMaxFds{"process_max_fds", "gauge", "Maximum number of open file descriptors."};

// A label value with the three characters the format escapes.
QByteArray Escaped(const QString& value) {
    QByteArray out;
    // Works on UTF-8 bytes: the bytes of a multibyte character are all 0x80 or above, so they
    // never equal the three escaped characters and pass through unchanged.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Appends one series with a single sample: its HELP and TYPE lines, then the sample.
void Add(QByteArray& out, const Series& series, const QByteArray& labels, const QByteArray& value) {
    out += "# HELP ";
    out += series.name;
    out += ' ';
    out += series.help;
    out += "\n# TYPE ";
    out += series.name;
    out += ' ';
    out += series.type;
    out += '\n';
    out += series.name;
    out += '{';
    out += labels;
    out += "} ";
    out += value;
    out += '\n';
}

} // namespace

QString BoardLabel(const QString& boardName) {
    // An empty name maps to "default", so the label stays the same from run to run.
    return boardName.isEmpty() ? QStringLiteral("default") : boardName;
}

QByteArray NumberText(double value) {
    // Shortest round-trip text, so 0.1 is written as "0.1" rather than with seventeen digits.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QString InstanceLabel(const QString& name, const QString& board, Device device) {
    if (!name.isEmpty())
        return name;
    // Board "sim" with address 0x4a gives "sim:0x4A": toUpper raises only the hex digits, because
    // the "0x" prefix is outside the number.
    return QStringLiteral("%1:0x%2").arg(board,
                                         QString::number(TypeOf(device).address, 16).toUpper());
}

// The name is skipped by its last ')', so in "1 (a (b) c) S ..." the fields start at the state.
ProcessStats ParseProcStat(const QByteArray& stat, double ticksPerSecond, double bootTime,
                           double pageSize) {
    // "PID (NAME) STATE ..."; the name may hold spaces and parentheses of its own.
    const qsizetype close = stat.lastIndexOf(')');
    // A tick rate of zero or less would divide by zero. The empty ProcessStats leaves every
    // process series out.
    if (close < 0 || ticksPerSecond <= 0)
        return {};
    // simplified() collapses runs of spaces and drops the trailing line end, so split gives one
    // entry per field: index n is field n+3 of the line, so 11 is utime (14), 12 stime (15), 19
    // starttime (22) and 21 rss (24).
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Counted from the state, the third field of the line.
    constexpr int kUserTime = 11, kSystemTime = 12, kStartTime = 19, kResidentPages = 21;
    // At least 22 fields must follow the name, or the rss index would be out of range.
    if (fields.size() <= kResidentPages)
        return {};
    bool ok[4] = {};
    const double user = fields[kUserTime].toDouble(&ok[0]);
    const double system = fields[kSystemTime].toDouble(&ok[1]);
    const double start = fields[kStartTime].toDouble(&ok[2]);
    const double pages = fields[kResidentPages].toDouble(&ok[3]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return {};
    ProcessStats stats;
    // At 100 ticks a second, a user time of 150 and a system time of 50 give 2.0 s. A start of
    // 5000 ticks after a boot at 1000000 s gives 1000050 s. 1000 pages of 4096 bytes give 4096000
    // bytes.
    stats.cpuSeconds = (user + system) / ticksPerSecond;
    stats.startTimeSeconds = bootTime + start / ticksPerSecond;
    stats.residentBytes = pages * pageSize;
    return stats;
}

QByteArray ExpositionText(const Snapshot& snapshot, int64_t nowMs, const ProcessStats& process) {
    // The labels build on each other: instance alone for build info and the process series, board
    // on top of it for the run's series, and sensor (below) on top of board.
    const QByteArray instance = "instance=\"" + Escaped(snapshot.instance) + '"';
    const QByteArray board = instance + ",board=\"" + Escaped(snapshot.board) + '"';
    QByteArray out;
    out.reserve(4096);
    const auto flag = [](bool set) { return QByteArray(set ? "1" : "0"); };
    Add(out, kBuildInfo, instance + ",version=\"" + Escaped(snapshot.version) + '"', "1");
    // board_info appears only when the library gave a description.
    if (!snapshot.description.isEmpty())
        Add(out, kBoardInfo, board + ",description=\"" + Escaped(snapshot.description) + '"', "1");
    Add(out, kConnected, board, flag(snapshot.connected));
    Add(out, kLines, board, QByteArray::number(snapshot.linesWritten));
    Add(out, kReconnects, board, QByteArray::number(snapshot.reconnects));
    // Unlike the temperature, the time of the last reading is served while the board is away.
    // Milliseconds become seconds, so 1500 gives 1.5.
    if (snapshot.reading)
        Add(out, kLastReading, board,
            NumberText(static_cast<double>(snapshot.reading->timeMs) / 1000));
    // Appends only the figures the system gave, in a fixed order, and returns a copy of `out`.
    // Every return below goes through it, so the process series always come last.
    const auto addProcess = [&] {
        // Each pair binds references to a constant and to one of `process`'s optionals.
        const std::pair<const Series&, const std::optional<double>&> figures[] = {
            {kCpu, process.cpuSeconds},
            {kResident, process.residentBytes},
            {kStartTime, process.startTimeSeconds},
            {kOpenFds, process.openFds},
            {kMaxFds, process.maxFds}};
        for (const auto& [series, value] : figures)
            if (value)
                Add(out, series, instance, NumberText(*value));
        return out;
    };
    // Before the first reading, or while the board is away, the temperature, age and alert series
    // are left out.
    if (!snapshot.reading || !snapshot.connected)
        return addProcess();
    const Reading& reading = *snapshot.reading;
    const QByteArray sensor = board + ",sensor=\"" + QByteArray(TypeOf(reading.device).name) + '"';
    Add(out, kTemperature, sensor, NumberText(reading.temperature));
    // Clamped so that a readAtMs later than nowMs gives 0, not a negative age. For now 12500 and
    // read 10000 it gives 2.5.
    const int64_t ageMs = std::max<int64_t>(0, nowMs - snapshot.readAtMs);
    Add(out, kAge, sensor, NumberText(static_cast<double>(ageMs) / 1000));
    // Only a sensor type that has alerts carries limits, flags and a pin level.
    if (!reading.alerts)
        return addProcess();
    const Reading::Alerts& alerts = *reading.alerts;
    Add(out, kHighLimit, sensor, QByteArray::number(alerts.tHigh));
    Add(out, kLowLimit, sensor, QByteArray::number(alerts.tLow));
    Add(out, kHighFlag, sensor, flag(alerts.tHighFlag));
    Add(out, kLowFlag, sensor, flag(alerts.tLowFlag));
    Add(out, kAlertPin, sensor, flag(alerts.alertPin));
    return addProcess();
}

int64_t MonotonicMs() {
    // Seconds are scaled and rounded to the nearest millisecond: 12.3456 s gives 12346.
    return std::llround(SystemClock().MonotonicSeconds() * 1000);
}

namespace {

// An IPv4 address as four decimal numbers from 0 to 255, without leading zeros.
bool IsDottedQuad(const QString& text) {
    // Each number must be followed by a dot or the end, four times. "01" fails because a second
    // digit after 0 is neither, and "1.2.3" fails for lack of a fourth number.
    static const QRegularExpression kQuad(
        QStringLiteral("^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.|$)){4}$"));
    // "1.2.3.4." would match, because its last number takes the dot, so a trailing dot is rejected
    // here.
    return kQuad.match(text).hasMatch() && !text.endsWith('.');
}

// A host name: labels of letters, digits and hyphens (not at a label's ends) of up to 63
// characters, separated by dots, at most 253 in all, the last one not a number.
bool IsHostName(const QString& text) {
    static const QRegularExpression kName(QStringLiteral(
        "^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*[A-Za-z0-9]([A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?$"));
    // Rejects a last label made only of digits ("127.1", "1.2.3", "9101"), so text the C library
    // would read as an address is never taken as a name.
    static const QRegularExpression kNumber(QStringLiteral("(^|\\.)[0-9]+$"));
    return text.size() <= 253 && kName.match(text).hasMatch() && !kNumber.match(text).hasMatch();
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(const QString& text, QString* error) {
    // The greedy host part takes everything up to the last colon, so "[::1]:9101" gives "[::1]"
    // and 9101. "::1:9101" gives "::1", which fits no host form below and fails.
    static const QRegularExpression kForm(QStringLiteral("^(?:(.+):)?([0-9]{1,5})$"));
    const QRegularExpressionMatch match = kForm.match(text);
    // `error` must not be null; it is written on every failure.
    const auto fail = [&] {
        *error = QStringLiteral("The metrics address \"%1\" can't be used: give PORT, "
                                "HOST:PORT with a host name or an IPv4 address such as "
                                "0.0.0.0, or [IPV6]:PORT, for example 9101, 0.0.0.0:9101 or "
                                "[::1]:9101.")
                     .arg(text);
        return std::nullopt;
    };
    if (!match.hasMatch())
        return fail();
    ListenAddress address;
    // At most five digits, so toInt can't overflow, but 99999 still has to be refused. Port 0
    // passes and lets the system pick.
    const int port = match.captured(2).toInt();
    if (port > 65535)
        return fail();
    address.port = static_cast<quint16>(port);
    const QString host = match.captured(1);
    // PORT alone listens only on the local loopback address.
    if (!match.hasCaptured(1)) {
        address.host = QHostAddress(QHostAddress::LocalHost);
    } else if (host.startsWith('[') && host.endsWith(']')) {
        // An IPv6 address goes in brackets, and only it.
        if (!address.host.setAddress(host.mid(1, host.size() - 2)) ||
            address.host.protocol() != QAbstractSocket::IPv6Protocol)
            return fail();
    } else if (IsDottedQuad(host)) {
        // IsDottedQuad has already checked the form, so the result is not checked here.
        address.host.setAddress(host);
    } else if (host == QLatin1String("localhost")) {
        address.host = QHostAddress(QHostAddress::LocalHost);
    } else if (IsHostName(host)) {
        // `host` stays null; the name is looked up only when ResolveListenAddress runs.
        address.hostName = host;
    } else {
        return fail();
    }
    return address;
}

std::optional<ListenAddress> ResolveListenAddress(const ListenAddress& address, QString* error) {
    // An address given as such, with no name, comes back unchanged without a lookup.
    if (address.hostName.isEmpty())
        return address;
    // QHostInfo::fromName blocks until the lookup ends.
    const QHostInfo info = QHostInfo::fromName(address.hostName);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *error = QStringLiteral("Can't serve the metrics on %1: the name %2 is not known (%3)")
                     .arg(AddressText(address), address.hostName,
                          info.error() != QHostInfo::NoError ? info.errorString()
                                                             : QStringLiteral("no address"));
        return std::nullopt;
    }
    ListenAddress resolved = address;
    // The first address the system lists is used, IPv4 or IPv6 as it orders them.
    resolved.host = info.addresses().constFirst();
    return resolved;
}

QString AddressText(const ListenAddress& address) {
    // A name is written as it was given, for example "monitor.example:9101", even after it has
    // been resolved.
    return address.hostName.isEmpty()
               ? AddressText(address.host, address.port)
               : QStringLiteral("%1:%2").arg(address.hostName).arg(address.port);
}

QString AddressText(const QHostAddress& host, quint16 port) {
    // An IPv6 address goes in brackets so that the port's colon can't be read as part of it:
    // "[::1]:9101".
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(host.toString())
                             : host.toString();
    return QStringLiteral("%1:%2").arg(name).arg(port);
}

} // namespace kt::metrics
