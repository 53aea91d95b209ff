#!/usr/bin/env bash
# Builds the Debian package from a build tree (when no .deb is given), installs it on this
# machine, checks what it installed, and removes it again (purge). No systemd needed.
#   package-check.sh [BUILD_DIR | PACKAGE.deb]      (default: build)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
cd "$REPLICADOR_ROOT"

TARGET="${1:-build}"
if [ -f "$TARGET" ]; then
    DEB="$TARGET"
else
    say "building the Debian package in $TARGET"
    (cd "$TARGET" && cpack -G DEB) >"$TARGET/cpack.log" 2>&1 || {
        tail -n 40 "$TARGET/cpack.log" >&2
        die "cpack failed (full log: $TARGET/cpack.log)"
    }
    DEB="$(ls -t "$TARGET"/replicador_*.deb | head -n 1)"
fi
[ -f "$DEB" ] || die "no package found"

if dpkg-query -W -f='${db:Status-Status}' replicador 2>/dev/null | grep -qx installed; then
    say "a replicador package is already installed here: install check skipped, $DEB left as it is"
    exit 0
fi

say "package $(dpkg-deb -f "$DEB" Package) $(dpkg-deb -f "$DEB" Version): depends on $(dpkg-deb -f "$DEB" Depends)"
dpkg-deb -f "$DEB" Depends | grep -q libfbclient2 || die "the package does not depend on the Firebird client"

removed=0
remove_package() {
    [ "$removed" -eq 1 ] && return 0
    removed=1
    dpkg --purge replicador >/dev/null || die "dpkg --purge failed"
}
trap remove_package EXIT

say "installing $DEB"
dpkg -i "$DEB" >/dev/null || die "dpkg -i failed"

check() { "$@" || die "check failed: $*"; }
for program in replicador-cli replicador velmora; do
    if dpkg -L replicador | grep -qx "/usr/lib/replicador/$program"; then
        check test -x "/usr/lib/replicador/$program"
        check test -L "/usr/bin/$program"
    fi
done
check test -x /usr/bin/replicador-cli
check test -f /usr/lib/systemd/system/replicador-cli.service
check grep -q '^ExecStart=/usr/bin/replicador-cli --home /var/lib/replicador run$' \
    /usr/lib/systemd/system/replicador-cli.service
check test -f /usr/share/doc/replicador/examples/Replicador.Ini
check getent passwd replicador >/dev/null
check test "$(stat -c '%U:%G %a' /var/lib/replicador)" = "replicador:replicador 750"
/usr/bin/replicador-cli --help | grep -q '^usage: replicador-cli' || die "replicador-cli --help failed"
# The example settings read as they are; status then reports the unreachable database
# (exit 1), without a crash and without the settings error (exit 3).
home="$(mktemp -d /tmp/replicador-package.XXXXXX)"
install -o replicador -g replicador -m 0640 /usr/share/doc/replicador/examples/Replicador.Ini "$home/"
chown replicador:replicador "$home"
status=0
(cd "$home" && runuser -u replicador -- /usr/bin/replicador-cli --home "$home" status) \
    >"$home/status.out" 2>&1 || status=$?
if [ "$status" -gt 1 ]; then
    cat "$home/status.out" >&2
    die "replicador-cli status as the service user exited $status"
fi
rm -rf "$home"

remove_package
check test ! -e /usr/bin/replicador-cli
check test ! -e /var/lib/replicador
say "package installed, checked and purged"
