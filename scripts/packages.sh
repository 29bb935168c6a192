# Debian packages the build and the tests need; sourced by run and test.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev zlib1g-dev libzip-dev libmpdclient-dev libexif-dev libjpeg-dev fonts-dejavu-core)
run_packages=("${build_packages[@]}" fonts-noto-cjk fonts-noto-color-emoji)
test_packages=("${build_packages[@]}" libgpod-dev mpd)
fuzz_packages=("${build_packages[@]}" clang libclang-rt-14-dev)
# The installed tree is checked with the desktop's own validators and man.
test_packages+=(desktop-file-utils appstream man-db)
# scripts/package: CPack reads library dependencies with dpkg-shlibdeps.
package_packages=("${build_packages[@]}" dpkg-dev file)
# The playlist file tests read XSPF back with pugixml.
test_packages+=(libpugixml-dev)
