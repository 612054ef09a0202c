#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those missing,
# so a second run costs a dpkg query and nothing else.
#   scripts/install-deps.sh        the build and its tests (those of the Python package too)
#   scripts/install-deps.sh fuzz   also clang and its libFuzzer/sanitizer runtime (fuzz preset)
#   scripts/install-deps.sh windows  also MinGW-w64 (posix threads) and Wine (windows preset)
#   scripts/install-deps.sh windows-screenshots  also Wine's fonts (caption buttons) and
#                                   ImageMagick (scripts/windows-screenshots.sh)
#   scripts/install-deps.sh screenshots  also ImageMagick (tz3-view's picture in
#                                   scripts/screenshots.sh)
#   scripts/install-deps.sh package  also what scripts/package.sh needs: lintian, AppStream
#                                   and desktop-file checks, NSIS, the Windows icons' tools
#                                   (rsvg-convert, icoutils), the i686 MinGW-w64 compilers,
#                                   32-bit Wine (wine32, i386), and setuptools, wheel and pip
#                                   for the Python package's wheel
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  xvfb xauth
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  python3-numpy python3-pytest python3-pytest-forked
)
if [ "${1:-}" = "fuzz" ]; then
  # clang is Debian's default version (14 in bookworm); its runtime holds libFuzzer.
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = "windows" ] || [ "${1:-}" = "windows-screenshots" ]; then
  # GoogleTest is cross-built from the sources the googletest package installs.
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest)
fi
if [ "${1:-}" = "screenshots" ]; then
  # tz3-view's window is taken from the virtual display with ImageMagick's import.
  packages+=(imagemagick)
fi
if [ "${1:-}" = "package" ]; then
  # The 64-bit Windows build's packages, the 32-bit DLL's compilers, and 32-bit Wine: the
  # DLL's tests and the NSIS installer (a 32-bit program) run under it.
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest
             g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine32:i386
             lintian appstream desktop-file-utils nsis zip unzip man-db groff-base librsvg2-bin icoutils
             python3-setuptools python3-wheel python3-pip)
fi
if [ "${1:-}" = "windows-screenshots" ]; then
  # Without Wine's own fonts the caption buttons draw as empty boxes.
  packages+=(fonts-wine imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  # wine32 is an i386 package: the architecture is added once, before the package lists
  # are read.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
