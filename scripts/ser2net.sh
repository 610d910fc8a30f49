# Sourced by the scripts that reach a sensor through a device server (the window's tests on
# Linux and under Wine, the benchmark): Debian's ser2net on loopback, serving a terminal.
# shellcheck shell=bash

# start_ser2net DEVICE [RAW-LINE]: ser2net serving DEVICE with RFC 2217 on $telnet_port and raw
# TCP on $raw_port (the terminal's line RAW-LINE there, 9600n81 unless given); the ports are
# picked free the first time and kept when it is started again (as a device server that
# restarts keeps its ports). Sets $ser2net_pid; stop_ser2net ends it.
start_ser2net() {
    local device=$1 line=${2:-9600n81} config
    : "${telnet_port:=$(free_tcp_port)}" "${raw_port:=$(free_tcp_port)}"
    config=$(mktemp --suffix=.yaml) # (ser2net reads YAML by the name's ending)
    cat >"$config" <<YAML
connection: &telnet
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_port
  connector: serialdev,$device,9600n81,local
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$device,$line,local
YAML
    ser2net_config=$config
    /usr/sbin/ser2net -n -d -c "$config" >/dev/null 2>&1 &
    ser2net_pid=$!
    pids+=("$ser2net_pid") # (ended with the script, whatever becomes of it)
    local _
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$telnet_port") 2>/dev/null &&
            (exec 3<>"/dev/tcp/127.0.0.1/$raw_port") 2>/dev/null; then
            sleep 0.05 # (the probes' connections let go of the terminal)
            return 0
        fi
        sleep 0.1
    done
    echo "ser2net does not listen on $telnet_port and $raw_port" >&2
    return 1
}
stop_ser2net() {
    [ -n "${ser2net_pid:-}" ] || return 0
    kill -9 "$ser2net_pid" 2>/dev/null
    wait "$ser2net_pid" 2>/dev/null
    rm -f "$ser2net_config"
    ser2net_pid=""
}
# (below the kernel's range for a connection's own end, so that no client takes it first)
free_tcp_port() {
    python3 -c '
import random, socket
while True:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randrange(20000, 32000)))
        print(s.getsockname()[1])
        break
    except OSError:
        pass'
}
