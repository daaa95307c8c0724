"""Runs each case of a GoogleTest binary in a world of its own (a fresh keyring, say)."""

import kovra_e2e as e2e


def run_each_case(test, binary, pattern, world):
    listed = test.s.run([test.s.target(binary), "--gtest_list_tests", f"--gtest_filter={pattern}"])
    names, suite = [], ""
    for line in listed.stdout.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        elif line.strip():
            names.append(suite + line.split("#")[0].strip())
    test.assertTrue(names, listed.stdout + listed.stderr)
    for name in names:
        with test.subTest(name), e2e.Session(name) as s:
            world(s)
            r = s.run([s.target(binary), f"--gtest_filter={name}"], timeout=60)
            test.assertEqual(r.returncode, 0, r.stdout[-4000:] + r.stderr[-2000:])
