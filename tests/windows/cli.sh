#!/usr/bin/env bash
# tarvik-cli.exe and the serial component under Wine against tarvik-sensor: the sensor's
# pseudo-terminal is mapped to a COM port in the prefix's registry (HKLM\Software\Wine\Ports),
# Wine restarted to take it, and the programs are run as a script runs them.
#
# Usage: cli.sh TARVIK_CLI_EXE WINE_SERIAL_TESTS_EXE TARVIK_SENSOR (the Linux build's)
#        HOLD_FILE_EXE TAKE_EVENT_EXE
set -u
cli=$1
serial_tests=$2
sensor=$3
holder=$4
take_event=$5
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
export WINEDEBUG=-all
[ -x "$sensor" ] || { echo "FAILED: no virtual sensor at $sensor (build the Linux side first)"; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
wine_program=$cli
source "$here/wine.sh"

# A console program's lines end in CR LF on Windows; the checks read them without the CR.
cli() {
    out=$("$run" "$cli" "$@" 2>"$err_file")
    code=$?
    out=${out//$'\r'/}
    err=$(tr -d '\r' <"$err_file")
}
err_file=$(mktemp)

map COM6 --burst
cli ports
check "ports lists the mapped port with its device name" grep -qE '^COM6  Serial[0-9]+$' <<<"$out"
# The table of cases that the Linux suite reads too, arguments as a Windows user types them on
# an English PC (C.UTF-8 gives Wine the ANSI code page 1252, where a Cyrillic letter has no
# byte): addresses go through the program's own Windows-1251 table. Where QEMU runs the program,
# the cases with the sensor only (the usage errors are the 64-bit program's same code).
emulated=false
"$run" --emulated "$cli" && emulated=true
while IFS="|" read -r -u 3 -a f; do
    { [ ${#f[@]} -eq 0 ] || [[ ${f[0]} == "#"* ]]; } && continue
    [[ "${f[*]:1}" == *PORT* ]] || ! $emulated || continue
    args=()
    for field in "${f[@]:2}"; do
        [ "$field" = "''" ] && field=""
        printf -v field '%b' "${field//PORT/COM6}"
        args+=("$field")
    done
    printf -v expected '%b' "${f[1]//PORT/COM6}"
    LANG=C.UTF-8 cli "${args[@]}"
    [ "$expected" = "*" ] && expected=$out
    check "tarvik-cli ${f[*]:2}: exit ${f[0]}" equal "$code $out" "${f[0]} $expected"
    [ "$code $out" = "${f[0]} $expected" ] || echo "   its standard error: $err"
done 3<"$here/../data/cli-cases.txt"

# The console as it was found: a cmd window (a pseudo-terminal gives Wine's programs a console)
# shows the same code page before and after the program, which prints in UTF-8 meanwhile.
# (Wine's drive Z: is the root: the program's Windows path without asking winepath, which Debian
# starts through Wine's 32-bit side, minutes where QEMU runs it.)
windows_cli="Z:${cli//\//\\}"
pages=$(script -qc "\"$run\" cmd /c \"chcp & $windows_cli read --port COM6 & chcp\"" /dev/null |
    tr -d '\r' | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | grep -o 'code page: [0-9]*' | tr '\n' ' ')
check "the console's code page is put back ($pages)" \
    sh -c "set -- $pages; test \$# -eq 6 -a \"\$3\" = \"\$6\""
# and the program's Russian shows as Russian there, written to the console as characters
shown=$(script -qc "\"$run\" cmd /c \"$windows_cli write ЮЮ\"" /dev/null |
    tr -d '\r' | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g')
check "a message in Russian shows right in the console ($shown)" \
    grep -q 'tarvik-cli: Адрес может быть только из 1 символа!' <<<"$shown"

# --trace to a file under a Cyrillic name: the open with the settings, the frame sent, the
# reply heard
trace_dir=$(mktemp -d)
(cd "$trace_dir" && "$run" "$cli" read --port COM6 --trace трасса.txt >/dev/null 2>&1)
traced=$(tr -d '\r' <"$trace_dir/трасса.txt" 2>/dev/null)
check "--trace writes the port opened with its settings ($traced)" grep -q \
    ' ms  open COM6: 9600 bit/s, data bits 8, parity None, stop bits 1, flow control None' <<<"$traced"
check "the frame sent" grep -qF '> 21 47 65 74 41 64 64 72 65 73 73 0D  |!GetAddress.|' <<<"$traced"
check "and the reply heard" grep -q ' ms  < 21 61 64 72' <<<"$traced"
rm -rf "$trace_dir"

# help as a Windows user asks for it
for word in '/?' '-?'; do
    cli "$word"
    check "$word shows the help" equal "$code $(head -1 <<<"$out" | cut -c1-18)" "0 Usage: tarvik-cli "
done

cli read --port COM9
check "a missing port exits 2 with the system's error" \
    equal "$code ${err%%:*}: $(grep -o 'Unable to open com port (Error: [0-9]*)' <<<"$err")" \
    "2 tarvik-cli: Unable to open com port (Error: 2)"

end_if_emulated "the serial component's tests, provision, a hang-up" "$err_file"

TARVIK_TEST_PORT=COM6 "$run" "$serial_tests" >"$err_file" 2>&1
code=$?
check "the serial component's notifications on Windows (wine_serial_tests)" equal "$code" 0
[ "$code" -eq 0 ] || cat "$err_file"

# find on two ports at once, each a thread of its own under Wine
map COM7 --address 3 --burst
cli find --port COM6 --port COM7 --baud 9600 --timeout 1000 --all --json
check "find --all finds the sensors on COM6 and COM7 side by side ($out)" \
    grep -q '"found":\[{"port":"COM6",.*},{"port":"COM7","baud":9600,"data_bits":8,"parity":"None","stop_bits":"1","address":"3"}\]' <<<"$out"
kill "$sensor_pid" 2>/dev/null

# provision: two stations (COM8 and COM4) on one log, two sensors each, one after the other:
# each address of 1-4 is given once, each reserved in the log before it is written.
scratch=$(mktemp -d)
mkfifo "$scratch/control8" "$scratch/control4"
map COM8 --address 0 --unplugged --control "$scratch/control8"
map COM4 --address 0 --unplugged --control "$scratch/control4"
exec 8<>"$scratch/control8" 4<>"$scratch/control4"
for com in 8 4; do
    (cd "$scratch" && "$run" "$cli" provision 1-4 --port COM$com --log log.csv >out$com 2>err$com
     echo $? >code$com) &
done
echo plug >&8
echo plug >&4
verified() { test "$(grep -c ',verified,' "$scratch/log.csv" 2>/dev/null)" = "$1"; }
# (the first start of a program in a new Wine session takes a while)
check "both stations give the first sensors an address" slowly verified 2
echo unplug >&8
echo unplug >&4
sleep 2
# Meanwhile someone opens the log in a spreadsheet and saves it as "Unicode Text": a new file in
# UTF-16 renamed onto the path. The stations follow the file at the path, read it as UTF-16 and
# append to it so.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$scratch/log.csv"; } >"$scratch/log.new"
mv "$scratch/log.new" "$scratch/log.csv"
echo plug >&8
echo plug >&4
verified() { test "$(iconv -f UTF-16 -t UTF-8 "$scratch/log.csv" | grep -c ',verified,')" = "$1"; }
check "the second sensors are given addresses, recorded in the file saved over" eventually verified 4
# a station whose sensor was not the last of the pool ends once it is unplugged
echo unplug >&8
echo unplug >&4
check "the pool used up ends both" eventually test -s "$scratch/code8" -a -s "$scratch/code4"
check "both exit 0 ($(tr -d "\r" <"$scratch/err8" | tail -1))" \
    equal "$(cat "$scratch/code8" "$scratch/code4" | tr -d '\n')" "00"
given=$(iconv -f UTF-16 -t UTF-8 "$scratch/log.csv" | grep -o ',0,[1-4],verified,' | sort | uniq -c | awk '{print $1 $2}' | tr '\n' ' ')
check "1, 2, 3 and 4 given once each ($given)" \
    equal "$given" "1,0,1,verified, 1,0,2,verified, 1,0,3,verified, 1,0,4,verified, "
check "each reserved before it was written" \
    equal "$(iconv -f UTF-16 -t UTF-8 "$scratch/log.csv" | grep -c ',writing,')" 4
check "the file is still UTF-16 with its mark" equal "$(head -c2 "$scratch/log.csv" | od -An -tx1)" " ff fe"
# (one may count the other's reservation in doubt, when the other was writing it just then)
check "the summaries" equal "$(cat "$scratch/out8" "$scratch/out4" |
    grep -c 'failed 0, set aside 0, in doubt [01], left 0.')" 2
# A third station on that log: the next sensor gets 5; then the log is deleted, and the station
# stops before it touches the sensor after it.
(cd "$scratch" && "$run" "$cli" provision 1-6 --port COM8 --log log.csv >out3 2>err3
 echo $? >code3) &
echo plug >&8
check "a third station reads the UTF-16 log and gives 5" \
    slowly grep -q 'wrote 5  verified' "$scratch/out3"
echo unplug >&8
sleep 1.5
rm "$scratch/log.csv"
echo plug >&8
check "the log deleted, it stops with 74" eventually test -s "$scratch/code3"
check "exit 74, saying the log was removed ($(tr -d '\r' <"$scratch/err3" | grep removed))" \
    equal "$(cat "$scratch/code3")" 74
check "the sensor after it was not written" equal "$(cli read --port COM8; echo "$out")" 0
exec 8>&- 4>&-
[ "$failed" -eq 0 ] || tail -n+1 "$scratch"/out* "$scratch"/err*
rm -rf "$scratch"

# A log in Windows-1251 with semicolons, as a Russian spreadsheet saves it, a Cyrillic address in
# it: a station gives the next one, and the log is saved over the spreadsheet's way (the old file
# renamed aside, the new one onto the name, the old deleted) by an older copy with nothing but
# ASCII in it. Everything the station writes into it stays in Windows-1251 with semicolons.
scratch=$(mktemp -d)
mkfifo "$scratch/control"
map COM8 --address 0 --unplugged --control "$scratch/control"
exec 8<>"$scratch/control"
printf 'time;port;found;written;result;detail\r\n' >"$scratch/older.csv"
{ cat "$scratch/older.csv"; printf '01.12.2026 10:00;COM3;0;\xdf;verified;\r\n'; } >"$scratch/log.csv"
(cd "$scratch" && LANG=C.UTF-8 "$run" "$cli" provision А-В --port COM8 --log log.csv >out 2>err
 echo $? >code) &
echo plug >&8
check "a station on a Windows-1251 log gives А" slowly grep -q 'wrote А  verified' "$scratch/out"
echo unplug >&8
sleep 1.5
cp "$scratch/older.csv" "$scratch/new.csv"
mv "$scratch/log.csv" "$scratch/log.bak" && mv "$scratch/new.csv" "$scratch/log.csv" &&
    rm "$scratch/log.bak"
for n in 2 3; do
    echo plug >&8
    slowly sh -c "test \$(grep -c '  verified' '$scratch/out') -ge $n" >/dev/null
    echo unplug >&8
    sleep 1.5
done
slowly test -s "$scratch/code" >/dev/null
check "then Б and В, and the pool used up ends it with 0" \
    equal "$(tr -d '\r\n' <"$scratch/code" 2>/dev/null)" 0
check "the lines about А are written into the file saved over in Windows-1251 with semicolons" \
    grep -qa $';COM8;0;\xc0;verified;;' "$scratch/log.csv"
check "and those about Б" grep -qa $';COM8;0;\xc1;verified;;' "$scratch/log.csv"
check "and В" grep -qa $';COM8;0;\xc2;verified;;' "$scratch/log.csv"
check "nothing in UTF-8" equal "$(grep -ca $'\xd0' "$scratch/log.csv")" 0
exec 8>&-
[ "$failed" -eq 0 ] || tail -n+1 "$scratch"/out "$scratch"/err "$scratch/log.csv"
rm -rf "$scratch"

# A log that another program holds open so that no one else may write it (Excel keeps a
# workbook's file so): a station waits for it, says so once, touches no sensor meanwhile, and goes
# on when it is let go.
scratch=$(mktemp -d)
printf 'time,port,found,written,result,detail,reservation\r\n' >"$scratch/log.csv"
map COM5 --address 0
(cd "$scratch" && "$run" "$holder" log.csv release >held 2>&1) &
holder_pid=$!
check "another program holds the log" slowly grep -q held "$scratch/held"
(cd "$scratch" && "$run" "$cli" provision 1-2 --port COM5 --log log.csv >out 2>err
 echo $? >code) &
station_pid=$!
check "the station says the log is open in another program" \
    slowly grep -q 'is open in another program' "$scratch/err"
check "no sensor is written meanwhile" equal "$(cli read --port COM5; echo "$out")" 0
touch "$scratch/release"
check "let go, the station gives 1" slowly grep -q 'wrote 1  verified' "$scratch/out"
check "the wait is told once" equal "$(tr -d '\r' <"$scratch/err" | grep -c 'is open in another')" 1
[ "$failed" -eq 0 ] || tail -n+1 "$scratch"/*
wineserver -k >/dev/null 2>&1
wait "$holder_pid" "$station_pid" 2>/dev/null
rm -rf "$scratch"

# The adapter pulled out while provision runs, and plugged back in with the next sensor: the run
# waits for it and goes on, without a restart.
scratch=$(mktemp -d)
map COM5 --address 0
(cd "$scratch" && "$run" "$cli" provision 1-3 --port COM5 --json --log журнал.csv >out 2>err
 echo $? >code) &
provision_pid=$!
check "the first sensor is given 1" slowly grep -q '"written":"1","verified":true' "$scratch/out"
kill "$sensor_pid"
check "the loss is told" eventually grep -q '"event":"lost"' "$scratch/out"
replug COM5 --address 0
check "the adapter back, the next sensor is given 2" \
    eventually grep -q '"written":"2","verified":true' "$scratch/out"
check "the return is told once" equal "$(grep -c '"event":"back"' "$scratch/out")" 1
check "the log is written under its Cyrillic name" test -s "$scratch/журнал.csv"
[ "$failed" -eq 0 ] || tail -n+1 "$scratch"/out "$scratch"/err
wineserver -k >/dev/null 2>&1
wait "$provision_pid" 2>/dev/null
rm -rf "$scratch"

# A station with a scanner and a label program: the unit's number read from standard input as a
# Windows scanner sends it (CR LF), Cyrillic, and kept so; the program run without a shell,
# each of its words as given (a blank, quotes), the event on its standard input. The same unit
# scanned again is refused, and the log lists it.
scratch=$(mktemp -d)
map COM5 --address 0
cp "$take_event" "$scratch/take_event.exe"
printf 'Жук-7\r\n' >"$scratch/scans"
(cd "$scratch" && "$run" "$cli" provision 1-3 --port COM5 --json --log log.csv --units \
    --station 'Линия 2' --on-verified take_event.exe events.txt 'a b' 'say "hi"' \
    <scans >out 2>err; echo $? >code) &
units_pid=$!
check "the unit is given 1" slowly grep -q '"written":"1","verified":true' "$scratch/out"
check "the event names the unit" grep -q '"unit":"\\u0416\\u0443\\u043a-7","station":"\\u041b' \
    "$scratch/out"
check "the label program got its words as given" \
    eventually grep -qx 'say "hi"' "$scratch/events.txt"
check "a word with a blank stays one" grep -qx 'a b' "$scratch/events.txt"
check "and the event" grep -q '"event":"verified","unit":"\\u0416\\u0443\\u043a-7"' \
    "$scratch/events.txt"
check "the log keeps the unit and the station" grep -q ',Жук-7,Линия 2' "$scratch/log.csv"
wineserver -k >/dev/null 2>&1
wait "$units_pid" 2>/dev/null
(cd "$scratch" && "$run" "$cli" provision 1-3 --port COM5 --json --log log.csv --units \
    <scans >out2 2>err2; echo $? >code2) &
units_pid=$!
check "the same unit again is refused" slowly grep -q '"event":"unit-known"' "$scratch/out2"
wineserver -k >/dev/null 2>&1
wait "$units_pid" 2>/dev/null
LANG=C.UTF-8 cli units "Z:${scratch//\//\\}\\log.csv"
check "units lists it" equal "$code ${out%%  20[0-9][0-9]-*}" "0 Жук-7  1  verified  Линия 2"
[ "$failed" -eq 0 ] || tail -n+1 "$scratch"/out* "$scratch"/err* "$scratch"/events.txt
rm -rf "$scratch"

# A release while the station that reserved the address still runs (its write answered only
# after 8 s) is refused, nothing written; once that station is killed, the release frees it.
# (Each running station holds a byte of its own on the log, which the release asks after with a
# LockFileEx of its own.)
scratch=$(mktemp -d)
# (a log of a name of this run's own: the station is ended by it, not another suite's beside)
log=release-$$.csv
map COM5 --address 0 --write-delay 8000
(cd "$scratch" && "$run" "$cli" provision 1-3 --port COM5 --log $log >out 2>err) &
station_pid=$!
check "the station reserves 1" slowly grep -q ',1,writing,' "$scratch/$log"
(cd "$scratch" && "$run" "$cli" provision --release 1 --log $log >rout 2>rerr; echo $? >rcode)
check "the release is refused while the station runs ($(tr -d '\r' <"$scratch/rerr"))" \
    equal "$(cat "$scratch/rcode")" 1
check "saying its station still runs" grep -q 'still runs, and may be writing it' "$scratch/rerr"
check "and writing nothing" equal "$(grep -c released "$scratch/$log")" 0
pkill -9 -f "tarvik-cli.exe provision 1-3 --port COM5 --log $log" 2>/dev/null
wait "$station_pid" 2>/dev/null
(cd "$scratch" && "$run" "$cli" provision --release 1 --log $log >rout 2>rerr; echo $? >rcode)
check "the station killed, the release frees 1 ($(tr -d '\r' <"$scratch/rerr"))" \
    equal "$(cat "$scratch/rcode")" 0
check "on the disk" grep -q ',1,released,' "$scratch/$log"
kill "$sensor_pid" 2>/dev/null
rm -rf "$scratch"

# A line that hangs up while the answer is awaited: told once, at once, not at the time limit.
# The hang-up comes a second after the program has started (which takes longer where i386 code
# is emulated).
map COM7 --silent
start=$(date +%s)
cli --version
startup=$(($(date +%s) - start))
( sleep $((startup + 1)); kill "$sensor_pid" ) &
start=$(date +%s)
cli read --port COM7 --timeout 20000
took=$(($(date +%s) - start - startup))
check "a hang-up ends the wait with the read's failure ($err)" \
    grep -qE 'COM7: (ReadFile|ClearCommError) function failed \(Error: [0-9]+\)' <<<"$err"
check "exit 2, ${took}s after the start and not at the time limit" \
    test "$code" -eq 2 -a "$took" -lt 10

# A sensor behind ser2net on the Linux side, through Winsock: read and write of "я" (byte 0xFF,
# Telnet's IAC) over RFC 2217, the raw port, and the wrong kind and no server told with the
# system's numbers and the cure.
source "$here/../../scripts/ser2net.sh"
new_sensor --address 5
start_ser2net "$port"
rfc2217="rfc2217://127.0.0.1:$telnet_port"
cli read --port "$rfc2217"
check "a read through RFC 2217 ($err)" equal "$code $out" "0 5"
cli write я --verify --port "$rfc2217"
check "a write of я verified through it ($err)" equal "$code $out" "0 я"
stop_ser2net
start_ser2net "$port" # (the raw port's client alone on the terminal)
cli read --port "socket://127.0.0.1:$raw_port"
check "a read through the raw port ($err)" equal "$code $out" "0 я"
cli read --port "socket://127.0.0.1:$telnet_port"
check "a raw client on the Telnet port is told to use rfc2217:// ($err)" \
    grep -q "(Error: 58).*this port speaks Telnet (RFC 2217): use $rfc2217" <<<"$err"
stop_ser2net
cli read --port "$rfc2217"
check "no server there: Winsock's refusal in its words ($err)" \
    grep -q "(Error: 10061).*nothing listens on port $telnet_port of 127.0.0.1" <<<"$err"
kill "$sensor_pid" 2>/dev/null

rm -f "$err_file"
verdict
