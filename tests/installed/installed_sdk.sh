#!/bin/sh
# installed_sdk.sh CMAKE BUILD_DIR SOURCE_DIR JDK_BIN JUNIT_CONSOLE_JAR JNI_WARNINGS
# Installs the build into a prefix whose path holds a space, then, in a sandbox that hides the
# source and build trees and with no LD_LIBRARY_PATH, does what docs/app-guide.md tells an app
# developer: compiles the example app and its test against the installed jars and runs the test
# under the installed talvo-sim with the installed library.
set -eu
cmake=$1 build=$2 src=$3 jdk=$4 junit=$5 jni_warnings=$6
tmp=${TMPDIR:-/tmp}
case "$tmp/" in "$src"/* | "$build"/*) tmp=/tmp ;; esac  # it must stay in reach when the trees are hidden
work=$(mktemp -d "$tmp/talvo-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
T="$work/an sdk"
if ! "$cmake" --install "$build" --prefix "$T" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
cp -R "$src/examples/checkout-app" "$work/app"

cat >"$work/app/run.sh" <<'SCRIPT'
set -u
fail() { echo "installed_sdk: $*" >&2; exit 1; }
[ ! -e "$SRC/CMakeLists.txt" ] || fail "the source tree is still in reach"
[ -z "${LD_LIBRARY_PATH:-}" ] || fail "LD_LIBRARY_PATH is set"
# Every installed program and library finds what it links, as installed.
for f in "$T"/lib/*.so "$T"/bin/* "$T"/libexec/talvo-sim/*; do
  if ldd "$f" 2>&1 | grep -q 'not found'; then
    ldd "$f"
    fail "$f does not load as installed"
  fi
done
javac -cp "$T/share/java/talvo-api.jar" -d out src/com/example/checkout/*.java || fail "app"
CP="out:$T/share/java/talvo-api.jar:$T/share/java/talvo-sim-control.jar"
javac -cp "$CP:$J" -d test-out test/com/example/checkout/*.java || fail "test"
"$T/bin/talvo-sim" run --keep keep -- java -Xcheck:jni -Djava.library.path="$T/lib" \
    -jar "$J" --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
    --class-path "$CP:test-out" --scan-class-path test-out >out.txt 2>&1
status=$?
cat out.txt
[ $status -eq 0 ] || fail "the example's test failed under the installed SDK ($status)"
! grep -q '^talvo-sim: .* is missing' out.txt || fail "a stand-in of the installed talvo-sim is missing"
! grep -E -q "$W" out.txt || fail "JNI warnings"
grep -q '^D/jni_debug(' keep/logcat.txt || fail "no Android log in keep/logcat.txt"
echo "installed_sdk: the example app's test passed on the installed SDK"
SCRIPT

# The trees are hidden under empty folders; the build tree is hidden too when it lies elsewhere.
set -- --dev-bind / / --tmpfs "$src"
case "$build" in "$src"/*) ;; *) set -- "$@" --tmpfs "$build" ;; esac
env -u LD_LIBRARY_PATH -u LD_PRELOAD bwrap "$@" --chdir "$work/app" -- \
  env T="$T" J="$junit" W="$jni_warnings" SRC="$src" TMPDIR="$tmp" PATH="$jdk:$PATH" sh run.sh
