#!/bin/sh
# The in-memory vector index of both programs at capacity: a generated vault of NOTES notes
# (default 100000), indexed, every chunk embedding given a random unit vector of the model's
# width (768) as the embed worker stores them; then `velloran mcp` over standard input and output
# and the desktop program's back end (tools/desktop_driver, whose embed worker builds its index
# when idle), each copied beside the tiny test model as a shipped program finds its model. For
# each program (memory_driver.py): the index's build time, the resident memory once it is built
# and after every tenth of a series of SEARCHES hybrid searches (default 1000), and the peak;
# beside them the raw vectors' size (vectors x 768 x 4 bytes), the floor every figure is a ratio
# of, and the time the build spent reading the stored vectors, linking the points and giving the
# graph the vectors themselves.
# With BEFORE set to the build folder of an earlier commit, its programs run too, in the same
# run on the same index, as the peer of the figures; the vault is then indexed by its tools, since
# an earlier build refuses an index of a later schema, and the later build migrates it when it
# opens it. With TOPICS set, the vectors are grouped
# around that many directions, as embeddings of texts are, instead of spread at random (the
# hardest case for the index's build).
# Usage: bench/vectors/run.sh [NOTES]; BUILD selects the build folder.
set -eu
NOTES=${1:-100000}
SEARCHES=${SEARCHES:-1000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault index_vault search_latency velloran desktop_driver embed_tiny_models >/dev/null
TOOLS=$BUILD
if [ -n "${BEFORE:-}" ]; then
  cmake --build "$BEFORE" --target gen_vault index_vault search_latency velloran desktop_driver >/dev/null
  TOOLS=$BEFORE
fi
. "$ROOT/bench/tiny_model.sh"
export NO_COLOR=1
VAULT="$WORK/vault"

# The programs under test, each in a folder of its own with the model beside it.
install() {
  mkdir -p "$WORK/$1/resources/embeddinggemma"
  cp "$2/bin/velloran" "$2/bin/desktop_driver" "$WORK/$1/"
  cp "$MODEL" "$TOKENIZER" "$WORK/$1/resources/embeddinggemma/"
}
install after "$BUILD"
KINDS=after
if [ -n "${BEFORE:-}" ]; then
  install before "$BEFORE"
  KINDS="before after"
fi

"$TOOLS/bench/gen_vault" "$VAULT" "$NOTES"
"$TOOLS/bin/index_vault" "$VAULT" | tail -1
FILL=$("$TOOLS/bench/search_latency" fill "$VAULT" 768 ${TOPICS:-})
echo "$FILL"
VECTORS=$(echo "$FILL" | awk '{print $2}')
RAW_MIB=$(awk -v n="$VECTORS" 'BEGIN {printf "%.0f", n * 768 * 4 / 1048576}')
echo "raw vectors: $VECTORS x 768 x 4 bytes = $RAW_MIB MiB"

for kind in $KINDS; do
  for mode in mcp desktop; do
    exe="$WORK/$kind/velloran"
    [ "$mode" = desktop ] && exe="$WORK/$kind/desktop_driver"
    echo "== $kind $mode ($(uptime | sed 's/.*load/load/'))"
    python3 "$ROOT/bench/vectors/memory_driver.py" "$mode" "$exe" "$VAULT" "$SEARCHES" | tee "$WORK/result-$kind-$mode"
  done
done

echo
printf "%-16s %9s %9s %9s %9s %12s %12s %12s %12s %9s\n" "" "build s" "read s" "link s" "exact s" "built MiB" "anon MiB" "series MiB" "anon MiB" "peak MiB"
for kind in $KINDS; do
  for mode in mcp desktop; do
    awk -v name="$kind $mode" -v raw="$RAW_MIB" '
      $1 == "build" { build = $2; read = $6 / 1000; link = $8 / 1000; exact = $10 / 1000 }
      $1 == "rss" && $2 == "built" { bt = $3; ba = $4 }
      $1 == "rss" && $2 != "built" { st = $3; sa = $4 }
      $1 == "peak" { peak = $2 }
      END {
        printf "%-16s %9.1f %9.1f %9.1f %9.1f %5d %5.2fx %5d %5.2fx %5d %5.2fx %5d %5.2fx %9d\n", name, build, read,
          link, exact,
          bt, bt / raw, ba, ba / raw, st, st / raw, sa, sa / raw, peak
      }' "$WORK/result-$kind-$mode"
  done
done
echo "(x: times the raw vectors' $RAW_MIB MiB; 'series' after the last search; anon: the process's own memory, the rest file pages of the index database read through its memory map)"
