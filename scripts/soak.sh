#!/usr/bin/env bash
# The reliability soak run (not part of CI): a steady workload on three nodes with a fault
# injected every minute, ending with the convergence check. Prints the run's figures.
#   scripts/soak.sh [MINUTES] [BUILD_DIR]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
. "$REPLICADOR_SCRIPTS/fb-env.sh"

MINUTES="${1:-20}"
BUILD_DIR="${2:-$REPLICADOR_ROOT/build-soak}"
# Any test binary that holds the soak test may stand in for db_tests.
BIN="${SOAK_TEST_BINARY:-$BUILD_DIR/tests/db_tests}"

if [ ! -x "$BIN" ]; then
    say "building db_tests in $BUILD_DIR"
    cmake -S "$REPLICADOR_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DREPLICADOR_BUILD_GUI=OFF >"$BUILD_DIR.configure.log" 2>&1
    cmake --build "$BUILD_DIR" -j2 --target db_tests
fi
say "soak run of $MINUTES minutes"
REPLICADOR_SOAK_MINUTES="$MINUTES" "$BIN" \
    --gtest_also_run_disabled_tests --gtest_filter='ReliabilitySoak.*'
