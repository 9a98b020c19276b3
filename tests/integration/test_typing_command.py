"""The real program under Xvfb types into its own main window through inject_text_cmd."""

import json
import os
import subprocess
import unittest

from vusk import App, app_window, keyboard_state, wait_until


class TypingCommandTest(unittest.TestCase):
    def setUp(self):
        self.app = App()

    def tearDown(self):
        self.app.stop()

    def field_value(self):
        return self.app.eval("main", "return document.getElementById('typing-target').value")

    def typed(self, expected, timeout):
        """The field's text once it holds `expected`, or as it is after `timeout` seconds."""
        try:
            wait_until(lambda: self.field_value() == expected, timeout=timeout, what="typed text")
        except AssertionError:
            pass
        return self.field_value()

    def test_types_every_character_into_its_own_window_and_answers_when_done(self):
        main = wait_until(lambda: app_window(self.app.process.pid, "main"), what="main window")
        subprocess.run(["xdotool", "windowfocus", "--sync", main["id"]], check=True, timeout=20)
        self.app.eval("main", """
            const field = document.createElement('textarea');
            field.id = 'typing-target';
            document.body.prepend(field);
            field.focus();
            return document.activeElement === field;
        """)
        text = "hello wörld € 你好"
        # Typed on the program's own main thread, the window would read the key map changes only
        # after the typing, and every character off the layout would be lost.
        self.assertEqual(self.app.invoke("main", "inject_text_cmd", {"text": text}), ("ok", None))
        # The page takes its keys slowly under Xvfb (a few a second), hence the long wait.
        self.assertEqual(self.typed(text, 40), text)


    def test_quit_while_typing_stops_it_and_leaves_the_keyboard_as_it_was(self):
        # A text view that spends 2 ms on every key, so the typing is still going when Quit comes.
        view = subprocess.Popen([os.environ["VUSK_GTK_TEXT_CLIENT"], "--key-delay-ms", "2"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(view.stdout.readline(), b"ready\n")
            subprocess.run(["xdotool", "key", "Caps_Lock"], check=True, timeout=20)
            before = keyboard_state()
            # Hundreds of characters off the layout: remapped keys, held modifiers, switched locks.
            text = "Hello " + "".join(chr(0x4E00 + i) for i in range(3000))
            self.app.eval("main", "window.__VUSK_SHELL__.invoke('inject_text_cmd', %s); return true;"
                          % json.dumps({"text": text}))

            def received():
                # Its answer: the size in bytes on a line, then the text.
                view.stdin.write(b"text\n")
                view.stdin.flush()
                size = int(view.stdout.readline())
                return view.stdout.read(size).decode() if size else ""

            wait_until(lambda: len(received()) >= 200, timeout=60, what="the typing under way")
            self.assertEqual(self.app.tray("quit"), {"ok": True})
            self.assertEqual(self.app.wait(30), 0)
            got = received()
            self.assertLess(len(got), len(text))
            self.assertTrue(text.startswith(got), "what was typed before Quit is exact")
            self.assertEqual(keyboard_state(), before)
        finally:
            subprocess.run(["xdotool", "key", "Caps_Lock"], timeout=20)
            view.stdin.close()
            view.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
