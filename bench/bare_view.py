"""A bare WebKitGTK view, the reference the UI benchmarks compare the program with.

One 800 x 630 window with one web view showing a static page with a text field. Prints
"ready <epoch ms>" once Python and the binding machinery are loaded, before GTK and WebKit are
(loading their libraries and GTK's start are part of any program's start, as of the program's),
"loaded <epoch ms>" when the page has loaded, then runs each line read from stdin as the body of
an async function in the page and prints its JSON value on one line. Needs the system's
python3-gi with the WebKit2 4.1 bindings.
"""

import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib  # noqa: E402

print(f"ready {time.time() * 1000:.1f}", flush=True)

from gi.repository import Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare</title></head>
<body style="background:#030303;color:#e5e2e1;font-family:system-ui,sans-serif;margin:24px">
<h1>A bare view</h1><p>A static page with one text field.</p>
<input id="field" type="text" autocomplete="off" spellcheck="false" style="width:300px">
</body></html>"""


def main():
    window = Gtk.Window(title="bare view")
    window.set_default_size(800, 630)
    view = WebKit2.WebView()
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print(f"loaded {time.time() * 1000:.1f}", flush=True)

    view.connect("load-changed", loaded)

    def answer(source, result):
        try:
            value = view.call_async_javascript_function_finish(result)
            print(json.dumps({"ok": True, "value": json.loads(value.to_json(0))}), flush=True)
        except GLib.Error as error:
            print(json.dumps({"ok": False, "error": error.message}), flush=True)

    def command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        view.call_async_javascript_function(line, -1, None, None, None, None, answer)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
    view.load_html(PAGE, "http://localhost/")
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
