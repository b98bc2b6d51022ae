#!/usr/bin/env bash
# tshark with the dissector over a capture: tshark_test.sh MODE TALVO_LUA CAPTURE [TRANSCRIPT]
#   fields   the frames' direction, type, command and CRC status equal the transcript's frames
#   experts  a capture with faults shows the expert infos
#   apdu     a display filter on talvo.cmd selects the APDU frames and nothing else
set -euo pipefail
mode=$1 lua=$2 cap=$3 transcript=${4:-}
ts() { tshark -2 -n -X lua_script:"$lua" -r "$cap" "$@" 2>/dev/null; }
command -v tshark >/dev/null || { echo "tshark is missing (scripts/deps.sh installs it)"; exit 1; }
# Lua must be on in this tshark: a dissector that never loads would make every check vacuous.
protocols=$(tshark -G protocols -X lua_script:"$lua" 2>/dev/null)
grep -q '^Talvo terminal serial protocol' <<<"$protocols" || { echo "the dissector did not load"; exit 1; }
frames_of_transcript() { sed -n 's/^\[ *[0-9.]*\] \(->\|<-\) \([0-9A-F][0-9A-F]\)\/\([0-9A-F][0-9A-F]\) .*/\1 \2\/\3/p' "$transcript"; }
case $mode in
fields)
  got=$(ts -Y 'talvo.line == 0 && talvo.kind == 0' -T fields -E separator=' ' \
          -e talvo.dir -e talvo.type -e talvo.command -e talvo.crc.status |
        awk '{ printf "%s %s/%s %s\n", ($1 == 0 ? "->" : "<-"), toupper(substr($2, 3)), toupper(substr($3, 3)), $4 }')
  diff <(frames_of_transcript) <(cut -d' ' -f1,2 <<<"$got") || { echo "tshark's frames differ from the transcript"; exit 1; }
  if grep -v ' good$' <<<"$got"; then echo "frames without a good CRC"; exit 1; fi
  echo "$(wc -l <<<"$got") frames, as the transcript" ;;
experts)
  out=$(ts -q -z expert)
  for want in "Bad CRC" "Length field disagrees" "Bytes that form no frame" "Request without a reply" \
              "Reply without a request"; do
    grep -q "$want" <<<"$out" || { echo "no expert info \"$want\" in:"; echo "$out"; exit 1; }
  done
  echo "every expert info shown" ;;
apdu)
  got=$(ts -Y 'talvo.cmd == 0x0304' -T fields -e talvo.cmd -e talvo.dir)
  want=$(frames_of_transcript | grep -c ' 03/04' || true)
  [ "$(wc -l <<<"$got")" -eq "$want" ] && [ "$want" -gt 0 ] || { echo "selected: $got; want $want frames"; exit 1; }
  if grep -v '^0x0304' <<<"$got"; then echo "other frames selected"; exit 1; fi
  echo "$want APDU frames selected" ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac
