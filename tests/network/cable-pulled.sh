#!/usr/bin/env bash
# A device server's cable pulled while a station provisions through it: no reset comes, so only
# the kernel's keepalive probes can tell the connection dead. ser2net runs in a network namespace
# of the test's own behind a veth pair, whose end on this side is taken down and brought up again
# ("the cable"); the station must say the adapter is gone within the probes' time, and go on
# once the cable is back (ser2net told to let a new client in while it still believes in the old
# one, kickolduser, as a plant's server must be).
#
# Usage: cable-pulled.sh TARVIK_CLI TARVIK_SENSOR (as root: the namespace and the link)
set -u
cli=$1
sensor=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
work=$(mktemp -d)
# (names of this run's own: two runs of the suites side by side do not meet)
ns=tvk$$ a=tvk$$a b=tvk$$b net=10.$((200 + $$ % 50)).$(($$ / 50 % 250)) pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    ip link del "$a" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" && ip link add "$a" type veth peer name "$b" && ip link set "$b" netns "$ns" ||
    { echo "FAILED: no network namespace and veth pair could be made (root is needed)"; exit 1; }
ip addr add "$net.1/24" dev "$a" && ip link set "$a" up
ip netns exec "$ns" ip addr add "$net.2/24" dev "$b"
ip netns exec "$ns" ip link set "$b" up

mkfifo "$work/control"
new_sensor --address 0 --unplugged --control "$work/control"
exec 7<>"$work/control"
cat >"$work/ser2net.yaml" <<YAML
connection: &sensor
  accepter: telnet(rfc2217),tcp,$net.2,4001
  connector: serialdev,$port,9600n81,local
  options:
    kickolduser: true
YAML
ip netns exec "$ns" /usr/sbin/ser2net -n -d -c "$work/ser2net.yaml" >/dev/null 2>&1 &
pids+=("$!")
check "ser2net listens in its namespace" eventually bash -c "exec 3<>/dev/tcp/$net.2/4001"
sleep 0.1

(cd "$work" && exec "$cli" provision 1-3 --port "rfc2217://$net.2:4001" --log log.csv --poll 100 \
    >out 2>err </dev/null) &
station=$!
pids+=("$station")
echo plug >&7
check "a sensor is written through the server" eventually grep -q 'wrote 1  verified' "$work/out"
ip link set "$a" down
start=$SECONDS
for _ in $(seq 300); do
    grep -q 'The adapter is gone' "$work/err" && break
    sleep 0.1
done
took=$((SECONDS - start))
check "the cable pulled, the adapter is told gone within the probes' time (${took} s)" \
    grep -q 'The adapter is gone (.*Connection timed out; the device server stopped answering' \
    "$work/err"
check "within 20 s" test "$took" -le 20
ip link set "$a" up
echo unplug >&7
sleep 0.3
echo plug >&7
check "the cable back, the station goes on" slowly grep -q 'wrote 2  verified' "$work/out"
check "and says so" grep -q 'The adapter is back on' "$work/err"
kill -INT "$station"
wait "$station"
check "Ctrl+C ends it as ever ($?)" true
check "with its summary" grep -q 'Given 2, failed 0' "$work/out"
verdict
