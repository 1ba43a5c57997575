#pragma once
// A screen reader's view of a program for the end-to-end tests: atspi_reader.py (Debian's
// Python with pyatspi) in a D-Bus session of its own starts the program and answers one line
// of JSON for each command; the tree it reads, and the objects in it.

#include "E2eSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>
#include <optional>
#include <utility>

namespace e2e {

inline constexpr int kWaitMs = 15000;

// One object of the tree.
struct Node {
    QString role;
    QString name;
    QString description;
    std::optional<double> value;
    std::optional<QString> text;
    QStringList states;
    QStringList actions;
    QStringList labelledBy;
    int parent = -1;
};

// The program's objects in the order of the tree.
struct Tree {
    QList<Node> nodes;

    const Node* find(const QString& role, const QString& name) const {
        for (const Node& n : nodes)
            if (n.role == role && n.name == name)
                return &n;
        return nullptr;
    }
    // The first object with `prefix` at the start of its name.
    const Node* named(const QString& prefix) const {
        for (const Node& n : nodes)
            if (n.name.startsWith(prefix))
                return &n;
        return nullptr;
    }
    // The first object that `label` labels.
    const Node* labelledBy(const QString& label) const {
        for (const Node& n : nodes)
            if (n.labelledBy.contains(label))
                return &n;
        return nullptr;
    }
    QList<const Node*> children(const Node* parent, const QString& role) const {
        QList<const Node*> found;
        const qsizetype index = parent - nodes.data();
        for (const Node& n : nodes)
            if (n.parent == index && n.role == role)
                found << &n;
        return found;
    }
};

inline QStringList Strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list << v.toString();
    return list;
}

// atspi_reader.py under dbus-run-session: it starts the program and answers one line of JSON
// for each command.
class Reader {
  public:
    ~Reader() { stop(); }

    // Starts `program` with `arguments`, and `settings` in its environment.
    std::optional<QString> start(const QString& display, const QString& program,
                                 const QList<std::pair<QString, QString>>& settings,
                                 const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Nothing of the test's own settings and buses reaches the program.
        for (const QString& name : environment.keys()) {
            if (name.startsWith(QLatin1String("KT_")) || name.startsWith(QLatin1String("QT_")) ||
                name == QLatin1String("DBUS_SESSION_BUS_ADDRESS") ||
                name == QLatin1String("AT_SPI_BUS_ADDRESS"))
                environment.remove(name);
        }
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        for (const auto& [name, value] : settings)
            environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        EndWithParent(process_);
        const QStringList command =
            QStringList{QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                        QStringLiteral(KT_ATSPI_READER), program} +
            arguments;
        process_.start(QStringLiteral("dbus-run-session"), command);
        if (!process_.waitForStarted(10000))
            return QStringLiteral("dbus-run-session did not start: %1").arg(process_.errorString());
        const std::optional<QJsonObject> started = answer();
        if (!started || !started->contains(QLatin1String("started")))
            return QStringLiteral("the reader did not start the program: %1").arg(errors());
        return std::nullopt;
    }

    // The answer to one command; nothing when the reader gave none in time.
    std::optional<QJsonObject> ask(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        return answer();
    }

    // The tree as it is now; nothing while the program is not on the bus.
    std::optional<Tree> tree() {
        const std::optional<QJsonObject> reply = ask(QStringLiteral("tree"));
        if (!reply || !reply->contains(QLatin1String("nodes")))
            return std::nullopt;
        Tree tree;
        for (const QJsonValue& v : reply->value(QLatin1String("nodes")).toArray()) {
            const QJsonObject o = v.toObject();
            Node n{o.value(QLatin1String("role")).toString(),
                   o.value(QLatin1String("name")).toString(),
                   o.value(QLatin1String("description")).toString(),
                   std::nullopt,
                   std::nullopt,
                   Strings(o.value(QLatin1String("states"))),
                   Strings(o.value(QLatin1String("actions"))),
                   Strings(o.value(QLatin1String("labelledBy"))),
                   o.value(QLatin1String("parent")).toInt(-1)};
            if (o.contains(QLatin1String("value")))
                n.value = o.value(QLatin1String("value")).toDouble();
            if (o.contains(QLatin1String("text")))
                n.text = o.value(QLatin1String("text")).toString();
            tree.nodes << n;
        }
        return tree;
    }

    // Polls the tree until `holds` is true of it; the last tree read, if any.
    std::optional<Tree> waitFor(const std::function<bool(const Tree&)>& holds) {
        std::optional<Tree> last;
        WaitFor(
            [&] {
                if (std::optional<Tree> t = tree())
                    last = std::move(t);
                return last && holds(*last);
            },
            kWaitMs);
        return last;
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    QString errors() {
        errors_ += process_.readAllStandardError();
        return QString::fromUtf8(errors_.right(2000));
    }

    void stop() {
        if (!running())
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

  private:
    // The next line of JSON; the bus's own messages on the same output are passed over.
    std::optional<QJsonObject> answer() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kWaitMs) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (!line.startsWith('{'))
                    continue;
                const QJsonDocument document = QJsonDocument::fromJson(line);
                if (document.isObject())
                    return document.object();
            }
            if (!running())
                return std::nullopt;
            process_.waitForReadyRead(200);
        }
        return std::nullopt;
    }

    QProcess process_;
    QByteArray errors_;
};

} // namespace e2e
