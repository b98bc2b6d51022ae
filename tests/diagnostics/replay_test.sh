#!/usr/bin/env bash
# Replays: replay_test.sh checkout TALVO_SIM WORKDIR JAVA CLASSPATH LIBDIR
#   the checkout example recorded, then replayed from its log and from its capture, says the same;
# replay_test.sh paper TALVO_SIM WORKDIR PAPER_JOB
#   a paper-out job recorded, then replayed without any paper setting, reports paper-out again;
#   a recording the app does not fit gets its departures listed.
set -euo pipefail
mode=$1 sim=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
said() { grep -v '^ \|^$' "$1" || true; }  # the app's own lines, not the library's chatter
fail() { echo "FAIL: $*"; exit 1; }

if [ "$mode" = checkout ]; then
java=$4 cp=$5 lib=$6
checkout=("$java" -Djava.library.path="$lib" -cp "$cp" com.example.checkout.TerminalCheck)

"$sim" run --keep "$work/checkout" --pcap "$work/checkout.pcap" -- "${checkout[@]}" >"$work/recorded.out"
for rec in "$work/checkout/sdcard/mylog.txt" "$work/checkout.pcap"; do
  "$sim" run --replay "$rec" -- "${checkout[@]}" >"$work/replayed.out" 2>"$work/replayed.err"
  diff <(said "$work/recorded.out") <(said "$work/replayed.out") || fail "replay of $rec differs"
  grep -q '^talvo-sim: 0 departures from the recording$' "$work/replayed.err" || fail "departures in $(cat "$work/replayed.err")"
done
echo "checkout: $(said "$work/recorded.out" | tail -1), recorded and replayed alike"
exit 0
fi

job=$4

"$sim" run --keep "$work/paper" --pcap "$work/paper.pcap" -- "$job" paper=1000 >"$work/paper.out"
grep -q '= 98 (no paper)' "$work/paper.out" || fail "the recorded job did not run out of paper: $(cat "$work/paper.out")"
for rec in "$work/paper/sdcard/mylog.txt" "$work/paper.pcap"; do
  "$sim" run --replay "$rec" -- "$job" >"$work/paper-replayed.out" 2>"$work/paper-replayed.err"
  grep -q '= 98 (no paper)' "$work/paper-replayed.out" || fail "replay of $rec: $(cat "$work/paper-replayed.out")"
done
echo "paper-out: recorded and replayed, $(grep -o '= 98.*' "$work/paper.out")"

# A capture keeps the replies' delays, a log has none to keep.
"$sim" run --keep "$work/slow" --pcap "$work/slow.pcap" -- "$job" delay=400 >/dev/null 2>"$work/slow.err"
took() { sed -n 's/^paper_job: the job took \([0-9]*\) ms$/\1/p' "$1"; }
[ "$(took "$work/slow.err")" -ge 800 ] || fail "the recorded job was not slow: $(cat "$work/slow.err")"
"$sim" run --replay "$work/slow.pcap" -- "$job" >/dev/null 2>"$work/slow-capture.err"
[ "$(took "$work/slow-capture.err")" -ge 700 ] || fail "replay of the capture lost its delays: $(cat "$work/slow-capture.err")"
"$sim" run --replay "$work/slow/sdcard/mylog.txt" -- "$job" >/dev/null 2>"$work/slow-log.err"
[ "$(took "$work/slow-log.err")" -lt 700 ] || fail "replay of a log waited: $(cat "$work/slow-log.err")"
echo "delays: recorded $(took "$work/slow.err") ms, from the capture $(took "$work/slow-capture.err") ms," \
     "from the log $(took "$work/slow-log.err") ms"

# Recordings that cannot be replayed are named with the reason, and the run does not start.
mkdir -p "$work/folder"
head -c 44 "$work/paper.pcap" >"$work/cut.pcap"
for bad in "folder:cannot read $work/folder: Is a directory" \
           "cut.pcap:^talvo-sim: the capture ends inside a packet\$"; do
  rec=$work/${bad%%:*} want=${bad#*:}
  if "$sim" run --replay "$rec" -- "$job" >/dev/null 2>"$work/bad.err"; then fail "replay of $rec ran"; fi
  grep -q "$want" "$work/bad.err" || fail "replay of $rec: $(cat "$work/bad.err")"
  if grep -q 'replaying the 0 requests' "$work/bad.err"; then fail "replay of $rec: $(cat "$work/bad.err")"; fi
done

# The paper job against a recording of another session: a handshake only.
"$sim" run --pcap "$work/other.pcap" -- "$job" open-only >/dev/null
"$sim" run --replay "$work/other.pcap" -- "$job" >"$work/departed.out" 2>"$work/departed.err"
grep -q 'departures from the recording:' "$work/departed.err" || fail "no departures listed: $(cat "$work/departed.err")"
grep -q '06/.. request .*: the recording has no such request; no reply' "$work/departed.err" ||
  fail "the printer requests are not among the departures: $(cat "$work/departed.err")"
echo "departures listed: $(grep -c '^  ' "$work/departed.err")"
