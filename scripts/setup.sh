#!/bin/bash
# Installs everything the builds and tests need on a fresh Debian machine
# (idempotent), and unpacks the tinyxml2 sources for the Windows builds.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  googletest libgtest-dev libgmock-dev
  libtinyxml2-dev libusb-1.0-0-dev libunicorn-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi clang lld llvm
  libclang-rt-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 xvfb xauth
  xz-utils gdb-multiarch python3
  umockdev libumockdev-dev dfu-util
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_src=0
[ -f .deps/tinyxml2/tinyxml2.cpp ] || need_src=1

if [ ${#missing[@]} -gt 0 ] || [ $need_src = 1 ]; then
  if [ $need_src = 1 ] && ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # Source packages from the same Debian archive; the Windows builds compile
    # tinyxml2 from them.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee /etc/apt/sources.list.d/tarvex-src.sources >/dev/null
  fi
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if [ $need_src = 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source --download-only -q tinyxml2 >/dev/null)
  mkdir -p .deps/tinyxml2
  tar -xf "$tmp"/tinyxml2_*.orig.tar.* -C .deps/tinyxml2 --strip-components=1
  rm -rf "$tmp"
  test -f .deps/tinyxml2/tinyxml2.cpp
fi
