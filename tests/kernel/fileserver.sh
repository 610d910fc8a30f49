# Sourced by the scripts that run inside the machine as root after guest.sh: this machine made a
# file server, with Debian's Samba and the kernel's NFS server, and each station named in
# $stations (default "a b") a client of its own in a network namespace of its own (its own
# address, its own SMB session and NFSv4 client), linked to the server by a virtual cable that
# can be cut. Station N of the list is at 10.9.N.2, the server at 10.9.N.1; each mounts the
# NFS export at /mnt/nfs-S and the Samba share at /mnt/smb-S, the server's own copies being
# under /srv/nfs and /srv/smb.
# shellcheck shell=bash
stations=${stations:-a b}
for p in smbd smbpasswd rpc.nfsd rpc.mountd exportfs mount.cifs mount.nfs4 perl; do
    command -v "$p" >/dev/null || { echo "SKIPPED: no $p (./test installs samba, nfs-kernel-server and cifs-utils)"; exit 77; }
done
ip() { /usr/bin/ip "$@"; } # /usr/sbin/ip points at /bin/ip, which here is busybox's

# (the crypto API's CPU-specific variants load only where the CPU has their instructions)
for m in $(cat /modules/files); do insmod "/modules/$m" 2>/dev/null; done
ip link set lo up
mkdir -p /run/netns /var/lib/nfs/v4recovery /etc/samba /var/lib/samba/private /var/cache/samba \
    /run/samba /var/log/samba /srv/nfs /srv/smb /mnt
printf '127.0.0.1 localhost\n10.9.0.1 server\n' >/etc/hosts

net=0
for s in $stations; do
    net=$((net + 1))
    eval "net_$s=$net"
    ip netns add "$s"
    ip link add "cable-$s" type veth peer name eth0 netns "$s"
    ip addr add "10.9.$net.1/24" dev "cable-$s"
    ip link set "cable-$s" up
    ip -n "$s" addr add "10.9.$net.2/24" dev eth0
    ip -n "$s" link set eth0 up
    ip -n "$s" link set lo up
    ip -n "$s" route add default via "10.9.$net.1"
done
in_ns() { nsenter --net="/run/netns/$1" -- "${@:2}"; } # the same files, the station's network
server_ip() { echo "10.9.$(eval echo "\$net_$1").1"; }

# The NFS server: NFSv4 only (no rpcbind), its lease and grace short so that the tier waits
# seconds, not minutes, for a lost client's lock.
mount -t tmpfs srv /srv && mkdir -p /srv/nfs /srv/smb && chmod 777 /srv/nfs /srv/smb
mount -t nfsd nfsd /proc/fs/nfsd
echo 10 >/proc/fs/nfsd/nfsv4leasetime
echo 10 >/proc/fs/nfsd/nfsv4gracetime
echo '/srv/nfs 10.9.0.0/16(rw,sync,fsid=1,no_subtree_check,insecure,no_root_squash)' >/etc/exports
exportfs -ra
rpc.mountd -N 3 --no-udp
nfsd_start() { rpc.nfsd -N 3 --no-udp --port 2049 4; }
nfsd_start
# Samba as it comes, the share as a line's IT would make it; the technician's account.
cat >/etc/samba/smb.conf <<'CONF'
[global]
    server role = standalone server
    disable netbios = yes
    smb ports = 445
    load printers = no
    printcap name = /dev/null
    log file = /var/log/samba/smbd.log
[line]
    path = /srv/smb
    read only = no
CONF
echo 'nobody:x:65534:65534::/nonexistent:/bin/false' >>/etc/passwd
echo 'nogroup:x:65534:' >>/etc/group
printf 'station\nstation\n' | smbpasswd -a -s tech >/dev/null
smbd_start() {
    # (a session of its own: smbd ends its whole process group when it stops)
    setsid smbd --foreground --no-process-group </dev/null >/dev/null 2>&1 &
    smbd_pid=$!
}
smbd_start
# Each station mounts both servers from its own namespace; its NFSv4 client gets a name of its
# own (the namespaces share one host name, which would make them one client to the server).
for s in $stations; do
    mkdir -p "/tmp/sys-$s" "/mnt/nfs-$s" "/mnt/smb-$s"
    in_ns "$s" mount -t sysfs sys "/tmp/sys-$s"
    echo "tarvik-station-$s" >"/tmp/sys-$s/fs/nfs/net/nfs_client/identifier"
    in_ns "$s" mount.nfs4 "$(server_ip "$s"):/srv/nfs" "/mnt/nfs-$s" -o vers=4.2,retry=0 ||
        echo "cannot mount NFS for $s"
done
for s in $stations; do
    for _ in $(seq 10); do
        in_ns "$s" mount.cifs "//$(server_ip "$s")/line" "/mnt/smb-$s" \
            -o username=tech,password=station,vers=3.1.1,nosharesock,uid=1000,gid=20 2>/tmp/cifs.err &&
            break
        sleep 1
    done
done
mounted() { test "$(grep -c " /mnt/$1-[a-z]* " /proc/mounts)" = "$(wc -w <<<"$stations")"; }
check "each station mounts the NFS export as a client of its own" mounted nfs
check "and the Samba share, with a session of its own" mounted smb
if ! mounted nfs || ! mounted smb; then
    cat /tmp/cifs.err /var/log/samba/smbd.log
    dmesg | tail -20
    verdict
    exit
fi

srv_path() { echo "/srv/$1/$2"; } # the server's own copy
client_path() { [ "$1" = local ] && echo "/srv/local/$3" || echo "/mnt/$1-$2/$3"; }
mkdir -p /srv/local && chmod 777 /srv/local
pids_of() { # pids_of NAME: the processes of that name
    local p
    for p in /proc/[0-9]*; do [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"; done
}
restart_smbd() {
    # (one that has not ended in 10 s is killed: a new one started beside it cannot take the
    # port, and the share would stay away for good)
    # shellcheck disable=SC2046
    kill $(pids_of smbd) 2>/dev/null
    eventually test -z "$(pids_of smbd)" >/dev/null || kill -9 $(pids_of smbd) 2>/dev/null
    eventually test -z "$(pids_of smbd)"
    smbd_start
}
restart_nfsd() {
    rpc.nfsd 0
    sleep 1
    nfsd_start
}
cut_cable() { # cut_cable S SECONDS
    ip link set "cable-$1" down
    sleep "$2"
    ip link set "cable-$1" up
}
