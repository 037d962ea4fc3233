#!/bin/sh
# Notes keep who they are through checkouts: a generated vault of NOTES linked notes (gen_vault)
# with a git history of renames, deletes and re-adds, opened in tools/desktop_driver (real
# watcher) while a `velloran mcp` process reads locked notes, then checked out to older commits
# and back. walk.mjs prints what survived:
#   backlinks        - links from alive notes that resolve to alive notes, before and after
#   links to trashed - links whose target is a note no longer alive while an alive note holds
#                      the name they give
#   trash entries    - entries of the trash list, where nobody deleted anything
#   kept             - of the LOCKED notes that were starred, locked and had a saved version and
#                      whose files the checkouts removed and brought back: how many kept their
#                      id, star, lock and history
#   locked reads     - read_note calls on those notes during the checkouts, and how many of
#                      them returned the note's text
# Usage: bench/identity/run.sh [NOTES] (default 3000); BUILD selects the build folder whose
# programs run (a build of another revision serves for a before-and-after comparison).
set -eu
NOTES=${1:-3000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velloran-identity-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
V="$WORK/vault"
"$BUILD/bench/gen_vault" "$V" "$NOTES" >/dev/null
git_() { git -C "$V" -c user.name=b -c user.email=b@example.invalid -c core.quotepath=off "$@"; }
git_ init -q -b main
git_ add -A && git_ commit -qm "all notes"
# Of the notes in name order, every 20th moves to another folder; every 20th (offset 7) is deleted.
mkdir -p "$V/moved"
git_ ls-files -z '*.md' | tr '\0' '\n' | LC_ALL=C sort | awk '{ print NR - 1 "\t" $0 }' >"$WORK/notes.tsv"
while IFS="$(printf '\t')" read -r i f; do
  if [ $((i % 20)) -eq 0 ]; then git_ mv -k "$f" "moved/$(basename "$f")"; fi
  if [ $((i % 20)) -eq 7 ]; then git_ rm -q "$f"; fi
done <"$WORK/notes.tsv"
git_ commit -qm "renames and deletes"
# The deleted notes come back as they were.
git_ diff -z --name-only --diff-filter=D HEAD~1 HEAD |
  xargs -0 git -C "$V" -c core.quotepath=off checkout -q HEAD~1 --
git_ commit -qm "re-adds"
echo "load: $(uptime | sed 's/.*load average: //')"
node "$ROOT/bench/identity/walk.mjs" "$BUILD/bin" "$ROOT" "$V" "$WORK/home"
echo "load: $(uptime | sed 's/.*load average: //')"
