"""The app-store installer bridge in a real page: where it is active, its message protocol, the
addresses it refuses, and whole installs of bodies fetched from the platform."""

import hashlib
import json
import random
import urllib.parse

import kovra_e2e as e2e
from pagelab import ORIGIN, PAGES, PageTest

MIB = 1 << 20
BIG = random.Random(5).randbytes(5 * MIB)
SMALL = random.Random(1).randbytes(10000)
A = random.Random(6).randbytes(3 * MIB)
B = random.Random(7).randbytes(5 * MIB // 2)
LONG = random.Random(8).randbytes(4 * MIB)
APPS = "/home/u/Applications/"
STORE = (PAGES / "app" / "dravik-desktop.html").read_text()
HELLO = {"kovraDravikReply": 1, "op": "hello", "ok": True}


def state(key, name, **more):
    return {"kovraDravikReply": 1, "op": "state", "key": key, "state": name, **more}


def progress(key, received, total, rate=0):
    return {"kovraDravikReply": 1, "op": "progress", "key": key, "received": received,
            "total": total, "rate": rate}


def call(command, **args):
    return {"command": command, "args": args}


def begin(filename, total=len(SMALL)):
    return call("kovra_dravik_begin", filename=filename, total=total)


CHUNK = call("kovra_dravik_chunk", bytes=len(SMALL), padded=True)
CANCEL = call("kovra_dravik_cancel")


def install(kind=None):
    return call("kovra_dravik_install", kind=kind)


def went_well(key, path=""):
    return [state(key, "downloading"), progress(key, len(SMALL), len(SMALL)),
            state(key, "verifying"), state(key, "installing"), state(key, "installed", path=path)]


class BridgeTest(PageTest):
    def assertOrdered(self, got, want):
        """Equal, key order included: the page reads replies by position too."""
        self.assertEqual(got, want)
        self.assertEqual(json.dumps(got), json.dumps(want))


class InstallerBridge(BridgeTest):
    def test_active_on_the_app_store_paths_with_an_interface(self):
        for path in ("/app/dravik-desktopx", "/app/dravik-desktop/sub/page", "/App/dravik-desktop"):
            self.stub.page(path, STORE)
        runs = {  # name: (path, open() options, hellos, calls)
            "store": ("/app/dravik-desktop", {}, 2, ["kovra_dravik_installed"]),
            "sub": ("/app/dravik-desktop/sub/page", {}, 2, ["kovra_dravik_installed"]),
            "internal": ("/app/dravik-desktop", {"shell": ("internal",)}, 2, ["kovra_dravik_installed"]),
            "twice": ("/app/dravik-desktop", {"runs": 2}, 4, ["kovra_dravik_installed"] * 2),
            "none": ("/app/dravik-desktop", {"shell": ()}, 0, []),
            "longer": ("/app/dravik-desktopx", {}, 0, []),
            "case": ("/App/dravik-desktop", {}, 0, []),
        }
        pages = {name: self.open(f"{path}?run={name}", **options)
                 for name, (path, options, _, _) in runs.items()}
        for name, (_, _, hellos, calls) in runs.items():
            with self.subTest(name):
                result = self.result(pages[name], "activation" + name)
                installed = {"kovraDravikReply": 1, "op": "installed", "id": "i1", "apps": [{"key": "a"}]}
                self.assertOrdered([r for r in result["replies"] if r["op"] == "hello"], [HELLO] * hellos)
                self.assertOrdered([r for r in result["replies"] if r["op"] != "hello"],
                                   [installed] * len(calls))
                self.assertEqual(result["calls"], calls)

    def test_protocol(self):
        result = self.result(self.open("/app/dravik-desktop?scenario=protocol"), "protocol")
        apps = [{"key": "Editor.AppImage", "location": "/home/u/Applications/Editor.AppImage",
                 "name": "Editor", "version": ""}]

        def installed(id, apps):
            return {"kovraDravikReply": 1, "op": "installed", "id": id, "apps": apps}

        def launched(id, **error):
            return {"kovraDravikReply": 1, "op": "launched", "id": id, **error}

        self.assertOrdered(result["replies"], [
            HELLO,
            installed(1, apps), installed("two", []), installed({"deep": [3]}, []), installed(4, []),
            launched("l1"), launched("l2", error="not installed"), launched("l3", error="not installed"),
            launched("l4", error="not installed"),
            HELLO,
        ])
        self.assertEqual(result["calls"], [call("kovra_dravik_installed")] * 4 + [
            call("kovra_dravik_launch", path="/home/u/Applications/kovra.AppImage"),
            call("kovra_dravik_launch", path="/nowhere/kovra"),
            call("kovra_dravik_launch", path=""),
            call("kovra_dravik_launch", path="5"),
        ])

    def test_refuses_addresses_off_the_platform(self):
        self.stub.page("/files/ok.deb", SMALL, "application/octet-stream")
        refused = ["https://x.kovra.test:8443/a.deb", "http://www.kovra.test/a.deb",
                   "ftp://www.kovra.test/a.deb", "https://user@www.kovra.test/a.deb",
                   "https://u:p@www.kovra.test/a.deb", "https://evilkovra.test/a.deb",
                   "https://kovra.test.evil.example/a.deb", "https://www.kovra.test./a.deb",
                   "https://www_x.kovra.test/a.deb", "javascript:alert(1)", "data:,x"]
        passed = ["/files/ok.deb", "files/ok.deb", "HTTPS://WWW.KOVRA.TEST/files/ok.deb",
                  "https://kovra.test/files/ok.deb", "https://www.kovra.test:443/files/ok.deb",
                  "https://a-1.b.kovra.test/files/ok.deb"]
        q = urllib.parse.urlencode({"scenario": "addresses", "refused": json.dumps(refused),
                                    "passed": json.dumps(passed)})
        result = self.result(self.open("/app/dravik-desktop?" + q), "addresses")
        for i, url in enumerate(refused):
            with self.subTest(url):
                self.assertOrdered(result["refused"][url],
                                   state(f"r{i}", "failed", reason="not a Kovra address"))
        for i, url in enumerate(passed):
            with self.subTest(url):
                self.assertEqual(result["passed"][url], state(f"p{i}", "downloading"))

    def test_streams_a_large_body_in_chunks_with_progress(self):
        self.stub.page("/files/Editor-1.4.2-x86_64.AppImage", BIG, "application/octet-stream")
        page = self.open(f"/app/dravik-desktop?scenario=big&size={len(BIG) + 100}")
        result = self.result(page, "big", timeout=60)
        replies, calls = result["replies"], result["calls"]

        self.assertOrdered(calls[0], begin("Editor-1.4.2-x86_64.AppImage", len(BIG)))
        chunks = [c["args"]["bytes"] for c in calls if c["command"] == "kovra_dravik_chunk"]
        self.assertEqual(chunks, [2 * MIB, 2 * MIB, MIB])
        self.assertTrue(all(c["args"]["padded"] for c in calls[1:4]))
        self.assertEqual(result["sha256"], hashlib.sha256(BIG).hexdigest())
        self.assertEqual(calls[-1], install("appimage"))

        self.assertOrdered(replies[0], state("big", "downloading"))
        self.assertOrdered(replies[-4:], [
            progress("big", len(BIG), len(BIG)), state("big", "verifying"), state("big", "installing"),
            state("big", "installed", path="/home/u/Applications/Editor-1.4.2-x86_64.AppImage")])
        # Each slow chunk call makes the next piece due for a report.
        steps = replies[1:-4]
        self.assertTrue(2 <= len(steps) <= 5, steps)
        self.assertEqual([list(r) for r in steps], [list(progress("big", 0, 0))] * len(steps))
        self.assertTrue(all(r["total"] == len(BIG) and r["rate"] > 0 for r in steps), steps)
        self.assertEqual(sorted(r["received"] for r in steps), [r["received"] for r in steps])
        gaps = [b - a for a, b in zip(result["progressAt"], result["progressAt"][1:-1])]
        self.assertTrue(all(gap >= 450 for gap in gaps), gaps)

    def test_install_outcomes(self):
        for path, body in (("/files/tool.deb", SMALL), ("/files/dir/", SMALL),
                           ("/files/My%20App.deb", SMALL), ("/files/slow.deb", BIG[:3 * MIB])):
            self.stub.page(path, body, "application/octet-stream")
        out = self.result(self.open("/app/dravik-desktop?scenario=installs"), "installs", timeout=60)

        def failed_after(key, reason, *steps):
            return [state(key, "downloading"), *steps, state(key, "failed", reason=reason)]

        verified = lambda key: [progress(key, len(SMALL), len(SMALL)), state(key, "verifying")]  # noqa: E731
        cases = {  # name: (replies, calls); None where the case below checks it itself
            "small": (went_well("small"), [begin("tool.deb"), CHUNK, install("deb")]),
            "dir": (went_well("k1"), [begin("k1.exe"), CHUNK, install()]),
            "space": (went_well("space"), [begin("My App.deb"), CHUNK, install()]),
            "query": (went_well("query"), [begin("tool.deb"), CHUNK, install()]),
            "fragment": (went_well("fragment"), [begin("tool.deb#part"), CHUNK, install()]),
            "size14096": (went_well("size14096"), None),
            "size5904": (went_well("size5904"), None),
            "size14097": (failed_after("size14097", "size differs from the catalogue", *verified("size14097")),
                          [begin("tool.deb"), CHUNK, CANCEL]),
            "size5903": (failed_after("size5903", "size differs from the catalogue", *verified("size5903")),
                         [begin("tool.deb"), CHUNK, CANCEL]),
            "exit100": (failed_after("exit100", "installer exit 100", *verified("exit100"),
                                     state("exit100", "installing")), [begin("tool.deb"), CHUNK, install()]),
            "noResult": (failed_after("noResult", "installer exit ?", *verified("noResult"),
                                      state("noResult", "installing")), [begin("tool.deb"), CHUNK, install()]),
            # Nothing begun, so nothing to drop: the host's upload may be another install's.
            "missing": (failed_after("missing", "download 404"), []),
            # A refused begin leaves the host's upload as it was, which is not this job's to drop.
            "beginRefused": (failed_after("beginRefused", "unsupported installer kind"), [begin("tool.deb")]),
            "chunkRefused": (failed_after("chunkRefused", "bad base64"), [begin("tool.deb"), CHUNK, CANCEL]),
            "installRefused": (failed_after("installRefused", "incomplete download", *verified("installRefused"),
                                            state("installRefused", "installing")),
                               [begin("tool.deb"), CHUNK, install(), CANCEL]),
            "cancelInstall": (went_well("cancelInstall", "/p"), [begin("tool.deb"), CHUNK, install()]),
            "cancelFailedInstall": (
                [*went_well("cancelFailedInstall")[:-1],
                 state("cancelFailedInstall", "cancelled", reason="incomplete download")],
                [begin("tool.deb"), CHUNK, install(), CANCEL]),
            "noLength": (went_well("noLength"), [begin("tool.deb", None), CHUNK, install()]),
            "noLengthSized": ([state("noLengthSized", "downloading"), progress("noLengthSized", len(SMALL), 9000),
                               *went_well("noLengthSized")[2:]], [begin("tool.deb", 9000), CHUNK, install()]),
        }
        for name, (replies, calls) in cases.items():
            with self.subTest(name):
                self.assertOrdered(out[name]["replies"], replies)
                if calls is not None:
                    self.assertOrdered(out[name]["calls"], calls)

        with self.subTest("a malformed escape in the name"):
            replies, calls = out["badEscape"]["replies"], out["badEscape"]["calls"]
            self.assertEqual([(r["state"], bool(r["reason"])) for r in replies], [("failed", True)])
            self.assertEqual(calls, [])
        with self.subTest("cancelled while downloading"):
            replies, calls = out["cancelDownload"]["replies"], out["cancelDownload"]["calls"]
            self.assertEqual(replies[0], state("cancelDownload", "downloading"))
            self.assertEqual((replies[-1]["state"], list(replies[-1])), ("cancelled", list(state("", "", reason=""))))
            self.assertTrue(replies[-1]["reason"], replies[-1])
            self.assertEqual([c["command"] for c in calls],
                             ["kovra_dravik_begin", "kovra_dravik_chunk", "kovra_dravik_cancel"])
            self.assertGreaterEqual(calls[1]["args"]["bytes"], 2 * MIB)


# A's upload and install, then B's; how many chunks each takes depends on how the body arrives.
IN_TURN = ["begin Kovra-A-1.0.AppImage", "chunk", "install", "begin Kovra-B-1.0.AppImage", "chunk", "install"]


def in_turn(calls):
    return [c for i, c in enumerate(calls) if c != "chunk" or calls[i - 1] != "chunk"]


class OneAtATime(BridgeTest):
    """The host keeps one app-store upload: the page lab's host here keeps it the same way."""

    def setUp(self):
        super().setUp()
        for name, body in (("Kovra-A-1.0.AppImage", A), ("Kovra-B-1.0.AppImage", B), ("tool.deb", SMALL)):
            self.stub.page("/files/" + name, body, "application/octet-stream")

    def states(self, replies):
        return [r["state"] for r in replies if r["op"] == "state"]

    def test_installs_asked_together_run_in_turn_with_their_own_bytes(self):
        for sized in (False, True):
            with self.subTest(sized=sized):
                q = f"scenario=together&sized={int(sized)}&a={len(A)}&b={len(B)}&run={int(sized)}"
                out = self.result(self.open("/app/dravik-desktop?" + q), f"together{int(sized)}", timeout=60)
                for key, name in (("a", "Kovra-A-1.0.AppImage"), ("b", "Kovra-B-1.0.AppImage")):
                    self.assertEqual(self.states(out[key]), ["downloading", "verifying", "installing", "installed"])
                    self.assertEqual(out[key][-1]["path"], APPS + name)
                self.assertEqual(out["files"], {"Kovra-A-1.0.AppImage": hashlib.sha256(A).hexdigest(),
                                                "Kovra-B-1.0.AppImage": hashlib.sha256(B).hexdigest()})
                self.assertIsNone(out["pending"])
                self.assertEqual(in_turn(out["timeline"]["calls"]), IN_TURN)
                self.assertEqual(out["timeline"]["states"],
                                 ["a:downloading", "a:verifying", "a:installing", "a:installed",
                                  "b:downloading", "b:verifying", "b:installing", "b:installed"])

    def test_failing_jobs_leave_the_running_one_alone(self):
        out = self.result(self.open("/app/dravik-desktop?scenario=beside"), "beside", timeout=60)
        self.assertEqual(out["files"], {"Kovra-A-1.0.AppImage": hashlib.sha256(A).hexdigest(),
                                        "Kovra-B-1.0.AppImage": hashlib.sha256(B).hexdigest()})
        self.assertIsNone(out["pending"])
        # Only the two installs that got through reached the host; no failure dropped an upload.
        self.assertEqual(in_turn(out["timeline"]["calls"]), IN_TURN)
        self.assertEqual(self.states(out["run"]), ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(self.states(out["after"]), ["downloading", "verifying", "installing", "installed"])
        self.assertOrdered(out["missing"], [state("missing", "downloading"),
                                            state("missing", "failed", reason="download 404")])
        self.assertEqual([(r["state"], bool(r["reason"])) for r in out["escape"]], [("failed", True)])
        self.assertOrdered(out["refused"], [state("refused", "failed", reason="not a Kovra address")])
        self.assertEqual([(r["state"], bool(r["reason"])) for r in out["waiting"]], [("cancelled", True)])
        states = out["timeline"]["states"]
        # A refused address fails at once; the others wait for the running install to end.
        self.assertLess(states.index("refused:failed"), states.index("run:installed"))
        self.assertLess(states.index("run:installed"), states.index("missing:downloading"))
        self.assertLess(states.index("escape:failed"), states.index("after:downloading"))

    def test_a_job_whose_frame_the_page_removes_fails_and_the_next_goes_on(self):
        self.stub.reply("/files/Kovra-Slow-1.0.AppImage", e2e.Reply(200, A, trickle=0.02))
        out = self.result(self.open("/app/dravik-desktop?scenario=removed"), "removed", timeout=60)
        self.assertEqual(self.states(out["gone"]), ["downloading", "failed"])
        self.assertEqual(self.states(out["next"]), ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(out["files"], {"Kovra-B-1.0.AppImage": hashlib.sha256(B).hexdigest()})
        self.assertIsNone(out["pending"])
        calls = in_turn(out["timeline"]["calls"])
        self.assertEqual(calls, ["begin Kovra-Slow-1.0.AppImage", "chunk", "cancel", *IN_TURN[3:]])

    def test_redirects_stay_on_the_platform(self):
        elsewhere = self.s.platform(port=8443)
        cors = {"Access-Control-Allow-Origin": ORIGIN, "Access-Control-Allow-Credentials": "true",
                "Content-Type": "application/octet-stream"}
        elsewhere.reply("/files/tool.deb", e2e.Reply(200, SMALL, cors))
        self.stub.reply("/files/tool.deb", e2e.Reply(200, SMALL, cors), host="app.kovra.test")
        hops = {"/files/off.deb": "https://app.kovra.test:8443/files/tool.deb",
                "/files/to-ip.deb": "https://127.0.0.1/files/tool.deb",
                "/files/to-http.deb": "http://www.kovra.test/files/tool.deb",
                "/files/late.deb": "/files/off.deb",
                "/files/moved.deb": "/files/tool.deb",
                "/files/across.deb": "https://app.kovra.test/files/tool.deb"}
        for path, target in hops.items():
            self.stub.reply(path, e2e.redirect(target))
        cases = [["off", "/files/off.deb"], ["ip", "/files/to-ip.deb"], ["plain", "/files/to-http.deb"],
                 ["late", "/files/late.deb"], ["within", "/files/moved.deb"], ["across", "/files/across.deb"]]
        q = urllib.parse.urlencode({"scenario": "redirects", "cases": json.dumps(cases)})
        out = self.result(self.open("/app/dravik-desktop?" + q), "redirects", timeout=60)
        for key in ("off", "ip", "plain", "late"):
            with self.subTest(key):
                self.assertOrdered(out[key]["replies"], [state(key, "downloading"),
                                                         state(key, "failed", reason="not a Kovra address")])
                self.assertEqual(out[key]["calls"], [])
        for key, name in (("within", "moved.deb"), ("across", "across.deb")):
            with self.subTest(key):
                self.assertOrdered(out[key]["replies"], went_well(key, APPS + name))
                self.assertEqual(out[key]["calls"], ["kovra_dravik_begin", "kovra_dravik_chunk",
                                                     "kovra_dravik_install"])
        self.assertEqual(out["files"], {"moved.deb": hashlib.sha256(SMALL).hexdigest(),
                                        "across.deb": hashlib.sha256(SMALL).hexdigest()})
        # No request reached an address that fails the test.
        self.assertEqual(elsewhere.requests, [])
        self.assertEqual((self.stub.find(host="127.0.0.1"), self.stub.tls_failures), ([], []))

    def test_leaving_the_page_drops_its_upload(self):
        self.stub.reply("/files/Kovra-Long-1.0.AppImage",
                        e2e.Reply(200, LONG, {"Content-Type": "application/octet-stream"}, trickle=0.03))
        page = self.open("/app/dravik-desktop?scenario=leave")
        self.assertEqual(self.result(page, "leaving"), ["kovra_dravik_begin", "kovra_dravik_chunk"])
        self.assertEqual(self.result(page, "left"), {"cancel": {}})


if __name__ == "__main__":
    e2e.main()
