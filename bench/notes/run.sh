#!/bin/sh
# Two note commands through the dispatcher, each beside its floor (medians of RUNS, same run):
#   vector_map on MAP notes of a vault whose every note has stored 768-dimensional vectors  vs
#   layout_vector_map alone on the same centroids (what the command adds: centroids, summaries,
#   JSON); the first call, with nothing cached, on its own, and the centroids it reads (the
#   map's notes alone) beside those of the whole vault
#   query_notes on NOTES notes (the empty query, a folder filter with a sort and a limit)  vs
#   list_note_summaries alone (reading every alive summary, which each call must do)
# Usage: bench/notes/run.sh [NOTES] [MAP] [RUNS] (default 10000 2000 5); BUILD selects the build.
set -eu
NOTES=${1:-10000}
MAP=${2:-2000}
RUNS=${3:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target notes_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-notes-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data"
"$BUILD/bench/notes_bench" "$WORK/vault" "$NOTES" "$MAP" "$RUNS"
