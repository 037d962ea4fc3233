#!/bin/sh
# The editor with a 2 MB note in the real window (window_driver under Xvfb), against a small
# note in the same run as the floor: the time from the click on the note in the list until the
# editor shows it and takes input, and the time from a key typed there (xdotool, 10 keys a second) to the frame
# that shows it. Medians of RUNS opens and of 40 keys per note.
# Usage: bench/editor/run.sh [RUNS] (default 7); BUILD selects the build folder.
set -eu
RUNS=${1:-7}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target window_driver >/dev/null
exec node "$ROOT/bench/editor/editor_bench.mjs" "$BUILD/bin" "$ROOT" "$RUNS"
