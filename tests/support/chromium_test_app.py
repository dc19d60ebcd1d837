#!/usr/bin/python3
"""Chromium showing chromium_test_page.html, driven like accessible_test_app.py.

Starts Chromium as an application window on the page, with the renderer's
accessibility forced on (Chromium builds its accessibility tree only when an
assistive technology asks or with --force-renderer-accessibility), and moves
the focus through the DevTools protocol on a pipe (--remote-debugging-pipe:
Chromium reads requests from its descriptor 3 and answers on 4, each message
JSON ended by a NUL). Fields: "entry", "password", "textarea", "readonly",
"contenteditable", "button".

Prints "ready focus=NAME" once the page's window has the focus and NAME is
the focused element; commands on --command-fd: "focus NAME", answered
"focused NAME". The page's accessibility tree may lag behind: the test
support waits for it through AT-SPI (await_accessible_focus.py).
Chromium's processes stay in this driver's process group, and the driver
takes Chromium down when it is terminated.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium_test_page.html")
FIELDS = ("entry", "password", "textarea", "readonly", "contenteditable", "button")
# Start-up on a loaded two-core machine; the test support's own deadline is
# the one that counts.
FOCUS_TIMEOUT = 30
STOP_GRACE = 2

CHROMIUM_FLAGS = [
    "--no-sandbox",  # the sandbox does not run as root
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-gpu",
    "--disable-extensions",
    "--disable-sync",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-features=Translate,MediaRouter",
    "--password-store=basic",  # no keyring prompt
    "--ozone-platform=x11",
    "--force-renderer-accessibility",
    "--remote-debugging-pipe",
]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class DevTools:
    """The DevTools protocol over Chromium's pipe, one request at a time."""

    def __init__(self, requests, answers):
        self.requests = requests
        self.answers = answers
        self.buffer = b""
        self.next_id = 0

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.requests, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.read_message()
            if answer.get("id") != self.next_id:
                continue  # an event
            if "error" in answer:
                raise RuntimeError(f"{method}: {answer['error']}")
            return answer["result"]

    def read_message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise SystemExit("Chromium closed its DevTools pipe")
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)


def start_chromium(profile):
    to_chromium = os.pipe()
    from_chromium = os.pipe()

    def place_pipe_ends():
        # Out of the way of 3 and 4 first, so that neither end overwrites
        # the other. Python opens every descriptor close-on-exec, so only
        # these two (dup2 makes them inheritable) reach Chromium.
        request_end = os.dup2(to_chromium[0], 100, inheritable=False)
        answer_end = os.dup2(from_chromium[1], 101, inheritable=False)
        os.dup2(request_end, 3)
        os.dup2(answer_end, 4)

    chromium = subprocess.Popen(
        ["chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + profile, "--app=file://" + PAGE],
        stdin=subprocess.DEVNULL, stdout=sys.stderr, close_fds=False,
        preexec_fn=place_pipe_ends)
    os.close(to_chromium[0])
    os.close(from_chromium[1])
    return chromium, DevTools(to_chromium[1], from_chromium[0])


def attach_to_page(devtools):
    deadline = time.monotonic() + FOCUS_TIMEOUT
    while time.monotonic() < deadline:
        for target in devtools.call("Target.getTargets")["targetInfos"]:
            if target["type"] == "page" and target["url"].endswith("chromium_test_page.html"):
                return devtools.call("Target.attachToTarget", targetId=target["targetId"],
                                     flatten=True)["sessionId"]
        time.sleep(0.05)
    raise SystemExit("Chromium did not open the page")


def focus(devtools, session, name):
    """Focuses the element and waits until the page reports it focused in a
    focused window (which needs the page loaded and the window active)."""
    deadline = time.monotonic() + FOCUS_TIMEOUT
    while time.monotonic() < deadline:
        result = devtools.call("Runtime.evaluate", session,
                               expression=f"typeof focusNamed == 'function' && "
                                          f"focusNamed({json.dumps(name)})",
                               returnByValue=True)["result"]
        if result.get("value") == name:
            return
        time.sleep(0.05)
    raise SystemExit("the page did not take the focus on " + name)


def stop(chromium):
    if chromium.poll() is None:
        chromium.terminate()
        try:
            chromium.wait(STOP_GRACE)
        except subprocess.TimeoutExpired:
            chromium.kill()
            chromium.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--focus", choices=FIELDS, default="entry")
    parser.add_argument("--command-fd", type=int, required=True)
    arguments = parser.parse_args()
    # Terminating the driver takes Chromium down with it (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    chromium, devtools = start_chromium(os.path.join(os.environ["HOME"], "chromium-profile"))
    try:
        session = attach_to_page(devtools)
        focus(devtools, session, arguments.focus)
        say("ready focus=" + arguments.focus)
        commands = os.fdopen(arguments.command_fd, "r")
        for line in commands:
            verb, _, name = line.strip().partition(" ")
            if verb != "focus" or name not in FIELDS:
                raise SystemExit("unknown command: " + line.strip())
            focus(devtools, session, name)
            say("focused " + name)
    finally:
        stop(chromium)


if __name__ == "__main__":
    main()
