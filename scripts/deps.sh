# Sourced by ./run, ./test and ./bench: installs the Debian packages that are missing.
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
    "${sudo[@]}" apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# What every build needs: compiler, CMake, Qt 6 Widgets, GoogleTest, and the window's font.
TARVIK_BUILD_PACKAGES=(g++ make cmake qt6-base-dev libgl-dev libgtest-dev fonts-liberation2
    qt6-qpa-plugins)
