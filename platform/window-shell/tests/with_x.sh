#!/usr/bin/env bash
# Runs a command against an X server of its own (safe to run many at once).
set -euo pipefail
fifo=$(mktemp -u); mkfifo "$fifo"
# X servers starting at once race for the same compiled keymap file: start one at a time.
exec 9>"${TMPDIR:-/tmp}/with_x.lock"
flock 9
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$fifo" 9>&- 2>/dev/null &
xpid=$!
read -r display <"$fifo"; rm -f "$fifo"
flock -u 9
exec 9>&-
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null || true' EXIT
export DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
"$@"
