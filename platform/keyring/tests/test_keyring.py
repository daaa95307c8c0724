"""The keyring front against a real Secret Service on a private bus, and on a bus without one.
Every case of the GoogleTest binary runs in a fresh, empty keyring."""

import re

import kovra_e2e as e2e

BINARY = "platform_keyring_tests"


def cases(session, pattern):
    r = session.run([session.target(BINARY), "--gtest_list_tests", f"--gtest_filter={pattern}"])
    names, suite = [], ""
    for line in r.stdout.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        else:
            names.append(suite + line.split("#")[0].strip())
    return names


class KeyringFront(e2e.TestCase):
    def run_cases(self, pattern, world):
        names = cases(self.s, pattern)
        self.assertTrue(names)
        for name in names:
            with self.subTest(name), e2e.Session(name) as s:
                world(s)
                r = s.run([s.target(BINARY), f"--gtest_filter={name}"], timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout[-4000:] + r.stderr[-2000:])

    def test_with_the_secret_service(self):
        self.run_cases("Keyring.*", lambda s: s.keyring())

    def test_secrets_go_as_text_plain_and_never_in_the_clear(self):
        self.s.keyring()
        monitor = self.s.start(["dbus-monitor", "--session", "interface='org.freedesktop.Secret.Collection'",
                                "interface='org.freedesktop.Secret.Item'"], name="dbus-monitor")
        e2e.wait_until(lambda: "NameAcquired" in monitor.stdout, 10, "dbus-monitor")
        r = self.s.run([self.s.target(BINARY), "--gtest_filter=Keyring.StoreReadReplaceDelete"], timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout[-4000:])
        e2e.wait_until(lambda: "member=Delete" in monitor.stdout, 10, "the calls on the bus")
        calls = [c for c in monitor.stdout.split("method call ")
                 if "member=CreateItem" in c.splitlines()[0] or "member=SetSecret" in c.splitlines()[0]]
        self.assertEqual(len(calls), 2, monitor.stdout)  # created, then replaced
        for call in calls:
            self.assertIn('string "text/plain"', call)
        # Created with exactly its own attributes: the Secret Service adds none at that point.
        attributes = calls[0].split('"org.freedesktop.Secret.Item.Attributes"')[1].split("Item.Label")[0]
        strings = re.findall(r'string "([^"]*)"', attributes)
        self.assertEqual(dict(zip(strings[::2], strings[1::2])),
                         {"marker": "m", "service": "svc.test", "username": "u"})
        self.assertNotIn('"first"', monitor.stdout)
        self.assertNotIn('"second"', monitor.stdout)

    def test_without_a_secret_service(self):
        self.run_cases("NoService.*", lambda s: s.bus())


if __name__ == "__main__":
    e2e.main()
