#!/usr/bin/python3
"""A Qt 5 application whose text fields the tests read through AT-SPI.

One window with, in this order: a line edit "entry", a password line edit
"password", a read-only line edit "readonly-entry", an editable plain-text
edit "textview", a read-only one "readonly" and a push button "button";
each widget's accessible name is its name here. It speaks the protocol of
accessible_test_app.py: "ready focus=NAME" on standard output once the
window is active and NAME has the keyboard focus; commands on
--command-fd: "focus NAME", answered "focused NAME". Qt's AT-SPI bridge
answers from the widgets' state at the time of the query; it is on only
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 or when a screen reader is
enabled in the desktop's settings.
"""

import argparse
import os
import sys

from PyQt5.QtCore import QSocketNotifier, Qt, QTimer
from PyQt5.QtWidgets import (QApplication, QLineEdit, QPlainTextEdit, QPushButton, QVBoxLayout,
                             QWidget)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def line_edit(text, echo=QLineEdit.Normal, read_only=False):
    edit = QLineEdit(text)
    edit.setEchoMode(echo)
    edit.setReadOnly(read_only)
    return edit


def text_edit(read_only):
    edit = QPlainTextEdit("first line\nsecond line")
    edit.setReadOnly(read_only)
    return edit


def build_form(layout):
    widgets = {
        "entry": line_edit("hello"),
        "password": line_edit("secret", echo=QLineEdit.Password),
        "readonly-entry": line_edit("fixed", read_only=True),
        "textview": text_edit(read_only=False),
        "readonly": text_edit(read_only=True),
        "button": QPushButton("Press"),
    }
    for name, widget in widgets.items():
        widget.setAccessibleName(name)
        layout.addWidget(widget)
    return widgets


class App:
    def __init__(self, arguments, application):
        self.application = application
        self.window = QWidget()
        self.window.setWindowTitle(arguments.title)
        self.widgets = build_form(QVBoxLayout(self.window))
        self.wanted = arguments.focus
        if self.wanted not in self.widgets:
            raise SystemExit("unknown widget: " + self.wanted)
        self.answer = "ready focus=" + self.wanted
        # Activation and focus arrive as events; a short poll covers the
        # order in which they come without a handler for each.
        self.poll = QTimer(interval=10)
        self.poll.timeout.connect(self.check)
        self.window.show()
        self.window.activateWindow()
        self.move_focus()
        self.commands = os.fdopen(arguments.command_fd, "r", buffering=1)
        self.notifier = QSocketNotifier(arguments.command_fd, QSocketNotifier.Read)
        self.notifier.activated.connect(self.on_command)

    def move_focus(self):
        self.widgets[self.wanted].setFocus(Qt.OtherFocusReason)
        self.poll.start()

    def check(self):
        widget = self.widgets[self.wanted]
        if not (self.window.isActiveWindow() and widget.hasFocus()):
            widget.setFocus(Qt.OtherFocusReason)
            return
        self.poll.stop()
        say(self.answer)

    def on_command(self):
        line = self.commands.readline()
        if not line:
            self.application.quit()
            return
        verb, _, name = line.strip().partition(" ")
        if verb != "focus" or name not in self.widgets:
            raise SystemExit("unknown command: " + line.strip())
        self.wanted = name
        self.answer = "focused " + name
        self.move_focus()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--focus", default="entry")
    parser.add_argument("--title", default="Qt 5 test app")
    parser.add_argument("--program-name", help="WM_CLASS instance")
    parser.add_argument("--command-fd", type=int, required=True)
    arguments = parser.parse_args()
    application = QApplication([arguments.program_name or sys.argv[0]])
    application.form = App(arguments, application)  # alive while Qt runs
    sys.exit(application.exec_())


if __name__ == "__main__":
    main()
