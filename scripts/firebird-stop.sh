#!/usr/bin/env bash
# Stops the local Firebird server started by firebird-start.sh: the guardian first (so it does
# not restart the server), then the server itself, forcing only what ignores the request.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"

FBGUARD=/usr/sbin/fbguard
FB_SERVER=/usr/sbin/firebird

# Sends TERM to every process running the program, waits, then KILLs what is left.
stop_program() {
    local program="$1" patience="$2" pids
    pids="$(pidof "$program" || true)"
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # one word per pid
    kill -TERM $pids 2>/dev/null || true
    local deadline=$((SECONDS + patience))
    while pidof "$program" >/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            pids="$(pidof "$program" || true)"
            say "forcing $program to stop"
            # shellcheck disable=SC2086
            [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
            sleep 1
            break
        fi
        sleep 0.5
    done
}

if ! pidof "$FBGUARD" >/dev/null && ! pidof "$FB_SERVER" >/dev/null; then
    say "Firebird server is not running"
    exit 0
fi
say "stopping Firebird server"
stop_program "$FBGUARD" 10
stop_program "$FB_SERVER" 15
rm -f /run/firebird3.0/firebird.pid
say "Firebird server stopped"
