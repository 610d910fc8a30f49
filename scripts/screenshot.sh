#!/usr/bin/env bash
# Makes docs/window.png (the window after reading the virtual sensor's address), docs/setup.png
# and docs/setup-ports.png (the Setup dialog, and its Port list opened), under Xvfb.
# Needs xvfb, xdotool and imagemagick (installed if missing).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/deps.sh"
tarvik_need_packages "${TARVIK_BUILD_PACKAGES[@]}" xvfb xauth xdotool imagemagick
cmake -S "$here" --preset linux >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target tarvik tarvik-sensor >/dev/null
mkdir -p "$here/docs"
xvfb-run -a -s "-screen 0 1024x600x24" bash -c '
    set -e
    here="$1"
    demo=$(mktemp -d)
    source "$here/scripts/sensor.sh"
    start_sensor "$here/build/tarvik-sensor" --address 5
    printf "[ComPort]\nPort=%s\n" "$port" >"$demo/tarvik.ini"
    cd "$demo"
    "$here/build/tarvik" & app=$!
    sleep 2
    # Driven by keyboard, as a technician can: Enter presses the focused "open" button and
    # then OK in the dialog; Tab goes to the read button once the port is open.
    # With no window manager under Xvfb, each window is given the keyboard by hand.
    xdotool windowfocus --sync "$(xdotool search --name V1.1 | head -1)" key Return; sleep 1
    import -window root -crop 231x216+396+192 +repage "$here/docs/setup.png"
    xdotool windowfocus --sync "$(xdotool search --name "^Setup$" | head -1)" key alt+Down; sleep 1
    import -window root -crop 280x216+396+192 +repage "$here/docs/setup-ports.png"
    xdotool key Escape; sleep 0.5
    xdotool windowfocus --sync "$(xdotool search --name "^Setup$" | head -1)" key Return; sleep 1
    xdotool windowfocus --sync "$(xdotool search --name V1.1 | head -1)" key Tab key space; sleep 1
    import -window root -crop 396x169+338+121 +repage "$here/docs/window.png"
    kill $app "$sensor_pid"
    rm -rf "$demo"
' _ "$here"
echo "docs/window.png, docs/setup.png and docs/setup-ports.png written"
