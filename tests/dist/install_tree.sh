#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR, then the installed tree as the
# desktop sees it: programs, desktop entry, icon, AppStream metainfo and the
# manual page, each checked with the desktop's own validator.
#   install_tree.sh BUILD_DIR SOURCE_DIR VERSION HAS_IPHONE_SIM
set -u
build=$1
source=$2
version=$3
has_sim=$4
id=com.example.velmora.Velmora
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failed=1; }
check() { # what, command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then pass "$what"; else fail "$what"; cat "$work/out"; fi
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { fail "cmake --install"; cat "$work/install.log"; exit 1; }
usr=$work/root/usr

expected=(
  bin/velmora
  bin/velmora-cli
  bin/velmora-sample-device
  share/applications/$id.desktop
  share/icons/hicolor/scalable/apps/$id.svg
  share/man/man1/velmora-cli.1.gz
  share/metainfo/$id.metainfo.xml
)
[ "$has_sim" = 1 ] && expected+=(bin/velmora-iphone-sim)
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
(cd "$usr" && find . -type f -o -type l) | sed 's#^\./##' | sort >"$work/installed"
check "the installed files are exactly the expected ones" diff "$work/expected" "$work/installed"
for program in "$usr"/bin/*; do
  check "$(basename "$program") is executable" test -x "$program"
done

desktop=$usr/share/applications/$id.desktop
check "desktop-file-validate" desktop-file-validate "$desktop"
check "the desktop entry is offered for players" grep -qE '^MimeType=.*x-content/audio-player;' "$desktop"
check "the desktop entry is offered for camera folders" grep -qE '^MimeType=.*x-content/image-dcf;' "$desktop"
check "the desktop entry starts the installed program" test -x "$usr/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
check "the desktop entry's icon is installed" \
  test -f "$usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$desktop").svg"

metainfo=$usr/share/metainfo/$id.metainfo.xml
check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
check "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$work/root"
check "the metainfo carries the version" grep -q "<release version=\"$version\"" "$metainfo"
screenshots=$(sed -n 's#.*<image>.*/\([^/<]*\)</image>.*#\1#p' "$metainfo")
check "the metainfo shows screenshots" test -n "$screenshots"
for shot in $screenshots; do
  check "screenshot $shot is one of docs/" test -f "$source/docs/$shot"
done

manual=$usr/share/man/man1/velmora-cli.1.gz
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" >/dev/null 2>"$work/warnings"
check "the manual page renders without warnings" test ! -s "$work/warnings"
cat "$work/warnings"
MANWIDTH=80 man -P cat -l "$manual" >"$work/manual" 2>&1
check "the manual page has its name line" grep -qE 'velmora-cli +- +read +an +iPod' "$work/manual"
check "the manual page carries the version" grep -q "Velmora $version" "$work/manual"

check "installed velmora-cli --version" test "$("$usr/bin/velmora-cli" --version)" = "velmora-cli $version"
check "installed velmora --version" test "$(QT_QPA_PLATFORM=offscreen "$usr/bin/velmora" --version)" = "Velmora $version"
exit $failed
