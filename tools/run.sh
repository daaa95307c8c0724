#!/usr/bin/env bash
# Installs what is missing, builds the shell, and starts it; arguments go to the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_TESTS=OFF -DKOVRA_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target kovra-themes
exec build/release/bin/kovra-themes "$@"
