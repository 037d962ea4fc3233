#!/bin/sh
# Search latency benchmark of the MCP tool and the desktop command, per vault size, all figures of
# one size from the same run on the same index database:
#   bare_fts        - SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rank LIMIT 20,
#                     with the match expression search_notes builds from the query
#   keyword         - search_notes mode keyword, a tools/call through the server's dispatch
#   hybrid          - search_notes mode hybrid (keyword + query embedding + vector index, fused)
#   desktop_keyword - the desktop command search_notes through its dispatcher, without a model
#   desktop_hybrid  - the same with the model: keyword and vector retrieval fused
#   query_embedding - embedding the query alone (tiny test model, not the real one)
#   *_miss          - queries no note holds (the keyword side falls back to substring matching)
#   grep_miss       - grep -rliF over the vault's files for the same words, the fallback's peer
#   keyword_xN, hybrid_xN - the same keyword and hybrid searches from N clients at once over the
#                     one server and its pool (N from CLIENTS, default 8,32), with the
#                     requests per second of each such run
# Every chunk gets a random unit vector of the model's width and the similarity threshold is 0,
# so the semantic side always has a full candidate list.
# Usage: bench/search/run.sh [NOTES...] (default 10000 100000); BUILD selects the build folder,
# REPEATS the passes over the query list (default 5), CLIENTS the numbers of concurrent clients
# (default 8,32). A run takes about 2 minutes at 10000 notes and about 30 at 100000, where the two
# in-memory vector indexes (the server's and the desktop's) take 4 to 5 minutes each to build and
# the substring searches and grep most of the rest (on 8 shared cores).
#
# KEYWORD=1 times the keyword side alone, without a model (search_latency keyword), in about
# five minutes at 100000 notes:
#   bare_fts, keyword, desktop_keyword - as above
#   *_cjk             - Japanese, Chinese and Korean queries, with the precision and recall of
#                       their answers against a substring scan
#   *_stop, *_miss    - stop-word-only queries and words no note holds, beside grep -rliF and
#                       rg -liF over the vault's files (ripgrep left out when it is not installed)
#   query_notes_N     - the desktop command query_notes, beside query_floor_N: one SELECT with
#                       the same filters
#   desktop_scoped    - a desktop search with filters and a word
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
REPEATS=${REPEATS:-5}
CLIENTS=${CLIENTS:-8,32}
[ $# -gt 0 ] || set -- 10000 100000
cmake --build "$BUILD" --target gen_vault index_vault search_latency embed_tiny_models >/dev/null
. "$ROOT/bench/tiny_model.sh"

for NOTES in "$@"; do
  VAULT="$WORK/vault-$NOTES"
  "$BUILD/bench/gen_vault" "$VAULT" "$NOTES"
  "$BUILD/bin/index_vault" "$VAULT"
  # Stored vectors share the chunk texts' pages, so the keyword side is timed with them too.
  "$BUILD/bench/search_latency" fill "$VAULT" 768
  if [ "${KEYWORD:-0}" = 1 ]; then
    "$BUILD/bench/search_latency" keyword "$VAULT" "$REPEATS" | tee "$WORK/result-$NOTES"
  else
    "$BUILD/bench/search_latency" run "$VAULT" "$MODEL" "$TOKENIZER" "$REPEATS" "$CLIENTS" | tee "$WORK/result-$NOTES"
  fi
  # The next size needs the disk more than this one's files.
  rm -rf "$VAULT" "$XDG_DATA_HOME"
done

echo
printf "%-8s %-20s %10s %10s %10s %12s %12s\n" notes kind "p50 ms" "p99 ms" "mean ms" "p50/bare" "p99/bare"
for NOTES in "$@"; do
  awk -v n="$NOTES" '$1 == "latency" {
    name[++k] = $2; p50[k] = $3; p99[k] = $4; mean[k] = $5
    if ($2 == "bare_fts") { b50 = $3; b99 = $4 }
    if ($2 == "keyword_miss") km50 = $3
    if ($2 == "grep_miss") g50 = $3
  } END {
    for (i = 1; i <= k; i++) {
      printf "%-8s %-20s %10.3f %10.3f %10.3f %11.2fx %11.2fx\n", n, name[i], p50[i], p99[i], mean[i], p50[i] / b50, p99[i] / b99
    }
    if (g50 > 0) printf "%-8s %-20s %10.2fx p50 of keyword_miss / p50 of grep_miss\n", n, "fallback/grep", km50 / g50
    for (i = 1; i <= k; i++) {
      if (name[i] !~ /^(query_notes_|keyword_stop|keyword_miss)/) continue
      peer = name[i]; sub("query_notes_", "query_floor_", peer); sub("keyword_", "rg_", peer)
      for (j = 1; j <= k; j++) if (name[j] == peer) printf "%-8s %-20s %10.2fx p50 of %s / p50 of %s\n", n, "peer", p50[i] / p50[j], name[i], peer
    }
  }' "$WORK/result-$NOTES"
  awk -v n="$NOTES" '$1 == "throughput" { printf "%-8s %-16s %10.1f requests/s\n", n, "clients " substr($2, 2), $3 }' "$WORK/result-$NOTES"
done
