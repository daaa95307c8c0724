"""A Session is one test's world: its own home, temporary and runtime folders, stand-in programs,
and whichever of platform, keyring and display the test asks for. Leaving the `with` block ends
everything it started, also when the test failed."""

import contextlib
import itertools
import os
import pwd
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from . import certs, isolation
from .keyring import Bus, Keyring
from .procs import Proc
from .standins import StandIn
from .stub import Platform
from .x11 import Display

SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Passed on from the test runner's environment when set (sanitizer settings, say).
_INHERITED = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM", "G_MESSAGES_DEBUG",
              "G_DEBUG", "WEBKIT_DEBUG")
_counter = itertools.count(1)
# What the sanitizers write when they find a fault; in a sanitizer build a program under test that
# wrote one failed its case, even when the case stopped it before it could exit non-zero.
_SANITIZER_REPORT = re.compile(
    r"^(==\d+==ERROR: (Address|Leak)Sanitizer.*|.*: runtime error: .*)$", re.MULTILINE)


class Skip(unittest.SkipTest):
    pass


def run_dir():
    value = os.environ.get("KOVRA_E2E_RUN_DIR")
    if not value or not isolation.inside():
        raise RuntimeError("not inside the end-to-end isolation; run the test through "
                           "tests/e2e/harness/run.py or kovra_e2e.main()")
    return Path(value)


class Session:
    def __init__(self, name="session"):
        self.name = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
        self.tls = certs.from_folder(Path(os.environ["KOVRA_E2E_TLS_DIR"])) \
            if "KOVRA_E2E_TLS_DIR" in os.environ else None
        self._stack = contextlib.ExitStack()
        self._stand_ins = {}
        self.platform_stub = None
        self.x = None
        self.bus_ = None
        self.keyring_ = None

    # Lifetime ----------------------------------------------------------------------------
    def __enter__(self):
        self.dir = run_dir() / f"{self.name}-{next(_counter)}"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.home = self.dir / "home"
        self.tmp_dir = self.dir / "tmp"
        self.runtime_dir = Path(os.environ["KOVRA_E2E_RUNTIME_ROOT"]) / self.dir.name
        self.bin_dir = self.dir / "bin"
        self.calls_dir = self.dir / "calls"
        self.log_dir = self.dir / "logs"
        for d in (self.home, self.tmp_dir, self.runtime_dir, self.bin_dir, self.calls_dir,
                  self.log_dir):
            d.mkdir(parents=True, mode=0o700)
            d.chmod(0o700)
        user = pwd.getpwuid(os.getuid()).pw_name
        self.env = {
            "HOME": str(self.home), "TMPDIR": str(self.tmp_dir),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "PATH": f"{self.bin_dir}:{SYSTEM_PATH}",
            "USER": user, "LOGNAME": user, "SHELL": "/bin/sh", "LANG": "C.UTF-8",
            # No session bus unless the test asks for one: a dead address fails at once,
            # where none at all could autolaunch a bus and activate services.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.dir}/no-session-bus",
            # Quiet desktop plumbing that is not under test: no accessibility bus, no dconf.
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "GSETTINGS_BACKEND": "memory",
        }
        self.env.update({k: os.environ[k] for k in _INHERITED if k in os.environ})
        return self

    def __exit__(self, *exc):
        try:
            self._stack.close()
        finally:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
        self._check_sanitizer_reports()
        return False

    def _check_sanitizer_reports(self):
        reports = []
        for log in sorted(self.log_dir.glob("*.err")):
            found = _SANITIZER_REPORT.search(log.read_text(errors="replace"))
            if found:
                reports.append(f"{log}: {found.group(0)}")
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))

    def _started(self, thing):
        self._stack.callback(thing.stop)
        return thing

    # Parts of the world ------------------------------------------------------------------
    def platform(self, pages=None, untrusted=False, port=443):
        """Starts the platform stub on https://www.kovra.test/ (and the other platform hosts).
        `pages`: folder(s) served as static pages. `untrusted`: present a certificate no CA in
        the bundle signed. Only one platform per port."""
        stub = Platform(self.tls, pages=pages, untrusted=untrusted, port=port)
        self._started(stub.start())
        if self.platform_stub is None:
            self.platform_stub = stub
        return stub

    def bus(self):
        """Starts a private D-Bus session bus (once) and points DBUS_SESSION_BUS_ADDRESS at it."""
        if self.bus_ is None:
            self.bus_ = self._started(Bus(self).start())
        return self.bus_

    def keyring(self, password="kovra-e2e"):
        """Starts an empty Secret Service (gnome-keyring) on the private session bus."""
        if self.keyring_ is None:
            self.keyring_ = self._started(Keyring(self, self.bus(), password).start())
        return self.keyring_

    def display(self, size=(1280, 1024), window_manager=True):
        """Starts an X server with openbox and points DISPLAY at it."""
        if self.x is None:
            self.x = self._started(Display(self, size, window_manager).start())
        return self.x

    def stand_in(self, name, **settings):
        """Puts a stand-in program `name` first on PATH (see StandIn.set for the settings)."""
        if name in self._stand_ins:
            return self._stand_ins[name].set(**settings)
        s = self._stand_ins[name] = StandIn(self.bin_dir, self.calls_dir, name, **settings)
        return s

    def hide_program(self, name):
        """Makes the system's own `name` unfindable on PATH for this test (stand-ins excepted)."""
        blank = self.dir / ".hidden-program"
        blank.touch(mode=0o644)
        for folder in dict.fromkeys(SYSTEM_PATH.split(":")):
            target = Path(folder) / name
            if os.path.lexists(target) and not Path(folder).is_symlink():
                isolation.bind_mount(blank, target)
                self._stack.callback(isolation.unmount, target)

    # Processes ---------------------------------------------------------------------------
    def start(self, argv, env=None, stdin=None, cwd=None, name=None):
        """Starts a process in this session's environment (plus `env`; a None value removes a
        variable). It is ended at teardown if still running."""
        full = dict(self.env)
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = str(v)
        proc = Proc(argv, full, self.log_dir, name=name, stdin=stdin, cwd=cwd or self.home)
        self._stack.callback(proc.stop)
        return proc

    def run(self, argv, env=None, timeout=10, **kwargs):
        """Runs a command to its end in this session's environment (subprocess.run)."""
        full = {**self.env, **(env or {})}
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        return subprocess.run([str(a) for a in argv], env=full, timeout=timeout,
                              cwd=kwargs.pop("cwd", self.home), **kwargs)

    def program_path(self):
        """The kovra-themes executable under test; skips the test when the build has none."""
        path = os.environ.get("KOVRA_THEMES_BIN")
        if not path:
            raise Skip("kovra-themes is not built")
        return Path(path)

    def start_program(self, *args, env=None, stdin=None):
        """Starts kovra-themes with `args`, as a user would from a terminal."""
        return self.start([self.program_path(), *args], env=env, stdin=stdin, name="kovra-themes")

    @staticmethod
    def target(name):
        """An executable the test registered with TARGETS in kovra_e2e_test()."""
        value = os.environ.get("KOVRA_E2E_BIN_" + re.sub(r"[^A-Za-z0-9]", "_", name).upper())
        if not value:
            raise Skip(f"{name} is not built")
        return Path(value)
