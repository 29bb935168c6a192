#!/usr/bin/env bash
# velmora-cli export draws its progress bar on standard error only when that
# is a terminal; standard output is the same either way.
#   cli_progress.sh CLI SAMPLE_WRITER
set -u
cli=$1
writer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() { # what, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; failed=1; else echo "PASS: $1"; fi
}

"$writer" "$work/ipod" --tracks 30 >/dev/null || { echo "FAIL: sample writer"; exit 1; }

"$cli" export --device-root "$work/ipod" --to "$work/piped" >"$work/piped.out" 2>"$work/piped.err"
check "piped: exit code" 0 $?
check "piped: nothing on standard error" 0 "$(wc -c <"$work/piped.err")"

# script(1) gives the command a terminal; its standard output still goes to a file.
script -qec "'$cli' export --device-root '$work/ipod' --to '$work/tty' >'$work/tty.out'" /dev/null >"$work/tty.err"
check "terminal: exit code" 0 $?
bar=$(tr '\r' '\n' <"$work/tty.err" | sed 's/ *$//' | grep -v '^$')
check "terminal: the first bar names the first track" "[........................] 1/30  0.00 KB of 487.58 KB  AC/DC: Live?" \
  "$(head -1 <<<"$bar")"
check "terminal: the count and bytes go up" 1 "$(grep -c '^\[#*\.*\] 15/30  226.49 KB of 487.58 KB  Summer Moon$' <<<"$bar")"
check "terminal: the full bar stays" "[########################] 30/30  487.58 KB of 487.58 KB" "$(tail -1 <<<"$bar")"
check "terminal: no line is wider than the terminal" 1 "$(($(LC_ALL=C.UTF-8 wc -L <<<"$bar") <= 80))"
check "terminal: standard output as when piped" "" "$(diff "$work/piped.out" "$work/tty.out")"
exit $failed
