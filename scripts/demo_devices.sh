#!/usr/bin/env bash
# The terminal's other deliverables on the simulated terminal: first boot on its storage (both
# copiers run, then run again and do nothing) and the engineering screen's flash/torch check.
# Runs inside `talvo-sim run`; the argument is the build directory.
set -euo pipefail
build=$1

mkdir -p /data/app /system/data/lshaders /system/data/bshaders/sub /system/media/Cool_Music
for f in vd_bl1 vd_bl2 vd_r1; do echo "shader $f" > /system/data/lshaders/$f; done
echo "nested" > /system/data/bshaders/sub/vd_convr1
echo "tune" > /system/media/Cool_Music/a.mp3
echo "notes" > /system/media/Cool_Music/readme
echo "song" > /system/media/Cool_Music/c.ogg

# Runs one copier and sums up its log: the line count, the first and the last line.
run() {
  local name=$1 log=/tmp/$1.log status=0
  : > /dev/kmsg
  "$build/first_boot/$2/$name" > "$log" 2>&1 || status=$?
  cat /dev/kmsg >> "$log"
  echo "   $name: exit $status, $(wc -l < "$log") log lines"
  echo "      first: $(head -n 1 "$log" | sed 's/^.*cpy(/cpy(/')"
  echo "      last:  $(tail -n 1 "$log" | sed 's/^.*cpy(/cpy(/')"
}

echo "== first boot"
for round in first second; do
  echo "-- $round boot"
  run shadercopy shader_copy
  run musiccopy music_copy
  echo "   /data:        $(cd /data && find . -type f | sort | tr '\n' ' ')"
  echo "   /mnt/sdcard:  $(cd /mnt/sdcard && find . -type f | sort | tr '\n' ' ')"
done

echo "== flash and torch, through the engineering screen's Java class"
java=$(sed -n "s/^TALVO_JAVA:[A-Z]*=//p" "$build/CMakeCache.txt")
"$java" -Xcheck:jni -cp "$build/java/talvo_java.classes" -Djava.library.path="$build/flash_control" \
  demo.FlashTorchCheck 2>/dev/null
