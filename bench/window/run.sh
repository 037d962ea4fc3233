#!/bin/sh
# The left pane and the search in the real window on a generated, indexed vault of NOTES notes:
# first rows after the vault opens, keystroke to keyword results, a one-second fling over the
# whole tree and list, and the page's memory beside the bare page's (tree_bench.mjs says how each
# is measured). Needs a display server (xvfb-run) and xdotool.
# Usage: bench/window/run.sh [NOTES] [RUNS] (default 10000 5); BUILD selects the build folder.
set -eu
NOTES=${1:-10000}
RUNS=${2:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault index_vault window_driver >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-window-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"
"$BUILD/bench/gen_vault" "$WORK/vault" "$NOTES" >/dev/null
HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" "$BUILD/bin/index_vault" "$WORK/vault" >/dev/null
echo "notes: $NOTES; load: $(cut -d' ' -f1-3 /proc/loadavg)"
node "$ROOT/bench/window/tree_bench.mjs" "$BUILD/bin" "$ROOT" "$WORK/vault" "$WORK/home" "$RUNS"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
