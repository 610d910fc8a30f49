# Sourced by the black-box test scripts: one line of verdict a check, a closing count.
# shellcheck shell=bash

passed=0
failed=0
check() { # check WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
equal() { # equal GOT EXPECTED
    [ "$1" = "$2" ] && return 0
    printf '   got:      %q\n   expected: %q\n' "$1" "$2"
    return 1
}
verdict() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
