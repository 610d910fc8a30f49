#!/usr/bin/env bash
# tarvik-cli.exe and the serial component under Wine against tarvik-sensor: the sensor's
# pseudo-terminal is mapped to a COM port in the prefix's registry (HKLM\Software\Wine\Ports),
# Wine restarted to take it, and the programs are run as a script runs them.
#
# Usage: cli.sh TARVIK_CLI_EXE WINE_SERIAL_TESTS_EXE TARVIK_SENSOR (the Linux build's)
set -u
cli=$1
serial_tests=$2
sensor=$3
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
export WINEDEBUG=-all
[ -x "$sensor" ] || { echo "FAILED: no virtual sensor at $sensor (build the Linux side first)"; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/wine.sh"

# A console program's lines end in CR LF on Windows; the checks read them without the CR.
cli() {
    out=$("$run" "$cli" "$@" 2>"$err_file")
    code=$?
    out=${out//$'\r'/}
    err=$(tr -d '\r' <"$err_file")
}
err_file=$(mktemp)

map COM6 --burst
cli ports
check "ports lists the mapped port" grep -qx COM6 <<<"$out"
cli read --port COM6
check "read prints the address" equal "$out $code" "1 0"
cli write 5 --verify --port COM6
check "write --verify writes and reads back" equal "$out $code" "5 0"
cli read --port COM6 --json
check "read --json" equal "$out" '{"command":"read","port":"COM6","address":"5","byte":53,"exit":0}'
cli read --port COM9
check "a missing port exits 2 with the system's error" \
    equal "$code ${err%%:*}: $(grep -o 'Unable to open com port (Error: [0-9]*)' <<<"$err")" \
    "2 tarvik-cli: Unable to open com port (Error: 2)"

TARVIK_TEST_PORT=COM6 "$run" "$serial_tests" >"$err_file" 2>&1
code=$?
check "the serial component's notifications on Windows (wine_serial_tests)" equal "$code" 0
[ "$code" -eq 0 ] || cat "$err_file"

# A line that hangs up while the answer is awaited: told once, at once, not at the time limit.
map COM7 --silent
( sleep 1; kill "$sensor_pid" ) &
start=$(date +%s)
cli read --port COM7 --timeout 20000
took=$(($(date +%s) - start))
check "a hang-up ends the wait with the read's failure ($err)" \
    grep -qE 'COM7: (ReadFile|ClearCommError) function failed \(Error: [0-9]+\)' <<<"$err"
check "exit 2, after ${took}s and not at the time limit" test "$code" -eq 2 -a "$took" -lt 10

rm -f "$err_file"
verdict
