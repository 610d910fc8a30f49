# Sourced by the scripts that drive a program on an X display (Xvfb, no window manager): each
# window is given the keyboard by hand, and read back from what X shows.
# shellcheck shell=bash

name_of() {
    xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}
# The first mapped window whose name matches and that is larger than a point, within 30 s (a
# program's first start beside a busy machine, the real-kernel tier's, has taken over 10).
wait_window() {
    local id w
    for _ in $(seq 300); do
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
            w=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
            [ "${w:-0}" -gt 1 ] && echo "$id" && return 0
        done
        sleep 0.1
    done
    return 1
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
unmapped() { ! mapped "$1"; }
wait_unmapped() { eventually unmapped "$1"; }
name_is() { equal "$(name_of "$1")" "$2"; }
wait_name() { slowly name_is "$@"; } # wait_name WINDOW NAME: within 20 s (Wine beside a busy machine)
# (a window not found is no window: xdotool would wait for good to give it the focus)
found() { [ -n "$1" ] || { echo "   (no such window: its keys not sent)"; return 1; }; }
keys() { # keys WINDOW KEY...: the keyboard goes to that window, then the keys, one by one
    local w=$1 k
    shift
    found "$w" || return 1
    xdotool windowfocus --sync "$w"
    for k in "$@"; do
        xdotool key "$k"
        sleep 0.2
    done
    sleep 0.2
}
typed() {
    found "$1" || return 1
    xdotool windowfocus --sync "$1" type --delay 50 "$2"
    sleep 0.2
}
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *\(Position\|Geometry\): \([0-9x,]*\).*/\2/p' | tr '\n' ' '; }

# The technician opens the port with the keyboard: Enter on the focused open button, the Setup
# dialog checked and confirmed with Enter, the settings file then holding the design's line
# settings for PORT. Needs $main.
open_through_setup() { # open_through_setup SETTINGS-FILE PORT
    local setup
    keys "$main" Return
    setup=$(wait_window '^Setup$')
    check "Enter on the focused open button shows the Setup dialog" test -n "$setup"
    check "the dialog is titled Setup" equal "$(name_of "$setup")" "Setup"
    check "its client area is 231x216" equal "$(geometry "$setup" | cut -d' ' -f2)" "231x216"
    keys "$setup" Return
    check "OK closes it" wait_unmapped "$setup"
    check "the settings are stored before the port is opened" eventually file_is "$1" \
        "$(printf '[ComPort]\r\nPort=%s\r\nBaudRate=9600\r\nStopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r' "$2")"
}

# Two characters typed as the new address bring up the information dialog, titled with the
# application's title, which Esc closes, and Enter; then one character is written and answered. Needs
# $main, with the port open and the read button focused.
information_then_write() {
    local info
    keys "$main" Tab Tab
    typed "$main" 55
    keys "$main" shift+Tab space
    info=$(wait_window '^tarvik$')
    check "two characters bring up the information dialog" test -n "$info"
    check "the information dialog is titled with the application's title" \
        equal "$(name_of "$info")" "tarvik"
    keys "$info" Escape
    check "Esc closes the information dialog" wait_unmapped "$info"
    keys "$main" space
    info=$(wait_window '^tarvik$')
    keys "$info" Return
    check "and so does Enter" wait_unmapped "$info"

    keys "$main" Tab
    typed "$main" 7
    keys "$main" shift+Tab space
    check "a written address is answered" wait_name "$main" "adr7"
}

# A port that is not there: opening it through the Setup dialog brings up the error box, titled
# with the application's title, which Enter closes. Needs start_tarvik FOLDER, which sets $main.
missing_port_error_box() { # missing_port_error_box FOLDER PORT
    local setup error
    mkdir -p "$1"
    printf '[ComPort]\nPort=%s\n' "$2" >"$1/tarvik.ini"
    start_tarvik "$1"
    keys "$main" Return
    setup=$(wait_window '^Setup$')
    keys "$setup" Return
    error=$(wait_window '^tarvik$')
    check "a port that cannot be opened brings up the error box" test -n "$error"
    check "the error box is titled with the application's title" equal "$(name_of "$error")" "tarvik"
    keys "$error" Return
    check "Enter closes the error box" wait_unmapped "$error"
}
