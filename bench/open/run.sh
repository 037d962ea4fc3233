#!/bin/sh
# Opening a vault, all figures from the same run on the same files (medians of RUNS):
#   bare full scan  - full_scan on a fresh, migrated index (what indexing alone costs)
#   cold open       - the open routine on a fresh data folder: the index is empty, so the routine
#                     scans inline and returns with every note counted
#   bare rescan     - full_scan with nothing changed
#   warm open       - the open routine on the indexed vault: it returns before its maintenance
#   warm maintenance- from the start of that open until "vault://changed" (rescan, orphan gc,
#                     full-text backfill check)
# Usage: bench/open/run.sh [NOTES] [RUNS] (default 10000 3); BUILD selects the build folder.
set -eu
NOTES=${1:-10000}
RUNS=${2:-3}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault open_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-open-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
"$BUILD/bench/gen_vault" "$WORK/vault" "$NOTES"
"$BUILD/bench/open_bench" "$WORK/vault" "$WORK/data" "$RUNS"
