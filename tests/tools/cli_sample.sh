#!/usr/bin/env bash
# velmora-cli on the sample iPod: what a script sees.
#   cli_sample.sh CLI SAMPLE_WRITER
set -u
cli=$1
writer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() { # what, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; failed=1; else echo "PASS: $1"; fi
}

"$writer" "$work/ipod" --tracks 120 || { echo "FAIL: sample writer"; exit 1; }
"$writer" "$work/ipod" >/dev/null 2>&1
check "the writer refuses a folder that holds something" 2 $?

"$cli" tracks --device-root "$work/ipod" >"$work/tracks" 2>"$work/err"
check "tracks exit code" 0 $?
check "one line per track" 120 "$(wc -l <"$work/tracks")"
check "ten fields per line" 10 "$(awk -F'\t' '{print NF}' "$work/tracks" | sort -u)"
check "first track" "AC/DC: Live?	AC/DC	Back in Black	Rock	:iPod_Control:Music:F00:S0000.mp3" \
  "$(head -1 "$work/tracks" | cut -f1-5)"
check "video kind" "movie" "$(grep -m1 '\.m4v' "$work/tracks" | cut -f10)"

"$cli" playlists --device-root "$work/ipod" >"$work/playlists"
check "playlists exit code" 0 $?
check "playlist lines" 5 "$(wc -l <"$work/playlists")"
check "smart flag" "Top Rated	smart" "$(sed -n 4p "$work/playlists" | cut -f1-2)"

printf 'junk' >"$work/ipod/iPod_Control/iTunes/iTunesDB"
"$cli" tracks --device-root "$work/ipod" >"$work/out" 2>"$work/err"
check "unreadable library exit code" 1 $?
check "the error log is printed" 1 "$(grep -c 'MHDB incorrect' "$work/err")"
check "nothing on standard output" 0 "$(wc -c <"$work/out")"

"$cli" tracks --device-root "$work/none" >/dev/null 2>&1
check "no iPod exit code" 3 $?

exit $failed
