#!/usr/bin/env bash
# The main job: a terminal application's start-up on the simulated terminal, run by a real JVM
# through JniCall, with the wire transcript beneath each call; then first boot on the terminal's
# storage and the engineering screen's flash/torch check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
build_preset default
build="$root/build/default"
java=$(sed -n 's/^TALVO_JAVA:[A-Z]*=//p' "$build/CMakeCache.txt")
"$build/simulator/talvo-sim" run --transcript - -- \
  "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
  quon.talvo.demo.Startup
echo
"$build/simulator/talvo-sim" run -- "$root/scripts/demo_devices.sh" "$build"
