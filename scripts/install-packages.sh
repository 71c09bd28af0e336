#!/usr/bin/env bash
# Installs the Debian packages that both builds need: the Linux toolchain and
# libraries, the MinGW-w64 cross compiler, the tools that cross-build the
# Windows libraries from Debian sources, and Wine to run the Windows tests.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # Linux build
  build-essential cmake ninja-build pkg-config ccache git
  libboost-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libre2-dev libcurl4-openssl-dev libjpeg62-turbo-dev libspng-dev libzip-dev zlib1g-dev libasound2-dev
  shared-mime-info
  # PDF pages: poppler inside the app host; pdftoppm and Ghostscript, two of
  # the programs it falls back on (Debian's ImageMagick 6 has no `magick`)
  libpoppler-private-dev poppler-utils ghostscript
  # Windows cross build
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  nasm dpkg-dev unicode-data python3 python3-six
  # Windows tests
  wine wine64
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -q
as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
