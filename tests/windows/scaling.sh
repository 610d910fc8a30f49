#!/usr/bin/env bash
# win32_tests' Scaling suite on the display xvfb-run gives it. A wine server started earlier
# without a display makes no windows: it is started afresh here, and ended after.
#
# Usage: scaling.sh WIN32_TESTS_EXE
set -u
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
WINEPREFIX=$("$run" --prefix "$1")
export WINEPREFIX WINEDEBUG=-all
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
TARVIK_ON_A_DISPLAY=1 "$run" "$1" --gtest_filter='Scaling.*'
code=$?
wineserver -k >/dev/null 2>&1
exit "$code"
