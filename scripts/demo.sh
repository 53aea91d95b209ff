#!/usr/bin/env bash
# One command from a fresh Debian 12 machine: installs what is missing, builds replicador-cli
# and runs its demo, which replicates between a replicator database and three node databases
# in a temporary folder and shows that the nodes agree.
#
#   bash scripts/demo.sh            # embedded Firebird engine, no server needed
#   bash scripts/demo.sh --server   # the local Firebird server (started when needed)
#   bash scripts/demo.sh --keep     # keep the demo's folder afterwards
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
cd "$REPLICADOR_ROOT"

SERVER=0
for arg in "$@"; do
    case "$arg" in
    --server) SERVER=1 ;;
    --keep) ;;
    *) die "unknown option '$arg' (use --server and/or --keep)" ;;
    esac
done

bash scripts/install-deps.sh

BUILD=build-demo
say "configuring $BUILD"
mkdir -p "$BUILD"
if ! cmake -S "$REPLICADOR_ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DREPLICADOR_BUILD_GUI=OFF >"$BUILD/configure.log" 2>&1; then
    cat "$BUILD/configure.log" >&2
    die "configure of $BUILD failed"
fi
say "building replicador-cli with $(nproc) jobs"
cmake --build "$BUILD" -j"$(nproc)" --target replicador-cli || die "build of replicador-cli failed"

if [ "$SERVER" -eq 1 ]; then
    bash scripts/firebird-start.sh
    . scripts/fb-env.sh
fi

say "running the demo"
status=0
"$BUILD/src/cli/replicador-cli" demo "$@" || status=$?

# The embedded engine runs as root here; lock files it created must stay usable by the server.
if [ "$SERVER" -eq 0 ] && id firebird >/dev/null 2>&1 && [ -d /tmp/firebird ]; then
    chown -R firebird:firebird /tmp/firebird
fi
exit "$status"
