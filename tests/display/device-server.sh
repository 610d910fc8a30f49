# Sourced by the window's tests on a real display (Linux, and Wine): the window on a port of a
# device server. Needs start_tarvik FOLDER (which sets $main), new_sensor, $work, and the
# checks of lib.sh and x11.sh.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/ser2net.sh"

# The settings file's rfc2217:// port is kept in the Setup dialog's list and opened as a COM
# port is; the server restarted (its power cut) is an adapter pulled: the error box once, and
# the next read answers, from the sensor it serves now, without a restart of the window.
device_server_flow() {
    local dir="$work/server" error
    mkdir -p "$dir"
    new_sensor --address 5
    start_ser2net "$port"
    local name="rfc2217://127.0.0.1:$telnet_port"
    printf '[ComPort]\r\nPort=%s\r\n' "$name" >"$dir/tarvik.ini"
    start_tarvik "$dir"
    local window_pid=${pids[-1]}
    open_through_setup "$dir/tarvik.ini" "$name"
    keys "$main" Tab space
    check "a read through the device server shows the reply in the title" wait_name "$main" "adr5"
    # (Wine's programs have windows of that name besides the boxes, always on show)
    local before
    before=$(named_tarvik)
    stop_ser2net
    error=$(wait_window '^tarvik$')
    check "the device server gone brings up the error box" test -n "$error"
    keys "$error" Return
    check "Enter closes it" wait_unmapped "$error"
    new_sensor --address 9
    start_ser2net "$port"
    sleep 1 # (the window tries the server again after a quarter of a second, then a half …)
    keys "$main" space
    check "the server back, the sensor it serves is read, without a restart" wait_name "$main" "adr9"
    check "and no other box came up" equal "$(named_tarvik)" "$before"
    stop_ser2net
    # (the window goes, so that no later box is taken for its own)
    kill "$window_pid" 2>/dev/null
}
named_tarvik() { xdotool search --onlyvisible --name '^tarvik$' 2>/dev/null | wc -l; }
