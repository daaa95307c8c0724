#!/usr/bin/env python3
"""Fails when an executable defines a dynamic symbol of its own. An executable's exports bind every
library that defines the same symbol to the executable's copy (the standard library's inline
functions, which WebKit's script engine carries too). Allowed: data the executable copied in from
a library (copy relocations), which the library must find there."""

import subprocess
import sys


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def main(paths):
    failed = False
    for path in paths:
        # Num: Value Size Type Bind Vis Ndx Name
        rows = [line.split() for line in readelf("--dyn-syms", path) if line.strip()[:1].isdigit()]
        # A local entry binds nothing: the dynamic linker resolves only global and weak names.
        defined = {(int(row[1], 16), row[7]) for row in rows
                   if len(row) >= 8 and row[6] != "UND" and row[4] != "LOCAL"}
        # Offset Info Type Symbol's value Symbol's name; one copy can carry two names (environ).
        copied = {int(line.split()[0], 16) for line in readelf("-r", path) if "_COPY " in line}
        own = sorted(name for address, name in defined if address not in copied)
        if own:
            failed = True
            print(f"{path} exports {len(own)} symbol(s) of its own, such as:", *own[:20], sep="\n  ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
