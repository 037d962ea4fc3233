#!/bin/sh
# Start-up of `velloran mcp` with stored vectors: a generated vault of NOTES notes (default 10000,
# about 35000 chunks), indexed, every chunk given a random unit vector of the model's width; then
# the program, copied beside the tiny test model as a shipped program finds its model, is started
# over standard input and output RUNS times (default 3). Figures per run, in seconds from the
# start of the process: serving (initialize answered), first_search (a hybrid search answered),
# index_built (the vector index, built in the background, in place); and the median latency of
# the hybrid searches sent once a second while it was being built.
# Usage: bench/search/startup.sh [NOTES]; BUILD selects the build folder; WAIT=nowait for a
# program that builds its index before serving.
set -eu
NOTES=${1:-10000}
RUNS=${RUNS:-3}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault index_vault search_latency velloran embed_tiny_models >/dev/null
. "$ROOT/bench/tiny_model.sh"
export NO_COLOR=1
VAULT="$WORK/vault"
mkdir -p "$WORK/bin/resources/embeddinggemma"
cp "$BUILD/bin/velloran" "$WORK/bin/velloran"
cp "$MODEL" "$TOKENIZER" "$WORK/bin/resources/embeddinggemma/"

"$BUILD/bench/gen_vault" "$VAULT" "$NOTES"
"$BUILD/bin/index_vault" "$VAULT" | tail -1
"$BUILD/bench/search_latency" fill "$VAULT" 768
for run in $(seq "$RUNS"); do
  echo "run $run"
  python3 "$ROOT/bench/search/startup_driver.py" "$WORK/bin/velloran" "$VAULT" "garden river" ${WAIT:-}
done
