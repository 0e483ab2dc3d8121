#!/usr/bin/env bash
# The host under hostile load (hostile-load.mjs), with the descriptor limit raised to the hard
# limit for this shell, so 2,000 client connections fit. A reference executable (an older build)
# may follow: its figures are printed beside.
# Usage: bench/host/hostile-load.sh BUILD_DIR [REFERENCE_EXE]   (run through scripts/isolated)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
ulimit -n "$(ulimit -Hn)"
node "$here/hostile-load.mjs" "$build/garments-shop" ${2:+"$2"}
