#!/usr/bin/python3
"""A GTK 4 application whose text fields the tests read through AT-SPI.

One window with, in this order: a single-line entry "entry", a password
entry "password", an editable multi-line text view "textview", a read-only
one "readonly" and a button "button"; each widget's accessible name is its
name here. It speaks the protocol of accessible_test_app.py: "ready
focus=NAME" on standard output once the window is active and NAME has the
keyboard focus; commands on --command-fd: "focus NAME", answered "focused
NAME". GTK 4 answers AT-SPI from the widgets' state at the time of the
query, so once GTK has moved the focus the tree reports it too.
"""

import argparse
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def text_view(editable):
    view = Gtk.TextView(editable=editable, cursor_visible=editable)
    view.get_buffer().set_text("first line\nsecond line")
    view.set_size_request(200, 60)
    return view


def build_form(box):
    widgets = {
        "entry": Gtk.Entry(text="hello"),
        # An Entry with visibility off is exposed as plain text; the
        # password entry is the widget GTK 4 has for passwords.
        "password": Gtk.PasswordEntry(text="secret"),
        "textview": text_view(editable=True),
        "readonly": text_view(editable=False),
        "button": Gtk.Button(label="Press"),
    }
    for name, widget in widgets.items():
        widget.update_property([Gtk.AccessibleProperty.LABEL], [name])
        box.append(widget)
    return widgets


class App:
    def __init__(self, arguments, loop):
        self.loop = loop
        self.window = Gtk.Window(title=arguments.title)
        self.window.set_default_size(400, 300)
        self.window.connect("close-request", lambda *_: loop.quit())
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
        self.window.set_child(box)
        self.widgets = build_form(box)
        self.wanted = arguments.focus
        if self.wanted not in self.widgets:
            raise SystemExit("unknown widget: " + self.wanted)
        self.answer = "ready focus=" + self.wanted
        self.window.connect("notify::is-active", self.check)
        self.window.connect("notify::focus-widget", self.check)
        self.window.present()
        self.widgets[self.wanted].grab_focus()
        channel = GLib.IOChannel.unix_new(arguments.command_fd)
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                          self.on_command)

    def focus_in_place(self):
        widget = self.widgets[self.wanted]
        # An entry's focus is on the text inside it.
        return self.window.is_active() and (widget.has_focus() or widget.get_focus_child())

    def check(self, *_):
        if self.answer and self.focus_in_place():
            say(self.answer)
            self.answer = None
        return False

    def on_command(self, channel, condition):
        line = channel.readline()
        if not line:
            self.loop.quit()
            return False
        verb, _, name = line.strip().partition(" ")
        if verb == "focus" and name in self.widgets:
            self.wanted = name
            self.answer = "focused " + name
            self.widgets[name].grab_focus()
            GLib.idle_add(self.check)
        else:
            raise SystemExit("unknown command: " + line.strip())
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--focus", default="entry")
    parser.add_argument("--title", default="GTK 4 test app")
    parser.add_argument("--program-name", help="WM_CLASS instance")
    parser.add_argument("--command-fd", type=int, required=True)
    arguments = parser.parse_args()
    if arguments.program_name:
        GLib.set_prgname(arguments.program_name)
    loop = GLib.MainLoop()
    App(arguments, loop)
    loop.run()


if __name__ == "__main__":
    main()
