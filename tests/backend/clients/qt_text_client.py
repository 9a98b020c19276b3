#!/usr/bin/python3
"""A PyQt5 plain text editor in a window of its own, focused, for the typing tests and benchmarks.

It prints "ready" once it has the focus and then answers lines on stdin as the GTK text client
does: "text" prints the editor's text as "<bytes>\\n<text>", "clear" empties it, "focus" takes the
focus again; each answers "ok" unless it prints the text. End of input ends it.
"""
import os
import sys

from PyQt5.QtCore import QSocketNotifier, Qt
from PyQt5.QtWidgets import QApplication, QPlainTextEdit

app = QApplication(sys.argv)
editor = QPlainTextEdit()
editor.setWindowTitle(os.environ.get("VUSK_CLIENT_TITLE", "qt-text-client"))
editor.resize(600, 400)
# A tab is typed into the text, as a dictated tab should be, instead of moving the focus.
editor.setTabChangesFocus(False)
announced = False
pending = b""


def reply(data: bytes) -> None:
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def focus() -> None:
    editor.activateWindow()
    editor.raise_()
    editor.setFocus(Qt.OtherFocusReason)




def on_focus_changed(_old, now) -> None:
    global announced
    if now is editor and not announced:
        announced = True
        reply(b"ready\n")


def on_command() -> None:
    global pending
    chunk = os.read(0, 4096)
    if not chunk:
        app.quit()
        return
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        command = line.strip()
        if command == b"text":
            text = editor.toPlainText().replace("\u2029", "\n").encode("utf-8")
            reply(str(len(text)).encode() + b"\n" + text)
        elif command == b"clear":
            editor.clear()
            reply(b"ok\n")
        elif command == b"focus":
            focus()
            reply(b"ok\n")


app.focusChanged.connect(on_focus_changed)
notifier = QSocketNotifier(0, QSocketNotifier.Read)
notifier.activated.connect(on_command)
editor.show()
focus()
sys.exit(app.exec_())
