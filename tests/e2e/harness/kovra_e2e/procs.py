"""Child processes of a test: each in its own process group, output kept in files, and always
ended at teardown."""

import os
import signal
import subprocess
import time
from pathlib import Path


class Proc:
    def __init__(self, argv, env, log_dir: Path, name=None, stdin=None, cwd=None):
        self.argv = [str(a) for a in argv]
        self.name = name or Path(self.argv[0]).name
        log_dir.mkdir(parents=True, exist_ok=True)
        stem = f"{self.name}-{time.monotonic_ns()}"
        self.out_path = log_dir / f"{stem}.out"
        self.err_path = log_dir / f"{stem}.err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.popen = subprocess.Popen(
                self.argv, env=env, cwd=cwd, stdout=out, stderr=err,
                stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                start_new_session=True)
        if stdin is not None:
            try:
                self.popen.stdin.write(stdin.encode() if isinstance(stdin, str) else stdin)
                self.popen.stdin.close()
            except BrokenPipeError:
                pass

    @property
    def pid(self):
        return self.popen.pid

    @property
    def returncode(self):
        return self.popen.poll()

    @property
    def running(self):
        return self.popen.poll() is None

    @property
    def stdout(self):
        return self.out_path.read_text(errors="replace")

    @property
    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def wait(self, timeout=10):
        """Waits for the exit and returns the exit code (negative: killed by that signal)."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} still running after {timeout}s\n{self.describe()}") from None

    def signal(self, sig):
        if self.running:
            try:
                os.killpg(self.pid, sig)
            except ProcessLookupError:
                pass

    def stop(self, grace=3):
        """Ends the whole process group: SIGTERM, then SIGKILL after `grace` seconds."""
        if self.running:
            self.signal(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # Stragglers of the group (helpers the process started) go too.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.popen.wait(grace)
        except subprocess.TimeoutExpired:
            pass
        return self.popen.returncode

    def describe(self, tail=4000):
        return (f"$ {' '.join(self.argv)}\n--- stdout ({self.out_path}) ---\n{self.stdout[-tail:]}"
                f"\n--- stderr ({self.err_path}) ---\n{self.stderr[-tail:]}")


def wait_until(predicate, timeout, what, interval=0.02):
    """Polls `predicate` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what} not within {timeout}s")
        time.sleep(interval)


def descendants(pid):
    """Every descendant process of `pid`, with its command name (`/proc/PID/comm`)."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        todo += kids
        for kid in kids:
            try:
                with open(f"/proc/{kid}/comm") as f:
                    found.append((kid, f.read().strip()))
            except OSError:
                pass  # already gone
    return found


def web_processes(pid, content=False):
    """The web engine's processes among the descendants of `pid`; `content` keeps only the web
    content processes, which run the pages (their name is cut to 15 bytes)."""
    prefix = "WebKitWebProces" if content else "WebKit"
    return [p for p, comm in descendants(pid) if comm.startswith(prefix)]
