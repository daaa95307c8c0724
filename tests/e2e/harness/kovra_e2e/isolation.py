"""Entering the private namespaces a test runs in, and preparing them.

A test process runs inside its own mount and network namespace. There, loopback is the only
network, the platform's host names resolve to 127.0.0.1, and a CA made for this run is trusted
through the system's own bundle file, so every program (libcurl, WebKit, curl) verifies TLS as
usual and the product needs no test hook.
"""

import fcntl
import os
import socket
import struct
import subprocess
import sys
from pathlib import Path

from . import certs

PLATFORM_HOSTS = ("www.kovra.test", "app.kovra.test", "kovra.test")
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
HOSTS_FILE = Path("/etc/hosts")
INSIDE_FLAG = "KOVRA_E2E_INSIDE"


def inside():
    return os.environ.get(INSIDE_FLAG) == "1"


def reexec_inside(argv):
    """Replaces this process by `argv` run in fresh mount, network and PID namespaces.

    As root `unshare -mn` suffices; otherwise a user namespace maps us to root in it."""
    env = dict(os.environ)
    env[INSIDE_FLAG] = "1"
    # The machine's own session bus, so a self-test can show it stays apart from ours.
    env.setdefault("KOVRA_E2E_HOST_DBUS", os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""))
    env.setdefault("KOVRA_E2E_HOST_RUNTIME_DIR", os.environ.get("XDG_RUNTIME_DIR", ""))
    # A PID namespace too: when its first process ends, the kernel ends all the others.
    flags = "-mnpf" if os.geteuid() == 0 else "-rmnpf"
    os.execvpe("unshare", ["unshare", flags, "--mount-proc", "--kill-child",
                           "--propagation", "private", "--", *argv], env)


def _loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, SIOCSIFADDR, IFF_UP = 0x8913, 0x8914, 0x8916, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, ifreq))[1]
        if not flags & IFF_UP:
            fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
        # getaddrinfo with AI_ADDRCONFIG (GLib asks that way for IPv4 alone) finds no IPv4 name
        # on a host whose only IPv4 address is 127.0.0.1. A second loopback address counts.
        address = struct.pack("HH4s8x", socket.AF_INET, 0, socket.inet_aton("127.0.0.2"))
        fcntl.ioctl(s, SIOCSIFADDR, struct.pack("16s16s", b"lo:1", address))


def bind_mount(source, target):
    subprocess.run(["mount", "--bind", str(source), str(target)], check=True)


def unmount(target):
    subprocess.run(["umount", str(target)], check=False)


def prepare(run_dir):
    """Sets up the namespace: loopback, certificates, hosts file and CA bundle. Returns the
    certificate paths."""
    _loopback_up()
    tls = certs.make(run_dir / "tls", PLATFORM_HOSTS)

    hosts = run_dir / "etc-hosts"
    original = HOSTS_FILE.read_text() if HOSTS_FILE.exists() else "127.0.0.1 localhost\n"
    hosts.write_text(original.rstrip("\n") + "\n127.0.0.1 " + " ".join(PLATFORM_HOSTS) + "\n")
    bind_mount(hosts, HOSTS_FILE)

    if not SYSTEM_BUNDLE.exists():
        sys.exit(f"e2e: {SYSTEM_BUNDLE} is missing; install ca-certificates")
    bundle = run_dir / "ca-certificates.crt"
    bundle.write_bytes(SYSTEM_BUNDLE.read_bytes().rstrip(b"\n") + b"\n" + tls.ca_cert.read_bytes())
    bind_mount(bundle, SYSTEM_BUNDLE)
    return tls
