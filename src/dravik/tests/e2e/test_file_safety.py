"""What the native services start and write, attacked with the real program: a page drives the
commands, and the test, as another process and as another user, plants and swaps files around
them. What runs must be what was checked, and what is written must be a file the program made."""

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import kovra_e2e as e2e
from kovra_e2e import isolation

PAGE = "/app/file-safety"

HELPERS = """
const b64 = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
};
const bytesOf = async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer());
// Uploads the file served at `source` through the "update" or "dravik" slot.
const upload = async (slot, filename, source) => {
  const bytes = await bytesOf(source);
  const path = await call(`kovra_${slot}_begin`, {filename, total: bytes.length});
  for (let i = 0; i < bytes.length; i += 3 << 20)
    await call(`kovra_${slot}_chunk`, {data: b64(bytes.subarray(i, i + (3 << 20)))});
  return path;
};"""


def script(log, word):
    """A program that appends `word` and the path it was started by to `log`."""
    return f"#!/bin/sh\necho {word} \"$0\" >> '{log}'\nexit 0\n".encode()


def executable(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(0o755)
    return path


class FileSafety(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.stub = self.s.platform()
        self.s.display()
        self.log = self.s.home / "ran.log"

    def run_page(self, js, exits=False):
        self.stub.page(PAGE, e2e.command_page(js, prelude=HELPERS))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE, env={"KOVRA_SHARED_SIGNIN": "0"})
        report = self.stub.wait_report(timeout=60, alive=None if exits else app)
        self.assertNotIn("thrown", report, report)
        return app, report

    def serve(self, name, data):
        self.stub.page(f"/files/{name}", data, content_type="application/octet-stream")
        return f"/files/{name}"

    def ran(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def signing_key(self):
        key = os.environ.get("KOVRA_TEST_SIGNING_KEY")
        if not key:
            raise e2e.Skip("the build was given its own publisher key")
        return key

    def signed(self, data, key=None):
        path = self.s.dir / f"to-sign-{time.monotonic_ns()}"
        path.write_bytes(data)
        subprocess.run([str(self.s.target("kovra-sign-installer")), key or self.signing_key(), str(path)],
                       check=True)
        return path.read_bytes()

    # Launch --------------------------------------------------------------------------------
    def test_launch_tests_and_starts_the_resolved_file(self):
        home = self.s.home
        chess = executable(home / "Applications" / "Kovra-Chess.AppImage", script(self.log, "chess"))
        prog = executable(home / "tools" / "prog", script(self.log, "prog"))
        executable(home / "tools" / "kovra-\x01tool", script(self.log, "control"))
        (home / "tools" / "kovra-dravik").mkdir()
        (home / "kovra-link").symlink_to(prog)
        (home / "tools" / "kovra-chess").symlink_to(chess)
        on_path = self.s.stand_in("kovra-on-path")
        # (path as the page gives it, the answer, what starts); the program's working folder is HOME.
        cases = [
            (f"{prog}\u0000kovra", {"err": "not a Kovra program"}, None),
            (f"{home}/tools/kovra-\u0001tool", {"err": "not a Kovra program"}, None),
            (f"{home}/tools/kovra-dravik/../prog", {"err": "not a Kovra program"}, None),
            (f"{home}/tools/kovra-dravik/../../tools/prog", {"err": "not a Kovra program"}, None),
            (f"{home}/kovra-link", {"err": "not a Kovra program"}, None),
            ("kovra-on-path", {"err": "not installed"}, None),
            ("Applications/./Kovra-Chess.AppImage", {"ok": None}, f"chess {chess}"),
            (f"\"{home}/tools/kovra-chess\"", {"ok": None}, f"chess {chess}"),
        ]
        paths = [c[0] for c in cases]
        app, r = self.run_page(f"""
          out.answers = [];
          for (const path of {json.dumps(paths)}) {{
            out.answers.push(await settle(call('kovra_dravik_launch', {{path}})));
            await new Promise(done => setTimeout(done, 300));  // each start lands in the log in turn
          }}
        """)
        for (path, answer, _), got in zip(cases, r["answers"]):
            self.assertEqual(got, answer, repr(path))
        started = [c[2] for c in cases if c[2]]
        e2e.wait_until(lambda: len(self.ran()) >= len(started), 5, "the launched programs")
        time.sleep(0.3)
        self.assertEqual(self.ran(), started)
        on_path.assert_not_called()
        self.assertTrue(app.running)

    # Self-update -----------------------------------------------------------------------------
    def test_opener_reads_the_signed_package_not_a_later_upload(self):
        package = self.signed(b"!<arch>\n" + b"signed package\n" * 100)
        other = b"!<arch>\n" + b"something else\n" * 200
        seen = self.s.home / "opener-read"
        go = self.s.home / "opener-go"
        # The opener reads its file only once the page has uploaded the same name again.
        opener = self.s.stand_in("xdg-open", run=f"while [ ! -e '{go}' ]; do sleep 0.05; done; "
                                                  f"cat \"$1\" > '{seen}.part' && mv '{seen}.part' '{seen}'")
        app, r = self.run_page(f"""
          await upload('update', 'kovra_9.0_amd64.deb', {json.dumps(self.serve('a.deb', package))});
          out.install = await settle(call('kovra_update_install'));
          out.again = await upload('update', 'kovra_9.0_amd64.deb', {json.dumps(self.serve('b.deb', other))});
          out.second = await settle(call('kovra_update_install'));
        """, exits=True)
        self.assertIn("ok", r["install"], r)
        go.touch()
        call = opener.wait_call()
        self.assertEqual(call.argv, [r["install"]["ok"]])
        e2e.wait_until(seen.exists, 10, "the opener's read")
        self.assertEqual(seen.read_bytes(), package)
        self.assertEqual(r["second"], {"err": "installer failed its signature check: not signed"})
        self.assertEqual(app.wait(timeout=10), 0, app.describe())

    def test_program_swapped_after_the_check_is_not_what_runs(self):
        # Large enough that the signature check takes a while, with the file open all along.
        installer = self.signed(script(self.log, "signed") + b"\0" * (48 << 20))
        evil = script(self.log, "swapped")
        name = "Kovra-9.0-x86_64.AppImage"
        swapped = []
        stop = threading.Event()

        def swap_while_checked(pid):
            # Another process: once the program holds the installer open for reading, it renames
            # another program over that path.
            while not stop.is_set() and not swapped:
                try:
                    for fd in os.listdir(f"/proc/{pid}/fd"):
                        target = os.readlink(f"/proc/{pid}/fd/{fd}")
                        if not target.endswith("/" + name):
                            continue
                        with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                            flags = int(info.read().split("flags:")[1].split()[0], 8)
                        if flags & 3 != os.O_RDONLY:
                            continue
                        temporary = target + ".swap"
                        Path(temporary).write_bytes(evil)
                        os.chmod(temporary, 0o755)
                        os.rename(temporary, target)
                        swapped.append(target)
                        break
                except (FileNotFoundError, ProcessLookupError, IndexError):
                    pass
                time.sleep(0.0005)

        self.stub.page(PAGE, e2e.command_page(f"""
          await upload('update', {json.dumps(name)}, {json.dumps(self.serve('big', installer))});
          out.install = await settle(call('kovra_update_install'));
        """, prelude=HELPERS))
        app = self.s.start_program(e2e.PLATFORM_ORIGIN + PAGE, env={"KOVRA_SHARED_SIGNIN": "0"})
        swapper = threading.Thread(target=swap_while_checked, args=(app.pid,))
        swapper.start()
        self.addCleanup(swapper.join)
        self.addCleanup(stop.set)
        r = self.stub.wait_report(timeout=60)
        self.assertIn("ok", r["install"], r)
        self.assertEqual(app.wait(timeout=10), 0, app.describe())
        stop.set()
        self.assertTrue(swapped, "the installer was never seen open")
        e2e.wait_until(lambda: self.ran(), 5, "the installer's start")
        time.sleep(0.3)
        self.assertEqual([line.split()[0] for line in self.ran()], ["signed"], self.ran())
        self.assertEqual(Path(swapped[0]).read_bytes(), evil)  # the swap did land, on the name only

    def test_refused_installers_stay_refused(self):
        key = self.signing_key()
        other_key = self.s.dir / "other.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key)],
                       check=True, capture_output=True)
        program = script(self.log, "installer")
        tampered = bytearray(self.signed(program, key))
        tampered[12] ^= 1
        cut = self.signed(program, key)[:-1]
        refused = "installer failed its signature check: "
        cases = [
            ("unsigned", program, refused + "not signed"),
            ("tampered", bytes(tampered), refused + "the signature does not match the publisher key"),
            ("another key", self.signed(program, str(other_key)),
             refused + "the signature does not match the publisher key"),
            ("signature cut short", cut, refused + "not signed"),
        ]
        js = "out.answers = [];"
        for what, data, _ in cases:
            source = self.serve(what.replace(" ", "-"), data)
            js += f"""
              await upload('update', 'Kovra-9.AppImage', {json.dumps(source)});
              out.answers.push(await settle(call('kovra_update_install')));"""
        app, r = self.run_page(js)
        for (what, _, error), got in zip(cases, r["answers"]):
            self.assertEqual(got, {"err": error}, what)
        time.sleep(1.5)
        self.assertTrue(app.running, "the program exited after a refused installer")
        self.assertEqual(self.ran(), [])

    # Uploads ----------------------------------------------------------------------------------
    def test_uploads_never_write_through_what_was_planted(self):
        self.s.tmp_dir.chmod(0o711)  # the shared temporary folder: others may pass through
        folder = self.s.tmp_dir / "kovra-dravik"
        folder.mkdir(mode=0o777)
        folder.chmod(0o777)  # loose, as a folder left by someone else's doing would be
        precious = self.s.home / "precious"
        other_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

        def planted_by_another_user(at):
            subprocess.run([*other_user, "sh", "-c", f"umask 0; echo planted > '{at}'"], check=True)

        def planted_by_us(at):
            at.write_text("planted\n")

        cases = [
            ("a file of another user", planted_by_another_user),
            ("a file of ours", planted_by_us),
            ("a hard link", lambda at: os.link(precious, at)),
            ("a symbolic link", lambda at: at.symlink_to(precious)),
        ]
        seen = self.s.home / "apt-read"
        pkexec = self.s.stand_in("pkexec", run=f"cat \"$4\" >> '{seen}'")
        package = b"!<arch>\nthe package\n"
        kept = []
        js = "out.paths = []; out.installs = [];"
        for i, (what, plant) in enumerate(cases):
            precious.write_text("keep\n")
            name = f"pkg{i}.deb"
            plant(folder / name)
            if not (folder / name).is_symlink():  # kept open, to read what it holds afterwards
                kept.append((what, open(folder / name, "rb"), (folder / name).read_bytes()))
            js += f"""
              out.paths.push(await upload('dravik', '{name}', {json.dumps(self.serve(name, package))}));
              out.installs.push(await settle(call('kovra_dravik_install')));"""
        app, r = self.run_page(js)
        for (what, _), install in zip(cases, r["installs"]):
            self.assertEqual(install, {"ok": {"exit": 0}}, what)
        self.assertEqual(seen.read_bytes(), package * len(cases))
        self.assertEqual(precious.read_text(), "keep\n")
        for what, planted, before in kept:
            with planted:
                self.assertEqual(planted.read(), before, what)
        self.assertEqual(folder.stat().st_mode & 0o777, 0o700)
        self.assertEqual(len(pkexec.calls), len(cases))

    # AppImage installs ------------------------------------------------------------------------
    def test_appimage_install_keeps_the_old_copy_or_replaces_it_whole(self):
        apps = self.s.home / "Applications"
        apps.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", str(apps)], check=True)
        self.addCleanup(isolation.unmount, apps)
        old = executable(apps / "Kovra-Chess-1.0.AppImage", b"old working copy\n" * (320 * 1024 // 17))
        old_bytes = old.read_bytes()
        precious = self.s.home / "precious"
        precious.write_text("keep\n")
        (apps / "Kovra-Go-2.0.AppImage").symlink_to(precious)
        too_big = b"\x7fELF" + b"n" * (1200 * 1024)  # more than the whole disk holds
        small = b"\x7fELF new go\n"
        app, r = self.run_page(f"""
          await upload('dravik', 'Kovra-Chess-1.0.AppImage', {json.dumps(self.serve('big', too_big))});
          out.full = await settle(call('kovra_dravik_install'));
          out.afterFull = await settle(call('kovra_dravik_installed'));
          await upload('dravik', 'Kovra-Go-2.0.AppImage', {json.dumps(self.serve('small', small))});
          out.linked = await settle(call('kovra_dravik_install'));
        """)
        self.assertEqual(r["full"], {"err": "No space left on device (os error 28)"}, r)
        self.assertEqual(old.read_bytes(), old_bytes)
        self.assertEqual(old.stat().st_mode & 0o7777, 0o755)
        listed = {a["key"]: a for a in r["afterFull"]["ok"]}
        self.assertEqual(listed["Kovra-Chess-1.0.AppImage"]["version"], "1.0")
        self.assertEqual(r["linked"], {"ok": {"exit": 0, "path": str(apps / "Kovra-Go-2.0.AppImage")}})
        go = apps / "Kovra-Go-2.0.AppImage"
        self.assertFalse(go.is_symlink())
        self.assertEqual(go.read_bytes(), small)
        self.assertEqual(go.stat().st_mode & 0o7777, 0o755)
        self.assertEqual(precious.read_text(), "keep\n")
        self.assertEqual(sorted(p.name for p in apps.iterdir()),
                         ["Kovra-Chess-1.0.AppImage", "Kovra-Go-2.0.AppImage"])  # no temporary left


if __name__ == "__main__":
    e2e.main()
