#!/usr/bin/env bash
# Builds Replicador from scratch and runs every test: the full suite (unit, db, console) against
# a local Firebird server, then the unit and database tests again under AddressSanitizer and
# UBSan, then the unit tests and the concurrent database tests under ThreadSanitizer, then builds
# the Debian package, installs it, checks it and purges it
# (scripts/package-check.sh).
# Exits non-zero on the first failure.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
cd "$REPLICADOR_ROOT"

bash scripts/install-deps.sh

rm -rf build
build_tree build -DREPLICADOR_WERROR=ON

bash scripts/firebird-start.sh
. scripts/fb-env.sh
# The console tests create real Qt windows; no display is needed for them.
export QT_QPA_PLATFORM=offscreen

say "running all tests (build)"
ctest --test-dir build --output-on-failure || die "tests failed in build"

unit_test_count() {
    ctest --test-dir "$1" -N -L unit | awk '/^Total Tests:/ { print $3 }'
}

# Runs ctest in one sanitizer tree (arguments after the tree go to ctest). LeakSanitizer's
# exit-time tracer sometimes crashes on its own ("Tracer caught signal 11") after every test in
# the process has passed: a fault of the sanitizer runtime, seen about once in a few hundred
# processes, not a leak. A test that failed only that way runs once more; any other failure
# stands as it is.
ctest_under_lsan() {
    local dir="$1"
    shift
    ctest --test-dir "$dir" "$@" --output-on-failure && return 0
    local temporary="$dir/Testing/Temporary" line name
    [ -s "$temporary/LastTestsFailed.log" ] || return 1
    while IFS= read -r line; do
        name="${line#*:}"
        awk -v name="$name" '
            $2 == "Testing:" { inside = ($3 == name) }
            inside && /^Tracer caught signal/ { tracer = 1 }
            inside && /^\[  PASSED  \]/ { passed = 1 }
            END { exit !(tracer && passed) }' "$temporary/LastTest.log" || return 1
    done <"$temporary/LastTestsFailed.log"
    say "LeakSanitizer's tracer crashed after tests that passed: running those once more"
    ctest --test-dir "$dir" "$@" --rerun-failed --output-on-failure
}

unit_tests="$(unit_test_count build)"
if [ "${unit_tests:-0}" -gt 0 ]; then
    rm -rf build-asan
    BUILD_TARGETS="unit_tests db_tests" build_tree build-asan -DREPLICADOR_SANITIZE=ON \
        -DREPLICADOR_BUILD_GUI=OFF
    say "running unit tests under AddressSanitizer (build-asan)"
    ctest_under_lsan build-asan -L unit || die "unit tests failed under sanitizers"
    # The database tests go through the paths that lose connections, time out and reconnect.
    # Each test has its own databases, folder and ports, so two run at once. LeakSanitizer
    # reports what the Firebird client library keeps for the life of the process.
    say "running database tests under AddressSanitizer (build-asan)"
    LSAN_OPTIONS="suppressions=$REPLICADOR_ROOT/scripts/lsan.supp:print_suppressions=0" \
        ctest_under_lsan build-asan -L db -j2 ||
        die "database tests failed under sanitizers"

    # A cycle runs its pairs side by side on several threads. ThreadSanitizer runs the unit
    # tests and the database tests of the cycles that do (star, schedule, conflicts, order and
    # distribution): the rest run one thread against the server and would only cost time. The
    # Firebird client library is not instrumented; scripts/tsan.supp names it, and nothing of
    # ours.
    rm -rf build-tsan
    BUILD_TARGETS="unit_tests db_tests" build_tree build-tsan -DREPLICADOR_TSAN=ON \
        -DREPLICADOR_BUILD_GUI=OFF
    export TSAN_OPTIONS="suppressions=$REPLICADOR_ROOT/scripts/tsan.supp:second_deadlock_stack=1"
    say "running unit tests under ThreadSanitizer (build-tsan)"
    ctest --test-dir build-tsan -L unit --output-on-failure ||
        die "unit tests failed under ThreadSanitizer"
    say "running the concurrent database tests under ThreadSanitizer (build-tsan)"
    ctest --test-dir build-tsan -L db -j2 --output-on-failure \
        -R 'Star|Schedule|SideBySide|Engine(Conflicts|Order|Isolation|Distribution|Batch|FrozenStore|WorkerFaults)|LateAttach|DarkStore' ||
        die "concurrent database tests failed under ThreadSanitizer"
    unset TSAN_OPTIONS
else
    say "no unit tests yet: sanitizer build skipped"
fi
bash scripts/package-check.sh build
say "all tests passed"
