#!/bin/sh
# check_exports.sh LIBRARY LIST: every signature of LIST is exported by LIBRARY, and a function that
# LIST names is exported with no other parameter types (an added const is another function).
set -eu
nm -D --defined-only -C "$1" | awk '$2 ~ /^[TW]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
awk -v list="$2" '
  BEGIN {
    while ((getline line < list) > 0) {
      if (line == "" || line ~ /^#/) continue
      expected[line] = 1
      name = line; sub(/\(.*/, "", name); named[name] = 1
    }
  }
  { exported[$0] = 1; name = $0; sub(/\(.*/, "", name)
    if ((name in named) && !($0 in expected)) { print "exported with other parameter types: " $0; bad = 1 } }
  END {
    for (line in expected) if (!(line in exported)) { print "not exported with its listed signature: " line; bad = 1 }
    exit bad
  }'
