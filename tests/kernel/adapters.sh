#!/usr/bin/env bash
# Runs inside the machine (tests/kernel/machine.sh) as root: real USB serial adapters made by the
# gadget stack, tarvik-cli and tarvik-sensor against them, run as a technician in dialout would.
# Usage: adapters.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest.sh"
gadgets=/sys/kernel/config/usb_gadget

# A gadget N (1 or 2) with one ACM function, the identity of a common adapter.
make_adapter() { # make_adapter N SERIAL
    local g="$gadgets/g$1"
    mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/acm.usb0"
    echo 0x0403 >"$g/idVendor"
    echo 0x6001 >"$g/idProduct"
    echo FTDI >"$g/strings/0x409/manufacturer"
    echo "FT232R USB UART" >"$g/strings/0x409/product"
    echo "$2" >"$g/strings/0x409/serialnumber"
    ln -s "$g/functions/acm.usb0" "$g/configs/c.1/"
}
# Plugged in: the controller takes the gadget, the host side binds cdc_acm; then what udev would
# do: the node for dialout, and the by-id link.
plug() { # plug N: sets $acm (the host's node) and $link
    local g="$gadgets/g$1" serial n
    serial=$(cat "$g/strings/0x409/serialnumber")
    echo "dummy_udc.$(($1 - 1))" >"$g/UDC"
    acm=""
    for _ in $(seq 100); do
        for n in /sys/class/tty/ttyACM*; do
            [ -e "$n" ] || continue
            [ "$(cat "$n/device/../serial" 2>/dev/null)" = "$serial" ] && acm=/dev/${n##*/}
        done
        [ -n "$acm" ] && [ -e "$acm" ] && break
        sleep 0.05
    done
    chgrp dialout "$acm" && chmod 660 "$acm"
    mkdir -p /dev/serial/by-id
    link="/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_$serial-if00"
    ln -sfn "../../${acm##*/}" "$link"
}
pull() { # pull N
    local g="$gadgets/g$1" serial
    serial=$(cat "$g/strings/0x409/serialnumber")
    echo "" >"$g/UDC"
    rm -f "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_$serial-if00"
}
switches() { # voluntary and involuntary context switches of process $1
    awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status"
}

make_adapter 1 A10K1ABC
make_adapter 2 B20K2XYZ
plug 1
check "the first adapter is /dev/ttyACM0, driven by cdc_acm" \
    equal "$acm $(basename "$(readlink /sys/class/tty/ttyACM0/device/driver)")" "/dev/ttyACM0 cdc_acm"
first=$link
stty -F /dev/ttyGS0 raw -echo

out=$(tech "$cli" ports)
check "ports describes the adapter from sysfs ($out)" \
    grep -q '^/dev/ttyACM0  FT232R USB UART, FTDI, 0403:6001, serial A10K1ABC  \[cdc_acm\]$' <<EOT
$out
EOT

# The port held: the component's open is exclusive, and the line runs 9600 8N1 as set.
# (started so, the background job is the program itself, not a shell around it)
"${as_tech[@]}" "$cli" read --port /dev/ttyACM0 --timeout 60000 >/dev/null 2>&1 &
holder=$!
sleep 1.5
check "a second open as the same user is refused (TIOCEXCL)" \
    sh -c "! setpriv --reuid=1000 --regid=20 --groups=20 -- dd if=/dev/ttyACM0 count=0 2>/dev/null"
out=$(tech "$cli" read --port /dev/ttyACM0 2>&1)
check "tarvik-cli refuses the held port ($out)" \
    grep -q 'Unable to open com port (Error: 16): Device or resource busy' <<<"$out"
stty -F /dev/ttyACM0 -a >/tmp/settings
flags=" $(tr '\n;' '  ' </tmp/settings) "
check "the line reads back 9600 8N1, raw ($(head -1 /tmp/settings))" \
    sh -c "for f in 'speed 9600 baud' ' cs8 ' ' -parenb ' ' -cstopb ' ' -icanon ' ' -echo ' ' -opost '; do
               case '$flags' in *\"\$f\"*) ;; *) echo missing \"\$f\"; exit 1 ;; esac
           done"
kill "$holder"
wait "$holder" 2>/dev/null

# The sensor on the far end: read, write and read back.
"$sensor" --baud 9600 --address 4 --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
sleep 0.5
check "read through the real driver" equal "$(tech "$cli" read --port "$first")" 4
check "write --verify through the real driver" equal "$(tech "$cli" write 0 --verify --port "$first")" 0

# Two adapters: the usb: selector picks the one with the serial number asked for.
plug 2
stty -F /dev/ttyGS1 raw -echo
"$sensor" --baud 9600 --address 5 --line /dev/ttyGS1 >/dev/null &
second_sensor=$!
sleep 0.5
check "the second adapter is /dev/ttyACM1" equal "$acm" /dev/ttyACM1
check "usb:0403:6001:B20K2XYZ picks the second" \
    equal "$(tech "$cli" read --port usb:0403:6001:B20K2XYZ)" 5
check "usb:0403:6001:A10K1ABC the first" equal "$(tech "$cli" read --port usb:0403:6001:A10K1ABC)" 0
found=$(tech "$cli" find --all --json --port usb:0403:6001:A10K1ABC --port /dev/ttyACM1 --baud 9600 --timeout 1000)
check "find finds the sensors on both adapters ($found)" equal "$found" \
    '{"command":"find","found":[{"port":"/dev/ttyACM0","baud":9600,"data_bits":8,"parity":"None","stop_bits":"1","address":"0"},{"port":"/dev/ttyACM1","baud":9600,"data_bits":8,"parity":"None","stop_bits":"1","address":"5"}],"skipped":[],"exit":0}'

# provision through a pull and a plug: let go at once, back under its name, on it goes.
"${as_tech[@]}" "$cli" provision 1-3 --port "$first" --log /tmp/log.csv --json >/tmp/out 2>/tmp/err &
run=$!
check "the first sensor is given 1" slowly has /tmp/out '"written":"1","verified":true'
pull 1
check "the loss is told" slowly has /tmp/out '"event":"lost"'
sleep 1
# (a wait of a second at a time: at most one wake a second begun, however long the machine, busy
# beside, takes over the three)
start=$(date +%s%N)
before=$(switches "$run")
sleep 3
idle=$(($(switches "$run") - before))
took=$((($(date +%s%N) - start) / 1000000))
check "waiting for the adapter costs nothing ($idle context switches in $took ms)" \
    test "$idle" -le $((took / 1000 + 1))
check "nothing holds the old node" test ! -e /dev/ttyACM0
plug 1
check "the adapter comes back as /dev/ttyACM0" equal "$acm" /dev/ttyACM0
check "provision is back on it" slowly has /tmp/out '"event":"back"'
sleep 1
kill "$sensor_pid"
check "unplugged, it is seen gone" slowly has /tmp/out '"event":"gone"'
# (the sensor written, still on the line when the adapter came back, is the one the station
# waited for to leave: no new sensor of the batch to set aside)
check "the sensor, still 1, was awaited to leave, not set aside" not_has /tmp/out '"event":"aside"'
"$sensor" --baud 9600 --address 0 --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
check "the next sensor is given 2" slowly has /tmp/out '"written":"2","verified":true'
kill -INT "$run"
check "Ctrl+C ends it with the summary" slowly has /tmp/out '"event":"summary"'

[ "$failed" -eq 0 ] || cat /tmp/out /tmp/err

# Two stations on two adapters, one log: 1-4 given once each.
kill "$sensor_pid" "$second_sensor"
sleep 1
# a new sensor at address 0 on each adapter's far end; sets $station_sensor0 and 1
station_sensors() {
    "$sensor" --baud 9600 --address 0 --line /dev/ttyGS0 >/dev/null &
    station_sensor0=$!
    "$sensor" --baud 9600 --address 0 --line /dev/ttyGS1 >/dev/null &
    station_sensor1=$!
}
station_sensors
"${as_tech[@]}" "$cli" provision 1-4 --port usb:0403:6001:A10K1ABC --log /tmp/shared.csv --json \
    >/tmp/out1 2>/dev/null &
run1=$!
"${as_tech[@]}" "$cli" provision 1-4 --port usb:0403:6001:B20K2XYZ --log /tmp/shared.csv --json \
    >/tmp/out2 2>/dev/null &
run2=$!
verified() { test "$(grep -c ',verified,' /tmp/shared.csv)" = "$1"; }
check "both stations give their sensor an address" slowly verified 2
kill "$station_sensor0" "$station_sensor1"
sleep 2
station_sensors
check "and the next ones" slowly verified 4
kill "$station_sensor0" "$station_sensor1"
check "the pool used up, both end" slowly sh -c "! kill -0 $run1 2>/dev/null && ! kill -0 $run2 2>/dev/null"
given=$(grep -o ',0,[1-4],verified,' /tmp/shared.csv | sort | uniq -c | awk '{print $1 $2}' | tr '\n' ' ')
check "1, 2, 3 and 4 given once each ($given)" \
    equal "$given" "1,0,1,verified, 1,0,2,verified, 1,0,3,verified, 1,0,4,verified, "
[ "$failed" -eq 0 ] || cat /tmp/shared.csv /tmp/out1 /tmp/out2

# A burst of random pulls while a station runs: wherever the loss is noticed (a read, a write, a
# wait, the log being written between frames), the station waits for the adapter and goes on;
# it never ends with a port failure, and no address is verified twice.
"$sensor" --baud 9600 --address 0 --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
"${as_tech[@]}" "$cli" provision 1-9 --port usb:0403:6001:A10K1ABC --log /tmp/burst.csv --json \
    >/tmp/out 2>/tmp/err &
run=$!
check "the burst's station gives its first sensor 1" slowly has /tmp/out '"written":"1","verified":true'
kill "$sensor_pid"
"$sensor" --baud 9600 --address 0 --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
RANDOM=7
for _ in $(seq 10); do
    sleep "0.$((RANDOM % 6))$((RANDOM % 10))"
    pull 1
    sleep "0.$((RANDOM % 4 + 1))"
    plug 1
done
check "after ten random pulls the station still runs" kill -0 "$run"
check "and is back on the adapter" slowly sh -c \
    "test \$(grep -c '\"event\":\"lost\"' /tmp/out) = \$(grep -c '\"event\":\"back\"' /tmp/out)"
kill -INT "$run"
wait "$run"
code=$?
check "it ends with the summary, not a port failure (exit $code)" test "$code" -ne 2
twice=$(grep -o ',[1-9],verified,' /tmp/burst.csv | sort | uniq -d | tr '\n' ' ')
check "no address verified twice ($twice)" test -z "$twice"
kill "$sensor_pid"
[ "$failed" -eq 0 ] || cat /tmp/burst.csv /tmp/out /tmp/err

# Through a device server on the real driver: ser2net (the host's, over the shared /usr) serves
# the adapter's host side, /dev/ttyACM0 under cdc_acm, over RFC 2217 on loopback. The data bits,
# parity and stop bits tarvik-cli sets through RFC 2217 reach the driver's own settings, which a
# pseudo-terminal does not keep.
# (an address besides loopback's: gensio looks the accepter up as configured addresses allow,
# and a machine with loopback alone has none for it)
ip link set lo up
ip addr add 10.231.255.1/32 dev lo
mkdir -p /var/lock # (where ser2net takes its lock of the line, as minicom does)
"$sensor" --baud 0 --address 6 --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
cat >/tmp/ser2net.yaml <<YAML
connection: &adapter
  accepter: telnet(rfc2217),tcp,4001
  connector: serialdev,/dev/ttyACM0,9600n81,local
YAML
/usr/sbin/ser2net -n -d -c /tmp/ser2net.yaml >/tmp/ser2net.log 2>&1 &
server=$!
check "ser2net serves the adapter" eventually bash -c 'exec 3<>/dev/tcp/127.0.0.1/4001'
check "ser2net runs ($(cat /tmp/ser2net.log))" kill -0 "$server"
sleep 0.2
read_7e2=$(tech "$cli" read --port rfc2217://127.0.0.1:4001 --baud 19200 --data-bits 7 \
    --parity Even --stop-bits 2 2>/tmp/err)
check "a read through it at 19200 7E2 ($(cat /tmp/err))" equal "$read_7e2" 6
kill "$sensor_pid"
wait "$sensor_pid" 2>/dev/null
"$sensor" --silent --line /dev/ttyGS0 >/dev/null &
sensor_pid=$!
"${as_tech[@]}" "$cli" provision 1-3 --port rfc2217://127.0.0.1:4001 --baud 19200 --data-bits 7 \
    --parity Odd --stop-bits 2 --log /tmp/server.csv >/tmp/out 2>/tmp/err &
run=$!
check "a station polls through it" slowly has /tmp/err 'Waiting for a sensor'
runs() { # runs STTY-LINE SETTING...: every setting on (stty writes one off as -setting)
    local w
    for w in "${@:2}"; do grep -qE -- "(^| )$w(;| |\$)" <<<"$1" || return 1; done
}
line=$(stty -F /dev/ttyACM0 -a 2>&1)
check "the driver runs what the station set: 19200, 7 bits, odd parity, 2 stop bits ($line)" \
    runs "$line" "speed 19200 baud" cs7 parenb parodd cstopb
kill -INT "$run"
wait "$run"
kill "$server" "$sensor_pid"
verdict
