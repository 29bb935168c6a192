#!/usr/bin/env bash
# velmora-cli without --device-root reads the first connected device: here
# the sample iPhone served by the simulated iPhone.
#   cli_iphone.sh CLI SAMPLE_DEVICE SIMULATOR
set -u
cli=$1 sample=$2 simulator=$3
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait; rm -rf "$work"' EXIT
failed=0
check() { # what, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; failed=1; else echo "PASS: $1"; fi
}

"$sample" --iphone "$work/iphone" || { echo "FAIL: the sample iPhone was not written"; exit 1; }
udid=00008110-001A2B3C4D5E6F70
"$simulator" --root "$work/iphone" --socket "$work/usbmuxd" --name "Ana's iPhone" --udid "$udid" \
  >"$work/states" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/states" && break
  sleep 0.1
done
export USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd"

"$cli" info >"$work/info" 2>"$work/err"
check "info exits 0" 0 $?
printf 'kind\tiOS\nname\tAna'"'"'s iPhone\nudid\t%s\ntracks\t40\nplaylists\t1\npictures\t6\ncamera roll\t5\n' "$udid" >"$work/expected"
check "info describes the iPhone" "$(cat "$work/expected")" "$(cat "$work/info")"

"$cli" tracks >"$work/tracks" 2>>"$work/err"
check "tracks exits 0" 0 $?
check "one line per track" 40 "$(wc -l <"$work/tracks")"
check "locations lie in iTunes_Control" 40 "$(cut -f5 "$work/tracks" | grep -c '^:iTunes_Control:Music:F0[0-9]:PHN00[0-9][0-9]\.mp3$')"

# Unplugged, there is no device to read.
kill -USR1 "$pid"
for _ in $(seq 100); do
  grep -qx detached "$work/states" && break
  sleep 0.1
done
"$cli" info >/dev/null 2>"$work/none"
check "no device: exit 3" 3 $?
check "and says so" 1 "$(grep -c "no iPod is mounted and no iPhone" "$work/none")"

[ $failed -eq 0 ] || { echo "--- errors"; cat "$work/err"; echo "--- simulator log"; cat "$work/log"; }
exit $failed
