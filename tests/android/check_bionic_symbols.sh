#!/bin/sh
# check_bionic_symbols.sh NM TABLE ALLOWED ABI LEVEL ARTIFACT...
# Every symbol that an artifact takes from outside must exist in Android's C library or liblog
# (TABLE: symbol, library, armhf_api, arm64_api) at LEVEL or below for ABI (arm64-v8a or
# armeabi-v7a), unless ALLOWED (name, counterpart, reason) says an NDK build does not take it from
# there; a counterpart other than "-" is the name the Android headers use instead, and that name
# is checked in its place.
set -eu
nm=$1 table=$2 allowed=$3 abi=$4 level=$5
shift 5
case $abi in
arm64-v8a) column=4 ;;
armeabi-v7a) column=3 ;;
*) echo "unknown ABI $abi" >&2; exit 2 ;;
esac
[ -r "$table" ] || { echo "symbol table not readable: $table (set TALVO_BIONIC_SYMBOLS)" >&2; exit 2; }
status=0
for artifact in "$@"; do
  [ -r "$artifact" ] || { echo "missing artifact: $artifact" >&2; status=1; continue; }
  "$nm" -D --undefined-only "$artifact" | awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u |
  awk -F '\t' -v table="$table" -v allowed="$allowed" -v column="$column" -v level="$level" \
      -v abi="$abi" -v artifact="${artifact##*/}" '
    BEGIN {
      while ((getline line < table) > 0) {
        if (line ~ /^#/ || line == "") continue
        split(line, f, "\t"); api[f[1]] = f[column]; lib[f[1]] = f[2]
      }
      while ((getline line < allowed) > 0) {
        if (line ~ /^#/ || line == "") continue
        split(line, f, "\t")
        if (f[1] in instead) { print allowed ": " f[1] " is listed twice"; bad = 1 }
        if (f[3] == "") { print allowed ": " f[1] " has no reason"; bad = 1 }
        instead[f[1]] = f[2]
      }
    }
    {
      name = $0; via = ""
      if (name in instead) {
        if (instead[name] == "-") next
        via = " (for " name ")"; name = instead[name]
      }
      if (!(name in api)) {
        print artifact ": " name via " is not in Android'"'"'s C library or liblog at any API level"; bad = 1
      } else if (api[name] == "-") {
        print artifact ": " name via " does not exist for " abi " at any API level"; bad = 1
      } else if (api[name] + 0 > level + 0) {
        print artifact ": " name via " needs API " api[name] " (" lib[name] ", " abi "); the terminal has " level; bad = 1
      }
    }
    END { exit bad }' || status=1
done
exit $status
