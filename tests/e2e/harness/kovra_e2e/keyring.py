"""A private D-Bus session bus with a real Secret Service (gnome-keyring) that starts empty."""

import subprocess

from .procs import wait_until

SECRETS_NAME = "org.freedesktop.secrets"

# No service directories: nothing is started behind the test's back, so a missing service
# stays missing instead of being activated with a prompt.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Bus:
    def __init__(self, session):
        self.session = session
        self.address = None
        self._daemon = None

    def start(self):
        socket = self.session.runtime_dir / "bus"
        config = self.session.dir / "session-bus.conf"
        config.write_text(_BUS_CONFIG.format(socket=socket))
        self._daemon = self.session.start(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            name="dbus-daemon")
        wait_until(lambda: self._daemon.stdout.strip() or self._daemon.returncode is not None,
                   10, "the session bus")
        if self._daemon.returncode is not None:
            raise RuntimeError("dbus-daemon did not start\n" + self._daemon.describe())
        self.address = self._daemon.stdout.strip().splitlines()[0]
        self.session.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return self

    def has_owner(self, name):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.session.env, capture_output=True, text=True, timeout=5)
        return result.returncode == 0 and "true" in result.stdout

    def stop(self):
        if self._daemon:
            self._daemon.stop()


class Keyring:
    """gnome-keyring-daemon serving the Secret Service on the session's private bus; its
    "login" collection is made afresh, unlocked with `password`."""

    def __init__(self, session, bus, password="kovra-e2e"):
        self.session = session
        self.bus = bus
        self.password = password
        self._daemon = None

    def start(self):
        self._daemon = self.session.start(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=self.password, name="gnome-keyring-daemon")
        wait_until(lambda: self._daemon.returncode is not None or self.bus.has_owner(SECRETS_NAME),
                   10, "the Secret Service")
        if self._daemon.returncode is not None:
            raise RuntimeError("gnome-keyring-daemon did not start\n" + self._daemon.describe())
        return self

    def stop(self):
        if self._daemon:
            self._daemon.stop()

    # secret-tool, for tests that seed or inspect the keyring as another program would.
    def store(self, label, secret, **attributes):
        subprocess.run(["secret-tool", "store", f"--label={label}", *_pairs(attributes)],
                       input=secret, text=True, env=self.session.env, check=True, timeout=10,
                       capture_output=True)

    def lookup(self, **attributes):
        """The secret of an item with these attributes, or None."""
        r = subprocess.run(["secret-tool", "lookup", *_pairs(attributes)], env=self.session.env,
                           capture_output=True, text=True, timeout=10)
        return r.stdout if r.returncode == 0 else None

    def search(self, **attributes):
        """Every item with these attributes: [{"label", "secret", "attributes", ...}]."""
        r = subprocess.run(["secret-tool", "search", "--all", "--unlock", *_pairs(attributes)],
                           env=self.session.env, capture_output=True, text=True, timeout=10)
        return _parse_search(r.stdout + r.stderr) if r.returncode == 0 else []

    def clear(self, **attributes):
        subprocess.run(["secret-tool", "clear", *_pairs(attributes)], env=self.session.env,
                       capture_output=True, timeout=10)


def _pairs(attributes):
    return [str(x) for kv in attributes.items() for x in kv]


def _parse_search(text):
    """Parses secret-tool's listing: a "[path]" line per item, then "key = value" lines."""
    items = []
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            items.append({"path": line[1:-1], "attributes": {}})
        elif items and " = " in line:
            key, value = line.split(" = ", 1)
            if key.startswith("attribute."):
                items[-1]["attributes"][key[len("attribute."):]] = value
            else:
                items[-1][key] = value
    return items
