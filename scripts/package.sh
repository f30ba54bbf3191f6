#!/usr/bin/env bash
# Builds the Debian package from a release build:
#   build/release/graypeel_<version>_<arch>.deb
# Install it with: apt-get install ./build/release/graypeel_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package

# Debian's build flags with all its hardening (stack protector, fortified
# functions, read-only relocations bound at start). No -g: the binary ships
# stripped and no debug package is made. Release's -O3 comes after their -O2.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# The C part (the JPEG and PNG decoders' trampolines) gets the same.
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGRAYPEEL_TESTS=OFF \
  -DGRAYPEEL_BENCH=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "${launcher[@]}" >/dev/null
cmake --build build/release -j2
(cd build/release && cpack -G DEB)

version=$(sed -nE 's/^set\(CPACK_PACKAGE_VERSION "([^"]+)"\)$/\1/p' build/release/CPackConfig.cmake)
echo "Install it with: apt-get install ./build/release/graypeel_${version}_$(dpkg --print-architecture).deb"
