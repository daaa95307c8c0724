"""The Secret Service on a private session bus: real, empty at the start, and apart from the
machine's own."""

import os
import subprocess

import kovra_e2e as e2e

ITEM = {"application": "kovra-e2e-selftest", "account": "alice"}


class Keyring(e2e.TestCase):
    def test_item_is_found_on_the_private_bus_only(self):
        keyring = self.s.keyring()
        self.assertEqual(keyring.search(**ITEM), [])
        keyring.store("e2e item", "s3cret\nline two", **ITEM)
        self.assertEqual(keyring.lookup(**ITEM), "s3cret\nline two")
        [item] = keyring.search(**ITEM)
        self.assertEqual((item["label"], item["attributes"]), ("e2e item", ITEM))

        # The machine's own session (its address, or its runtime folder's bus), or none at all
        # when the machine has none.
        outside = {**self.s.env, "DBUS_SESSION_BUS_ADDRESS": os.environ["KOVRA_E2E_HOST_DBUS"],
                   "XDG_RUNTIME_DIR": os.environ["KOVRA_E2E_HOST_RUNTIME_DIR"]}
        outside = {k: v for k, v in outside.items() if v and k != "DISPLAY"}
        r = subprocess.run(["secret-tool", "lookup", *[x for kv in ITEM.items() for x in kv]],
                           env=outside, capture_output=True, text=True, timeout=20)
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("s3cret", r.stdout)

    def test_every_session_starts_empty(self):
        keyring = self.s.keyring()
        self.assertEqual(keyring.search(**ITEM), [])
        keyring.store("e2e item", "again", **ITEM)
        with e2e.Session("second") as other:
            self.assertEqual(other.keyring().search(**ITEM), [])

    def test_without_a_keyring_there_is_no_secret_service(self):
        r = self.s.run(["secret-tool", "lookup", "application", "x"], timeout=20)
        self.assertNotEqual(r.returncode, 0)
        bus = self.s.bus()
        self.assertFalse(bus.has_owner("org.freedesktop.secrets"))


if __name__ == "__main__":
    e2e.main()
