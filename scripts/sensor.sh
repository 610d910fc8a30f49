# Sourced by whatever starts the virtual sensor (./run, the test scripts, the benchmark, the
# screenshots): one way to start it and learn its terminal.
# shellcheck shell=bash

# start_sensor PROGRAM ARGS...: PROGRAM (a tarvik-sensor) started in the background with ARGS;
# sets $port, the terminal it answers on (its first line, within 10 s), and $sensor_pid, for the
# caller to end it. Fails, saying so, when no terminal is told.
start_sensor() {
    local program=$1 line
    shift
    line=$(mktemp)
    "$program" "$@" >"$line" &
    sensor_pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(head -1 "$line")
        [ -n "$port" ] && break
        sleep 0.1
    done
    rm -f "$line"
    [ -n "$port" ] || { echo "tarvik-sensor ($program $*) told no terminal" >&2; return 1; }
}
