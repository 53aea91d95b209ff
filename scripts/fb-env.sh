# shellcheck shell=bash
# Sourced by the scripts and by developers before running the database tests:
#   . scripts/fb-env.sh
# Exports where the local Firebird server is and how to log in. The password comes from
# REPLICADOR_TEST_PASSWORD when set, else from the file the Debian package keeps it in.
# The password is never printed.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

: "${REPLICADOR_FB_PASSWORD_FILE:=/etc/firebird/3.0/SYSDBA.password}"
export REPLICADOR_TEST_HOST="${REPLICADOR_TEST_HOST:-127.0.0.1}"
export REPLICADOR_TEST_PORT="${REPLICADOR_TEST_PORT:-3050}"
export REPLICADOR_TEST_USER="${REPLICADOR_TEST_USER:-SYSDBA}"

if [ -n "${REPLICADOR_TEST_PASSWORD:-}" ]; then
    REPLICADOR_TEST_PASSWORD_SOURCE="environment (REPLICADOR_TEST_PASSWORD)"
elif [ -r "$REPLICADOR_FB_PASSWORD_FILE" ]; then
    REPLICADOR_TEST_PASSWORD="$(fb_recorded_password "$REPLICADOR_FB_PASSWORD_FILE")"
    REPLICADOR_TEST_PASSWORD_SOURCE="$REPLICADOR_FB_PASSWORD_FILE"
fi
export REPLICADOR_TEST_PASSWORD REPLICADOR_TEST_PASSWORD_SOURCE

if [ -z "${REPLICADOR_TEST_PASSWORD:-}" ]; then
    printf 'error: no SYSDBA password: set REPLICADOR_TEST_PASSWORD or run scripts/install-deps.sh as root (%s)\n' \
        "$REPLICADOR_FB_PASSWORD_FILE" >&2
    # shellcheck disable=SC2317 # exit only when run instead of sourced
    return 1 2>/dev/null || exit 1
fi
