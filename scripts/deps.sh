#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine lacks. Usage: scripts/deps.sh [run|package|test]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev fonts-dejavu-core
          libxcb1-dev  # pastes served on Qt's X connection; the screen's colour profile
          libjpeg62-turbo-dev libpng-dev  # embedded JPEG and PNG pixels of BMP files
          zlib1g-dev  # the PNG writer's deflate
          liblcms2-dev  # pictures' colour spaces
          # TIFF, WebP, HEIF/AVIF (libheif with its HEVC and AV1 coders), JPEG XL
          libtiff-dev libwebp-dev libheif-dev libjxl-dev
          libgif-dev)  # GIF pictures' first frame
# The Debian package: dpkg-dev computes its dependencies, file finds its binaries.
packaging=(dpkg-dev file)
case "${1:-run}" in
  package) packages+=("${packaging[@]}") ;;
  test)
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-format-14
               xvfb openbox xdotool imagemagick x11-utils python3 procps desktop-file-utils
               libopencv-dev python3-pil  # the peers of the open and save benchmarks
               libjxl-tools libheif-examples libjpeg-turbo-progs  # JPEG XL files; libheif's and libjpeg's own decodes
               xclip weston xwayland qt6-wayland  # the clipboard read back; a Wayland session with XWayland
               dbus-daemon at-spi2-core python3-pyatspi  # a private session bus, read as a screen reader does
               "${packaging[@]}" lintian appstream)  # lintian, appstream: the package's checks
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root (or install sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
