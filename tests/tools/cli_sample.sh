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

"$cli" export --device-root "$work/ipod" --to "$work/out" --scheme 0 >"$work/export" 2>"$work/err"
check "export exit code" 0 $?
check "a progress line per track, then the count" "Copy tracks: 120/120" "$(grep '^Copy tracks' "$work/export")"
check "then the counts" "Copied: 120, already there: 0, failed: 0" "$(tail -1 "$work/export")"
check "first progress line" "1/120  AC/DC: Live?" "$(head -1 "$work/export")"
check "scheme 0 folders" 1 "$(ls "$work/out/AC_DC/Back in Black/" | grep -c '^AC_DC_ Live_\.mp3$')"
check "nothing outside the target" "" "$(ls "$work" | grep -vxE 'ipod|out|tracks|playlists|export|err')"
"$cli" export --device-root "$work/ipod" --to "$work/out" >"$work/export" 2>&1
check "a second export finds everything there" 0 $?
check "and counts it so" "Copied: 0, already there: 120, failed: 0" "$(tail -1 "$work/export")"

"$cli" export --device-root "$work/ipod" --to "$work/covers" --covers >"$work/export" 2>"$work/err"
check "export --covers exit code" 0 $?
check "covers counted" "Album covers: 11" "$(grep '^Album covers' "$work/export")"
check "one cover.jpg per album folder with a cover" 11 "$(find "$work/covers" -name cover.jpg | wc -l)"
check "the album without tags has none" 0 "$(find "$work/covers/Unknown Artist" -name cover.jpg | wc -l)"
check "covers are JPEG files" "ffd8ff" "$(head -c 3 "$work/covers/AC_DC/Back in Black/cover.jpg" | od -An -tx1 | tr -d ' \n')"
printf 'mine' >"$work/covers/AC_DC/Back in Black/cover.jpg"
"$cli" export --device-root "$work/ipod" --to "$work/covers" --covers >"$work/export" 2>"$work/err"
check "a user's own cover is kept" "mine" "$(cat "$work/covers/AC_DC/Back in Black/cover.jpg")"
check "and named in the log" 1 "$(grep -c 'Cover kept: .*Back in Black/cover.jpg' "$work/err")"
"$cli" export --device-root "$work/ipod" --to "$work/covers2" --scheme 2 --covers >/dev/null 2>"$work/err"
check "covers need album folders" 2 $?
rm -rf "$work/covers" "$work/covers2"

rm "$work/ipod/iPod_Control/Music/F05/S0005.mp3"
"$cli" export --device-root "$work/ipod" --to "$work/out2" --scheme 1 >"$work/export" 2>"$work/err"
check "a failed track gives exit code 4" 4 $?
check "the failed track is logged" "  Blank edges  : Err 2" "$(grep 'Err' "$work/err" | sed 's/^  //')"
check "the others are copied" "Copy tracks: 119/120" "$(grep '^Copy tracks' "$work/export")"
check "the failure is counted" "Copied: 119, already there: 0, failed: 1" "$(tail -1 "$work/export")"

"$cli" export --device-root "$work/ipod" --to "$work/ipod/Music" >/dev/null 2>"$work/err"
check "a folder on the iPod is refused" 5 $?
check "with the refusal text" 1 "$(grep -c 'is your iPod.' "$work/err")"

"$cli" photos --device-root "$work/ipod" >"$work/photos"
check "photos exit code" 0 $?
check "a line per picture and two formats" 8 "$(wc -l <"$work/photos")"
check "the export format" "export	1019	720x480	691200 bytes	1 files" "$(grep '^export' "$work/photos")"
"$cli" thumbs --device-root "$work/ipod" --out "$work/thumbs" >/dev/null
check "thumbs exit code" 0 $?
check "a picture and a preview per image" 12 "$(ls "$work/thumbs" | grep -c '\.png$')"
"$cli" thumbs --device-root "$work/ipod" --out "$work/thumbs" >/dev/null 2>&1
check "existing pictures are not replaced" 4 $?

mkdir -p "$work/ipod/DCIM/100APPLE" && printf 'camera' >"$work/ipod/DCIM/100APPLE/IMG_0001.JPG"
"$cli" export-photos --device-root "$work/ipod" --to "$work/pictures" --albums --camera >"$work/counts" 2>"$work/err"
check "export-photos exit code" 0 $?
check "the counts" "Copy pictures: 6/6
Copy camera photos: 1/1
Copied: 7, already there: 0, failed: 0, not on this device: 0" "$(cat "$work/counts")"
check "a progress line per picture on standard error" "7/7  IMG_0001.JPG" "$(tail -1 "$work/err")"
check "album folders and the camera roll" "Camera_Roll Family Summer ☀" "$(cd "$work/pictures" && ls -d */ | tr -d / | xargs)"
check "decoded pictures as JPEG" 6 "$(find "$work/pictures" -name '1*.jpg' | wc -l)"
"$cli" export-photos --device-root "$work/ipod" --to "$work/pictures" --albums --camera >"$work/counts" 2>/dev/null
check "a second export-photos writes nothing new" "Copy pictures: 6/0" "$(head -1 "$work/counts")"
check "and counts everything as there already" "Copied: 0, already there: 7, failed: 0, not on this device: 0" \
  "$(tail -1 "$work/counts")"
"$cli" export-photos --device-root "$work/ipod" --to "$work/flat" >"$work/counts" 2>/dev/null
check "without --albums every picture in the folder itself" 6 "$(ls "$work/flat" | grep -c '\.jpg$')"
"$cli" export-photos --device-root "$work/ipod" >/dev/null 2>&1
check "export-photos needs --to" 2 $?

# Without a library the voice memos would still be listed.
rm -r "$work/ipod/Recordings"
printf 'junk' >"$work/ipod/iPod_Control/iTunes/iTunesDB"
"$cli" tracks --device-root "$work/ipod" >"$work/stdout" 2>"$work/err"
check "unreadable library exit code" 1 $?
check "the error log is printed" 1 "$(grep -c 'MHDB incorrect' "$work/err")"
check "nothing on standard output" 0 "$(wc -c <"$work/stdout")"

"$cli" tracks --device-root "$work/none" >/dev/null 2>&1
check "no iPod exit code" 3 $?

exit $failed
