#!/usr/bin/env bash
# The window and the Setup dialog on an X display of 144 dpi (Xft.dpi, as a desktop at 150 %
# sets it): Qt scales every font and every position by 144/96, which is the design's rule (fonts
# by the ratio of the densities, places by the ratio of the design font's text height, 13 pixels
# at 96 dpi, 19.5 at 144). The screenshots go to SHOTS.
#
# Usage: dpi.sh TARVIK TARVIK_SENSOR SHOTS (under an Xvfb started with -noreset, which keeps
# the root window's resources between clients)
set -u
tarvik=$1
sensor=$2
shots=$3
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/x11.sh"

xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t144\n')"
start_sensor "$sensor" --address 5
pids+=("$sensor_pid")
printf '[ComPort]\nPort=%s\n' "$port" >"$work/tarvik.ini"
(cd "$work" && exec "$tarvik") 2>/dev/null &
pids+=("$!")
main=$(wait_window 'V1\.1$')
check "the window is shown" test -n "$main"
check "its client area is the design's 396x169 times 1.5" \
    equal "$(geometry "$main" | cut -d' ' -f2)" "594x254"
keys "$main" Return
setup=$(wait_window '^Setup$')
check "the Setup dialog's is 231x216 times 1.5" equal "$(geometry "$setup" | cut -d' ' -f2)" "347x324"
mkdir -p "$shots"
import -window "$setup" "$shots/setup-144.png"
keys "$setup" Return
wait_unmapped "$setup"
keys "$main" Tab space
check "a read shows the reply" wait_name "$main" "adr5"
sleep 0.3
import -window "$main" "$shots/window-144.png"
verdict
