#!/usr/bin/env bash
# Builds Replicador, starts the local Firebird server and runs the replication demo between
# local databases.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_root
cd "$REPLICADOR_ROOT"

bash scripts/install-deps.sh
build_tree build
bash scripts/firebird-start.sh
. scripts/fb-env.sh

CLI=build/src/cli/replicador-cli
if [ -x "$CLI" ]; then
    say "running the demo"
    "$CLI" demo
else
    say "the demo arrives with the replicator component ($CLI is not built yet)"
fi
