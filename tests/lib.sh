# Sourced by the black-box test scripts: one line of verdict a check, a closing count.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/sensor.sh"
# new_sensor ARGS...: the script's tarvik-sensor ($sensor) at full speed on a terminal of its own,
# ended with the script (its pid in $pids); sets $port and $sensor_pid
new_sensor() {
    start_sensor "$sensor" --baud 0 "$@"
    pids+=("$sensor_pid")
}

passed=0
failed=0
check() { # check WHAT COMMAND...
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
equal() { # equal GOT EXPECTED
    [ "$1" = "$2" ] && return 0
    printf '   got:      %q\n   expected: %q\n' "$1" "$2"
    return 1
}
verdict() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
# eventually COMMAND...: until it holds, within 10 s (the program under test may still be at it);
# the last try says why not.
eventually() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    "$@"
}
# Twice as long, where the first start of a program takes a while (Wine) or all code runs slowly
# (an emulated machine).
slowly() { eventually "$@" || eventually "$@"; }
file_is() { equal "$(cat "$1" 2>/dev/null)" "$2"; }
