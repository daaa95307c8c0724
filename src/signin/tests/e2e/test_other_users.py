"""The sign-in directory in a temporary folder that another local user shares: the real program
refuses a directory that user made or points to, never hangs on a marker that is no plain file,
and writes nowhere but in a directory of its own user."""

import os
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import kovra_e2e as e2e

from common import ITEM, STORED, STORED_TOKEN, page, signin_log

Reply = e2e.Reply
OTHER_UID = 1001
REFUSED = "[kovra-signin] sign-in directory {} refused: {}"
NOT_OURS = f"it belongs to uid {OTHER_UID}, not to this user"
ELSEWHERE = "[kovra-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def home_hash(home):
    h = 0x84222325
    for b in os.fsencode(home):
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return f"{h:08x}"


def snapshot(folder):
    """Every entry under `folder` with its type, owner, mode, size and content (small files)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = Path(root, name)
            st = p.lstat()
            small = stat.S_ISREG(st.st_mode) and st.st_size < 4096
            out[str(p.relative_to(folder))] = (stat.S_IFMT(st.st_mode), st.st_uid, stat.S_IMODE(st.st_mode),
                                               st.st_size, st.st_mtime_ns, p.read_bytes() if small else None)
    return out


class OtherUsers(e2e.TestCase):
    """The program runs as root, the other user as uid 1001, in a sticky folder standing in for
    /tmp; XDG_RUNTIME_DIR and KOVRA_SIGNIN_DIR are unset, as on a desktop without a runtime
    directory."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            raise e2e.Skip("a second user needs root in the test's namespaces")
        self.shared = Path(tempfile.mkdtemp(prefix="kovra-shared-", dir="/tmp"))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=16m", "tmpfs", str(self.shared)], check=True)
        # Detached lazily: a program of the session may still be running when this cleanup runs.
        self.addCleanup(lambda: (subprocess.run(["umount", "-l", str(self.shared)]), self.shared.rmdir()))
        self.dir = self.shared / f"kovra-signin-{home_hash(self.s.home)}"
        self.stub = self.s.platform()
        self.env = {"TMPDIR": self.shared, "XDG_RUNTIME_DIR": None, "KOVRA_SIGNIN_DIR": None}

    def as_other(self, script):
        """Runs shell code as the other user."""
        r = subprocess.run(["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups",
                            "sh", "-ec", script], capture_output=True, text=True, timeout=10, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)

    def option(self, arg, timeout=10):
        app = self.s.start_program(arg, env={**self.env, "DISPLAY": None})
        started = time.monotonic()
        code = app.wait(timeout=timeout)
        return code, app.stdout, app.stderr, time.monotonic() - started

    def assert_refused(self, why):
        """Sign-out is refused at once as busy, the record stays, and nothing in the shared folder
        changes."""
        keyring = self.s.keyring()
        keyring.store("other program", STORED, **ITEM)
        before = snapshot(self.shared)
        code, out, err, took = self.option("--kovra-signout")
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, REFUSED.format(self.dir, why) + "\nshared sign-in: sign-out failed (busy)\n")
        self.assertLess(took, 3)  # refused, not waited for
        self.assertEqual(keyring.lookup(**ITEM), STORED)
        self.assertEqual(self.stub.requests, [])
        self.assertEqual(snapshot(self.shared), before)
        # The state reads only the keyring.
        self.assertEqual(self.option("--kovra-signin-state")[:3], (0, "shared sign-in: signed in\n", ""))

    def test_a_directory_of_another_user(self):
        self.as_other(f"mkdir -m 0755 {self.dir}")
        self.assert_refused(NOT_OURS)

    def test_a_directory_another_user_opened_to_all(self):
        self.as_other(f"mkdir -m 0777 {self.dir}; echo 4242 > {self.dir}/device.lock; "
                      f"touch -d tomorrow {self.dir}/device.lock; echo 99999999999999 > {self.dir}/signed-out-at")
        self.assert_refused(NOT_OURS)

    def test_a_link_in_place_of_the_directory(self):
        theirs = self.shared / "theirs"
        self.as_other(f"mkdir -m 0777 {theirs}; ln -s {theirs} {self.dir}")
        self.assert_refused("it is a symbolic link")
        # Not even one of this user's own directories is reached through a link.
        os.unlink(self.dir)
        ours = self.shared / "ours"
        ours.mkdir(mode=0o700)
        self.dir.symlink_to(ours)
        self.s.keyring().clear(**ITEM)
        code, _, err, _ = self.option("--kovra-signout")
        self.assertEqual(code, 2, err)
        self.assertEqual(list(ours.iterdir()), [])

    def test_a_file_in_place_of_the_directory(self):
        self.as_other(f"echo x > {self.dir}")
        self.assert_refused("it is not a directory")

    def test_markers_that_are_no_plain_file(self):
        keyring = self.s.keyring()
        big = self.shared / "big"
        self.as_other(f"printf 1 > {big}; truncate -s 2G {big}")
        big_before = snapshot(self.shared)["big"]
        self.assertEqual(self.option("--kovra-signout")[:2], (0, "shared sign-in: signed out (no record)\n"))
        marker = self.dir / "signed-out-at"
        self.assertEqual(stat.S_IMODE(self.dir.stat().st_mode), 0o700)

        for kind in ("pipe", "link to a large file", "large file"):
            with self.subTest(kind):
                marker.unlink()
                if kind == "pipe":
                    os.mkfifo(marker)
                elif kind == "link to a large file":
                    marker.symlink_to(big)
                else:
                    marker.write_text("1")
                    os.truncate(marker, 2 << 30)
                keyring.store("other program", STORED, **ITEM)
                before = int(time.time() * 1000)
                code, out, err, took = self.option("--kovra-signout")
                self.assertEqual((code, out, err), (0, "shared sign-in: signed out (record removed)\n", ""))
                self.assertLess(took, 3)
                self.assertTrue(stat.S_ISREG(marker.lstat().st_mode))
                self.assertGreaterEqual(int(marker.read_text()), before)
                self.assertFalse((self.dir / "device.lock").exists())
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["signed-out-at"])
                self.assertEqual(snapshot(self.shared)["big"], big_before)
        logouts = [r.json()["refreshToken"] for r in self.stub.find(path="/api/auth/logout")]
        self.assertEqual(logouts, [STORED_TOKEN] * 3)

    def test_the_window_with_a_directory_another_user_controls(self):
        """Every page command that needs the directory is busy at once, the other user's marker
        moves nothing, and the refusal is logged once."""
        self.as_other(f"mkdir -m 0777 {self.dir}; echo 4242 > {self.dir}/device.lock; "
                      f"touch -d tomorrow {self.dir}/device.lock; echo 1 > {self.dir}/signed-out-at")
        keyring = self.s.keyring()
        keyring.store("other program", STORED, **ITEM)
        self.stub.reply("/api/auth/refresh", Reply(503, "down"))
        self.stub.page("/app/themes", page("""
          document.cookie = 'kv=1; max-age=3600; path=/';
          for (const c of ['kovra_signin_mint', 'kovra_signin_share', 'kovra_signin_forget']) {
            const asked = performance.now();
            out[c] = await settle(call(c, {access: 'at-page-secret', ticket: 'tk-page-ticket-secret'}));
            out[c + 'Ms'] = performance.now() - asked;
          }
          out.state = await settle(call('kovra_signin_state'));
        """, "panel"))
        self.s.display()
        before = snapshot(self.shared)
        app = self.s.start_program(env=self.env)
        report = self.stub.wait_report(where=lambda r: r.get("from") == "panel", alive=app, timeout=30)
        for command in ("kovra_signin_mint", "kovra_signin_share", "kovra_signin_forget"):
            self.assertEqual(report[command], {"err": "busy"}, command)
            self.assertLess(report[command + "Ms"], 2000, command)
        self.assertEqual(report["state"], {"ok": {"signed_in": True}})

        # The other user moves the marker on, again and again: this program's page stays.
        for value in (int(time.time() * 1000) + 1000, 2 ** 62):
            self.as_other(f"echo {value} > {self.dir}/signed-out-at")
            time.sleep(2)
        self.assertEqual(len([r for r in self.stub.reports if r.get("from") == "panel"]), 1)
        log = signin_log(app.stderr)
        self.assertNotIn(ELSEWHERE, log)
        self.assertEqual(log, [REFUSED.format(self.dir, NOT_OURS), "[kovra-signin] start: own sign-in (busy)",
                               "[kovra-signin] mint: busy", "[kovra-signin] adopt: busy",
                               "[kovra-signin] forget: busy"])
        self.assertEqual(keyring.lookup(**ITEM), STORED)
        self.assertEqual([r.path for r in self.stub.requests if r.path.startswith("/api/")], [])  # busy before any call
        after = snapshot(self.shared)
        changed = {k for k in after if after[k] != before.get(k)}
        self.assertEqual(changed, {self.dir.name + "/signed-out-at"})  # the other user's own writes
        self.assertEqual(after.keys(), before.keys())


if __name__ == "__main__":
    e2e.main()
