#!/usr/bin/env bash
# The main job: a terminal session on the simulated terminal, with its wire transcript.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
build_preset default
exec "$root/build/default/simulator/talvo-sim" run --transcript - -- "$root/build/default/demo/talvo-demo"
