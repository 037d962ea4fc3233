#!/bin/sh
# Saving and renaming one note at two vault sizes in one run (medians of RUNS each), to show how
# their cost grows with the vault; see save_bench.cpp for what is timed and its floor.
# Usage: bench/save/run.sh [SMALL] [LARGE] [RUNS] (default 10000 100000 9); BUILD selects the
# build folder. Run it under `flock /tmp/velloran-bench.lock`.
set -eu
SMALL=${1:-10000}
LARGE=${2:-100000}
RUNS=${3:-9}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault save_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-save-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
for n in "$SMALL" "$LARGE"; do
  "$BUILD/bench/gen_vault" "$WORK/gen-$n" "$n" >/dev/null
  echo "== $n notes (load: $(uptime | sed 's/.*load average: //'))"
  "$BUILD/bench/save_bench" "$WORK/gen-$n" "$RUNS"
done
