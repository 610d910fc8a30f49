#!/usr/bin/env bash
# A small virtual machine with real USB serial adapters in it: Debian's own kernel (unpacked
# from its package, not installed), its dummy USB host and device controllers, and a configfs
# gadget with an ACM function, which the real cdc_acm driver takes for an adapter
# (/dev/ttyACM0) whose far end is /dev/ttyGS0. The host's /usr and this source tree are shared
# read-only over 9p, so the programs built here run there as they are; a third share carries
# the results out. The guest script runs as init's child and the machine powers off after it.
#
# The file servers' modules (Samba's and NFS's clients, the kernel NFS server, virtual network
# links) are in the initramfs too; a guest loads them, in order, from the list /modules/files.
#
# Usage: machine.sh GUEST_SCRIPT [ARGS...]   (paths as on the host; exit: the guest's, or 77
# with the reason when the machine cannot start here). TARVIK_MACHINE_MEMORY (MiB, default 256)
# and TARVIK_MACHINE_SECONDS (the guest's time, default 200) suit a larger guest.
set -u
guest=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cache="${TARVIK_KERNEL_CACHE:-$src/build/kernel}"
mkdir -p "$cache"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (./test installs it)"
[ -x /bin/busybox ] || skip "no busybox-static (./test installs it)"
# Only this tree is shared with the machine: the script and the build it tests must lie in it.
for path in "$guest" "$@"; do
    case "$(realpath "$path")" in "$src"/*) ;; *) skip "$path lies outside $src, which is all the machine sees" ;; esac
done

# The kernel and the initramfs are made once for every machine that starts, one at a time: the
# tiers' machines start side by side.
exec 8>"$cache/.lock"
flock 8

# The kernel: the newest linux-image-*-amd64 package Debian offers, downloaded once.
if [ ! -s "$cache/vmlinux" ] || [ ! -d "$cache/unpacked/lib/modules" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/.*Depends: \(linux-image-.*-amd64\)$/\1/p' | head -1)
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 (apt-get update first)"
    rm -rf "$cache/unpacked" && mkdir -p "$cache/unpacked"
    (cd "$cache" && apt-get download "$package" >/dev/null 2>&1) || skip "cannot download $package"
    dpkg-deb -x "$cache"/"$package"_*.deb "$cache/unpacked" || skip "cannot unpack $package"
    rm -f "$cache"/"$package"_*.deb
    vmlinuz=$(ls "$cache"/unpacked/boot/vmlinuz-*)
    # The uncompressed kernel starts directly (PVH), faster than the compressed one unpacks
    # itself: the xz stream inside the bzImage.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ' "$vmlinuz" | head -1 | cut -d: -f1)
    tail -c +$((offset + 1)) "$vmlinuz" | xz -dcq >"$cache/vmlinux.part" 2>/dev/null
    mv "$cache/vmlinux.part" "$cache/vmlinux"
fi
version=$(ls "$cache/unpacked/lib/modules")

# The initramfs: busybox, the modules in the order their dependencies need, and init.
if [ ! -s "$cache/initrd" ] || [ "$here/machine.sh" -nt "$cache/initrd" ]; then
    root=$(mktemp -d)
    chmod 755 "$root" # mktemp's 700 would keep every user but root out of /
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules,usr,out,etc,run}
    cp /bin/busybox "$root/bin/busybox"
    depmod -b "$cache/unpacked" "$version"
    # Each set in the order its dependencies need, none loaded twice. cifs asks the crypto API
    # for what SMB 3.1.1 signs with, which here no modprobe could bring later.
    for set in "usb:dummy_hcd libcomposite usb_f_acm cdc-acm 9p 9pnet_virtio virtio_pci" \
        "files:veth nfsd nfsv4 cifs cmac sha512 ghash_generic gcm ccm ecb ctr nls_utf8"; do
        for m in ${set#*:}; do
            modprobe -d "$cache/unpacked" -S "$version" --show-depends "$m"
        done | awk '$1 == "insmod" { print $2 }' >"$root/modules/${set%%:*}.full"
    done
    awk '!seen[$0]++' "$root"/modules/usb.full "$root"/modules/files.full >"$root/modules/all"
    while read -r ko; do
        cp "$ko" "$root/modules/"
        grep -qxF "$ko" "$root/modules/usb.full" && set=order || set=files
        basename "$ko" >>"$root/modules/$set"
    done <"$root/modules/all"
    rm "$root"/modules/*.full "$root/modules/all"
    printf 'root:x:0:0::/:/bin/sh\ntech:x:1000:20::/tmp:/bin/sh\n' >"$root/etc/passwd"
    printf 'root:x:0:\ndialout:x:20:tech\n' >"$root/etc/group"
    cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
for m in $(cat /modules/order); do
    case $m in dummy_hcd.ko) insmod /modules/$m num=2 ;; *) insmod /modules/$m ;; esac
done
mount -t configfs none /sys/kernel/config
opt() { sed -n "s/.*tarvik\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
src=$(opt src)
mount -t 9p -o trans=virtio,version=9p2000.L,ro usr /usr
ln -s usr/lib /lib
ln -s usr/lib64 /lib64
mkdir -p "$src" && mount -t 9p -o trans=virtio,version=9p2000.L,ro src "$src"
mount -t 9p -o trans=virtio,version=9p2000.L out /out
cd /tmp
PATH=/usr/sbin:/usr/bin:/bin timeout "$(opt seconds)" /usr/bin/bash "$src/$(opt guest)" $(opt args | tr , ' ') >/out/log 2>&1
echo $? >/out/rc
sync
poweroff -f
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) >"$cache/initrd"
    rm -rf "$root"
fi

flock -u 8
exec 8>&-

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rel=${guest#"$src"/}
args=$(IFS=,; echo "$*")
start=$(date +%s.%N)
seconds=${TARVIK_MACHINE_SECONDS:-200}
timeout $((seconds + 100)) qemu-system-x86_64 -accel tcg -m "${TARVIK_MACHINE_MEMORY:-256}" \
    -nographic -no-reboot -kernel "$cache/vmlinux" -initrd "$cache/initrd" \
    -append "console=ttyS0 panic=-1 loglevel=3 tarvik.src=$src tarvik.guest=$rel tarvik.args=$args tarvik.seconds=$seconds" \
    -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
    -virtfs local,path="$src",mount_tag=src,security_model=none,readonly=on \
    -virtfs local,path="$out",mount_tag=out,security_model=none \
    >"$out/console" 2>&1
status=$?
cat "$out/log" 2>/dev/null
if [ ! -s "$out/rc" ]; then
    tail -30 "$out/console"
    [ "$status" -eq 124 ] && { echo "FAILED: the machine did not finish within $((seconds + 100)) s"; exit 1; }
    # qemu itself refused (no emulator for this machine, no memory): nothing was tested
    grep -q 'SeaBIOS' "$out/console" || skip "the machine did not start (qemu exit $status)"
    echo "FAILED: the machine stopped before the guest finished (qemu exit $status)"
    exit 1
fi
echo "the machine ran for $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
exit "$(cat "$out/rc")"
