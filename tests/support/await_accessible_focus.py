#!/usr/bin/python3
"""Waits until the accessibility tree shows the keyboard focus on a named element.

Looks on the AT-SPI bus for the application whose process is --pid or was
started by it (a browser's main process is the test driver's child), and among
its focused elements for one whose accessible name is --name.
Exits 0 once it is there; 1 after --timeout seconds, printing what it saw.
This is what a client of the accessibility bus sees, so it also covers what
a toolkit cannot tell its own application: that the application has
registered on the bus and, for a browser, that the tree has been built.

It speaks D-Bus through GDBus rather than libatspi: libatspi dispatches
incoming events inside its own blocking calls, and a handler that calls
again deadlocks it while Chromium floods the bus building its tree.
"""

import argparse
import sys
import time

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"
REGISTRY = "org.a11y.atspi.Registry"
# AT-SPI's StateType values: bits of the two words GetState answers.
STATE_FOCUSED = 12
MAX_DEPTH = 30
CALL_TIMEOUT_MS = 2000


class Bus:
    def __init__(self):
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", None, GLib.VariantType("(s)"),
                                    Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS)[0]
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)

    def call(self, name, path, interface, method, reply_type, arguments=None):
        return self.connection.call_sync(name, path, interface, method, arguments,
                                         GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE,
                                         CALL_TIMEOUT_MS, None)

    def children(self, reference):
        return self.call(*reference, ACCESSIBLE, "GetChildren", "(a(so))")[0]

    def has_state(self, reference, state):
        words = self.call(*reference, ACCESSIBLE, "GetState", "(au)")[0]
        return len(words) > state // 32 and bool(words[state // 32] & (1 << state % 32))

    def name(self, reference):
        return self.call(*reference, "org.freedesktop.DBus.Properties", "Get", "(v)",
                         GLib.Variant("(ss)", (ACCESSIBLE, "Name")))[0]

    def process_of(self, bus_name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", "(u)",
                         GLib.Variant("(s)", (bus_name,)))[0]


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def started_by(pid, ancestor):
    for _ in range(4):
        if pid == ancestor:
            return True
        if pid <= 1:
            return False
        pid = parent_of(pid)
    return False


def focused_names(bus, reference, depth=0):
    """The names of the focused elements under `reference`. A toolkit
    reports more than the widget focused: Chromium its web view, Qt a text
    edit's viewport."""
    names = [bus.name(reference)] if bus.has_state(reference, STATE_FOCUSED) else []
    if depth < MAX_DEPTH:
        for child in bus.children(reference):
            names += focused_names(bus, child, depth + 1)
    return names


def names_in_focus(bus, pid):
    """The focused elements' names in the application, or None when the
    application is not on the bus."""
    for application in bus.children((REGISTRY, ROOT)):
        if started_by(bus.process_of(application[0]), pid):
            return focused_names(bus, application)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--timeout", type=float, default=20)
    arguments = parser.parse_args()
    deadline = time.monotonic() + arguments.timeout
    bus = Bus()
    seen = None
    while time.monotonic() < deadline:
        try:
            seen = names_in_focus(bus, arguments.pid)
        except GLib.Error as error:
            # An element or application can go away while the tree is walked.
            seen = error.message
        if isinstance(seen, list) and arguments.name in seen:
            return 0
        time.sleep(0.05)
    if seen is None:
        seen = "no application of the process"
    print(f"the accessibility tree shows no focus on {arguments.name!r} but: {seen}",
          file=sys.stderr)
    return 1

if __name__ == "__main__":
    sys.exit(main())
