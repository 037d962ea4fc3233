#!/bin/sh
# Indexing benchmark, all figures from the same run on the same files:
#   floor read  - read and hash every note file
#   floor fts   - read every file and insert its text into a bare FTS5 table in one transaction
#   cold scan   - index_vault on a fresh index (full-text backfill + full scan), with its peak
#                 resident memory (bench/peak_rss.py: all, the process's own, file pages mapped)
#   rescan      - index_vault again with nothing changed
#   floor copy  - every row of the resulting index copied into an empty one in one transaction
#                 (what writing this schema's rows costs without any per-note work); SQLite
#                 copies the pages of the plain tables as they are
#   floor rows  - the same copy with an insert per row, as a writer of rows must do it
# The cold scan and both copies run REPEATS times (default 3) and give their medians: one run of
# each varies by a tenth or more on a shared machine.
# Usage: bench/index/run.sh [NOTES] (default 10000); BUILD selects the build folder.
set -eu
NOTES=${1:-10000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault index_floor index_vault vault_data_dir >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg" HOME="$WORK/home"
VAULT="$WORK/vault"

"$BUILD/bench/gen_vault" "$VAULT" "$NOTES"
FLOOR=$("$BUILD/bench/index_floor" "$VAULT" "$WORK/floor.db")
# The floors run first, so every figure below is taken with the files in the page cache.
FLOOR=$("$BUILD/bench/index_floor" "$VAULT" "$WORK/floor.db")
read_s=$(echo "$FLOOR" | awk '$1 == "read" {print $2}')
fts_s=$(echo "$FLOOR" | awk '$1 == "fts" {print $2}')

REPEATS=${REPEATS:-3}
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

scan_seconds() { awk '/^scan / {print $2}'; }
cold_runs="" cold_totals="" cold_peaks=""
for _ in $(seq "$REPEATS"); do
  rm -rf "$XDG_DATA_HOME"
  COLD=$(python3 "$ROOT/bench/peak_rss.py" "$BUILD/bin/index_vault" "$VAULT" 2>"$WORK/peak")
  cold_runs="$cold_runs $(echo "$COLD" | scan_seconds)"
  cold_totals="$cold_totals $(echo "$COLD" | awk '/^scan / {print $8}')"
  cold_peaks="$cold_peaks $(awk '/^peak_rss / {print $3 "/" $5 "/" $7}' "$WORK/peak")"
done
echo "$COLD" | head -2
echo "cold scans:$cold_runs"
echo "cold scans' peak resident MiB (all/own/file):$cold_peaks"
cold_s=$(echo "$cold_runs" | median)
cold_total=$(echo "$cold_totals" | median)
WARM=$("$BUILD/bin/index_vault" "$VAULT")
warm_s=$(echo "$WARM" | scan_seconds)
INDEX="$("$BUILD/bin/vault_data_dir" "$VAULT")/meta.db"
copy_runs="" rows_runs=""
for _ in $(seq "$REPEATS"); do
  copy_runs="$copy_runs $("$BUILD/bench/index_floor" --copy "$INDEX" "$WORK/copy.db" | awk '$1 == "copy" {print $2}')"
  rows_runs="$rows_runs $("$BUILD/bench/index_floor" --copy-rows "$INDEX" "$WORK/copy.db" | awk '$1 == "rows" {print $2}')"
done
echo "copy floors:$copy_runs"
echo "row floors:$rows_runs"
copy_s=$(echo "$copy_runs" | median)
rows_s=$(echo "$rows_runs" | median)

awk -v n="$NOTES" -v r="$read_s" -v f="$fts_s" -v c="$cold_s" -v ct="$cold_total" -v w="$warm_s" -v k="$copy_s" \
  -v rw="$rows_s" 'BEGIN {
  printf "%-28s %9s %12s\n", "", "seconds", "notes/s"
  printf "%-28s %9.3f %12.0f\n", "floor: read + hash", r, n / r
  printf "%-28s %9.3f %12.0f\n", "floor: bare FTS5 insert", f, n / f
  printf "%-28s %9.3f %12.0f\n", "floor: copy of index rows", k, n / k
  printf "%-28s %9.3f %12.0f\n", "floor: copy, row by row", rw, n / rw
  printf "%-28s %9.3f %12.0f\n", "cold full scan", c, n / c
  printf "%-28s %9.3f %12.0f\n", "index_vault total (cold)", ct, n / ct
  printf "%-28s %9.3f %12.0f\n", "no-change rescan", w, n / w
  printf "cold scan / bare FTS5 floor: %.2fx (aim: at most 2x)\n", c / f
  printf "cold scan / copy floor: %.2fx\n", c / k
  printf "cold scan / row-by-row copy floor: %.2fx\n", c / rw
  printf "cold scan / no-change rescan: %.1fx (aim: at least 10x)\n", c / w
  printf "no-change rescan / read floor: %.2fx\n", w / r
}'
