# shellcheck shell=bash
# Helpers shared by the scripts in this folder; meant to be sourced, not run.

REPLICADOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export REPLICADOR_SCRIPTS="$REPLICADOR_ROOT/scripts"

say() { printf '==> %s\n' "$*"; }
die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}

# Makes the calling script run as root; call it with the script's arguments before any cd. As
# root it does nothing. Otherwise the script runs again through sudo, keeping the settings the
# scripts read from the environment; without sudo it stops with a message.
require_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    local script
    script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
    command -v sudo >/dev/null 2>&1 ||
        die "$(basename "$0") needs root and sudo is not installed: run it as root (bash $script)"
    local keep
    keep="$(compgen -e | grep -E '^(REPLICADOR_|ISC_USER$|ISC_PASSWORD$|QT_QPA_PLATFORM$|CCACHE_BASEDIR$|CMAKE_CXX_COMPILER_LAUNCHER$)' | paste -sd, - || true)"
    say "$(basename "$0") needs root: running it again through sudo"
    exec sudo ${keep:+"--preserve-env=$keep"} bash "$script" "$@"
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
