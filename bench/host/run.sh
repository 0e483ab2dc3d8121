#!/usr/bin/env bash
# Benchmarks of the desktop host, each figure beside its reference measured in the same run:
#   JSON syntax test of a 25 MiB document          vs  one pass over the same bytes (both in memory)
#   POST of 1 / 10 / 25 MiB documents               vs  copy + fsync of the same file
#     (25 MiB = 26214400 bytes, the body limit; every POST must be answered 200 and stored)
#   GET / requests per second, 1 and 50 connections (wrk)
#   start to first answered request                 vs  start of /bin/true
#   idle and peak resident memory, stripped executable size (with the bundle)
# Usage: bench/host/run.sh BUILD_DIR   (run through scripts/isolated: it serves on 17873)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/gs-bench-host.XXXXXX)
pid=""
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

url=http://127.0.0.1:17873
data="$work/local/RavikSoft/GarmentsShop"
mkdir -p "$data" "$work/bin" "$work/copy"
# Started from its installed place the host serves at once; a stand-in browser keeps windows shut.
exe="$data/RAVIK-GARMENTS-SHOP-MANAGEMENT"
cp "$build/garments-shop" "$exe"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/chromium"
chmod +x "$work/bin/chromium"

mib=1048576
node "$here/make-state.mjs" "$work/s25.json" 26214400
node "$here/make-state.mjs" "$work/s10.json" $((10 * mib))
node "$here/make-state.mjs" "$work/s1.json" $((1 * mib))

fail() { echo "bench/host: $*" >&2; exit 1; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
mean() { node -e 'const r=require(process.argv[1]).results[0]; console.log(r.mean)' "$1"; }


# The JSON test against its floor, one pass over every byte, both in one process on the same
# bytes in memory (a document the test refuses fails the run).
echo "== JSON syntax test of a $(stat -c %s "$work/s25.json")-byte document in memory (30 runs)"
json=$("$build/json_syntax_bench" "$work/s25.json" 30) || fail "the JSON test refused the generated document"
field() { sed "s/.*$1=\([0-9]*\).*/\1/" <<<"$json"; }
printf '  JSON test  %8s MB/s mean (best %s) | one pass over the bytes %s MB/s mean (best %s)   target >= 1000 MB/s\n' \
  "$(field json_mean_MBps)" "$(field json_best_MBps)" "$(field scan_mean_MBps)" "$(field scan_best_MBps)"

start_host() {
  LOCALAPPDATA="$work/local" HOME="$work" PATH="$work/bin" "$exe" &
  pid=$!
}
first_answer() {
  until exec 3<>/dev/tcp/127.0.0.1/17873; do :; done 2>/dev/null
  printf 'GET /api/heartbeat HTTP/1.1\r\nHost: 127.0.0.1:17873\r\nConnection: close\r\n\r\n' >&3
  read -r line <&3
  exec 3<&-
  [[ $line == "HTTP/1.1 200 "* ]] || fail "the first answer was '${line%$'\r'}', not 200"
}
# GET of `path` that must answer 200.
get_ok() {
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' "$url$1") || fail "GET $1: no answer"
  [ "$code" = 200 ] || fail "GET $1 answered $code"
}

echo "== Start to first answered request (median of 20)"
runs=()
for i in $(seq 20); do
  t0=${EPOCHREALTIME/[.,]/}; start_host; first_answer; t1=${EPOCHREALTIME/[.,]/}
  runs+=($(( t1 - t0 ))); kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done
start_us=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 10p)
true_runs=()
for i in $(seq 20); do
  t0=${EPOCHREALTIME/[.,]/}; /bin/true; t1=${EPOCHREALTIME/[.,]/}; true_runs+=($(( t1 - t0 )))
done
true_us=$(printf '%s\n' "${true_runs[@]}" | sort -n | sed -n 10p)
printf '  start      %8.2f ms      | /bin/true %6.2f ms                          target < 50 ms\n' \
  "$(awk -v u="$start_us" 'BEGIN{print u/1000}')" "$(awk -v u="$true_us" 'BEGIN{print u/1000}')"

# The host for the rest, under /usr/bin/time for its peak memory.
LOCALAPPDATA="$work/local" HOME="$work" PATH="$work/bin" /usr/bin/time -v -o "$work/time.txt" "$exe" &
pid=$!
first_answer
sleep 0.5
host_pid=$(pgrep -P "$pid" -x "$(basename "$exe" | cut -c1-15)" || true)
[ -n "$host_pid" ] || host_pid=$(pgrep -P "$pid" | head -1)
get_ok / && get_ok /api/state
idle_kb=$(awk '/VmRSS/ {print $2}' "/proc/$host_pid/status")
printf '  idle RSS   %8.2f MB                                                    target < 8 MB\n' \
  "$(awk -v k="$idle_kb" 'BEGIN{print k/1024}')"

echo "== POST of a whole document (wrk, one kept connection, 5 s) vs copy + fsync of the same file (dd conv=fsync)"
for n in 1 10 25; do
  f="$work/s$n.json"
  post=$(BODY="$f" wrk -t1 -c1 -d5s -s "$here/post.lua" "$url/api/state" | awk -F'[= ]' '/mean_us=/ {print $2, $4, $6}')
  read -r post_us post_requests post_errors <<<"$post"
  # wrk counts a status other than 2xx/3xx, and any socket error, as an error.
  [ -n "$post_us" ] && [ "${post_requests:-0}" -gt 0 ] || fail "POST of $n MiB: no request completed"
  [ "$post_errors" = 0 ] || fail "POST of $n MiB: $post_errors of $post_requests requests failed"
  curl -s "$url/api/state" -o "$work/got.json"
  cmp -s "$f" "$work/got.json" || fail "POST of $n MiB: the stored shop does not give back the posted bytes"
  hyperfine -N -w 2 -r 10 --export-json "$work/cp.json" "dd if=$f of=$work/copy/state.json bs=1M conv=fsync status=none" >/dev/null 2>&1
  printf '  %2s MiB POST %8.2f ms      | copy + fsync %8.2f ms   (%s requests)    target (25 MiB) within 2x\n' \
    "$n" "$(awk -v u="$post_us" 'BEGIN{print u/1000}')" "$(ms "$(mean "$work/cp.json")")" "$post_requests"
done
get_ok /api/state

echo "== GET / (app.html), wrk 5 s"
for c in 1 50; do
  t=$(( c < 2 ? 1 : 2 ))
  out=$(wrk -t"$t" -c"$c" -d5s "$url/")
  ! grep -q 'Non-2xx\|Socket errors' <<<"$out" || fail "GET / under wrk: $(grep 'Non-2xx\|Socket errors' <<<"$out")"
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  printf '  %2s connection(s) %10.0f requests/s\n' "$c" "$rps"
done

kill -9 "$host_pid"
wait "$pid" 2>/dev/null || true
pid=""
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
printf '  peak RSS   %8.2f MB (after the 25 MiB POSTs and GETs; /usr/bin/time -v)\n' "$(awk -v k="$peak_kb" 'BEGIN{print k/1024}')"

echo "== Executable"
strip -o "$work/stripped" "$build/garments-shop"
bundle=$(cat "$build"/bundle/* 2>/dev/null | wc -c)
printf '  stripped   %8.2f MB      | of which bundle %6.2f MB                   target < 3 MB\n' \
  "$(awk -v b="$(stat -c %s "$work/stripped")" 'BEGIN{print b/1048576}')" "$(awk -v b="$bundle" 'BEGIN{print b/1048576}')"
