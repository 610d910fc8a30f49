#!/usr/bin/env bash
# tarvik.exe under Wine on a real X display, as the technician uses it: in a scratch folder with
# its own tarvik.ini, against tarvik-sensor mapped to COM6, driven with the keyboard through
# xdotool, and read back only from what X shows (window names, sizes, which windows are mapped)
# and from the settings file it leaves. Under Wine on a bare Xvfb a window's X window is its
# client area. Runs under xvfb-run, which ctest starts.
#
# Usage: window.sh TARVIK_EXE TARVIK_SENSOR (the Linux build's)
set -u
exe=$1
sensor=$2
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
export WINEDEBUG=-all LANG=C.UTF-8
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/../display/x11.sh"
wine_program=$exe
source "$here/wine.sh"
work=$(mktemp -d)

start_tarvik() { # start_tarvik FOLDER: sets $main
    (cd "$1" && exec "$run" "$exe") >/dev/null 2>&1 &
    pids+=("$!")
    main=$(wait_window 'V1\.1$')
}
title=' Конфигуратор адресов ВЕЛТОН 2014 V1.1'

# dpi N: the density Wine reports from its next start (96 unless a run left another)
dpi() {
    "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
}
dpi 96
map COM6 --address '&'
flow="$work/flow"
mkdir -p "$flow"
printf '[ComPort]\r\nPort=COM6\r\n' >"$flow/tarvik.ini"
start_tarvik "$flow"
check "the main window is shown" test -n "$main"
check "its title is the program's" equal "$(name_of "$main")" "$title"
check "its client area is 396x169" equal "$(geometry "$main" | cut -d' ' -f2)" "396x169"

open_through_setup "$flow/tarvik.ini" COM6

end_if_emulated "reading and writing through the window" "$work"

keys "$main" Tab space
check "a read shows the reply in the title" wait_name "$main" "adr&"

information_then_write

source "$here/../display/device-server.sh"
device_server_flow

missing_port_error_box "$work/missing" COM9

# At 144 dpi (150 %), as Windows tells a program without a manifest at that setting: the window
# and the Setup dialog grow with their fonts. (The controls' rectangles and texts are checked
# inside the program by win32_scaling_tests; here what X shows.)
dpi 144
wide="$work/wide"
mkdir -p "$wide"
printf '[ComPort]\r\nPort=COM6\r\n' >"$wide/tarvik.ini"
map COM6 --address 5
start_tarvik "$wide"
size=$(geometry "$main" | cut -d' ' -f2)
check "at 144 dpi the window is about 1.5 times 396x169 ($size)" \
    test "${size%x*}" -ge 554 -a "${size#*x}" -ge 236
keys "$main" Return
setup=$(wait_window '^Setup$')
size=$(geometry "$setup" | cut -d' ' -f2)
check "and the Setup dialog 1.5 times 231x216 ($size)" test "${size%x*}" -ge 323 -a "${size#*x}" -ge 302
[ -n "${TARVIK_SHOTS:-}" ] && import -window "$setup" "$TARVIK_SHOTS/windows-setup-144.png"
keys "$setup" Return
wait_unmapped "$setup"
keys "$main" Tab space
check "a read at 144 dpi shows the reply" wait_name "$main" "adr5"
[ -n "${TARVIK_SHOTS:-}" ] && sleep 0.5 && import -window "$main" "$TARVIK_SHOTS/windows-window-144.png"
dpi 96

rm -rf "$work"
verdict
