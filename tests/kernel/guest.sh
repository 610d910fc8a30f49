# Sourced by the scripts that run inside the machine, with the build folder as their first
# argument: the programs under test, the technician who runs them, and the checks.
# shellcheck shell=bash
build=$1
cli="$build/tarvik-cli"
sensor="$build/tarvik-sensor"
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# As the technician: a user in dialout, not root (TIOCEXCL binds only such users).
as_tech=(setpriv --reuid=1000 --regid=20 --groups=20 --)
tech() { "${as_tech[@]}" "$@"; }
has() { grep -q "$2" "$1"; } # has FILE PATTERN
not_has() { ! grep -q "$2" "$1"; }
