# Sourced by ./run, ./test and bench/run: installs the Debian packages that are missing, and
# sets up what the programs expect of a session.
# shellcheck shell=bash

tarvik_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    # A package of another architecture (wine32:i386) needs that architecture added first.
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\(.*\)/\1/p' | sort -u); do
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$arch" ||
            "${sudo[@]}" dpkg --add-architecture "$arch"
    done
    # Another apt-get or an unattended upgrade may hold the package lock: wait for it (ten
    # minutes at most) instead of giving up.
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
    local log
    log=$(mktemp)
    local tries=0
    until "${apt[@]}" update >"$log" 2>&1; do
        if ! grep -q 'Could not get lock' "$log" || [ $((tries += 1)) -gt 60 ]; then
            cat "$log" >&2
            rm -f "$log"
            return 1
        fi
        [ "$tries" -eq 1 ] && echo "Waiting for another package manager to release its lock..."
        sleep 10
    done
    # The file servers that the kernel tier starts inside its machine are not started here:
    # while the install runs, no package starts a service.
    local policy=/usr/sbin/policy-rc.d placed=""
    if [ ! -e "$policy" ] && printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null; then
        "${sudo[@]}" chmod +x "$policy"
        placed=1
    fi
    # Its chatter (debconf's notes among it) is shown only when the install fails.
    local status=0
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >"$log" 2>&1 || status=$?
    [ -n "$placed" ] && "${sudo[@]}" rm -f "$policy"
    [ "$status" -ne 0 ] && cat "$log" >&2
    rm -f "$log"
    return "$status"
}

# Wine's 32-bit side is made of i386 Linux programs. A kernel built without 32-bit support (some
# virtual machines' are: "Exec format error") runs them under QEMU's user-mode emulator,
# registered with the kernel's binfmt_misc for i386 programs.
tarvik_need_i386_programs() {
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 && return 0
    tarvik_need_packages qemu-user-static
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local misc=/proc/sys/fs/binfmt_misc
    [ -f $misc/register ] || "${sudo[@]}" mount -t binfmt_misc binfmt_misc $misc
    if [ ! -f $misc/qemu-i386 ]; then
        echo "This kernel runs no i386 programs: registering QEMU to run them (for Wine's 32-bit side)"
        # The ELF header of an i386 program or library; F opens the emulator now, P keeps argv[0].
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FP' |
            "${sudo[@]}" tee $misc/register >/dev/null
    fi
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 ||
        { echo "i386 programs do not run here, nor under QEMU" >&2; return 1; }
}

# Qt wants a private runtime folder; a session without one (a container, ssh, CI) gets its own
# instead of a warning at every start.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="/tmp/tarvik-runtime-$(id -u)"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

# What every build needs: compiler, CMake, the compiler cache, Qt 6 Widgets, GoogleTest, ICU (which
# the tests compare Unicode's composed form with), and the window's font.
TARVIK_BUILD_PACKAGES=(g++ make cmake ccache qt6-base-dev libgl-dev libgtest-dev libicu-dev
    fonts-liberation2 qt6-qpa-plugins)
# What making the Debian package, the Windows archives and the installer needs, and checking them.
TARVIK_PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils appstream zip unzip nsis
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix)
# What the tests add: the fuzzers' compiler and runtime, a real X display to drive and read, and
# the Windows cross compiler with GoogleTest's sources and Wine to run what it builds, and
# PostgreSQL, a strict reader of the logs.
# The real-kernel tier: the emulator, busybox for its initramfs, and the tools that unpack the
# kernel's package and list its modules (the kernel itself is downloaded by the tier); the file
# servers its machine runs and their clients' mount helpers.
TARVIK_KERNEL_PACKAGES=(qemu-system-x86 busybox-static cpio kmod xz-utils samba nfs-kernel-server
    cifs-utils)
TARVIK_TEST_PACKAGES=(clang libclang-rt-14-dev xvfb xauth xdotool x11-utils imagemagick
    googletest wine wine64 wine32:i386 postgresql-15 ser2net "${TARVIK_PACKAGE_PACKAGES[@]}"
    "${TARVIK_KERNEL_PACKAGES[@]}")
