#!/usr/bin/env bash
# By hand, on a machine where QEMU runs i386 code (scripts/wine-run --emulated): the smallest
# reproduction of the emulator's fault that keeps the 32-bit build's serial tests from running
# here (SerialWithASecondThread.cpp). Prints what each run did; expect the first to complete
# and the second to hang (ended after 60 s) or die.
# Usage: emulated-serial.sh SERIAL_WITH_A_SECOND_THREAD_EXE TARVIK_SENSOR (the Linux build's)
set -u
program=$1
sensor=$2
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
wine_program=$program
source "$here/wine.sh"
map COM5 --address 0
timeout 60 "$run" "$program" COM5
echo "one thread: exit $?"
timeout 60 "$run" "$program" COM5 second
echo "with a second thread: exit $? (124: it hung)"
