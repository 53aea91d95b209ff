#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and run Replicador, and makes sure the
# local Firebird server has a SYSDBA password recorded in /etc/firebird/3.0/SYSDBA.password.
# Safe to run again: it only installs what is missing.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"

PACKAGES=(
    build-essential cmake pkg-config git
    firebird3.0-server firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2
    qt6-base-dev qt6-charts-dev
    libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    python3 python3-aiosmtpd libcpp-httplib-dev prometheus
    xvfb xauth
    clang-format clang-tidy
)
FB_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
FB_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb

is_installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]
}

install_missing_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        is_installed "$p" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "all ${#PACKAGES[@]} packages already installed"
        return
    fi
    local log
    log="$(mktemp /tmp/replicador-apt.XXXXXX.log)"
    say "installing ${#missing[@]} packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! { apt-get update -q && apt-get install -y -q "${missing[@]}"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "apt-get failed (full log: $log)"
    fi
    rm -f "$log"
    say "packages installed"
}

# Files touched by root through the embedded engine end up owned by root; the server runs as
# firebird and must be able to open them again.
fix_firebird_ownership() {
    chown -R firebird:firebird /var/lib/firebird/3.0
    if [ -d /tmp/firebird ]; then chown -R firebird:firebird /tmp/firebird; fi
}

# The package sets the password only when it could start the server during installation, which
# a container usually forbids; then no password file exists and SYSDBA cannot log in over TCP.
ensure_sysdba_password() {
    if [ -n "$(fb_recorded_password "$FB_PASSWORD_FILE")" ]; then
        say "SYSDBA password already recorded in $FB_PASSWORD_FILE"
        return
    fi
    say "no SYSDBA password recorded: setting a random one"
    bash "$REPLICADOR_SCRIPTS/firebird-stop.sh"
    local password
    password="$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)"
    printf "create or alter user SYSDBA password '%s';\ncommit;\n" "$password" |
        isql-fb -q -user SYSDBA "$FB_SECURITY_DB" >/dev/null
    fix_firebird_ownership
    (
        umask 077
        cat >"$FB_PASSWORD_FILE" <<PASSWORD_FILE
# Password for firebird SYSDBA user, set by Replicador's scripts/install-deps.sh.
# If you change the password with isql-fb or gsec, update it here too.

ISC_USER=sysdba
ISC_PASSWORD="$password"
PASSWORD_FILE
    )
    say "SYSDBA password written to $FB_PASSWORD_FILE (root only)"
}

install_missing_packages
ensure_sysdba_password
