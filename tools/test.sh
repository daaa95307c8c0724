#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under the sanitizers,
# then the whole suite (unit, end to end, benchmark smoke runs) in the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)

# Optimised, as shipped: some faults (one inline definition differing between files) only show then.
cmake -S . -B build/asan -DKOVRA_TEST_BUILD=ON -DKOVRA_SANITIZE=ON -DKOVRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/asan -j"$jobs"
cmake -S . -B build/test -DKOVRA_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$jobs"

# WebKit's script engine very rarely crashes under the sanitizers, and a real desktop under load can
# miss a deadline: a test that fails is run again, and fails the run only when it fails every time.
LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0" \
  ctest --test-dir build/asan -L unit -j"$jobs" --output-on-failure --repeat until-pass:3
ctest --test-dir build/test -j"$jobs" --output-on-failure --repeat until-pass:2
