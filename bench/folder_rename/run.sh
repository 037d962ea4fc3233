#!/bin/sh
# folder_rename of one folder holding MOVED notes in a vault of NOTES, all figures from the same
# run (medians of RUNS renames, back and forth):
#   command          - folder_rename through the dispatcher, the vault open with its watcher
#   settled          - the same until the watcher has dealt with the rename's events: a note
#                      written right after the command is reported by "vault://changed" (so this
#                      includes the watcher's 500 ms quiet wait)
#   floor            - the folder renamed on disk plus one UPDATE of its rows' paths in one
#                      transaction, on the same index with the vault closed
# Usage: bench/folder_rename/run.sh [NOTES] [MOVED] [RUNS] (default 10000 5000 5); BUILD selects
# the build folder. Run it under `flock /tmp/velloran-bench.lock`.
set -eu
NOTES=${1:-10000}
MOVED=${2:-5000}
RUNS=${3:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault folder_rename_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-folder-rename-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/gen_vault" "$WORK/gen" "$NOTES" >/dev/null
# gen_vault puts 100 notes in each folder area-NN/topic-NNN: the first MOVED of them (whole
# folders, in name order) go below one folder, the rest stay beside it.
mkdir -p "$WORK/gen/big"
find "$WORK/gen" -mindepth 2 -maxdepth 2 -type d -name 'topic-*' | LC_ALL=C sort | head -n $(((MOVED + 99) / 100)) |
  while read -r d; do
    mv "$d" "$WORK/gen/big/$(basename "$(dirname "$d")")-$(basename "$d")"
  done
echo "load: $(uptime | sed 's/.*load average: //')"
"$BUILD/bench/folder_rename_bench" "$WORK/gen" big "$RUNS"
echo "load: $(uptime | sed 's/.*load average: //')"
