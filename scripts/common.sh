# shellcheck shell=bash
# Helpers shared by the scripts in this folder; meant to be sourced, not run.

REPLICADOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export REPLICADOR_SCRIPTS="$REPLICADOR_ROOT/scripts"

say() { printf '==> %s\n' "$*"; }
die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}

require_root() {
    [ "$(id -u)" -eq 0 ] || die "run as root (sudo bash $0)"
}

# Configures (when needed) and builds one tree; extra arguments go to the configure step.
# BUILD_TARGETS (space-separated) limits the build to those targets.
build_tree() {
    local dir="$1"
    shift
    say "configuring $dir"
    mkdir -p "$dir"
    if ! cmake -S "$REPLICADOR_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log" >&2
        die "configure of $dir failed"
    fi
    say "building $dir with $(nproc) jobs"
    local targets=()
    for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" || die "build of $dir failed"
}

# Prints ISC_PASSWORD from the package's shell-syntax password file (nothing when absent). Read in
# a subshell so the file's variables do not leak into the caller.
fb_recorded_password() {
    local file="$1"
    [ -r "$file" ] || return 0
    (
        ISC_PASSWORD=
        # shellcheck source=/dev/null
        . "$file" >/dev/null 2>&1
        printf '%s' "$ISC_PASSWORD"
    )
}
