# Sourced by the scripts that run the Windows programs under Wine against tarvik-sensor.
# Needs $sensor (the Linux build's tarvik-sensor), $run (scripts/wine-run) and $wine_program (a
# program of the build under test); kills what it started on exit.
# shellcheck shell=bash

# The wine server commands below reach the prefix that the programs run in.
WINEPREFIX=$("$run" --prefix "$wine_program")
export WINEPREFIX

pids=()
# Wine's desktop process belongs to this run's display: the wine server goes with the run, so
# that the programs after it start afresh.
trap 'kill "${pids[@]}" 2>/dev/null; wineserver -k >/dev/null 2>&1; wait 2>/dev/null' EXIT
# map COMn SENSOR-ARGS...: a new sensor on COMn; sets $sensor_pid
map() {
    local com=$1 port
    shift
    new_sensor "$@"
    "$run" reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$port" /f >/dev/null 2>&1
    # A device link left by an earlier run would be kept, pointing at whatever now has its
    # pseudo-terminal number.
    rm -f "$WINEPREFIX/dosdevices/${com,,}"
    # Wine makes the device and lists it in SERIALCOMM when it starts: restart it.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    "$run" wineboot -r >/dev/null 2>&1
}
# replug COMn SENSOR-ARGS...: the adapter on COMn pulled out (its sensor killed) and plugged back
# in with a new sensor, without restarting Wine: the port's device link points at the new
# terminal, and SERIALCOMM is rewritten as Windows does at a plug. Sets $sensor_pid.
replug() {
    local com=$1 port
    shift
    kill "$sensor_pid" 2>/dev/null
    new_sensor "$@"
    ln -sfn "$port" "$WINEPREFIX/dosdevices/${com,,}"
    "$run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\tarvikReplug' /d "$com" /f \
        >/dev/null 2>&1
    "$run" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\tarvikReplug' /f \
        >/dev/null 2>&1
}
# end_if_emulated WHAT-IS-LEFT [FILE...]: under QEMU's user-mode emulator (a kernel that runs no
# i386 programs) the wine server's signal to a running 32-bit thread, which hands it the end of
# an overlapped read, now and then crashes the program inside the emulator: a 32-bit program's
# work on an open line is tried where i386 runs natively. There the script ends here with the
# verdict so far, saying what is left, its files removed.
end_if_emulated() {
    "$run" --emulated "$wine_program" || return 0
    echo "(not tried here: $1; QEMU runs the 32-bit program's i386 code)"
    shift
    rm -rf "$@"
    verdict
    exit
}
