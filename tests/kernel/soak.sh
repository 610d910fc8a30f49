#!/usr/bin/env bash
# Runs inside the machine (tests/kernel/machine.sh) as root: the soak on one file server, its
# stations each a client of its own (fileserver.sh), driven and checked by soak.py.
# Usage: soak.sh BUILD_DIR smb|nfs SECONDS SEED [STATIONS]   (tests/kernel/soak starts it)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest.sh"
srv=$2 seconds=$3 seed=$4
stations=$(echo a b c d e f g h | cut -d' ' -f"1-${5:-4}")
command -v python3 >/dev/null || { echo "SKIPPED: no python3"; exit 77; }
. "$here/fileserver.sh"
# The server is restarted when soak.py asks, through this pipe.
mkfifo /tmp/soak-server.fifo
mkdir -p /tmp/soak && mv /tmp/soak-server.fifo /tmp/soak/server.fifo
while read -r _ </tmp/soak/server.fifo; do "restart_${srv}d"; done &
python3 "$here/soak.py" "$build" "$srv" "$seconds" "$seed" $stations
code=$?
dmesg | grep -c 'CIFS\|NFS' | sed 's/^/kernel lines of the file systems: /'
[ "$code" -eq 0 ] || dmesg | grep 'CIFS\|NFS\|lock' | tail -40
echo "guest done at $(cut -d' ' -f1 /proc/uptime) s"
exit $code
