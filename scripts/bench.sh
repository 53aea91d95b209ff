#!/usr/bin/env bash
# Builds the benchmarks (bench/, optimised with debug info) and runs them against the local Firebird
# server, each printing its figures next to a baseline measured in the same run.
#   bash scripts/bench.sh [NAME...]     (default: every bench_* program, e.g. bench_cycle)
# BUILD_DIR (default build-bench) is the build tree; the server is started when needed.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root "$@"
cd "$REPLICADOR_ROOT"

BUILD_DIR="${BUILD_DIR:-build-bench}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for source in bench/bench_*.cpp; do names+=("$(basename "$source" .cpp)"); done
fi
for name in "${names[@]}"; do
    [ -f "bench/$name.cpp" ] || die "no benchmark '$name' (bench/$name.cpp)"
done

bash scripts/install-deps.sh
BUILD_TARGETS="${names[*]}" build_tree "$BUILD_DIR" -DREPLICADOR_BUILD_GUI=OFF
bash scripts/firebird-start.sh
. scripts/fb-env.sh

failed=0
for name in "${names[@]}"; do
    say "$name"
    "$BUILD_DIR/bench/$name" || {
        printf 'error: %s failed\n' "$name" >&2
        failed=1
    }
done
exit "$failed"
