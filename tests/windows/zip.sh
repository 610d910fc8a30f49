#!/usr/bin/env bash
# The Windows archive as a user gets it: made by cpack from this build, unpacked in a scratch
# folder; it holds the two programs and the README in one folder and nothing else, the README is
# plain text with Windows line ends, and the unpacked programs run and carry the icon and the
# version, for the processor of the build (32 or 64 bits).
#
# Usage: zip.sh BUILD_DIR VERSION BITS WIN32_TESTS_EXE
set -u
build=$1
version=$2
bits=$3
win32_tests=$4
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    cat "$scratch/cpack.log"
zip="$scratch/cpack/tarvik-$version-win$bits.zip"
check "cpack makes $(basename "$zip")" test -f "$zip"
unzip -q "$zip" -d "$scratch/unpacked"
folder="$scratch/unpacked/tarvik-$version-win$bits"
check "one folder with the two programs and the README, nothing else" equal \
    "$(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')" \
    "./tarvik-$version-win$bits/README.txt ./tarvik-$version-win$bits/tarvik-cli.exe ./tarvik-$version-win$bits/tarvik.exe "
machine="PE32 executable"
[ "$bits" = 64 ] && machine="PE32+ executable"
for program in tarvik.exe tarvik-cli.exe; do
    check "$program is a $bits-bit program" grep -q "$machine" <<<"$(file -b "$folder/$program")"
done
check "the README has Windows line ends on every line" \
    equal "$(grep -c $'\r$' "$folder/README.txt")" "$(wc -l <"$folder/README.txt")"
check "the README names version $version" grep -q "tarvik $version for Windows" "$folder/README.txt"
# Into a file, not a pipe: what Wine starts beside the program may hold a pipe open for long.
"$run" "$folder/tarvik-cli.exe" --version >"$scratch/version.out" 2>&1
out=$(tr -d '\r' <"$scratch/version.out")
check "the unpacked tarvik-cli.exe runs: $out" equal "$out" "tarvik-cli $version"
TARVIK_PROGRAMS_DIR=$folder "$run" "$win32_tests" --gtest_filter='Programs.*' \
    >"$scratch/resources.log" 2>&1
code=$?
check "the unpacked programs carry the icon and the version" equal "$code" 0
[ "$code" -eq 0 ] || cat "$scratch/resources.log"
verdict
