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

pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
equal() {
    [ "$1" = "$2" ] && return 0
    printf '   got:      %q\n   expected: %q\n' "$1" "$2"
    return 1
}
# map COMn SENSOR-ARGS...: a new sensor on COMn; sets $sensor_pid
map() {
    local com=$1 port="" line
    shift
    line=$(mktemp)
    "$sensor" --baud 0 "$@" >"$line" &
    sensor_pid=$!
    pids+=("$sensor_pid")
    for _ in $(seq 50); do
        port=$(head -1 "$line")
        [ -n "$port" ] && break
        sleep 0.1
    done
    rm -f "$line"
    "$run" reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$port" /f >/dev/null 2>&1
    # Wine makes the device and lists it in SERIALCOMM when it starts: restart it.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    "$run" wineboot -r >/dev/null 2>&1
}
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
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
