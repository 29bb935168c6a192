#!/usr/bin/env bash
# velmora-cli's command line: help, version, and refusals with exit code 2.
#   cli_commandline.sh CLI
set -u
cli=$1
failed=0
# exit code, what standard output or standard error must hold, arguments...
expect() {
  local code=$1 text=$2
  shift 2
  local out
  out=$("$cli" "$@" 2>&1)
  local rc=$?
  if [ "$rc" != "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: velmora-cli $*: expected exit $code and [$text], got exit $rc:"
    echo "$out"
    failed=1
  else
    echo "PASS: velmora-cli $*"
  fi
}

expect 0 "velmora-cli 8." --version
expect 0 "velmora-cli 8." -v
expect 0 "Commands:" --help
expect 0 "  thumbs " --help
expect 0 "Usage: velmora-cli tracks [options]" tracks --help
expect 0 "--device-root <DIR>" playlists --help
expect 0 "--scheme <N>" export --help
expect 0 "--restore" export -h
expect 0 "--out <FOLDER>" thumbs --help
expect 2 "Unknown option 'bogus'" tracks --bogus
expect 2 "Try 'velmora-cli export --help'" export --device-root /nowhere --to /tmp/x --frobnicate
expect 3 "no iPod is mounted and no iPhone" tracks
expect 2 "--to is needed" export --device-root /nowhere
expect 2 "--scheme takes a number from 0 to 7" export --device-root /nowhere --to /tmp/x --scheme 8
expect 2 "--scheme takes a number from 0 to 7" export --device-root /nowhere --to /tmp/x --scheme five
expect 2 "--playlists takes m3u8, xspf, m3u8,xspf or none" export --device-root /nowhere --to /tmp/x --playlists pls
expect 0 "--playlists <FORMAT>" export --help
expect 2 "unknown command frobnicate" frobnicate
expect 2 "which command?"
expect 2 "the command comes first" --device-root /nowhere tracks
expect 2 "unexpected argument extra" tracks --device-root /nowhere extra
expect 3 "no iPod found" tracks --device-root /nowhere
exit $failed
