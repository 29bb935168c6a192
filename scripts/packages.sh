# Debian packages the build and the tests need; sourced by run and test.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev zlib1g-dev libzip-dev libmpdclient-dev libexif-dev libjpeg-dev libsqlite3-dev libpugixml-dev libplist-dev fonts-dejavu-core)
run_packages=("${build_packages[@]}" fonts-noto-cjk fonts-noto-color-emoji)
test_packages=("${build_packages[@]}" libgpod-dev mpd)
fuzz_packages=("${build_packages[@]}" clang libclang-rt-14-dev)
# The simulated iPhone (tools/iphonesim) reads and writes property lists and
# makes its device key; its tests drive it with the real libimobiledevice.
sim_packages=(libplist-dev libssl-dev)
build_packages+=("${sim_packages[@]}")
run_packages+=("${sim_packages[@]}")
test_packages+=("${sim_packages[@]}" libimobiledevice-dev libimobiledevice-utils)
fuzz_packages+=("${sim_packages[@]}")
# Camera pictures in TIFF without an embedded thumbnail are read through
# Qt's image formats plugin.
build_packages+=(qt6-image-formats-plugins)
run_packages+=(qt6-image-formats-plugins)
test_packages+=(qt6-image-formats-plugins)
# iPhones, iPod touch and iPads: libimobiledevice and libplist are opened at
# run time (their headers are needed to build); usbmuxd reaches real devices.
ios_runtime_packages=(libimobiledevice6 libplist3)
build_packages+=(libimobiledevice-dev libplist-dev)
run_packages+=(libimobiledevice-dev libplist-dev "${ios_runtime_packages[@]}" usbmuxd)
test_packages+=(libimobiledevice-dev libplist-dev "${ios_runtime_packages[@]}")
fuzz_packages+=(libimobiledevice-dev libplist-dev)
# The installed tree is checked with the desktop's own validators and man.
test_packages+=(desktop-file-utils appstream man-db)
# scripts/package: CPack reads library dependencies with dpkg-shlibdeps.
package_packages=("${build_packages[@]}" dpkg-dev file)
# The playlist file tests read XSPF back with pugixml.
test_packages+=(libpugixml-dev)
# The fuzz seeds of the SQLite music libraries are folded with the sqlite3 shell.
fuzz_packages+=(sqlite3)
# HEIF pictures (HEIC of newer iPhones) are previewed through libheif.
build_packages+=(libheif-dev)
run_packages+=(libheif-dev libheif1)
test_packages+=(libheif-dev)
fuzz_packages+=(libheif-dev)
package_packages+=(libheif-dev)
# Covers embedded in track files (ID3, MP4, FLAC, Vorbis) are read with TagLib.
build_packages+=(libtag1-dev)
run_packages+=(libtag1-dev)
test_packages+=(libtag1-dev)
fuzz_packages+=(libtag1-dev)
package_packages+=(libtag1-dev)
# Compiler cache: a second build of the same sources (another clone, a CI run
# after a local build) takes its objects from the cache. Paths are hashed
# relative to the checkout, so clones in other folders share entries.
build_packages+=(ccache)
run_packages+=(ccache)
test_packages+=(ccache)
fuzz_packages+=(ccache)
package_packages+=(ccache)
# Screenshots of the program in docs/: an X server without a screen, a
# driver for the mouse and keys, and ImageMagick's import to grab windows.
docs_packages=("${run_packages[@]}" xvfb xdotool imagemagick)
use_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
}
# Benchmarks: bench/bench_cli_tracks.sh reads peak memory from /usr/bin/time;
# the profiles in docs/architecture.md come from valgrind's callgrind.
bench_packages=("${test_packages[@]}" time valgrind)
