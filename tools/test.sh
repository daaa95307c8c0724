#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and the end-to-end suites
# under the sanitizers, then the whole suite (unit, end to end, benchmark smoke runs) in the test
# build. A test that fails, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)

# Optimised, as shipped: some faults (one inline definition differing between files) only show then.
cmake -S . -B build/asan -DKOVRA_TEST_BUILD=ON -DKOVRA_SANITIZE=ON -DKOVRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/asan -j"$jobs"
cmake -S . -B build/test -DKOVRA_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$jobs"

# The sanitizer build runs the real program end to end too, so that memory faults show where
# pages drive it. Both suites run, whichever fails.
status=0
ctest --test-dir build/asan -L 'unit|e2e' -j"$jobs" --output-on-failure || status=1
ctest --test-dir build/test -j"$jobs" --output-on-failure || status=1
exit $status
