#!/usr/bin/env bash
# A second Firebird 3 server for fault tests: its own port, configuration, lock folder and
# copy of the security database, so that a test can stop it while the main server runs on.
#   firebird-second-instance.sh start PORT DIR [legacy]   (returns once SYSDBA can log in)
#   firebird-second-instance.sh stop  PORT DIR
# legacy: an old server's ways, for tests of private links: no wire encryption, only the legacy
# authentication (SYSDBA with the same password, which it checks on 8 characters) and listening
# on every address, so that it can be reached at an address other than the loopback.
# DIR is created when missing and must be writable by the firebird user. Databases that the
# second server is to serve must also be readable and writable by the firebird user.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
. "$REPLICADOR_SCRIPTS/fb-env.sh"

ACTION="${1:-}"
PORT="${2:-}"
DIR="${3:-}"
MODE="${4:-}"
[ -n "$ACTION" ] && [ -n "$PORT" ] && [ -n "$DIR" ] || die "usage: $0 start|stop PORT DIR"

FB_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SERVER=/usr/sbin/firebird
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
ROOT="$DIR/root"
PIDFILE="$DIR/firebird.pid"
WAIT_SECONDS=30

prepare_root() {
    install -d -o firebird -g firebird -m 0770 "$DIR" "$ROOT" "$DIR/lock"
    for item in UDF firebird.msg include lib plugins plugins.conf fbtrace.conf; do
        ln -sfn "$FB_ROOT/$item" "$ROOT/$item"
    done
    # The character-set module is not found through a linked folder: real copies.
    install -d -o firebird -g firebird "$ROOT/intl"
    install -o firebird -g firebird -m 0644 "$FB_ROOT/intl/libfbintl.so" /etc/firebird/3.0/fbintl.conf \
        "$ROOT/intl/"
    # The server's own settings with another port; everything else as the main server has it.
    grep -Ev '^[[:space:]]*(RemoteServicePort|SecurityDatabase|RemoteBindAddress|WireCrypt|AuthServer|UserManager)[[:space:]]*=' \
        /etc/firebird/3.0/firebird.conf >"$ROOT/firebird.conf"
    printf '\nRemoteServicePort = %s\nSecurityDatabase = %s\n' "$PORT" "$DIR/security3.fdb" \
        >>"$ROOT/firebird.conf"
    if [ "$MODE" = legacy ]; then
        printf 'WireCrypt = Disabled\nAuthServer = Legacy_Auth\nUserManager = Legacy_UserManager\n' \
            >>"$ROOT/firebird.conf"
    else
        grep -E '^[[:space:]]*(RemoteBindAddress|WireCrypt|AuthServer|UserManager)[[:space:]]*=' \
            /etc/firebird/3.0/firebird.conf >>"$ROOT/firebird.conf" || true
    fi
    # A copy of the security database: two servers must not share one.
    if [ ! -f "$DIR/security3.fdb" ]; then
        install -o firebird -g firebird -m 0660 "$SECURITY_DB" "$DIR/security3.fdb"
    fi
    printf 'security.db = %s\n{\n\tRemoteAccess = false\n}\n' "$DIR/security3.fdb" \
        >"$ROOT/databases.conf"
    chown -h firebird:firebird "$ROOT"/* 2>/dev/null || true
    if [ "$MODE" = legacy ]; then record_legacy_sysdba; fi
}

# The legacy plugin keeps its own users: SYSDBA is written there through the embedded engine,
# with this server's settings, before the server opens the security database.
record_legacy_sysdba() {
    local password="${REPLICADOR_TEST_PASSWORD//\'/\'\'}"
    runuser -u firebird -- env FIREBIRD="$ROOT" FIREBIRD_LOCK="$DIR/lock" FIREBIRD_TMP="$DIR" \
        timeout 30 isql-fb -q -b -user SYSDBA "$DIR/security3.fdb" >/dev/null <<SQL
create or alter user SYSDBA password '$password' using plugin Legacy_UserManager;
commit;
SQL
}

server_pid() {
    [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null && cat "$PIDFILE"
}

# Creates and drops a database: proves that SYSDBA can log in and the server can write in DIR.
login_works() {
    rm -f "$DIR/probe.fdb"
    ISC_USER="$REPLICADOR_TEST_USER" ISC_PASSWORD="$REPLICADOR_TEST_PASSWORD" \
        timeout 10 isql-fb -q -b >/dev/null 2>&1 <<SQL
create database '127.0.0.1/$PORT:$DIR/probe.fdb';
drop database;
SQL
}

case "$ACTION" in
start)
    if server_pid >/dev/null; then exit 0; fi
    prepare_root
    # Started without fbguard so that stop means stop (the guard would restart it).
    runuser -u firebird -- env FIREBIRD="$ROOT" FIREBIRD_LOCK="$DIR/lock" \
        FIREBIRD_TMP="$DIR" "$FB_SERVER" >"$DIR/server.log" 2>&1 &
    echo $! >"$PIDFILE"
    for _ in $(seq 1 "$WAIT_SECONDS"); do
        if login_works; then
            say "second Firebird server on port $PORT (pid $(cat "$PIDFILE"))"
            exit 0
        fi
        sleep 1
    done
    die "second Firebird server did not answer on port $PORT (see $DIR/server.log)"
    ;;
stop)
    if pid="$(server_pid)"; then
        kill "$pid"
        for _ in $(seq 1 "$WAIT_SECONDS"); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$PIDFILE"
    ;;
*)
    die "usage: $0 start|stop PORT DIR"
    ;;
esac
