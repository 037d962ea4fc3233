#!/bin/sh
# The folder watcher on a batch of changed notes, all figures from the same run (medians of RUNS):
#   watched         - CHANGED notes rewritten on disk under the open vault, from the last write
#                     until "vault://changed" has reported all of them (includes the 500 ms quiet
#                     time the watcher waits for before it closes a batch)
#   watched, whole  - the same from the first write
#   bare reindex    - reindex_paths on the same paths, rewritten the same way, with no watcher
# Usage: bench/watch/run.sh [NOTES] [CHANGED] [RUNS] (default 5000 1000 5); BUILD selects the
# build folder.
set -eu
NOTES=${1:-5000}
CHANGED=${2:-1000}
RUNS=${3:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault watch_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-watch-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
export XDG_DATA_HOME="$WORK/data"
"$BUILD/bench/gen_vault" "$WORK/vault" "$NOTES"
"$BUILD/bench/watch_bench" "$WORK/vault" "$CHANGED" "$RUNS"
