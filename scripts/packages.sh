# Debian packages the build and the tests need; sourced by run and test.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev zlib1g-dev libzip-dev libmpdclient-dev libexif-dev libjpeg-dev libsqlite3-dev fonts-dejavu-core)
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
