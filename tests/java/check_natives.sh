#!/bin/sh
# check_natives.sh LIST JAVAP CLASSPATH JAVADOC_PAGE: the natives list (one "name signature" line
# each) is exactly the natives of the compiled quon.talvo.JniCall, with their JNI signatures and in
# their order, and the Javadoc page of the class describes each with its result. Every mismatch is
# printed with the native's name.
set -eu
list=$1 javap=$2 classpath=$3 page=$4
class=$(mktemp)
trap 'rm -f "$class"' EXIT
# javap prints each method's declaration and then its descriptor.
"$javap" -s -p -cp "$classpath" quon.talvo.JniCall |
  awk '/ native / { name = $0; sub(/\(.*/, "", name); sub(/.* /, "", name); next }
       name != "" && $1 == "descriptor:" { print name, $2; name = "" }' >"$class"
[ -s "$class" ] || { echo "no natives found in quon.talvo.JniCall on $classpath"; exit 1; }
awk -v listfile="$list" -v classfile="$class" -v page="$page" '
  # The Javadoc names a method by its Java parameter types: (B[B)I is (byte,byte[]).
  function java_params(sig,    s, out, dims, t, c) {
    s = sig; sub(/^\(/, "", s); sub(/\).*/, "", s); out = ""
    while (s != "") {
      dims = ""
      while (substr(s, 1, 1) == "[") { dims = dims "[]"; s = substr(s, 2) }
      c = substr(s, 1, 1)
      if (c == "L") { t = substr(s, 2, index(s, ";") - 2); gsub("/", ".", t); s = substr(s, index(s, ";") + 1) }
      else { t = types[c]; s = substr(s, 2) }
      out = out (out == "" ? "" : ",") t dims
    }
    return out
  }
  BEGIN {
    split("B byte C char S short I int J long F float D double Z boolean", kv, " ")
    for (i = 1; i < 16; i += 2) types[kv[i]] = kv[i + 1]
    while ((getline line < listfile) > 0) { split(line, f, " "); listed[f[1]] = f[2]; lorder[++nl] = f[1] }
    while ((getline line < classfile) > 0) { split(line, f, " "); declared[f[1]] = f[2]; corder[++nc] = f[1] }
    while ((getline line < page) > 0) {
      if (match(line, /<section class="detail" id="[^"]*"/)) { id = substr(line, RSTART + 28, RLENGTH - 29); seen[id] = 1 }
      if (line ~ /<div class="block">/) described[id] = 1
      if (line ~ /<dt>Returns:<\/dt>/) returns[id] = 1
    }
    bad = 0
    for (i = 1; i <= nl; ++i) {
      n = lorder[i]
      if (!(n in declared)) { print n " " listed[n] ": in the natives list, not a native of JniCall.class"; bad = 1; continue }
      if (listed[n] != declared[n]) { print n ": the natives list says " listed[n] ", JniCall.class " declared[n]; bad = 1 }
      id = n "(" java_params(declared[n]) ")"
      if (!(id in seen)) { print n ": no Javadoc of " id " in " page; bad = 1 }
      else if (!(id in described) || !(id in returns)) { print n ": its Javadoc lacks a description or its result"; bad = 1 }
    }
    for (i = 1; i <= nc; ++i) {
      n = corder[i]
      if (!(n in listed)) { print n " " declared[n] ": a native of JniCall.class, not in the natives list"; bad = 1 }
    }
    # The order, once both hold the same natives: the first that stands elsewhere is named.
    if (!bad)
      for (i = 1; i <= nl; ++i)
        if (lorder[i] != corder[i]) { print lorder[i] ": row " i " of the natives list, but JniCall.class declares " corder[i] " there"; bad = 1; break }
    exit bad
  }'
