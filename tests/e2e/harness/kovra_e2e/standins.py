"""Stand-in programs: small scripts put first on PATH that record each call and exit as told.

A stand-in reads its settings from a JSON file beside it at every call, so a test can change
its behaviour between calls."""

import json
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from .procs import wait_until

_SCRIPT = """#!{python} -I
import fcntl, json, os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(__file__)
with open(os.path.join(here, "." + name + ".json")) as f:
    cfg = json.load(f)
call = {{"argv": sys.argv[1:], "cwd": os.getcwd(), "pid": os.getpid(), "time": time.time()}}
if cfg["record_stdin"]:
    call["stdin"] = sys.stdin.buffer.read().decode("utf-8", "surrogateescape")
if cfg["record_env"]:
    call["env"] = dict(os.environ)
with open(cfg["log"], "a") as log:
    fcntl.flock(log, fcntl.LOCK_EX)
    log.write(json.dumps(call) + "\\n")
sys.stdout.write(cfg["stdout"]); sys.stdout.flush()
sys.stderr.write(cfg["stderr"]); sys.stderr.flush()
time.sleep(cfg["delay"])
code = cfg["exit_code"]
if cfg["run"] is not None:
    ran = subprocess.call(["/bin/sh", "-c", cfg["run"], name] + sys.argv[1:])
    code = ran if code is None else code
sys.exit(code or 0)
"""


@dataclass
class Call:
    argv: list
    cwd: str
    pid: int
    time: float
    stdin: str = None
    env: dict = None


class StandIn:
    def __init__(self, folder: Path, calls_dir: Path, name, **settings):
        self.name = name
        self.path = folder / name
        self._config = folder / f".{name}.json"
        self._log = calls_dir / f"{name}.jsonl"
        self._log.touch()
        self._settings = dict(exit_code=0, stdout="", stderr="", delay=0.0, run=None,
                              record_stdin=False, record_env=False)
        self.set(**settings)
        self.path.write_text(_SCRIPT.format(python=sys.executable))
        self.path.chmod(0o755)

    def set(self, **settings):
        """Changes how later calls behave: exit_code, stdout, stderr, delay (seconds), run (a
        shell command run with the call's arguments as "$@"; its status is the exit code unless
        exit_code is also given), record_stdin, record_env."""
        unknown = set(settings) - set(self._settings)
        if unknown:
            raise TypeError(f"unknown stand-in settings: {sorted(unknown)}")
        self._settings.update(settings)
        if "run" in settings and "exit_code" not in settings:
            self._settings["exit_code"] = None
        tmp = self._config.with_suffix(".tmp")
        tmp.write_text(json.dumps({**self._settings, "log": str(self._log)}))
        os.replace(tmp, self._config)
        return self

    @property
    def calls(self):
        # A call being written (a long environment takes more than one write) is not one yet.
        lines = self._log.read_text().split("\n")[:-1]
        return [Call(**json.loads(line)) for line in lines if line.strip()]

    def wait_call(self, count=1, timeout=10):
        """Waits until the stand-in was called `count` times; returns that call."""
        try:
            return wait_until(lambda: len(c := self.calls) >= count and c[count - 1], timeout,
                              f"call #{count} of {self.name}")
        except TimeoutError:
            raise TimeoutError(f"{self.name} called {len(self.calls)} times, not {count}, "
                               f"within {timeout}s: {[c.argv for c in self.calls]}") from None

    def assert_not_called(self, within=0.0):
        time.sleep(within)
        if self.calls:
            raise AssertionError(f"{self.name} was called: {[c.argv for c in self.calls]}")
