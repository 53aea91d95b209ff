#!/usr/bin/env bash
# Starts the local Firebird 3 server (as user firebird, guarded by fbguard) unless something
# already answers on the test port, then waits until SYSDBA can really log in over TCP.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
. "$REPLICADOR_SCRIPTS/fb-env.sh"

FB_CONF=/etc/firebird/3.0/firebird.conf
FB_RUN_DIR=/run/firebird3.0
FB_LOCK_DIR=/tmp/firebird
FBGUARD=/usr/sbin/fbguard
FB_SERVER=/usr/sbin/firebird
WAIT_SECONDS=30

port_answers() {
    timeout 2 bash -c "exec 3<>/dev/tcp/$REPLICADOR_TEST_HOST/$REPLICADOR_TEST_PORT" 2>/dev/null
}

# Creates and drops a database over TCP: proves the login and that the server may write in /tmp.
LOGIN_ERROR=
login_works() {
    local dir
    dir="$(mktemp -d /tmp/replicador-fbcheck.XXXXXX)"
    chown firebird:firebird "$dir"
    if LOGIN_ERROR="$(
        ISC_USER="$REPLICADOR_TEST_USER" ISC_PASSWORD="$REPLICADOR_TEST_PASSWORD" isql-fb -q -b 2>&1 <<SQL
create database '$REPLICADOR_TEST_HOST/$REPLICADOR_TEST_PORT:$dir/probe.fdb';
drop database;
SQL
    )"; then
        rm -rf "$dir"
        return 0
    fi
    rm -rf "$dir"
    return 1
}

# Debian's own configuration already binds to localhost; add the setting only when it is absent.
ensure_loopback_only() {
    if ! grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=' "$FB_CONF"; then
        printf '\n# Added by Replicador scripts/firebird-start.sh: accept connections from this machine only.\nRemoteBindAddress = 127.0.0.1\n' >>"$FB_CONF"
        say "firebird.conf: RemoteBindAddress = 127.0.0.1"
    fi
}

start_server() {
    if [ ! -x "$FBGUARD" ] || [ ! -x "$FB_SERVER" ]; then
        die "$FBGUARD not found: run scripts/install-deps.sh"
    fi
    ensure_loopback_only
    install -d -o firebird -g firebird -m 0770 "$FB_RUN_DIR"
    # Lock files left by root (embedded use, package scripts) would keep the server out.
    if [ -d "$FB_LOCK_DIR" ]; then chown -R firebird:firebird "$FB_LOCK_DIR"; fi
    chown -R firebird:firebird /var/lib/firebird/3.0
    say "starting Firebird server (fbguard as user firebird)"
    rm -f "$FB_RUN_DIR/firebird.pid"
    runuser -u firebird -- "$FBGUARD" -daemon -forever -pidfile "$FB_RUN_DIR/firebird.pid"
}

say "SYSDBA password read from $REPLICADOR_TEST_PASSWORD_SOURCE"
if port_answers; then
    say "a server already answers on $REPLICADOR_TEST_HOST:$REPLICADOR_TEST_PORT"
elif pidof "$FBGUARD" >/dev/null; then
    say "fbguard is running; waiting for the server to answer"
else
    start_server
fi

deadline=$((SECONDS + WAIT_SECONDS))
until port_answers && login_works; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        [ -n "$LOGIN_ERROR" ] && printf '%s\n' "$LOGIN_ERROR" >&2
        [ -r /var/log/firebird/firebird3.0.log ] && tail -n 20 /var/log/firebird/firebird3.0.log >&2
        die "no working Firebird server on $REPLICADOR_TEST_HOST:$REPLICADOR_TEST_PORT after ${WAIT_SECONDS}s"
    fi
    sleep 1
done
say "Firebird server ready on $REPLICADOR_TEST_HOST:$REPLICADOR_TEST_PORT (user $REPLICADOR_TEST_USER)"
