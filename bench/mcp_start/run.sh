#!/bin/sh
# Start-up of `velloran mcp` on an indexed vault of NOTES notes, all figures from the same run
# (medians of RUNS starts):
#   initialize  - from the spawn to the answer of `initialize`
#   check       - the start-up check of the vault against its index (a full scan that finds
#                 nothing changed), as its log line times it
#   checked     - from the spawn to the end of that check
#   exit        - from the client closing its input to the end of the process
#   floor read  - walking the vault, reading and hashing every note file (index_floor)
#   bare start  - from the spawn to the end of the same program refusing a missing vault (the
#                 process's own start: loading, linking, static set-up)
# then the same start with the tiny test model beside the program, as a shipped program finds its
# model ("initialize" beside "model", from the spawn to the model in place, when the vector
# index's build begins), and the same start while another process holds "index.lock" (the check
# waits for it; the answer to `initialize` must not).
# Usage: bench/mcp_start/run.sh [NOTES] [RUNS] (default 10000 5); BUILD selects the build folder.
# Run it under `flock /tmp/velloran-bench.lock`.
set -eu
NOTES=${1:-10000}
RUNS=${2:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target gen_vault index_floor index_vault velloran embed_tiny_models >/dev/null
. "$ROOT/bench/tiny_model.sh"
export NO_COLOR=1
VAULT="$WORK/vault"
"$BUILD/bench/gen_vault" "$VAULT" "$NOTES" >/dev/null
"$BUILD/bin/index_vault" "$VAULT" >/dev/null
DATA=$(ls -d "$XDG_DATA_HOME"/*/vaults/* | head -1)
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load: $(uptime | sed 's/.*load average: //')"
floor="" init="" check="" checked="" exit_ms=""
# The floor first, in a loop of its own: a start that follows its database's writes each time is
# slowed by them.
for _ in $(seq "$RUNS"); do
  floor="$floor $("$BUILD/bench/index_floor" "$VAULT" "$WORK/floor.db" | awk '$1 == "read" {print $2 * 1000}')"
  rm -f "$WORK/floor.db"
done
for _ in $(seq "$RUNS"); do
  R=$(node "$ROOT/bench/mcp_start/start.mjs" "$BUILD/bin/velloran" "$VAULT")
  init="$init $(echo "$R" | awk '$1 == "initialize" {print $2}')"
  check="$check $(echo "$R" | awk '$1 == "check" {print $2}')"
  checked="$checked $(echo "$R" | awk '$1 == "checked" {print $2}')"
  exit_ms="$exit_ms $(echo "$R" | awk '$1 == "exit" {print $2}')"
done
f=$(echo "$floor" | median) c=$(echo "$check" | median)
echo "notes $NOTES, medians of $RUNS starts (ms):"
echo "  initialize $(echo "$init" | median)  checked $(echo "$checked" | median)  exit $(echo "$exit_ms" | median)"
echo "  check $c  floor read $f  check/floor $(echo "$c $f" | awk '{printf "%.2f", $1 / $2}')"

bare=""
for _ in $(seq "$RUNS"); do
  bare="$bare $(node -e "
    const { spawnSync } = require('node:child_process');
    const t = performance.now();
    spawnSync(process.argv[1], ['mcp', '--vault', process.argv[2]], { stdio: 'ignore' });
    console.log((performance.now() - t).toFixed(1));
  " "$BUILD/bin/velloran" "$WORK/no-such-vault")"
done
mkdir -p "$WORK/bin/resources/embeddinggemma"
cp "$BUILD/bin/velloran" "$WORK/bin/velloran"
cp "$MODEL" "$TOKENIZER" "$WORK/bin/resources/embeddinggemma/"
minit="" model=""
for _ in $(seq "$RUNS"); do
  R=$(node "$ROOT/bench/mcp_start/start.mjs" "$WORK/bin/velloran" "$VAULT")
  minit="$minit $(echo "$R" | awk '$1 == "initialize" {print $2}')"
  model="$model $(echo "$R" | awk '$1 == "model" {print $2}')"
done
b=$(echo "$bare" | median) mi=$(echo "$minit" | median)
echo "  with the tiny model: initialize $mi  model in place $(echo "$model" | median)"
echo "  bare start $b  initialize (model present) - bare start $(echo "$mi $b" | awk '{printf "%.1f", $1 - $2}')"

# The same with "index.lock" held elsewhere for the whole start: only the answer is timed.
held=""
for _ in $(seq "$RUNS"); do
  python3 -c 'import fcntl, sys, time; f = open(sys.argv[1], "w"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(30)' \
    "$DATA/index.lock" &
  holder=$!
  sleep 0.3
  R=$(node -e "
    const { spawn } = require('node:child_process');
    const t = performance.now();
    const p = spawn(process.argv[1], ['mcp', '--vault', process.argv[2]], { stdio: ['pipe', 'pipe', 'ignore'] });
    p.stdout.once('data', () => { console.log((performance.now() - t).toFixed(1)); p.kill('SIGKILL'); });
    p.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } }) + '\n');
  " "$BUILD/bin/velloran" "$VAULT")
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  held="$held $R"
done
echo "  initialize while index.lock is held elsewhere $(echo "$held" | median)"
echo "load: $(uptime | sed 's/.*load average: //')"
