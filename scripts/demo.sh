#!/usr/bin/env bash
# The main job: a terminal application's start-up on the simulated terminal, run by a real JVM
# through JniCall, with the wire transcript beneath each call; a receipt printed from the JVM on
# the paced line, its paper kept as a PNG; a card session with the PSAM and SIM calls, its secret
# payloads masked; a barcode scanner on the PS2 port and the GPIO driver; then first boot on the
# terminal's storage and the engineering screen's flash/torch check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/deps.sh"
echo "building (output in build/default-build.log)..."
build_preset_logged default
build="$root/build/default"
cat <<'LEGEND'

How to read what follows: each native call of the Java session is printed with its result, and
the frames it caused are listed beneath it, one line each:
  [  119.235]  the time in ms since the simulated terminal started
  -> / <-      a frame the library sent to the microcontroller / one it sent back
  00/01        the frame's type and command in hex (00 system, 02 indicators, 03 PSAM and SIM,
               06 printer), then what its payload says; the frame's bytes on the next line
  -- log       a record of the Android log, as logcat -v brief shows it: priority/tag(process
               id): text (the library's "jni_debug" lines)
Secret fields (passwords, DES data, APDUs, access blocks, card information) are shown as **, as
the library's log shows them. Lines "UsrCom: select res=..." are the library's own standard output.

LEGEND
java=$(sed -n 's/^TALVO_JAVA:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "${1:-}" = "--panel" ]; then
  # The receipt job with the panel open (its URL is printed first); the terminal stays until Enter.
  exec "$build/simulator/talvo-sim" run --panel --pace -- sh -c \
    '"$@"; echo "the terminal stays open for the panel: press Enter to end"; read -r _' sh \
    "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
    quon.talvo.demo.Receipt
fi
"$build/simulator/talvo-sim" run --transcript - -- \
  "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
  quon.talvo.demo.Startup
paper="$build/demo-receipt"
rm -rf "$paper/printer"  # so that this run's sheet is receipt-1.png
"$build/simulator/talvo-sim" run --pace --keep "$paper" --transcript - -- \
  "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
  quon.talvo.demo.Receipt
echo "   kept on this machine as $paper/printer/receipt-1.png"
echo
# The card session: PSAM and SIM calls, with the secret payloads of their frames masked.
rm -rf "$build/demo-card"  # its log is decoded at the end
"$build/simulator/talvo-sim" run --keep "$build/demo-card" --transcript - -- \
  "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
  quon.talvo.demo.CardSession
echo
"$build/simulator/talvo-sim" run --transcript - -- \
  "$java" -Xcheck:jni -Djava.library.path="$build/middleware" -cp "$build/java/talvo_java.classes" \
  quon.talvo.demo.Peripherals
echo
"$build/simulator/talvo-sim" run -- "$root/scripts/demo_devices.sh" "$build"
echo
echo "== the card session's own diagnostic log, told by talvo-sim decode (its summary):"
"$build/simulator/talvo-sim" decode "$build/demo-card/sdcard/mylog.txt" | sed -n '/^summary/,$p'
