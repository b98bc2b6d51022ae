#!/usr/bin/env bash
# Builds and runs every test: the plain build, AddressSanitizer+UBSan, ThreadSanitizer, the unit
# tests of the two ARM builds under qemu-user, and a short run of each fuzz target (clang and
# libFuzzer); ends with one summary of them all.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
status=0
summary=()
total_run=0
total_failed=0
for preset in default asan tsan arm64 armhf fuzz; do
  echo "=== $preset build ==="
  if ! build_preset "$preset"; then
    summary+=("$(printf '%-8s build failed' "$preset")")
    status=1
    continue
  fi
  echo "=== $preset tests ==="
  log=$(mktemp)
  (cd "$root" && ctest --preset "$preset" -j "$jobs") 2>&1 | tee "$log" || status=1
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    summary+=("$(printf '%-8s no test result' "$preset")")
    status=1
  else
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    run=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    summary+=("$(printf '%-8s %5d passed %3d failed' "$preset" $((run - failed)) "$failed")")
    total_run=$((total_run + run))
    total_failed=$((total_failed + failed))
    [ "$failed" -eq 0 ] || status=1
  fi
  rm -f "$log"
done
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
printf '%-8s %5d passed %3d failed\n' total $((total_run - total_failed)) "$total_failed"
exit $status
