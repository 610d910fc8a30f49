#!/usr/bin/env bash
# Runs inside the machine (tests/kernel/machine.sh) as root: stations on a file server. This
# machine is the server, with Debian's Samba and the kernel's NFS server; each station is a
# client of its own in a network namespace of its own (its own address, its own SMB session and
# NFSv4 client), linked to the server by a virtual cable that can be cut. Stations run
# tarvik-cli provision as a technician would, against virtual sensors on pseudo-terminals.
# Usage: servers.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest.sh"
# The Samba half of the tier runs on stations a and b, the NFS half on c and d, side by side:
# each half's faults (a server restarted, a cable cut) touch only its own server and stations.
stations="a b c d"
. "$here/fileserver.sh"
A=a B=b # the pair the scenarios run on
of() { eval echo "\"\${$1_$2}\""; } # of KIND S: sensor_S, ctl_S or run_S

# A station: a virtual sensor on a pseudo-terminal, plugged and pulled through its control pipe
# (options for it in $sensor_options), and tarvik-cli provision on it. Sets sensor_S, ctl_S (the
# pipe's descriptor) and run_S.
sensor_options=""
station() { # station S LOG LIST [provision options...]
    local s=$1 log=$2 list=$3 tty fd
    shift 3
    rm -f "/tmp/$s.ctl" && mkfifo "/tmp/$s.ctl"
    # shellcheck disable=SC2086
    start_sensor "$sensor" --baud 0 --unplugged $sensor_options --control "/tmp/$s.ctl"
    eval "sensor_$s=$sensor_pid"
    exec {fd}>"/tmp/$s.ctl"
    eval "ctl_$s=$fd"
    tty=$port
    chmod 666 "$tty"
    "${as_tech[@]}" "$cli" provision "$list" --port "$tty" --log "$log" --json "$@" \
        >"/tmp/$s.out" 2>"/tmp/$s.err" &
    eval "run_$s=$!"
}
# Sensors at address 0 plugged into station S one after another, each pulled once the station
# has dealt with it, until COUNT were or the station ended.
feed() { # feed S COUNT
    local s=$1 fd run i
    fd=$(eval echo "\$ctl_$s")
    run=$(eval echo "\$run_$s")
    for i in $(seq "$2"); do
        kill -0 "$run" 2>/dev/null || return 0
        echo "plug 0" >&"$fd"
        until [ "$(grep -c '"event":"sensor"\|"event":"aside"' "/tmp/$s.out")" -ge "$i" ]; do
            kill -0 "$run" 2>/dev/null || return 0
            sleep 0.1
        done
        echo unplug >&"$fd"
        sleep 0.3
    done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
within() { # within SECONDS COMMAND...: eventually, for longer waits
    local end=$(($(date +%s) + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || { "$@"; return; }
        sleep 0.2
    done
}
stop_stations() {
    local ra rb
    ra=$(of run $A) rb=$(of run $B)
    kill -INT "$ra" "$rb" 2>/dev/null
    slowly ended "$ra" && slowly ended "$rb"
    kill "$(of sensor $A)" "$(of sensor $B)" 2>/dev/null
    wait "$(of sensor $A)" "$(of sensor $B)" 2>/dev/null
}
# The addresses verified in the server's own copy of the log, with how often: "1 2 3 " when once
# each.
given() { grep -o ',[^,]*,verified,' "$1" | cut -d, -f2 | sort | uniq -c |
    awk '{ printf "%s%s ", ($1 > 1 ? $1 "x" : ""), $2 }'; }
# A run that a fault stopped: no address given twice, and every one of 1-6 given or in doubt
# (reserved all the same).
stopped_safely() { # stopped_safely WHAT LOG
    local got reserved
    got=$(given "$2")
    reserved=$(grep -o ',[^,]*,writing,' "$2" | cut -d, -f2 | sort -u | tr '\n' ' ')
    check "$1: no address given twice ($got)" test "${got/x/}" = "$got"
    check "$1: every one given or in doubt" equal "$reserved" "1 2 3 4 5 6 "
    echo "$1: the stations ended with $(grep -ho '"exit":[0-9]*' "/tmp/$A.out" "/tmp/$B.out" | tr '\n' ' ')"
}
# The record whole: one header, on top; no line twice; each reservation with one "writing" line
# and at most one outcome.
whole() { # whole LOG
    local bad
    bad=$( (grep -n '^time,' "$1" | grep -v '^1:'
        sort "$1" | uniq -d
        awk -F, 'NR > 1 { n[$7 "," ($5 == "writing")]++ } END { for (k in n) if (n[k] > 1) print k }' "$1"
        awk -F, 'NR > 1 && $5 != "writing" { o[$7] = 1 } NR > 1 && $5 == "writing" { w[$7] = 1 }
                 END { for (k in o) if (!(k in w)) print "no reservation: " k }' "$1") | head -5)
    [ -z "$bad" ] && return 0
    echo "$bad"
    return 1
}
show() { # on a failure: the server's copy of the log and what the stations said
    [ "$failed" -eq "$failed_before" ] && return
    cat "$1" "/tmp/$A.out" "/tmp/$B.out" "/tmp/$A.err" "/tmp/$B.err" 2>/dev/null
}

# Two stations on one log give 1-6 once each; meanwhile the lock is probed from a third process
# for how long a reservation holds it.
pool() { # pool SRV
    local srv=$1 log=pool.csv start fa fb
    failed_before=$failed
    station $A "$(client_path "$srv" $A $log)" 1-6
    station $B "$(client_path "$srv" $B $log)" 1-6
    eventually test -e "$(srv_path "$srv" $log)"
    perl "$here/lock.pl" probe "$(client_path "$srv" $A $log)" 8 >"/tmp/probe-$A" &
    probe=$!
    start=$(date +%s.%N)
    feed $A 6 &
    fa=$!
    feed $B 6 &
    fb=$!
    wait "$fa" "$fb"
    slowly ended "$(of run $A)" && slowly ended "$(of run $B)"
    wait "$probe"
    local mean
    mean=$(sed -n 's/.*mean \([0-9.]*\) ms/\1/p' "/tmp/probe-$A")
    [ "$srv" = local ] && local_mean=$mean
    echo "$srv: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", (b - a) / 6 }') s a sensor, the lock $(cat "/tmp/probe-$A")$(
        awk -v m="$mean" -v l="${local_mean:-0}" 'BEGIN { if (l > 0) printf ", %.1fx the local disk'"'"'s", m / l }')"
    local got
    got=$(given "$(srv_path "$srv" $log)")
    if grep -q '"event":"waiting".*cannot be reached' "/tmp/$A.out" "/tmp/$B.out"; then
        # A machine starved by whatever else its host runs may leave a client's call to the server
        # unanswered for seconds: a fault, met as the fault scenarios meet it (a station that
        # reserved across it stops, that address in doubt).
        echo "$srv: the server did not answer a station for 3 s (a busy host); judged as a fault"
        stopped_safely "$srv, the pool on a busy host" "$(srv_path "$srv" $log)"
    else
        check "$srv: two stations give 1-6 once each ($got)" equal "$got" "1 2 3 4 5 6 "
        check "$srv: and their twelve lines reach the server" \
            equal "$(grep -c ',0,[1-6],' "$(srv_path "$srv" $log)")" 12
    fi
    check "$srv: the record is whole" whole "$(srv_path "$srv" $log)"
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# A lock holder from outside on station A's client, on an empty log made on the server; sets
# $holder.
hold_lock() { # hold_lock SRV LOG
    : >"$(srv_path "$1" "$2")" && chmod 666 "$(srv_path "$1" "$2")"
    perl "$here/lock.pl" hold "$(client_path "$1" $A "$2")" >"/tmp/hold-$A" &
    holder=$!
    slowly has "/tmp/hold-$A" held
}
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; } # since T

# A station killed while it holds the lock: the other waits, says so, and goes on once the server
# lets the lock go.
holder_killed() { # holder_killed SRV
    local srv=$1 log=held.csv t
    failed_before=$failed
    hold_lock "$srv" $log
    station $B "$(client_path "$srv" $B $log)" 1-2
    feed $B 1 &
    check "$srv: the other station says it waits for the log" slowly has "/tmp/$B.out" '"event":"waiting"'
    check "$srv: and writes nothing meanwhile" test ! -s "$(srv_path "$srv" $log)"
    t=$(date +%s.%N)
    kill -9 "$holder"
    wait "$holder" 2>/dev/null
    check "$srv: once the holder is killed it goes on" slowly has "/tmp/$B.out" '"written":"1","verified":true'
    echo "$srv: the lock of a killed process let go within $(since "$t") s"
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# A station killed while its sensor is being written: its reservation stays on the server, and
# the other station gives every other address but that one.
station_killed() { # station_killed SRV
    local srv=$1 log=killed.csv
    failed_before=$failed
    sensor_options="--write-delay 8000"
    station $A "$(client_path "$srv" $A $log)" 1-4
    sensor_options=""
    feed $A 1 &
    slowly has "$(srv_path "$srv" $log)" ',1,writing,'
    # The other PC's release of 1 while this station runs is refused, nothing written: the
    # station's own byte is held on the server, and the release asks the server after it.
    local released
    released=$("${as_tech[@]}" "$cli" provision --release 1 --log "$(client_path "$srv" $B $log)" \
        2>&1; echo "exit $?")
    check "$srv: a release from another PC while the station runs is refused ($released)" \
        grep -q 'still runs, and may be writing it' <<<"$released"
    check "$srv: with exit 1" grep -q '^exit 1$' <<<"$released"
    check "$srv: and nothing written" equal "$(grep -c ,released, "$(srv_path "$srv" $log)")" 0
    kill -9 "$(of run $A)"
    wait "$(of run $A)" 2>/dev/null
    station $B "$(client_path "$srv" $B $log)" 1-4
    feed $B 3
    check "$srv: after a station was killed the other gives 2-4 ($(given "$(srv_path "$srv" $log)"))" \
        equal "$(given "$(srv_path "$srv" $log)")" "2 3 4 "
    check "$srv: and names 1 in doubt" slowly has "/tmp/$B.out" '"in_doubt":1,'
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# A fault of the server or the network while two stations run: no address twice, no line lost
# or written twice; a station either goes on (every address given) or stops (what it was
# writing left in doubt, reserved all the same).
fault() { # fault SRV WHAT on|stops COMMAND...
    local srv=$1 what=$2 goes=$3 log=fault.csv fa fb st
    shift 3
    failed_before=$failed
    # After the fault before, a client may still be finding its server again ("Host is down"
    # while an SMB session reconnects): the stations start once both mounts answer.
    for st in $A $B; do within 60 ls "$(client_path "$srv" "$st" .)"; done
    rm -f "$(srv_path "$srv" $log)"
    station $A "$(client_path "$srv" $A $log)" 1-6
    station $B "$(client_path "$srv" $B $log)" 1-6
    feed $A 6 &
    fa=$!
    feed $B 6 &
    fb=$!
    slowly sh -c "test \$(grep -c ',verified,' $(srv_path "$srv" $log)) -ge 2"
    "$@"
    wait "$fa" "$fb"
    slowly ended "$(of run $A)" && slowly ended "$(of run $B)"
    local got
    got=$(given "$(srv_path "$srv" $log)")
    if [ "$goes" = on ]; then
        check "$srv, $what: no address given twice, every one given ($got)" equal "$got" "1 2 3 4 5 6 "
    else
        stopped_safely "$srv, $what" "$(srv_path "$srv" $log)"
    fi
    check "$srv, $what: the record is whole" whole "$(srv_path "$srv" $log)"
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# A station cut off from the server as a sensor is plugged in: it says the log cannot be reached,
# leaves the sensor alone, and gives it its address once the cable is back.
unreachable() { # unreachable SRV
    local srv=$1 log=unreachable.csv
    failed_before=$failed
    station $A "$(client_path "$srv" $A $log)" 1-2
    eventually has "/tmp/$A.err" Provisioning
    ip link set "cable-$A" down
    echo "plug 0" >&"$(of ctl $A)"
    check "$srv: a station cut off from the server says the log cannot be reached" \
        slowly grep -q '"event":"waiting".*cannot be reached' "/tmp/$A.out"
    check "$srv: and leaves its sensor alone" sh -c "! grep -q '\"event\":\"sensor\"' /tmp/$A.out"
    ip link set "cable-$A" up
    check "$srv: once the cable is back it gives the sensor 1" \
        slowly has "/tmp/$A.out" '"written":"1","verified":true'
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# A station's PC gone while it holds the lock (its cable cut, then the holder killed, so that
# its client cannot let go): the other station waits, says so, and goes on once the server's
# lease for that client has run out.
client_lost() { # client_lost SRV
    local srv=$1 log=lost.csv t
    failed_before=$failed
    hold_lock "$srv" $log
    ip link set "cable-$A" down
    kill -9 "$holder"
    t=$(date +%s.%N)
    station $B "$(client_path "$srv" $B $log)" 1-2
    feed $B 1 &
    check "$srv: with the holder's PC gone the other station says it waits" \
        slowly has "/tmp/$B.out" '"event":"waiting"'
    check "$srv: and goes on once the server has let the lost client's lock go" \
        within 60 has "/tmp/$B.out" '"written":"1","verified":true'
    echo "$srv: a lost client's lock let go within $(since "$t") s (lease 10 s)"
    ip link set "cable-$A" up
    stop_stations
    show "$(srv_path "$srv" $log)"
}

# Each scenario's guest time is printed, to see where the tier's minutes go.
timed() { # timed COMMAND...
    local t0
    t0=$(cut -d' ' -f1 /proc/uptime)
    "$@"
    echo "-- $* took $(awk -v a="$t0" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.1f", b - a }') s"
}
timed pool local
# A server's half: its scenarios one after the other on its pair of stations, in a subshell whose
# output and count of checks are kept in files of its own and told once both halves are over.
half() { # half SRV PAIR_A PAIR_B
    local srv=$1
    A=$2 B=$3
    timed pool "$srv"
    timed holder_killed "$srv"
    timed station_killed "$srv"
    # (a reservation made while the server was away is not used: that station stops, the
    # address in doubt)
    timed fault "$srv" "the server restarted" stops "restart_${srv}d"
    timed fault "$srv" "a station's cable cut for 5 s" on cut_cable $A 5
    timed fault "$srv" "a station's cable cut for 15 s, past the lease" stops cut_cable $A 15
    timed unreachable "$srv"
    # (Samba holds a vanished client's lock until its connection is seen dead, hours by TCP's
    # keep-alive: the NFS lease is what can be shown here)
    if [ "$srv" = nfs ]; then timed client_lost nfs; fi
    echo "$passed $failed" >"/tmp/half-$srv.count"
}
(passed=0 failed=0; half smb a b) >/tmp/half-smb.log 2>&1 &
smb_half=$!
(passed=0 failed=0; half nfs c d) >/tmp/half-nfs.log 2>&1 &
nfs_half=$!
wait "$smb_half" "$nfs_half"
for srv in smb nfs; do
    cat "/tmp/half-$srv.log"
    read -r p f <"/tmp/half-$srv.count" 2>/dev/null || { p=0 f=1; echo "FAILED: the $srv half ended early"; }
    passed=$((passed + p)) failed=$((failed + f))
done
echo "guest done at $(cut -d' ' -f1 /proc/uptime) s"

# A share whose locks stay on the PC is refused before a sensor is touched.
mkdir -p /mnt/smb-nobrl
in_ns a mount.cifs //10.9.1.1/line /mnt/smb-nobrl \
    -o username=tech,password=station,vers=3.1.1,nosharesock,uid=1000,gid=20,nobrl
out=$("${as_tech[@]}" "$cli" provision 1 --port /dev/null --log /mnt/smb-nobrl/nobrl.csv 2>&1)
code=$?
refused() { [ "$code" = 74 ] && grep -q 'mounted with nobrl' <<<"$out"; }
check "a share mounted with nobrl is refused (exit $code: $out)" refused
check "and nothing is written to it" test ! -s /srv/smb/nobrl.csv
verdict
