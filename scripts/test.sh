#!/usr/bin/env bash
# Builds and runs every test: the plain build, AddressSanitizer+UBSan, ThreadSanitizer, the two
# ARM builds under qemu-user (their simulated-terminal tests on the plain build's talvo-sim, so
# that comes first), and a short run of each fuzz target (clang and libFuzzer); ends with one
# summary of them all, with the simulated-terminal labels' results per preset.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
status=0
summary=()

# One preset's results for each label of the tests on the simulated terminal, from its CTest
# output: "integration 93 passed 0 failed 1 skipped  concurrency ...".
label_results() {
  local preset=$1 log=$2 label names total failed skipped out=""
  local failed_names skipped_names
  failed_names=$(awk '/^The following tests FAILED:/{f=1; next} f && /^\t/{sub(/^\t *[0-9]+ - /, ""); sub(/ \([^()]*\)$/, ""); print; next} {f=0}' "$log")
  skipped_names=$(awk '/^The following tests did not run:/{f=1; next} f && /^\t/{sub(/^\t *[0-9]+ - /, ""); sub(/ \([^()]*\)$/, ""); print; next} {f=0}' "$log")
  for label in integration concurrency soak leak; do
    names=$(cd "$root" && ctest --preset "$preset" -N -L "^$label\$" | sed -nE 's/^ *Test +#[0-9]+: //p')
    [ -n "$names" ] || continue
    total=$(grep -c . <<<"$names")
    failed=0 skipped=0
    [ -z "$failed_names" ] || failed=$(grep -cFx -f <(printf '%s\n' "$failed_names") <<<"$names" || true)
    [ -z "$skipped_names" ] || skipped=$(grep -cFx -f <(printf '%s\n' "$skipped_names") <<<"$names" || true)
    out+="$(printf '%s %d passed %d failed' "$label" $((total - failed - skipped)) "$failed")"
    [ "$skipped" -eq 0 ] || out+=" $skipped skipped"
    out+="  "
  done
  [ -z "$out" ] || printf '%-8s   %s' '' "${out%  }"
}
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
  labels=$(label_results "$preset" "$log")
  [ -z "$labels" ] || summary+=("$labels")
  rm -f "$log"
done
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
printf '%-8s %5d passed %3d failed\n' total $((total_run - total_failed)) "$total_failed"
exit $status
