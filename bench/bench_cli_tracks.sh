#!/usr/bin/env bash
# Whole processes, start-up, reading and printing included: `velmora-cli
# tracks` against a libgpod program that prints the same fields of every
# track (bench_itunesdb --gpod-tracks), on the same 50,000-track iTunesDB
# written by libgpod, run in turn (each goes first every other time),
# output discarded. Prints the median wall time and the median peak
# resident memory (/usr/bin/time -v, "Maximum resident set size") of each,
# then the two ratios; the last line is the one furthest from its goal
# (time: at least 2.5 times faster; memory: at most 0.6 of libgpod's).
#
#   bench/bench_cli_tracks.sh BUILD_DIR [RUNS] [DATABASE_DIR]
# BUILD_DIR is a release build holding tools/velmora-cli and
# bench/bench_itunesdb; RUNS defaults to 11; the database is written into
# DATABASE_DIR (default: a folder under BUILD_DIR) once and reused.
set -eu
build=${1:?usage: bench_cli_tracks.sh BUILD_DIR [RUNS] [DATABASE_DIR]}
runs=${2:-11}
ipod=${3:-$build/bench-cli-tracks-ipod}
cli=$build/tools/velmora-cli
gpod=$build/bench/bench_itunesdb
# /usr/bin/time and the rest the benchmarks need, installed when missing.
source "$(dirname "$0")/../scripts/packages.sh"
"$(dirname "$0")/../scripts/deps" "${bench_packages[@]}"
[ -x "$cli" ] && [ -x "$gpod" ] || { echo "build velmora-cli and bench_itunesdb in $build first" >&2; exit 1; }
if [ ! -f "$ipod/iPod_Control/iTunes/iTunesDB" ]; then
  "$gpod" --keep "$ipod" --write-only >/dev/null 2>&1
fi
echo "database: $(stat -c %s "$ipod/iPod_Control/iTunes/iTunesDB") bytes"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The two print the same fields; a ratio means something only when their
# lines agree.
"$cli" tracks --device-root "$ipod" >"$scratch/ours.txt"
"$gpod" --gpod-tracks "$ipod" >"$scratch/gpod.txt"
if cmp -s "$scratch/ours.txt" "$scratch/gpod.txt"; then
  echo "outputs: identical ($(wc -l <"$scratch/ours.txt") lines)"
else
  echo "outputs: differ ($(wc -l <"$scratch/ours.txt") against $(wc -l <"$scratch/gpod.txt") lines): the two do not do the same work"
  exit 1
fi

# One run: seconds and peak KiB, appended to the side's files.
measure() {
  local side=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>"$scratch/err.txt" || {
    echo "$side failed:" >&2
    cat "$scratch/err.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" >>"$scratch/$side.us"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt" >>"$scratch/$side.kib"
}
for ((run = 0; run < runs; ++run)); do
  if ((run % 2 == 0)); then
    measure ours "$cli" tracks --device-root "$ipod"
    measure gpod "$gpod" --gpod-tracks "$ipod"
  else
    measure gpod "$gpod" --gpod-tracks "$ipod"
    measure ours "$cli" tracks --device-root "$ipod"
  fi
done
median() { sort -n "$1" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ours_us=$(median "$scratch/ours.us")
gpod_us=$(median "$scratch/gpod.us")
ours_kib=$(median "$scratch/ours.kib")
gpod_kib=$(median "$scratch/gpod.kib")
awk -v ou="$ours_us" -v gu="$gpod_us" -v ok="$ours_kib" -v gk="$gpod_kib" -v runs="$runs" 'BEGIN {
  printf "libgpod program:    median %.3f s, peak %.1f MiB (%d runs)\n", gu / 1e6, gk / 1024, runs
  printf "velmora-cli tracks: median %.3f s, peak %.1f MiB\n", ou / 1e6, ok / 1024
  time = sprintf("ratio libgpod program/velmora-cli tracks (time, goal >= 2.5): %.2f", gu / ou)
  memory = sprintf("ratio velmora-cli tracks/libgpod program (peak memory, goal <= 0.6): %.2f", ok / gk)
  # The worse of the two against its goal comes last.
  if ((gu / ou) / 2.5 < 0.6 / (ok / gk)) { print memory; print time } else { print time; print memory }
}'
