"""Reads a program's window as a screen reader does, through AT-SPI.

Run under a D-Bus session of its own (dbus-run-session), with Debian's Python and
python3-pyatspi:

    dbus-run-session -- /usr/bin/python3 atspi_reader.py PROGRAM [ARGUMENT...]

Starts the accessibility bus, then PROGRAM with this environment (which should hold
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), and prints {"started": PID}. Then answers one command per
line of its input with one line of JSON:

    tree                    the program's objects, in order: role, name, description,
                            value, minimum, maximum, text (of a combo box),
                            states, actions, the names of the objects that label it,
                            depth, parent (index)
    set ROLE|NAME|VALUE     sets the current value of the first object of that role and name
    do ROLE|NAME|ACTION     runs that action of the first object of that role and name
    quit                    ends the program and this reader (as does the end of the input)

An answer is {"error": "..."} when the command could not be carried out.
"""

import ctypes
import json
import os
import signal
import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                # Every question goes to the program itself, never to a cache of its answers.
                app.set_cache_mask(Atspi.Cache.NONE)
                app.clear_cache()
                return app
        except Exception:  # an application that is going away
            continue
    return None


def describe(acc, depth, parent):
    node = {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "depth": depth,
        "parent": parent,
        "states": sorted(s.value_nick for s in acc.get_state_set().get_states()),
        "actions": [],
    }
    value = acc.get_value_iface()
    if value is not None:
        node["value"] = value.get_current_value()
        node["minimum"] = value.get_minimum_value()
        node["maximum"] = value.get_maximum_value()
    # A drop-down list's text is its value (asked of no other object: each question costs).
    if node["role"] == "combo box" and "Text" in acc.get_interfaces():
        node["text"] = Atspi.Text.get_text(acc, 0, -1)
    action = acc.get_action_iface()
    if action is not None:
        node["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    node["labelledBy"] = [
        relation.get_target(i).name or ""
        for relation in acc.get_relation_set()
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
        for i in range(relation.get_n_targets())
    ]
    return node


def walk(app):
    nodes, objects = [], []

    def visit(acc, depth, parent):
        if acc is None or depth > 30:
            return
        index = len(nodes)
        nodes.append(describe(acc, depth, parent))
        objects.append(acc)
        for i in range(acc.childCount):
            visit(acc.getChildAtIndex(i), depth + 1, index)

    visit(app, 0, -1)
    return nodes, objects


def find(app, role, name):
    nodes, objects = walk(app)
    for node, acc in zip(nodes, objects):
        if node["role"] == role and node["name"] == name:
            return acc
    return None


def run(pid):
    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        if command == "quit":
            return
        try:
            app = application(pid)
            if app is None:
                answer({"error": "the program is not on the accessibility bus (yet)"})
            elif command == "tree":
                answer({"nodes": walk(app)[0]})
            elif command in ("set", "do"):
                role, name, what = argument.split("|")
                acc = find(app, role, name)
                if acc is None:
                    answer({"error": "no %s named %r" % (role, name)})
                elif command == "set":
                    answer({"done": acc.get_value_iface().set_current_value(float(what))})
                else:
                    action = acc.get_action_iface()
                    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
                    if what not in names:
                        answer({"error": "no action %r among %r" % (what, names)})
                    else:
                        answer({"done": action.do_action(names.index(what))})
            else:
                answer({"error": "unknown command %r" % command})
        except Exception as e:  # an object that went away, a bus that did not answer
            answer({"error": "%s: %s" % (type(e).__name__, e)})


def main():
    # The accessibility bus first, so that the program finds it when it starts.
    pyatspi.Registry.getDesktop(0)
    # The program ends with this reader, however the reader ends.
    libc = ctypes.CDLL(None, use_errno=True)
    die_with_parent = lambda: libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    program = subprocess.Popen(
        sys.argv[1:],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        preexec_fn=die_with_parent,
    )
    answer({"started": program.pid})
    try:
        run(program.pid)
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=5)
        except subprocess.TimeoutExpired:
            program.kill()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    main()
