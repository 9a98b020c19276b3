"""The real program under Xvfb: windows, the page interface, local storage, deep links, tray, exit."""

import os
import subprocess
import time
import unittest

from vusk import APP, TOOLKIT_COMPLAINT, App, UserDesktop, app_window, run, wait_until, x_windows


class AppShellTest(unittest.TestCase):
    def setUp(self):
        self.app = App()

    def tearDown(self):
        self.app.stop()

    def test_windows_at_start(self):
        pid = self.app.process.pid
        main = wait_until(lambda: app_window(pid, "main"), what="main window")
        self.assertTrue(main["mapped"])
        self.assertEqual((main["width"], main["height"]), (800, 630))
        # Centred on the 1920 x 1080 screen.
        self.assertEqual((main["x"], main["y"]), ((1920 - 800) // 2, (1080 - 630) // 2))
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", main["state"])
        hud = app_window(pid, "hud")
        self.assertIsNotNone(hud, "the hud window exists from the start")
        self.assertFalse(hud["mapped"])
        self.assertEqual(hud["depth"], 32, "the hud has an RGBA visual for its transparent background")

    def test_both_windows_share_one_web_process(self):
        children = subprocess.run(["ps", "--ppid", str(self.app.process.pid), "-o", "comm="], capture_output=True,
                                  text=True).stdout.split()
        self.assertEqual([c for c in children if c.startswith("WebKitWebProces")], ["WebKitWebProcess"[:15]], children)

    def test_hud_window_hints_once_shown(self):
        pid = self.app.process.pid
        self.assertEqual(self.app.invoke("main", "plugin:window|show", {"label": "hud"}), ("ok", None))
        hud = wait_until(lambda: (w := app_window(pid, "hud")) and w["mapped"] and w, what="hud mapped")
        for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"):
            self.assertIn(state, hud["state"])
        self.assertIn("_MOTIF_WM_HINTS", hud["props"], "no decorations")

    def test_shell_commands_from_pages(self):
        app = self.app
        self.assertEqual(app.invoke("hud", "plugin:window|is_visible", {"label": "main"}), ("ok", True))
        self.assertEqual(app.invoke("hud", "plugin:window|is_visible", {"label": "hud"}), ("ok", False))
        self.assertEqual(app.eval("hud", "const m = await window.__VUSK_SHELL__.window.getByLabel('main'); return m && m.label"), "main")
        self.assertIsNone(app.eval("hud", "return await window.__VUSK_SHELL__.window.getByLabel('nope')"))
        cases = [
            ("plugin:window|set_size", {"label": "hud"}, "Command plugin:window|set_size not allowed by ACL"),
            ("plugin:global-shortcut|register", {}, "Command plugin:global-shortcut|register not allowed by ACL"),
            ("plugin:deep-link|register", {}, "Command plugin:deep-link|register not allowed by ACL"),
            ("plugin:window|title", {}, "Command plugin:window|title not found"),
            ("plugin:nothing|here", {}, "Command plugin:nothing|here not found"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"),
            ("plugin:opener|open_url", {"url": "javascript:alert(1)"}, "Not allowed to open url javascript:alert(1)"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(app.invoke("main", command, args), ("error", error))

    def test_a_link_opens_in_the_default_browser_without_our_web_rendering(self):
        # Our own web processes paint on the CPU; a browser that a link opens in is the user's
        # program, and starts with the environment the program itself was started with. A stand-in
        # browser, the default handler of https links, records the link and its environment.
        folder = os.path.join(os.environ["VUSK_TEST_TMP"], "browser")
        os.makedirs(folder, exist_ok=True)
        record = os.path.join(folder, "launched")
        browser = os.path.join(folder, "browser")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\n{{ printf "%s\\n" "$1"; env; }} > "{record}.part" && mv "{record}.part" "{record}"\n')
        os.chmod(browser, 0o755)
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "vusk-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/https;\n")
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=vusk-test-browser.desktop\n")

        link = "https://example.com/privacy"
        self.assertEqual(self.app.invoke("main", "plugin:opener|open_url", {"url": link}), ("ok", None))
        def launched():
            if not os.path.exists(record):
                return None
            with open(record) as f:
                return f.read().splitlines()

        lines = wait_until(launched, what="browser started")
        self.assertEqual(lines[0], link)
        self.assertFalse([line for line in lines[1:] if line.startswith("WEBKIT_SKIA_ENABLE_CPU_RENDERING=")],
                         "the browser's environment")
        children = subprocess.run(["ps", "--ppid", str(self.app.process.pid), "-o", "pid=,comm="], capture_output=True,
                                  text=True).stdout.split("\n")
        web = [line.split()[0] for line in children if line.split()[1:] == ["WebKitWebProces"]]
        self.assertEqual(len(web), 1, "one web process")
        with open(f"/proc/{web[0]}/environ", "rb") as f:
            self.assertIn(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", f.read().split(b"\0"), "the web process's environment")

    def test_the_background_shapes_drift_while_the_pointer_moves_over_the_window_and_hold_at_rest(self):
        # Each step of the shapes recomposites the whole window, glass and all: left alone, the
        # window draws nothing, and the pointer's moves over it set the shapes drifting on.
        main = wait_until(lambda: app_window(self.app.process.pid, "main"), what="main window")
        shape = "return getComputedStyle(document.querySelector('.shape-1')).transform"
        run("xdotool mousemove 1910 5")
        time.sleep(4.5)  # past the drift that follows the last input
        resting = self.app.read("main", shape)
        time.sleep(1.5)  # three steps
        self.assertEqual(self.app.read("main", shape), resting, "the shape at rest")
        moves = iter(range(100, 400, 10))

        def drifted():
            # The pointer goes on moving, so that a step that a busy machine runs late still
            # follows an input.
            run(f"xdotool mousemove {main['x'] + next(moves)} {main['y'] + 100}")
            return self.app.read("main", shape) != resting

        wait_until(drifted, timeout=10, interval=0.3, what="the shape drifting on")

    def test_malformed_messages_are_rejected(self):
        js = """
          // The native side's answer comes as the message's error, the JSON of {ok, value | error}.
          const post = (m) => window.webkit.messageHandlers.vusk.postMessage(m).then(() => null, (e) => JSON.parse(e.message));
          return [await post('not json'), await post(42), await post('{"args": {}}'), await post('{"cmd": "plugin:event|listen"}'),
                  await post('{"cmd": "plugin:window|is_visible", "args": {"label": "main"}}\\u0000 and more')];
        """
        replies = self.app.eval("main", js)
        self.assertTrue(all(r["ok"] is False for r in replies), replies)
        self.assertEqual(self.app.invoke("main", "plugin:window|is_visible", {"label": "main"}), ("ok", True))

    def test_events_between_pages(self):
        app = self.app
        app.eval("hud", "window.heard = []; await window.__VUSK_SHELL__.listen('ping', (e) => window.heard.push([e.event, e.payload]));")
        app.eval("main", "await window.__VUSK_SHELL__.emit('ping', {n: 1, text: 'é\\u2028'});")
        heard = wait_until(lambda: app.eval("hud", "return window.heard.length ? window.heard : null"), what="event in hud")
        self.assertEqual(heard, [["ping", {"n": 1, "text": "é\u2028"}]])
        # An unlistened handler hears nothing more.
        app.eval("hud", "window.heard2 = []; const off = await window.__VUSK_SHELL__.listen('pong', (e) => window.heard2.push(e.payload)); await off();")
        app.eval("main", "await window.__VUSK_SHELL__.emit('pong', 1);")
        time.sleep(0.5)
        self.assertEqual(app.eval("hud", "return window.heard2"), [])

    def test_navigation_away_never_loads(self):
        self.app.eval("main", "location.href = 'http://127.0.0.1:9/elsewhere'; return null;")
        time.sleep(1)
        self.assertEqual(self.app.eval("main", "return location.origin + location.pathname"), "app://localhost/index.html")

    def test_missing_paths_get_the_main_page(self):
        title = self.app.eval("main", "const r = await fetch('/assets/missing.png'); return [r.status, (await r.text()).includes('<title>Zorvane Voice</title>')]")
        self.assertEqual(title, [200, True])
        self.assertEqual(self.app.eval("main", "const r = await fetch('/hud'); return (await r.text()).includes('<title>Zorvane · HUD</title>')"), True)

    def test_local_storage_shared_and_kept(self):
        self.app.eval("main", "localStorage.setItem('shared-key', 'from main'); return null;")
        wait_until(lambda: self.app.eval("hud", "return localStorage.getItem('shared-key')") == "from main", what="storage in hud")
        self.app.tray("quit")
        self.assertEqual(self.app.wait(), 0)
        self.app.stop()
        self.app = App()
        self.assertEqual(self.app.eval("hud", "return localStorage.getItem('shared-key')"), "from main")

    def test_deep_link_from_second_launch(self):
        self.app.eval("main", "window.links = []; await window.__VUSK_SHELL__.listen('deep-link://new-url', (e) => window.links.push(e.payload));")
        link = "zorvane://auth-callback#access_token=abc&type=signup"
        second = subprocess.run([APP, link], capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        links = wait_until(lambda: self.app.eval("main", "return window.links.length ? window.links : null"), what="deep link")
        self.assertEqual(links, [[link]])

    def test_deep_link_after_a_reload_waits_for_the_new_page(self):
        # The HUD page does not listen for deep links itself, so the test decides when it does.
        app = self.app
        app.eval("hud", "window.before = true; await window.__VUSK_SHELL__.listen('deep-link://new-url', () => {});")
        app.eval("hud", "setTimeout(() => location.reload(), 0);")
        wait_until(lambda: app.eval("hud", "return document.readyState === 'complete' && !window.before"),
                   what="reloaded page")
        # The link comes before the new page listens: it is held for it, not sent to the old page.
        link = "zorvane://auth-callback?token_hash=after-reload&type=email"
        second = subprocess.run([APP, link], capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        time.sleep(0.5)
        app.eval("hud", "window.links = []; await window.__VUSK_SHELL__.listen('deep-link://new-url', (e) => window.links.push(e.payload));")
        links = wait_until(lambda: app.eval("hud", "return window.links.length ? window.links : null"), what="held link")
        self.assertEqual(links, [[link]])

    def test_close_hides_main_and_tray_restores_it(self):
        pid = self.app.process.pid
        self.app.close_window("main")
        wait_until(lambda: not app_window(pid, "main")["mapped"], what="main hidden")
        self.assertEqual(self.app.invoke("hud", "plugin:window|is_visible", {"label": "main"}), ("ok", False))
        self.app.tray("show")
        wait_until(lambda: app_window(pid, "main")["mapped"], what="main shown")
        wait_until(lambda: app_window(pid, "hud")["mapped"], what="hud shown")
        self.app.tray("hide")
        wait_until(lambda: not app_window(pid, "main")["mapped"] and not app_window(pid, "hud")["mapped"], what="both hidden")
        self.assertIsNone(self.app.process.poll())

    def test_closing_hud_destroys_it(self):
        self.app.close_window("hud")
        wait_until(lambda: self.app.eval("main", "return (await window.__VUSK_SHELL__.invoke('plugin:window|get_all_windows')).join()") == "main",
                   what="hud gone")
        self.assertIsNone(self.app.process.poll())

    def test_quit_exits_zero(self):
        self.assertEqual(self.app.tray("quit"), {"ok": True})
        self.assertEqual(self.app.wait(), 0)


class StartAfterKillTest(unittest.TestCase):
    def test_each_start_after_a_kill_loads_both_pages_main_first(self):
        # Each start follows a SIGKILL of the one before and holds the main page's first navigation
        # back, as a slow start does. The HUD page must still load and answer, and only after the
        # main page's load has committed: a related page loaded before that may lose its process.
        for attempt in range(4):
            key = f"loads-{time.monotonic_ns()}"
            recorder = f"localStorage.setItem('{key}', (localStorage.getItem('{key}') || '') + location.pathname + ' ');"
            with self.subTest(attempt=attempt):
                app = App(env={"VUSK_TEST_HOLD_MAIN_NAVIGATION_MS": "800", "VUSK_TEST_PAGE_SCRIPT": recorder})
                try:
                    self.assertEqual(app.eval("hud", "return 1"), 1)
                    self.assertEqual(app.eval("hud", f"return localStorage.getItem('{key}')"), "/index.html /hud.html ")
                finally:
                    app.process.kill()
                    app.process.wait()
                    app.stop()


class DeepLinkAtStartTest(unittest.TestCase):
    def test_link_that_starts_the_program_reaches_the_page(self):
        link = "zorvane://auth-callback?token_hash=xyz&type=email"
        # Listen before the page's own scripts run, as the page itself does.
        recorder = ("window.links = []; window.__VUSK_SHELL__.listen('deep-link://new-url', "
                    "(e) => window.links.push(e.payload));")
        app = App(args=[link], env={"VUSK_TEST_PAGE_SCRIPT": recorder})
        try:
            links = wait_until(lambda: app.eval("main", "return window.links.length ? window.links : null"), what="deep link")
            self.assertEqual(links, [[link]])
        finally:
            app.stop()


class XEmbedTrayTest(unittest.TestCase):
    """The program on a desktop with a window manager, a compositor and an XEmbed tray host (no
    status notifier host): its tray icon is embedded, and it starts without a word from GTK."""

    def test_the_tray_icon_embeds_without_a_gtk_complaint(self):
        desktop = UserDesktop(tray=True)
        self.addCleanup(desktop.stop)
        for attempt in range(3):
            app = App()
            try:
                # trayer sits at the top-right corner of the screen.
                wait_until(lambda: any(w["mapped"] and w["y"] < 24 and w["x"] > 1700 for w in x_windows(app.process.pid)),
                           what=f"the tray icon embedded, start {attempt + 1}")
                time.sleep(1)
            finally:
                app.stop()  # fails on a GTK critical or warning in the program's output


class ToolkitComplaintTest(unittest.TestCase):
    """The output check of every test's program: any library's critical or warning through GLib's
    log, and nothing else the program or its libraries print."""

    def test_criticals_and_warnings_of_any_log_domain_count_and_nothing_else_does(self):
        prefix = "(zorvane-vusk-test:4242): "
        for line, complaint in [
            (prefix + "Gtk-CRITICAL **: 22:10:01.123: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed", True),
            (prefix + "GLib-GObject-WARNING **: 22:10:01.123: invalid cast from 'GtkWindow' to 'GtkBox'", True),
            (prefix + "GLib-GIO-WARNING **: 22:10:01.123: Error creating IO channel for /proc/self/mountinfo", True),
            (prefix + "GLib-GIO-CRITICAL **: 22:10:01.123: g_dbus_connection_call: assertion 'G_IS_DBUS_CONNECTION (connection)' failed", True),
            (prefix + "GdkPixbuf-CRITICAL **: 22:10:01.123: gdk_pixbuf_get_width: assertion 'GDK_IS_PIXBUF (pixbuf)' failed", True),
            (prefix + "Pango-WARNING **: 22:10:01.123: failed to choose a font, expect ugly output", True),
            (prefix + "libayatana-appindicator-WARNING **: 22:10:01.123: Unable to get the session bus", True),
            ('Gtk-Message: 22:10:01.123: Failed to load module "canberra-gtk-module"', False),
            (prefix + "Gdk-DEBUG: 22:10:01.123: setting up the display", False),
            ("Warning: Failed to register shortcuts: already registered", False),
            ("mic: no default input device", False),
        ]:
            with self.subTest(line=line):
                self.assertEqual(bool(TOOLKIT_COMPLAINT.search(line)), complaint)


if __name__ == "__main__":
    unittest.main()
