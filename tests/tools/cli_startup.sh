#!/usr/bin/env bash
# velmora-cli touches nothing it does not need: --version prints and ends;
# reading a named folder (--device-root) makes no temporary folder, writes
# nothing under the home folder, changes nothing on the iPod and does not
# load the mobile-device library.
#   cli_startup.sh CLI
set -u
cli=$1
failed=0
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# An iPod whose database holds no track: the header, one track dataset,
# an empty track list.
ipod=$work/ipod
mkdir -p "$ipod/iPod_Control/iTunes"
printf 'mhbd\x18\x00\x00\x00\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00mhsd\x10\x00\x00\x00\x1c\x00\x00\x00\x01\x00\x00\x00mhlt\x0c\x00\x00\x00\x00\x00\x00\x00' \
  >"$ipod/iPod_Control/iTunes/iTunesDB"
before=$(find "$ipod" -printf '%p %s %T@ %m\n' | sort)

# Home, temporary and XDG folders of their own, empty and not writable.
for d in home tmp config cache data runtime; do
  mkdir -m 0555 "$work/$d"
done
run() {
  env HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" "$cli" "$@" >"$work/out" 2>"$work/err"
}
# exit code, standard output (exactly), arguments...
expect() {
  local code=$1 out=$2
  shift 2
  rm -f "$work"/loader.*
  # A folder made and removed again still leaves its parent a new time.
  local times
  times=$(stat -c '%n %y' "$work"/{home,tmp,config,cache,data,runtime})
  run "$@"
  local rc=$?
  local problems=()
  [ "$rc" = "$code" ] || problems+=("exit $rc, expected $code")
  [ "$(cat "$work/out")" = "$out" ] || problems+=("standard output: $(cat "$work/out")")
  [ ! -s "$work/err" ] || problems+=("standard error: $(cat "$work/err")")
  for d in home tmp config cache data runtime; do
    [ -z "$(ls -A "$work/$d")" ] || problems+=("$d folder written: $(ls -A "$work/$d")")
  done
  [ "$(stat -c '%n %y' "$work"/{home,tmp,config,cache,data,runtime})" = "$times" ] \
    || problems+=("a folder was made or removed in: $(diff <(echo "$times") <(stat -c '%n %y' "$work"/{home,tmp,config,cache,data,runtime}) | grep '^>')")
  [ "$(find "$ipod" -printf '%p %s %T@ %m\n' | sort)" = "$before" ] || problems+=("the iPod folder changed")
  if cat "$work"/loader.* 2>/dev/null | grep -q 'libimobiledevice'; then
    problems+=("the mobile-device library was loaded")
  fi
  if ! ls "$work"/loader.* >/dev/null 2>&1; then
    problems+=("no loader trace (LD_DEBUG) to check")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAIL: velmora-cli $*:"
    printf '  %s\n' "${problems[@]}"
    failed=1
  else
    echo "PASS: velmora-cli $*"
  fi
}

version=$("$cli" --version)
expect 0 "$version" --version
expect 0 "" tracks --device-root "$ipod"
expect 0 "" playlists --device-root "$ipod"
exit $failed
