#!/usr/bin/env bash
# tarvik's Windows installer under Wine: made from the two builds' programs (build-windows,
# build-windows32), installed silently for this user in a prefix of its own, a 64-bit and a
# 32-bit Windows; the programs of its kind, the Start menu's shortcuts started in the user's own folder, whose
# tarvik.ini the program started there reads, an entry in "Apps" with its version, publisher
# and uninstaller; uninstalled silently with nothing of ours left but that folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
# (Wine's Documents is the home folder: a scratch one, so that nothing lands in the real one)
export WINEDEBUG=-all
fail() { echo "FAILED: $*"; exit 1; }
version=$(sed -n 's/^project(tarvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$scratch/tarvik-$version-setup.exe
packaging/windows/make-setup "$setup" "$version" build-windows build-windows32

# on BITS FOLDER: a Windows of that many bits, in a prefix of its own, whose programs are those of
# FOLDER
on() {
    export HOME=$scratch/home$1 WINEPREFIX=$scratch/prefix$1
    if [ "$1" = 32 ]; then export WINEARCH=win32; else unset WINEARCH; fi
    mkdir -p "$HOME"
    timeout 180 wine wineboot -i >/dev/null 2>&1
    wineserver -w
    timeout 120 wine "$setup" /S
    wineserver -w
    users=$WINEPREFIX/drive_c/users/$(id -un)
    programs=$users/AppData/Local/Programs/tarvik
    menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/tarvik"
    for f in tarvik.exe tarvik-cli.exe uninstall.exe; do
        [ -f "$programs/$f" ] || fail "no $f in the user's programs folder"
    done
    cmp -s "$programs/tarvik-cli.exe" "$2/tarvik-cli.exe" ||
        fail "a $1-bit Windows got other programs than the $1-bit ones"
    for lnk in tarvik.lnk "tarvik console.lnk"; do
        [ -f "$menu/$lnk" ] || fail "no Start menu entry $lnk"
        strings -a -el "$menu/$lnk" | grep -q 'Documents\\tarvik$' ||
            fail "$lnk does not start in Documents\\tarvik: $(strings -a -el "$menu/$lnk" | tr '\n' ' ')"
    done
    entry=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarvik' | tr -d '\r')
    for want in "DisplayName    REG_SZ    tarvik" "DisplayVersion    REG_SZ    $version" \
        "Publisher    REG_SZ    tarvik project" 'UninstallString    REG_SZ    "C:\users'; do
        [[ "$entry" == *"$want"* ]] || fail "the Apps entry lacks: $want"$'\n'"$entry"
    done
    echo "$1-bit: installed: the programs, two Start menu entries, the Apps entry"

    # The shortcut's program, started in its folder, takes the settings there.
    work=$users/Documents/tarvik
    [ -d "$work" ] || fail "no Documents\\tarvik for the settings and logs"
    printf '[ComPort]\r\nPort=COM42\r\n' >"$work/tarvik.ini"
    status=0
    said=$(cd "$work" && timeout 60 wine "$programs/tarvik-cli.exe" read 2>&1) || status=$?
    [ "$status" -eq 2 ] && [[ "$said" == *COM42* ]] ||
        fail "tarvik-cli started in Documents\\tarvik did not take its tarvik.ini ($status): $said"
    echo "$1-bit: started in Documents\\tarvik, tarvik-cli reads its tarvik.ini there"

    timeout 120 wine "$programs/uninstall.exe" /S
    wineserver -w
    [ ! -e "$programs" ] || fail "the programs folder is left after uninstalling: $(ls "$programs")"
    [ ! -e "$menu" ] || fail "the Start menu entries are left after uninstalling"
    ! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarvik' >/dev/null 2>&1 ||
        fail "the Apps entry is left after uninstalling"
    [ -f "$work/tarvik.ini" ] || fail "uninstalling took the user's own tarvik.ini"
    echo "$1-bit: uninstalled: nothing of ours left, the user's folder kept"
    wineserver -k >/dev/null 2>&1 || true
}
on 64 build-windows
on 32 build-windows32
