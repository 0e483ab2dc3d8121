#!/usr/bin/env bash
# The shop store on a 5-year shop (91,250 sales at 50 bills a day, 1-3 items each, 3,000
# products), each figure beside its plain-file reference measured in the same run:
#   one change batch carrying one new sale  vs  one write+fsync of the same bytes
#   GET of the whole document from rows     vs  reading a state.json of the same size whole
# Usage: bench/store/run.sh BUILD_DIR [YEARS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
years=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/gs-bench-store.XXXXXX")
trap 'rm -rf "$work"' EXIT

node "$here/make-shop.mjs" "$work/state.json" "$years" 3000 50
echo "== $years-year shop: $(stat -c %s "$work/state.json") bytes of document"
"$build/store_bench" load "$work" "$work/state.json"
echo "== database $(du -cb "$work"/shop.db* | tail -1 | cut -f1) bytes"
"$build/store_bench" commit "$work" 300
for i in 1 2 3; do
  "$build/store_bench" get "$work"
  "$build/store_bench" read "$work/state.json"
done
