#!/usr/bin/env bash
# Builds and runs every test: the plain build, then AddressSanitizer+UBSan, then ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
status=0
for preset in default asan tsan; do
  echo "=== $preset build ==="
  build_preset "$preset"
  echo "=== $preset tests ==="
  (cd "$root" && ctest --preset "$preset" -j "$jobs") || status=1
done
exit $status
