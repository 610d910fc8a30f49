#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from this build, checked by lintian,
# unpacked into a scratch root; its files, its computed dependencies, its desktop entry, metainfo
# and man pages are checked, the command-line programs print the version, and the window starts
# from the desktop entry's command on the X display this runs on (xvfb-run, which ctest starts).
#
# Usage: deb.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/../display/x11.sh"

scratch=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    cat "$scratch/cpack.log"
deb=$(ls "$scratch"/cpack/tarvik_"$version"_*.deb 2>/dev/null)
check "cpack makes tarvik_${version}_ARCH.deb" test -f "$deb"
[ -f "$deb" ] || { verdict; exit 1; }

lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
code=$?
check "lintian finds no error" equal "$code" 0
grep -E '^(E|W):' "$scratch/lintian.log"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
expected="usr/bin/tarvik usr/bin/tarvik-cli usr/bin/tarvik-sensor
usr/share/applications/tarvik.desktop usr/share/doc/tarvik/changelog.gz
usr/share/doc/tarvik/copyright usr/share/doc/tarvik/provisioning.md.gz
usr/share/man/man1/tarvik-cli.1.gz
usr/share/man/man1/tarvik-sensor.1.gz usr/share/man/man1/tarvik.1.gz
usr/share/metainfo/org.tarvik.tarvik.metainfo.xml"
for size in 16 22 24 32 48 64 128 256; do
    expected+=" usr/share/icons/hicolor/${size}x${size}/apps/tarvik.png"
done
check "the files, and no others" equal "$(cd "$root" && find . -type f | sed 's|^\./||' | sort)" \
    "$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)"
depends=$(dpkg-deb -f "$deb" Depends)
check "dependencies computed from the programs ($depends)" \
    grep -qE 'libc6 \(>= [0-9.]+\).*libqt6widgets6 \(>= [0-9.]+\)' <<<"$depends"
check "tarvik-cli --version from the package" equal "$("$root/usr/bin/tarvik-cli" --version)" \
    "tarvik-cli $version"
check "tarvik-sensor --version from the package" \
    equal "$("$root/usr/bin/tarvik-sensor" --version)" "tarvik-sensor $version"
check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/tarvik.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarvik.tarvik.metainfo.xml" \
    >"$scratch/appstream.log" 2>&1
code=$?
check "the metainfo is valid" equal "$code" 0
[ "$code" -eq 0 ] || cat "$scratch/appstream.log"
check "the metainfo carries version $version" \
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.tarvik.tarvik.metainfo.xml"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "$(basename "$page") renders without a warning" equal "$warnings" ""
done

# Started as the desktop starts it: the entry's command, with the package's programs first on the
# path, in a folder of its own (the window reads ./tarvik.ini).
command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tarvik.desktop")
# A desktop session has its runtime folder.
mkdir "$scratch/home" && mkdir -m 700 "$scratch/runtime"
(cd "$scratch/home" && PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$scratch/runtime" exec $command) \
    2>"$scratch/stderr" &
pids+=($!)
main=$(wait_window 'V1\.1$')
check "the window from the desktop entry ($command) is on the screen" test -n "$main"
check "... with nothing on standard error" equal "$(cat "$scratch/stderr")" ""
verdict
