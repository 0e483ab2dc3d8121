#!/usr/bin/env bash
# The shop store on a 5-year shop (91,250 sales at 50 bills a day, 1-3 items each, 3,000
# products), each figure beside its plain-file reference measured in the same run:
#   one change batch carrying one new sale  vs  one write+fsync of the same bytes
#   the day's first save (it keeps the day's snapshot)  vs  a later save the same day
#   GET of the whole document from rows     vs  reading a state.json of the same size whole
#   a whole replacement of ~24 MiB as POST /api/state makes it (with its snapshot before) vs one
#   write+fsync+rename of the same bytes
# Usage: scripts/isolated bench/store/run.sh BUILD_DIR [YEARS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
years=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/gs-bench-store.XXXXXX")

pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
data="$work/local/RavikSoft/GarmentsShop"
mkdir -p "$data" "$work/bin"

node "$here/make-shop.mjs" "$work/state.json" "$years" 3000 50
echo "== $years-year shop: $(stat -c %s "$work/state.json") bytes of document"
"$build/store_bench" load "$data" "$work/state.json"
echo "== database $(du -cb "$data"/shop.db* | tail -1 | cut -f1) bytes"
"$build/store_bench" commit "$data" 300
"$build/store_bench" day "$data" 20
for i in 1 2 3; do
  "$build/store_bench" get "$data"
  "$build/store_bench" read "$work/state.json"
done

# GET /api/state of the real host (run through scripts/isolated: it serves on 17873).
echo "== GET /api/state of the real host, $years-year shop"
cp "$build/garments-shop" "$data/RAVIK-GARMENTS-SHOP-MANAGEMENT"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/chromium"
chmod +x "$work/bin/chromium"
LOCALAPPDATA="$work/local" HOME="$work" PATH="$work/bin" "$data/RAVIK-GARMENTS-SHOP-MANAGEMENT" &
pid=$!
disown "$pid"
until curl -s -o /dev/null http://127.0.0.1:17873/api/heartbeat; do sleep 0.05; done
idle=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
for i in 1 2 3; do
  curl -s -o /dev/null -w '  GET over HTTP: %{size_download} bytes in %{time_total} s\n' http://127.0.0.1:17873/api/state
done
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
printf '  host RSS: %.1f MB idle, peak %.1f MB after the GETs (the document is %.1f MB)\n' \
  "$(awk -v k="$idle" 'BEGIN{print k/1024}')" "$(awk -v k="$peak" 'BEGIN{print k/1024}')" \
  "$(awk -v b="$(stat -c %s "$work/state.json")" 'BEGIN{print b/1048576}')"

echo "== whole replacement of a ~24 MiB document (2.5 years), with the snapshot before it"
mkdir -p "$work/replace"
node "$here/make-shop.mjs" "$work/state25.json" 2.5 3000 50 >/dev/null
"$build/store_bench" replace "$work/replace" "$work/state25.json" 5
