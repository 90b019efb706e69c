#!/usr/bin/python3
"""Reads the real program's windows through AT-SPI, as a screen reader does.

Runs inside a private session bus and a virtual X server (accessibility_tree.sh sets both up).
Usage: accessibility_tree.py REGISTERLE WORKDIR
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SECRET = "Tq7vRw2k"  # typed into the password box; never to be read back
TIMEOUT = 30.0  # the program's start under a loaded machine; polled, never slept through


def poll(what, probe):
    deadline = time.monotonic() + TIMEOUT
    while True:
        # Lets libatspi take in the registry's signals (applications joining the desktop).
        while GLib.MainContext.default().iteration(False):
            pass
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            sys.exit(f"accessibility_tree: no {what} after {TIMEOUT:.0f} s")
        # Block until the registry signals something, or 50 ms pass for the probes that ask without
        # a signal: a wait on events, not a fixed pause.
        GLib.timeout_add(50, lambda: False)
        GLib.MainContext.default().iteration(True)


def children(node):
    try:
        return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c]
    except GLib.Error:
        return []  # the node went away while being read


def walk(node, depth=0):
    yield node
    if depth < 40:
        for child in children(node):
            yield from walk(child, depth + 1)


def role(node):
    try:
        return node.get_role()
    except GLib.Error:
        return None


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def description(node):
    try:
        return node.get_description() or ""
    except GLib.Error:
        return ""


def showing(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def text(node):
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except GLib.Error:
        return ""


def main():
    program, workdir = sys.argv[1], sys.argv[2]
    os.makedirs(workdir, exist_ok=True)
    drive = os.path.join(workdir, "a11y-drive.json")
    if os.path.exists(drive):
        os.remove(drive)  # a fresh demo drive each run
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([program, "--virtual-drive", drive, "--lang", "EN"], env=env)
    failures = []
    try:
        Atspi.init()
        desktop = Atspi.get_desktop(0)

        def main_frame():
            if proc.poll() is not None:
                sys.exit(f"accessibility_tree: the program ended early with {proc.returncode}")
            for app in children(desktop):
                try:
                    if app.get_process_id() != proc.pid:
                        continue
                except GLib.Error:
                    continue
                for frame in children(app):
                    # The main window, not the virtual drive's tool window: it holds the page tabs.
                    if any(role(n) == Atspi.Role.PAGE_TAB for n in walk(frame)):
                        return frame
            return None

        frame = poll("main window on the accessibility bus", main_frame)
        buttons = []

        # The key list fills once the drive is detected; a screen reader reads each slot's row.
        def first_row():
            return [n for n in walk(frame) if role(n) == Atspi.Role.TABLE_CELL and name(n).startswith("No. 1,")]

        poll('key list row named "No. 1, ..."', first_row)

        tabs = [n for n in walk(frame) if role(n) == Atspi.Role.PAGE_TAB]
        if len(tabs) < 5:
            failures.append(f"only {len(tabs)} page tabs in the main window")
        for tab in tabs:
            if not name(tab).strip() or "&" in name(tab):
                failures.append(f"page tab named {name(tab)!r}")
        # Each page in turn, as a user moving through the tabs: the buttons a user can reach.
        pages = children(next(n for n in walk(frame) if role(n) == Atspi.Role.LAYERED_PANE))
        for tab, page in zip(tabs, pages):
            Atspi.Action.do_action(tab, 0)  # the tab's "press"
            poll(f"page {name(tab)!r} shown", lambda: showing(page, Atspi.StateType.SHOWING))
            for n in walk(frame):
                if role(n) != Atspi.Role.PUSH_BUTTON or not showing(n, Atspi.StateType.SHOWING):
                    continue
                label = name(n)
                if not label.strip() or "&" in label:
                    parent = n.get_parent()
                    failures.append(f"on page {name(tab)!r}: push button named {label!r} in "
                                    f"{parent.get_role_name()} {name(parent)!r}")
                buttons.append(label)
        expected = {"Close", "All Delete", "Register", "Delete", "Update", "Save Log"}
        if not expected <= set(buttons):
            failures.append(f"missing push buttons {sorted(expected - set(buttons))}; seen {sorted(set(buttons))}")

        # A password typed into the user-password dialog must be nowhere in what a screen reader reads.
        user_tab = next(t for t in tabs if name(t) == "User Password")
        user_page = pages[tabs.index(user_tab)]
        Atspi.Action.do_action(user_tab, 0)
        poll("user password page shown", lambda: showing(user_page, Atspi.StateType.SHOWING))
        # Clicks through the X server, as a user's: the dialog runs modally, which an accessibility
        # action would wait on. The first free slot, then Register once it is enabled.
        def click(node):
            box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")

        slot = next(n for n in walk(user_page) if role(n) == Atspi.Role.TABLE_CELL and name(n).startswith("No. 1,"))
        click(slot)
        register = next(n for n in walk(user_page) if role(n) == Atspi.Role.PUSH_BUTTON and name(n) == "Register")
        poll("Register enabled on the first slot", lambda: showing(register, Atspi.StateType.ENABLED))
        click(register)
        app = frame.get_application()

        last_answer = [0.0]

        def password_boxes():
            # The first key asks first whether to begin the lock: yes (clicked again should a click
            # land before the box is on the screen).
            for alert in (c for c in children(app) if role(c) == Atspi.Role.ALERT):
                for n in walk(alert):
                    if role(n) == Atspi.Role.PUSH_BUTTON and name(n) in ("OK", "Yes") and \
                            time.monotonic() - last_answer[0] > 1.0 and showing(n, Atspi.StateType.SHOWING):
                        last_answer[0] = time.monotonic()
                        click(n)
            dialogs = [c for c in children(app) if role(c) == Atspi.Role.DIALOG]
            found = [n for d in dialogs for n in walk(d) if role(n) == Atspi.Role.PASSWORD_TEXT]
            return found if len(found) == 2 else None

        boxes = poll("user password dialog with two password boxes", password_boxes)
        Atspi.generate_keyboard_event(0, SECRET, Atspi.KeySynthType.STRING)
        # The confirmation box opens up once the first holds a valid password: the typing arrived.
        poll("the confirmation box enabled by the typed password", lambda: showing(boxes[1], Atspi.StateType.SENSITIVE))
        for n in walk(app):
            for said in (name(n), text(n), description(n)):
                if SECRET[:4] in said:
                    failures.append(f"{n.get_role_name()} {name(n)!r} gives out the typed password: {said!r}")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print(f"accessibility_tree: {len(set(buttons))} buttons on {len(tabs)} pages named, key rows readable, a typed password unread")
    return 0


if __name__ == "__main__":
    sys.exit(main())
