"""The real program under Xvfb types into its own main window through inject_text_cmd."""

import json
import subprocess
import unittest

from vusk import App, app_window, wait_until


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


if __name__ == "__main__":
    unittest.main()
