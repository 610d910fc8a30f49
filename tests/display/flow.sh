#!/usr/bin/env bash
# What the technician sees, on a real X display: the built tarvik on Qt's xcb platform, in a
# scratch folder with its own tarvik.ini, against tarvik-sensor, driven with the keyboard through
# xdotool as a person drives it, and read back only from what X shows (window names, which
# windows are mapped, their places, the pixels of the address label) and from the settings file
# it leaves. Runs under xvfb-run, which ctest starts; there is no window manager, so each window
# is given the keyboard by hand and an X window is exactly the client area.
#
# Usage: flow.sh TARVIK TARVIK_SENSOR
set -u
tarvik=$1
sensor=$2
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

work=$(mktemp -d)
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/x11.sh"

# The right edge of what the address label draws: its row of the window, trimmed of background.
label_ink() {
    import -window root "$work/shot.png"
    convert "$work/shot.png" -crop 240x24+366+197 +repage -fuzz 20% -format '%@' info: |
        sed 's/^\([0-9]*\)x[0-9]*+\([0-9]*\)+.*/\1 \2/' | awk '{ print $1 + $2 }'
}

# The address label's row holds no ink: one colour only.
label_blank() {
    import -window root "$work/shot.png"
    equal "$(convert "$work/shot.png" -crop 240x24+366+197 +repage -format '%k' info:)" 1
}

start_tarvik() { # start_tarvik FOLDER: sets $main
    (cd "$1" && exec "$tarvik") 2>"$1/stderr" &
    pids+=("$!")
    main=$(wait_window 'V1\.1$')
    # Without its window nothing after can pass: say why, and stop here.
    if [ -z "$main" ]; then
        echo "FAILED: tarvik showed no window; its standard error:"
        cat "$1/stderr"
        exit 1
    fi
}

title=' Конфигуратор адресов ВЕЛТОН 2014 V1.1'

# The technician's flow: a sensor at address "&", opened, read, a wrong address refused, a
# new one written, read back.
flow="$work/flow"
mkdir -p "$flow"
new_sensor --address '&'
printf '[ComPort]\r\nPort=%s\r\n' "$port" >"$flow/tarvik.ini"
start_tarvik "$flow"
check "the main window is shown" test -n "$main"
check "its title is the program's, with nothing appended" equal "$(name_of "$main")" "$title"
check "it stands at 338,121 with a 396x169 client area" equal "$(geometry "$main")" "338,121 396x169 "

open_through_setup "$flow/tarvik.ini" "$port"

keys "$main" Tab space
check "a read shows the reply in the title" wait_name "$main" "adr&"
ampersand=$(label_ink)

information_then_write
keys "$main" shift+Tab space
check "and reads back" wait_name "$main" "adr7"
seven=$(label_ink)
check "an address \"&\" is a mnemonic prefix and is not drawn ($ampersand against $seven)" \
    test "$ampersand" -lt $((seven - 4))
check "nothing went to standard error" equal "$(cat "$flow/stderr")" ""

# The adapter behind its by-id link pulled out and plugged back in with another sensor: the loss
# is told once, the old address is not left on show, and the next read answers without a
# restart.
back="$work/back"
mkdir -p "$back"
new_sensor --address 3
first_sensor=$sensor_pid
link="$back/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0"
ln -s "$port" "$link"
printf '[ComPort]\r\nPort=%s\r\n' "$link" >"$back/tarvik.ini"
start_tarvik "$back"
open_through_setup "$back/tarvik.ini" "$link"
keys "$main" Tab space
check "the first sensor is read" wait_name "$main" "adr3"
kill "$first_sensor"
wait "$first_sensor" 2>/dev/null
# (udev takes the link away with the device: left, it would name whatever pseudo-terminal
# takes the freed number next, another test's sensor among them)
rm -f "$link"
error=$(wait_window '^tarvik$')
check "the adapter pulled out brings up the error box" test -n "$error"
keys "$error" Return
check "Enter closes it" wait_unmapped "$error"
check "the old sensor's address is no longer on show" label_blank
new_sensor --address 9
ln -sfn "$port" "$link.new" && mv -T "$link.new" "$link"
sleep 0.5
keys "$main" space # the read button has the keyboard again
check "the sensor on the adapter plugged back is read, without a restart" wait_name "$main" "adr9"
check "and no other box came up" test -z "$(xdotool search --onlyvisible --name '^tarvik$' 2>/dev/null)"

source "$here/device-server.sh"
device_server_flow

# A port that is not there: the error box, titled with the application's title.
missing_port_error_box "$work/missing" /dev/tarvik-no-such-port
check "the main window is still there" mapped "$main"

verdict
