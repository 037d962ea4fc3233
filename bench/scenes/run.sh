#!/bin/sh
# The graph view and the vector map in the real window (window_driver under Xvfb) on generated
# vaults: the graph of 10,000 and 100,000 notes (four links each) and the map of 2,000 and
# 10,000 notes with clustered 768-dimensional vectors written into the index as the embedding
# worker writes them. For each: the time from the click that opens the view to its first drawn
# frame, the page's frames per second while the graph's layout runs (and the layout's own
# iterations per second), and the memory of the window's processes beside the same window
# showing no view (the floor). The map is opened twice: the first opening computes its layout,
# the second is answered from the kept one.
# Usage: flock /tmp/velloran-bench.lock bench/scenes/run.sh [SIZES] (default "10000 100000");
# BUILD selects the build folder.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target window_driver desktop_driver >/dev/null
exec node "$ROOT/bench/scenes/scenes_bench.mjs" "$BUILD/bin" "$ROOT" ${1:-"10000 100000"}
