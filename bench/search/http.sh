#!/bin/sh
# Keyword search over MCP streamable HTTP, per vault size (default 10000 100000): search_notes in
# keyword mode on our server beside a server built with the official MCP TypeScript SDK that runs
# one FTS5 query (bm25 with the same weights, the best 20 notes' paths and titles) for the same
# words on the same index, from 1 and 8 clients (mcp_http_bench with BENCH_VAULT). The peer
# reads the index through better-sqlite3, installed once into .cache/bench-peer (built from
# source, about a minute and a half); without it the peer's figures are left out.
# Usage: bench/search/http.sh [NOTES...]; BUILD selects the build folder.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
[ $# -gt 0 ] || set -- 10000 100000
cmake --build "$BUILD" --target gen_vault index_vault mcp_http_bench >/dev/null
PEER="$ROOT/.cache/bench-peer"
if [ ! -f "$PEER/node_modules/better-sqlite3/build/Release/better_sqlite3.node" ]; then
  echo "installing better-sqlite3 for the peer into $PEER"
  mkdir -p "$PEER"
  if ! (npm install --prefix "$PEER" --no-save --ignore-scripts --no-audit --no-fund better-sqlite3@12.11.1 >/dev/null &&
    cd "$PEER/node_modules/better-sqlite3" &&
    node "$(npm root -g)/npm/node_modules/node-gyp/bin/node-gyp.js" rebuild --release --nodedir=/usr -j 4 >/dev/null); then
    echo "better-sqlite3 could not be built: the SDK server's searches are left out"
  fi
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg" HOME="$WORK/home" SQLITE_MODULES="$PEER/node_modules"

for NOTES in "$@"; do
  VAULT="$WORK/vault-$NOTES"
  "$BUILD/bench/gen_vault" "$VAULT" "$NOTES"
  "$BUILD/bin/index_vault" "$VAULT" | tail -1
  echo "notes $NOTES"
  BENCH_VAULT="$VAULT" "$BUILD/bench/mcp_http_bench" --benchmark_filter=json
  rm -rf "$VAULT" "$XDG_DATA_HOME"
done
