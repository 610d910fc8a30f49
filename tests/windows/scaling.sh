#!/usr/bin/env bash
# win32_scaling_tests on the display xvfb-run gives it. A wine server started earlier
# without a display makes no windows: it is started afresh here, and ended after.
#
# Usage: scaling.sh WIN32_SCALING_TESTS_EXE
set -u
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
WINEPREFIX=$("$run" --prefix "$1")
export WINEPREFIX WINEDEBUG=-all
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
"$run" "$1"
code=$?
wineserver -k >/dev/null 2>&1
exit "$code"
