#!/bin/sh
# Peak resident memory of index_vault on a vault of one large note, beside the aim (three times
# the note's size plus 200 MB) and, as the floor, the program's peak on a vault of one small note.
# Each size is indexed twice: on an empty index (the fresh build) and, after the note has changed,
# as an update of the index just made (the incremental indexer). The note is gen_vault's natural
# text, frontmatter dropped, repeated with a word added to every line of each repeat so that no
# two lines are alike (equal chunks would be queued once). Each size is run on two notes: the text
# as generated, whose every chunk carries its heading path into the full-text body (here 1.12x the
# note), and the same text with its heading marks dropped, whose body is about the note's size.
# Nothing else runs beside each case.
# With DESKTOP=1 the desktop program is measured as well (bench/bignote/desktop.mjs): its first open
# of the vault, then its open after the note changed.
# Usage: bench/bignote/run.sh [MB...] (default 100 500); BUILD selects the build folder.
# Run it under `flock /tmp/velloran-bench.lock`; a 500 MB case needs about 2 GB free.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
[ $# -gt 0 ] || set -- 100 500
cmake --build "$BUILD" --target gen_vault index_vault desktop_driver >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bignote-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg" HOME="$WORK/home"

"$BUILD/bench/gen_vault" "$WORK/src" 2000 >/dev/null
find "$WORK/src" -name '*.md' | sort | while read -r f; do
  awk 'NR == 1 && /^---$/ {fm = 1; next} fm && /^---$/ {fm = 0; next} !fm' "$f"
  echo
done >"$WORK/piece.md"
sed -E 's/^#{1,6}[[:space:]]+//' "$WORK/piece.md" >"$WORK/plain.md"

# make_note FILE MB TAG PIECE: about MB megabytes of PIECE, every line of repeat k ending in " TAGk".
make_note() {
  bytes=$(wc -c <"$4")
  repeats=$(( ($2 * 1048576 + bytes - 1) / bytes ))
  awk -v n="$repeats" -v tag="$3" '
    {line[NR] = $0}
    END {for (k = 1; k <= n; k++) for (i = 1; i <= NR; i++) print (line[i] == "" ? "" : line[i] " " tag k)}
  ' "$4" >"$1"
}

# peak_and_time VAULT: index_vault's maximum resident set size in MB, and its wall time.
peak_and_time() {
  /usr/bin/time -v "$BUILD/bin/index_vault" "$1" 2>"$WORK/time.txt" >/dev/null
  awk '/Maximum resident set size/ {mb = $NF / 1024}
       /Elapsed \(wall clock\)/ {n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]}
       END {printf "%.0f MB in %.1f s", mb, s}' "$WORK/time.txt"
}
load() { uptime | sed 's/.*load average: //'; }

mkdir -p "$WORK/tiny"
head -c 2000 "$WORK/piece.md" >"$WORK/tiny/note.md"
echo "floor: one 2 KB note peaks at $(peak_and_time "$WORK/tiny") (load $(load))"

for mb in "$@"; do
  for kind in headings plain; do
    case $kind in headings) piece=$WORK/piece.md what="with headings" ;; *) piece=$WORK/plain.md what="without headings" ;; esac
    rm -rf "$XDG_DATA_HOME" "$WORK/vault"
    mkdir -p "$WORK/vault"
    make_note "$WORK/vault/big.md" "$mb" r "$piece"
    size=$(wc -c <"$WORK/vault/big.md")
    aim=$(( size * 3 / 1048576 + 200 ))
    fresh=$(peak_and_time "$WORK/vault")
    echo "$mb MB note $what ($((size / 1048576)) MB), fresh build: peak $fresh, aim $aim MB (load $(load))"
    make_note "$WORK/vault/big.md" "$mb" s "$piece"
    update=$(peak_and_time "$WORK/vault")
    echo "$mb MB note $what, update of the index: peak $update, aim $aim MB (load $(load))"
    if [ "${DESKTOP:-0}" = 1 ]; then
      rm -rf "$XDG_DATA_HOME"
      make_note "$WORK/vault/big.md" "$mb" r "$piece"
      make_note "$WORK/new.md" "$mb" s "$piece"
      peaks=$("$ROOT/scripts/node" "$ROOT/bench/bignote/desktop.mjs" "$BUILD/bin" "$WORK/vault" "$WORK/new.md" \
        2>"$WORK/desktop.log") || { cat "$WORK/desktop.log" >&2; exit 1; }
      echo "$mb MB note $what, desktop program: first open peak ${peaks% *} MB, open after the change" \
        "${peaks#* } MB, aim $aim MB (load $(load))"
    fi
  done
done
