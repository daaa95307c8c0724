#!/usr/bin/env python3
"""Runs one end-to-end test script inside fresh namespaces.

    run.py <test script> [arguments for the script]

Outside, it re-executes itself under `unshare` with new mount, network and PID namespaces.
Inside, as the namespace's first process, it makes the run's certificates, mounts the hosts
file and CA bundle, runs the script, and exits with its code: the kernel then ends every process
the test left behind.

KOVRA_E2E_RUN_DIR names the folder for the run's files (emptied first, kept afterwards);
without it a temporary folder is used and removed when the test passes.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

HARNESS = Path(__file__).resolve().parent
sys.path.insert(0, str(HARNESS))

from kovra_e2e import isolation  # noqa: E402

X11_SOCKETS = Path("/tmp/.X11-unix")
COMPILED_KEYMAPS = Path("/var/lib/xkb")


def _private_x11_folders(run_dir):
    # Each test's X server is display :0 of its own, so the sockets folder is per test, and so
    # is the folder where X servers write compiled keymaps under names they would share.
    sockets = run_dir / "x11-unix"
    sockets.mkdir()
    sockets.chmod(0o1777)
    if not X11_SOCKETS.is_dir():
        X11_SOCKETS.mkdir(mode=0o1777)
        X11_SOCKETS.chmod(0o1777)
    isolation.bind_mount(sockets, X11_SOCKETS)
    if COMPILED_KEYMAPS.is_dir():
        keymaps = run_dir / "xkb"
        keymaps.mkdir()
        isolation.bind_mount(keymaps, COMPILED_KEYMAPS)


def _inside(script, args):
    given = os.environ.get("KOVRA_E2E_RUN_DIR")
    if given:
        run_dir = Path(given)
        shutil.rmtree(run_dir, ignore_errors=True)
        run_dir.mkdir(parents=True)
    else:
        run_dir = Path(tempfile.mkdtemp(prefix="kovra-e2e-"))
    run_dir = run_dir.resolve()
    tls = isolation.prepare(run_dir)
    _private_x11_folders(run_dir)
    # Socket paths must stay short (108 bytes), which a run folder deep in a build tree is not:
    # runtime folders live on a tmpfs at a short path, seen only inside the namespace.
    runtime_root = Path(tempfile.mkdtemp(prefix="kovra-e2e-", dir="/tmp"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700,size=64m", "tmpfs",
                    str(runtime_root)], check=True)

    env = dict(os.environ)
    env["KOVRA_E2E_RUN_DIR"] = str(run_dir)
    env["KOVRA_E2E_TLS_DIR"] = str(tls.ca_cert.parent)
    env["KOVRA_E2E_CA"] = str(tls.ca_cert)
    env["KOVRA_E2E_RUNTIME_ROOT"] = str(runtime_root)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HARNESS), env.get("PYTHONPATH")]))
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["PYTHONUNBUFFERED"] = "1"

    child = os.fork()
    if child == 0:
        try:
            os.execve(sys.executable, [sys.executable, script, *args], env)
        finally:
            os._exit(127)

    def forward(signum, _frame):
        try:
            os.kill(child, signum)
        except ProcessLookupError:
            pass
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, forward)

    # As the namespace's init, reap whatever gets orphaned until the test itself ends.
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            code = 1
            break
        except InterruptedError:
            continue
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            code = 128 - code if code < 0 else code
            break

    if os.getpid() == 1:
        try:
            os.kill(-1, signal.SIGKILL)
        except ProcessLookupError:
            pass
    isolation.unmount(runtime_root)
    shutil.rmtree(runtime_root, ignore_errors=True)
    if code not in (0, 77):
        print(f"e2e: run folder kept for inspection: {run_dir}", file=sys.stderr)
    elif not given:
        shutil.rmtree(run_dir, ignore_errors=True)
    return code


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    script = str(Path(sys.argv[1]).resolve())
    if not isolation.inside():
        isolation.reexec_inside([sys.executable, str(Path(__file__).resolve()), script,
                                 *sys.argv[2:]])
    sys.exit(_inside(script, sys.argv[2:]))


if __name__ == "__main__":
    main()
