"""Start-up of kovra-themes against a bare web view window (bare_webview) on the same page, runs
alternating (bare, program, bare, ...), from process start to the page's first script reaching
the platform and to the main window being mapped, in three cases: shared sign-in off; on with an
empty keyring; on with a shared record stored and a platform that holds each sign-in call back
D = 150 ms. The bare window loads the page the program ends on directly. Goals are printed
beside the figures, never enforced: only errors fail.

The window is seen mapped when the X server tells of its frame (x.watch_maps()): within about a
millisecond, plus the few milliseconds openbox takes to manage a window, alike for both.

KOVRA_STARTUP_RUNS gives the alternations per case (default 2, the CTest smoke run). For real,
from the source folder (the programs run in a home of their own: absolute paths):

    KOVRA_STARTUP_RUNS=15 KOVRA_THEMES_BIN=$PWD/build/test/bin/kovra-themes \\
    KOVRA_E2E_BIN_BARE_WEBVIEW=$PWD/build/test/bin/bare_webview \\
    python3 tests/e2e/harness/run.py bench/startup/startup_bench.py
"""

import json
import os
import statistics
import time

import kovra_e2e as e2e

D = 0.150
RUNS = int(os.environ.get("KOVRA_STARTUP_RUNS", "2"))
ITEM = {"service": "ir.kovra.desktop.signin", "username": "shared", "target": "default"}
RECORD = json.dumps({"v": 1, "user_id": "user-7", "refresh_token": "rt-stored-secret-0001", "updated_at": 1},
                    separators=(",", ":"))
SIGNIN_CALLS = ("/api/auth/refresh", "/api/sso/ticket", e2e.HANDOFF_PATH)
# The page's first script is its report.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Kovra</title><script>
fetch("/report", {method: "POST", body: JSON.stringify({href: location.href})});
</script></head><body><h1>Kovra</h1></body></html>"""


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def verdict(met):
    return "met" if met else "NOT met"


def spread(values):
    return f"median {ms(statistics.median(values)):>5} ms (min {ms(min(values))}, max {ms(max(values))})"


class Startup(e2e.TestCase):
    def once(self, argv, env=None, handoff=False):
        """(first script, window mapped) in seconds from the start, the page's address, and when
        each path was first asked for. Through the hand-off, the first script after it counts."""
        started = time.time()
        proc = self.s.start(argv, env=env)
        after = started
        if handoff:
            after = self.stub.wait_request(path=e2e.HANDOFF_PATH, where=lambda r: r.time >= started,
                                           alive=proc, timeout=30).time
        report = self.stub.wait_request(path=e2e.REPORT_PATH, method="POST", where=lambda r: r.time >= after,
                                        alive=proc, timeout=30)
        mapped = self.maps.wait(after=started, timeout=30)
        proc.stop()
        asked = {r.path: r.time - started for r in reversed(self.stub.find(where=lambda r: r.time >= started))}
        return (report.time - started, mapped - started), report.json()["href"], asked

    def case(self, title, env=None, stored=False):
        self.keyring.clear(**ITEM)
        if stored:
            self.keyring.store("other program", RECORD, **ITEM, application="other")
        delay = D if stored else 0
        self.stub.reply("/api/auth/refresh", e2e.Reply(200, {"token": "at-refreshed-secret",
                                                             "refreshToken": "rt-rotated-secret-0002"}, delay=delay))
        self.stub.reply("/api/sso/ticket", e2e.Reply(200, {"ticket": "tk-minted-secret-000000000001"}, delay=delay))

        def program():
            return self.once([self.s.program_path()], env, handoff=stored)

        # A first pair, not counted, warms the caches and learns where the program ends up.
        _, final, asked = program()
        self.assertEqual(e2e.HANDOFF_PATH in asked, stored, f"{title}: hand-off taken? {sorted(asked)}")
        self.once([self.bare, final])

        bare, kovra, calls = [], [], []
        for _ in range(RUNS):
            times, href, _ = self.once([self.bare, final])
            bare.append(times)
            self.assertEqual(href, final)
            times, href, asked = program()
            kovra.append(times)
            calls.append(asked)
            self.assertEqual((href, e2e.HANDOFF_PATH in asked), (final, stored))

        first_bare, first_kovra = [t[0] for t in bare], [t[0] for t in kovra]
        map_bare, map_kovra = [t[1] for t in bare], [t[1] for t in kovra]
        ratio = statistics.median(first_kovra) / statistics.median(first_bare)
        map_ratio = statistics.median(map_kovra) / statistics.median(map_bare)
        lines = [f"{title} ({RUNS} runs each)",
                 f"  first script  bare    {spread(first_bare)}",
                 f"                program {spread(first_kovra)}   ratio {ratio:.3f}",
                 f"  window mapped bare    {spread(map_bare)}",
                 f"                program {spread(map_kovra)}   ratio {map_ratio:.3f}"]
        if stored:
            lag = statistics.median(first_kovra) - statistics.median(first_bare)
            when = {path: ms(statistics.median(c[path] for c in calls)) for path in SIGNIN_CALLS}
            lines += ["  program asks (median ms): " + ", ".join(f"{p} {t}" for p, t in when.items()),
                      f"  goal: first script program - bare = {ms(lag)} ms <= 2 D = {ms(2 * D)} ms: "
                      + verdict(lag <= 2 * D),
                      f"  goal: window mapped ratio {map_ratio:.3f} <= 1.10: " + verdict(map_ratio <= 1.10)]
        else:
            lines += [f"  goal: first script ratio {ratio:.3f} <= 1.05: " + verdict(ratio <= 1.05)]
        print("\n" + "\n".join(lines), flush=True)

    def test_startup(self):
        self.bare = self.s.target("bare_webview")
        self.stub = self.s.platform()
        self.stub.page("/app/themes", PAGE)
        self.keyring = self.s.keyring()
        self.maps = self.s.display().watch_maps()
        self.case("1. shared sign-in off", env={"KOVRA_SHARED_SIGNIN": "0"})
        self.case("2. shared sign-in on, empty keyring")
        self.case(f"3. shared sign-in on, record stored, sign-in calls held {ms(D)} ms", stored=True)


if __name__ == "__main__":
    e2e.main()
