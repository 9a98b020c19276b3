"""Conversations with the backend stand-in's relay as a user's network puts it: behind a TLS front end
(nginx) that offers HTTP/2 as well as HTTP/1.1, behind one that offers only HTTP/1.1, and through an
HTTP proxy (tinyproxy) for ws:// and wss://, or past it where no_proxy names the server. The front
end's certificate comes from a test CA that the program (libcurl and its web view's GnuTLS alike)
trusts for this test only. Each conversation carries the microphone up and a reply down, and the
program is alive and answering after it.

The front end lets the relay's socket in only from where it must come: through the proxy (which
connects from 127.0.0.3) or, where the proxy is to be passed by, not from it. A link that took the
other way is refused, so each case checks the route as well as the conversation."""

import json
import os
import secrets
import subprocess
import unittest
import urllib.error
import urllib.request

from test_hostile_relay import QUEUED, WATCH
from vusk import (TMP, App, AuthStandIn, VirtualMicrophone, cannot_run, run, stop_process, submit_sign_in,
                  wait_until)

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BACKEND = "http://127.0.0.1:4000"
STORE = "/etc/ssl/certs/ca-certificates.crt"
PROXY_PORT = 8888
PROXY_SOURCE = "127.0.0.3"
EMAIL, PASSWORD = "secure@example.com", "correct horse"
# The front end's doors: port -> (TLS offered, HTTP/2 offered, who may open the relay socket).
DOORS = {
    4443: (True, True, "direct"),
    4444: (True, False, "direct"),
    4080: (False, False, "direct"),
    5443: (True, True, "proxy"),
    5080: (False, False, "proxy"),
}

NGINX_SERVER = """
  server {{
    listen 127.0.0.1:{port}{listen};
    {tls}
    location /realtime {{
      {access}
      proxy_pass http://127.0.0.1:4000;
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_set_header Host $host;
      proxy_read_timeout 1h;
    }}
    location / {{
      proxy_pass http://127.0.0.1:4000;
      proxy_set_header Host $host;
    }}
  }}
"""


# What the HUD page says of the link, and how many microphone chunks it heard, for a failure's message.
ERRORS = """
  window.linkLog = [];
  window.chunksHeard = 0;
  window.__VUSK_SHELL__.listen('audio_chunk', () => { window.chunksHeard += 1; });
  for (const level of ['log', 'error']) {
    const write = console[level];
    console[level] = (...args) => {
      window.linkLog.push(args.map((a) => a?.message ?? (typeof a === 'object' ? JSON.stringify(a) : String(a))).join(' '));
      return write.apply(console, args);
    };
  }
"""


def nginx_config(folder, ca):
    servers = []
    for port, (tls, http2, allowed) in DOORS.items():
        listen = (" ssl" if tls else "") + (" http2" if http2 else "")
        certificate = (f"ssl_certificate {ca}/server.pem; ssl_certificate_key {ca}/server.key;" if tls else "")
        access = (f"allow {PROXY_SOURCE}; deny all;" if allowed == "proxy" else f"deny {PROXY_SOURCE}; allow all;")
        servers.append(NGINX_SERVER.format(port=port, listen=listen, tls=certificate, access=access))
    temp = "".join(f"{kind}_temp_path {folder}/{kind};\n" for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    # The relay URL's query holds the access token: the log names the path only.
    return f"""
user root;
worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
  {temp}
  log_format relay '$server_port $remote_addr $request_method $uri $status alpn=$ssl_alpn_protocol';
  access_log {folder}/access.log relay;
  map $http_upgrade $connection_upgrade {{ default upgrade; '' close; }}
  {''.join(servers)}
}}
"""


def http_answers(url):
    try:
        urllib.request.urlopen(url, timeout=2).close()
        return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def relay_connections():
    with urllib.request.urlopen(f"{BACKEND}/realtime/stats", timeout=10) as answer:
        return json.loads(answer.read())["connections"]


class SecureRelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The test CA is trusted only inside the mount namespace this test runs in (with_desktop).
        if not os.environ.get("VUSK_NETNS"):
            cannot_run("no namespace of the test's own in which to trust a test CA (run as root)")
        for tool in ("nginx", "tinyproxy", "openssl"):
            if run(f"command -v {tool}").returncode != 0:
                cannot_run(f"{tool} is not installed (scripts/setup installs it)")
        cls.folder = os.path.join(TMP, "secure-relay")
        ca = os.path.join(cls.folder, "ca")
        os.makedirs(cls.folder, exist_ok=True)
        subprocess.run([os.path.join(SOURCE, "tests", "tls", "make_test_ca"), ca], check=True)
        subprocess.run(["mount", "--bind", os.path.join(ca, "bundle.pem"), STORE], check=True)
        cls.addClassCleanup(subprocess.run, ["umount", STORE])

        cls.microphone = VirtualMicrophone(seconds=600)
        cls.addClassCleanup(cls.microphone.stop)
        secret = secrets.token_urlsafe(32)
        auth = AuthStandIn(SOURCE, secret)
        cls.addClassCleanup(auth.stop)
        backend = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "backend", "server.js")],
                                   env=dict(os.environ, AUTH_JWT_SECRET=secret, PORT="4000", BACKEND_REPLY_EVERY="3"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(stop_process, backend)

        nginx_folder = os.path.join(cls.folder, "nginx")
        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(nginx_folder, kind), exist_ok=True)
        with open(os.path.join(nginx_folder, "nginx.conf"), "w") as f:
            f.write(nginx_config(nginx_folder, ca))
        cls.access_log = os.path.join(nginx_folder, "access.log")
        nginx = subprocess.Popen(["nginx", "-p", nginx_folder, "-e", os.path.join(nginx_folder, "error.log"),
                                  "-c", os.path.join(nginx_folder, "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(stop_process, nginx)

        cls.proxy_log = os.path.join(cls.folder, "tinyproxy.log")
        proxy_config = os.path.join(cls.folder, "tinyproxy.conf")
        with open(proxy_config, "w") as f:
            f.write(f'User root\nGroup root\nPort {PROXY_PORT}\nListen 127.0.0.1\nBind {PROXY_SOURCE}\nTimeout 600\n'
                    f'LogFile "{cls.proxy_log}"\nLogLevel Info\nMaxClients 50\nAllow 127.0.0.1\n'
                    + "".join(f"ConnectPort {port}\n" for port in (4000, *DOORS)))
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", proxy_config],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(stop_process, proxy)

        wait_until(lambda: http_answers(f"{BACKEND}/realtime/stats"), timeout=60, what="backend stand-in")
        wait_until(lambda: run("curl -s -o /dev/null https://127.0.0.1:4443/realtime/stats").returncode == 0,
                   timeout=30, what="the TLS front end, trusted")
        wait_until(lambda: run(f"curl -s -o /dev/null -x http://127.0.0.1:{PROXY_PORT} {BACKEND}/realtime/stats")
                   .returncode == 0, timeout=30, what="the proxy")
        auth.sign_up(EMAIL, PASSWORD, "secure")

    def signed_in_app(self, env):
        app = App(env=env)
        try:
            if app.eval("main", "return !!document.getElementById('auth-email')"):
                submit_sign_in(app, EMAIL, PASSWORD)
            wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"),
                       timeout=60, what="HUD set up")
            app.eval("hud", WATCH + ERRORS)
        except BaseException:
            app.stop()
            raise
        return app

    def conversation(self, app, base):
        """One conversation with `base` as the backend: the microphone reaches the relay, a reply reaches
        the page, and the program answers after the conversation's end."""
        status, settings = app.invoke("main", "get_settings")
        self.assertEqual(status, "ok", settings)
        self.assertEqual(app.invoke("main", "save_settings", {"settings": dict(settings, apiBaseUrl=base)}), ("ok", None))
        before = len(relay_connections())
        replies = app.read("hud", QUEUED)["count"]
        chunks = app.read("hud", "return window.chunksHeard")

        def alive(condition):
            # A program that has ended fails the wait at once, saying how it ended.
            if app.process.poll() is not None:
                raise AssertionError(f"the program ended with {app.process.returncode}: {app.output()[-2000:]}")
            return condition()

        wait_until(lambda: alive(lambda: app.invoke("hud", "start_conversation_capture") == ("ok", None)), timeout=60,
                   what="the conversation's start")
        try:
            wait_until(lambda: alive(lambda: len(relay_connections()) > before), timeout=60,
                       what=f"the relay socket through {base}")
            wait_until(lambda: alive(lambda: relay_connections()[-1]["uplinkFrames"] >= 3), timeout=90,
                       what="the microphone at the relay")
            wait_until(lambda: alive(lambda: app.read("hud", QUEUED)["count"] > replies), timeout=90,
                       what="a reply at the page")
        except AssertionError as failure:
            seen = (app.read("hud", f"return [window.linkLog, window.chunksHeard - {chunks}]")
                    if app.process.poll() is None else "nothing (the program ended)")
            raise AssertionError(f"{failure}; the HUD page logged, and counted microphone chunks: {seen}; the relay saw "
                                 f"{relay_connections()[before:]}") from None
        self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
        wait_until(lambda: alive(lambda: not relay_connections()[-1]["open"]), timeout=30, what="the relay socket's end")
        self.assertEqual(alive(lambda: app.invoke("main", "get_settings"))[0], "ok")

    def relay_requests(self, port):
        """The relay socket's upgrades the front end let through on `port`, with their ALPN protocol."""
        with open(self.access_log) as f:
            return [line.split()[-1] for line in f if line.startswith(f"{port} ") and " GET /realtime 101 " in line]

    def relay_requests_after(self, port, count):
        """As `relay_requests`, once it holds more than `count`: the front end logs a socket's upgrade
        when the socket has ended, a moment after the relay has seen it end."""
        return wait_until(lambda: len(self.relay_requests(port)) > count and self.relay_requests(port), timeout=30,
                          what=f"the front end's log of the relay socket on {port}")

    def proxy_tunnels(self, port):
        with open(self.proxy_log) as f:
            return sum(1 for line in f if f"CONNECT 127.0.0.1:{port} " in line)

    def test_wss_through_front_ends_with_and_without_http2(self):
        app = self.signed_in_app({name: None for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                          "all_proxy", "ALL_PROXY")})
        try:
            for port in (4443, 4444):
                with self.subTest(port=port, http2=DOORS[port][1]):
                    before = self.relay_requests(port)
                    self.conversation(app, f"https://127.0.0.1:{port}")
                    # Offered HTTP/2, the front end would have taken it.
                    self.assertEqual(self.relay_requests_after(port, len(before)), before + ["alpn=http/1.1"])
        finally:
            app.stop()

    def test_ws_and_wss_through_a_proxy(self):
        proxy = f"http://127.0.0.1:{PROXY_PORT}"
        app = self.signed_in_app({"http_proxy": proxy, "https_proxy": proxy, "no_proxy": None, "NO_PROXY": None})
        try:
            for base in ("http://127.0.0.1:5080", "https://127.0.0.1:5443"):
                with self.subTest(base=base):
                    port = int(base.rsplit(":", 1)[1])
                    requests = len(self.relay_requests(port))
                    tunnels = self.proxy_tunnels(port)
                    self.conversation(app, base)
                    self.assertEqual(len(self.relay_requests_after(port, requests)), requests + 1)
                    self.assertGreater(self.proxy_tunnels(port), tunnels)
        finally:
            app.stop()

    def test_no_proxy_passes_the_proxy_by(self):
        proxy = f"http://127.0.0.1:{PROXY_PORT}"
        app = self.signed_in_app({"http_proxy": proxy, "https_proxy": proxy, "no_proxy": "localhost,127.0.0.1",
                                  "NO_PROXY": None})
        try:
            for base in ("http://127.0.0.1:4080", "https://127.0.0.1:4443"):
                with self.subTest(base=base):
                    port = int(base.rsplit(":", 1)[1])
                    requests = len(self.relay_requests(port))
                    # The front end refuses the relay's socket from the proxy on this door.
                    self.conversation(app, base)
                    self.assertEqual(len(self.relay_requests_after(port, requests)), requests + 1)
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
