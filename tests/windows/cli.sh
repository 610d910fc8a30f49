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
wine_program=$cli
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
check "ports lists the mapped port with its device name" grep -qE '^COM6  Serial[0-9]+$' <<<"$out"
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

# provision: two sensors plugged one after the other on COM8 get 1 and 2, each logged.
scratch=$(mktemp -d)
mkfifo "$scratch/control"
map COM8 --address 0 --unplugged --control "$scratch/control"
exec 9<>"$scratch/control"
(cd "$scratch" && "$run" "$cli" provision 1-2 --port COM8 --log log.csv >out 2>err; echo $? >code) &
echo plug >&9
check "the first sensor is given 1" eventually grep -q ',0,1,verified,' "$scratch/log.csv"
echo unplug >&9
sleep 2
echo plug >&9
check "the second sensor is given 2, and the list used up ends it" eventually test -s "$scratch/code"
check "provision exits 0, given 2 ($(tr -d "\r" <"$scratch/err" | tail -1))" equal "$(cat "$scratch/code") $(grep -c ',verified,' "$scratch/log.csv")" "0 2"
check "the summary" grep -q 'Given 2, failed 0, left 0.' "$scratch/out"
exec 9>&-
[ "$failed" -eq 0 ] || cat "$scratch/log.csv" "$scratch/out"
rm -rf "$scratch"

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
