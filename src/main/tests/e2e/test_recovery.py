"""A window gets its page back with the real program: after its web process is killed, after the
platform was down or unreachable, and when the user reloads (F5, Ctrl+R)."""

import socket
import subprocess
import threading
import time
import zlib

import kovra_e2e as e2e

PANEL_PATH = "/app/themes"
NO_SIGNIN = {"KOVRA_SHARED_SIGNIN": "0"}

# Every load of the page reports once.
REPORTER = """<!doctype html><html><body style="background:#fff"><script>
fetch('/report', {method: 'POST', body: JSON.stringify({from: 'PAGE', href: location.href})});
</script>OPENER</body></html>"""

# The crash page's button, as it is drawn: what shows that the crash page stands.
CRASH_BUTTON = bytes((0x2F, 0x6F, 0xDF))


def page(name, opener=""):
    return REPORTER.replace("PAGE", name).replace("OPENER", opener)


def kill_web_processes(app):
    victims = e2e.web_processes(app.pid, content=True)
    assert victims, "no web process to kill"
    for p in victims:
        subprocess.run(["kill", "-9", str(p)], check=False)
    return victims


def screen_has(x, shot, colour):
    """Whether the screen shows a pixel of `colour` (RGB bytes), from a PNG of the harness's own
    making (one IDAT stream, filter 0 on every row)."""
    data = x.screenshot(shot).read_bytes()
    width = int.from_bytes(data[16:20], "big")
    idat, pos = b"", 8
    while pos < len(data):
        size = int.from_bytes(data[pos:pos + 4], "big")
        if data[pos + 4:pos + 8] == b"IDAT":
            idat += data[pos + 8:pos + 8 + size]
        pos += 12 + size
    raw, row = zlib.decompress(idat), 1 + width * 3
    for y in range(len(raw) // row):
        line = raw[y * row + 1:(y + 1) * row]
        i = line.find(colour)
        while i != -1:
            if i % 3 == 0:
                return True
            i = line.find(colour, i + 1)
    return False


class DownPlatform:
    """Port 443 taken by a server that cuts every connection at once: the platform is down, and
    each attempt to load from it is counted (WebKit may connect more than once for one load, so
    connections less than a second apart count as one attempt)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 443))
        self.sock.listen(16)
        self.times = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.times.append(time.monotonic())
            conn.close()

    @property
    def attempts(self):
        times = list(self.times)
        return sum(1 for i, t in enumerate(times) if i == 0 or t - times[i - 1] >= 1.0)

    def stop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)


class Recovery(e2e.TestCase):
    def start_program(self, env=None):
        return self.s.start_program(env={**NO_SIGNIN, **(env or {})})

    def panel(self, stub):
        stub.page(PANEL_PATH, page("panel"))
        return stub

    def loads(self, stub):
        return len(stub.find(path=PANEL_PATH))

    def test_a_killed_web_process_loads_the_page_again_and_a_crash_loop_shows_the_crash_page(self):
        stub = self.panel(self.s.platform())
        x = self.s.display()
        app = self.start_program()
        window = x.wait_window(pid=app.pid, alive=app)
        stub.wait_report(alive=app, timeout=30)

        kill_web_processes(app)
        self.assertEqual(stub.wait_report(count=2, alive=app, timeout=60)["from"], "panel")
        self.assertEqual(self.loads(stub), 2)
        self.assertIn("the web process ended unexpectedly; loading its page again", app.stderr)

        # Again, soon after: no third load, the crash page instead.
        kill_web_processes(app)
        shot = self.s.dir / "screen.png"
        e2e.wait_until(lambda: screen_has(x, shot, CRASH_BUTTON), 60, "the crash page")
        self.assertIn("showing the crash page", app.stderr)
        self.assertEqual(self.loads(stub), 2)
        self.assertTrue(app.running)

        # Its button has the focus: Return tries again.
        window.activate()
        window.wait(lambda w: w.active, what="active")
        x.key("Return")
        self.assertEqual(stub.wait_report(count=3, alive=app, timeout=60)["href"],
                         e2e.PLATFORM_ORIGIN + "/app/themes?standalone=1&sv=1.1.0.9")
        e2e.wait_until(lambda: not screen_has(x, shot, CRASH_BUTTON), 30, "the crash page to go")

    def test_a_platform_down_at_start_is_loaded_once_it_is_back(self):
        x = self.s.display()
        down = DownPlatform()
        self.addCleanup(down.stop)
        app = self.start_program()
        e2e.wait_until(lambda: down.attempts >= 1 or not app.running, 30, "a first attempt")
        down.stop()
        stub = self.panel(self.s.platform())
        self.assertEqual(stub.wait_report(alive=app, timeout=60)["from"], "panel")
        self.assertTrue(x.find(pid=app.pid))

    def test_the_network_coming_back_retries_at_once(self):
        if subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout.strip():
            raise e2e.Skip("the test's network already has a default route")
        self.s.display()
        down = DownPlatform()
        self.addCleanup(down.stop)
        # The monitor that watches this network namespace's routes (a NetworkManager on the
        # machine's system bus would answer for the machine instead).
        app = self.start_program(env={"GIO_USE_NETWORK_MONITOR": "netlink"})
        # Four failed attempts, 2 + 4 + 8 s apart: the next one is 16 s away.
        e2e.wait_until(lambda: down.attempts >= 4 or not app.running, 60, "four attempts")
        down.stop()
        stub = self.panel(self.s.platform())
        # The network is there now (a default route): the program retries at once, where its
        # timer would wait 16 s more.
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default", "dev", "lo"], check=False)
        self.assertEqual(stub.wait_report(alive=app, timeout=10)["from"], "panel")

    def test_a_certificate_failure_is_not_retried_but_a_reload_loads_the_page_once_it_is_fixed(self):
        bad = self.s.platform(untrusted=True)
        x = self.s.display()
        app = self.start_program()
        window = x.wait_window(pid=app.pid, alive=app)
        e2e.wait_until(lambda: bad.tls_failures or not app.running, 30, "a refused handshake")
        time.sleep(1)  # WebKit may try the handshake twice for one load
        refused = len(bad.tls_failures)
        # Past the first two pauses after which a network failure is retried: nothing more.
        time.sleep(8)
        self.assertEqual(len(bad.tls_failures), refused, bad.tls_failures)
        self.assertTrue(app.running)
        bad.stop()

        good = self.panel(self.s.platform())
        window.activate()
        window.wait(lambda w: w.active, what="active")
        x.key("F5")
        self.assertEqual(good.wait_report(alive=app, timeout=30)["from"], "panel")

    def test_f5_reloads_a_page_that_hangs(self):
        stub = self.s.platform()
        stub.page(PANEL_PATH, page("panel", "<script>setTimeout(() => { for (;;); }, 200)</script>"))
        x = self.s.display()
        app = self.start_program()
        window = x.wait_window(pid=app.pid, alive=app)
        stub.wait_report(alive=app, timeout=30)
        window.activate()
        window.wait(lambda w: w.active, what="active")
        # A busy page may miss the first F5; a later one loads the page anew.
        def reloaded():
            x.key("F5")
            return len(stub.reports) >= 2 or not app.running
        e2e.wait_until(reloaded, 60, "the page loaded again", interval=1)
        self.assertEqual(stub.reports[1]["from"], "panel")
        self.assertTrue(app.running)

    def test_f5_and_ctrl_r_reload_every_window(self):
        stub = self.s.platform()
        opener = """<script>
        if (!sessionStorage.getItem('opened')) {
          sessionStorage.setItem('opened', '1');
          (window.__WSHELL__ || window.__WSHELL_INTERNALS__).invoke('kovra_open_window',
            {url: location.origin + '/app/themes/second', label: 'second', title: 'Second'});
        }</script>"""
        stub.page(PANEL_PATH, page("panel", opener))
        stub.page(PANEL_PATH + "/second", page("second"))
        x = self.s.display()
        app = self.start_program()
        main = x.wait_window(pid=app.pid, title="Themes", alive=app)
        second = x.wait_window(pid=app.pid, title="Second", alive=app, timeout=30)
        stub.wait_report(where=lambda r: r["from"] == "second", alive=app, timeout=30)
        stub.wait_report(where=lambda r: r["from"] == "panel", alive=app)

        for window, key, name, count in ((main, "F5", "panel", 2), (main, "ctrl+r", "panel", 3),
                                          (second, "F5", "second", 2), (second, "ctrl+r", "second", 3)):
            window.activate()
            window.wait(lambda w: w.active, what="active")
            x.key(key)
            stub.wait_report(where=lambda r, name=name: r["from"] == name, count=count, alive=app, timeout=30)
        self.assertEqual(len(x.find(pid=app.pid)), 2)


if __name__ == "__main__":
    e2e.main()
