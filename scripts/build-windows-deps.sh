#!/usr/bin/env bash
# Cross-builds the libraries that Morvane links on Windows (RE2, libjpeg-turbo,
# libspng, libzip, libcurl) as static MinGW-w64 x86_64 libraries from Debian's
# source packages, so that Windows gets the same code, Debian's security fixes
# included, as Linux.
#
# The result goes to a cache folder outside the checkout, named by a hash of
# everything that shapes it, so that checkouts and CI runs share one build.
# Progress goes to standard error; the prefix is the last line of standard
# output:   prefix=$(scripts/build-windows-deps.sh | tail -n1)
set -euo pipefail
shopt -s inherit_errexit

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain=$(dirname "$here")/cmake/mingw-w64-x86_64.cmake
cache=${MORVANE_DEPS_CACHE:-/var/cache/morvane}
sources=(re2 libjpeg-turbo libspng libzip curl)
sysroot=/usr/x86_64-w64-mingw32 # zlib comes from libz-mingw-w64-dev
cc=x86_64-w64-mingw32-gcc-posix
jobs=$(nproc)

log() { echo "build-windows-deps: $*" >&2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
short_hash() { sha256sum | cut -c1-16; }

# apt-get source needs deb-src entries; add them for the mirrors of the
# configured deb entries.
ensure_deb_src() {
  if [ -n "$(apt-get indextargets 'Created-By: Sources')" ]; then
    return
  fi
  local debian=/etc/apt/sources.list.d/debian.sources
  if [ -f "$debian" ]; then
    log "adding deb-src entries to /etc/apt/sources.list.d/morvane-src.sources"
    awk '
      function flush() { if (deb) { print out; print "" } out = ""; deb = 0 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/); $0 = "Types: deb-src" }
      { out = out (out == "" ? "" : "\n") $0 }
      END { flush() }
    ' "$debian" | as_root tee /etc/apt/sources.list.d/morvane-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    log "adding deb-src lines to /etc/apt/sources.list.d/morvane-src.list"
    sed -n 's/^deb[ \t]/deb-src /p' /etc/apt/sources.list \
      | as_root tee /etc/apt/sources.list.d/morvane-src.list >/dev/null
  else
    log "no Debian mirror configured in /etc/apt"
    exit 1
  fi
}

# "name version" for every source version apt knows of, from local lists
# (none, and an error, before deb-src lists exist).
list_candidates() {
  { apt-cache showsrc --only-source "${sources[@]}" 2>/dev/null || true; } \
    | awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }' | sort -u
}

have_all_candidates() {
  local name
  for name in "${sources[@]}"; do
    grep -q "^$name " <<<"$candidates" || return 1
  done
}

# Newest first: the mirror may no longer hold the newest one (404).
versions_of() {
  local sorted=() v i
  while read -r v; do
    for i in "${!sorted[@]}"; do
      if dpkg --compare-versions "$v" gt "${sorted[$i]}"; then
        sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
        continue 2
      fi
    done
    sorted+=("$v")
  done < <(awk -v p="$1" '$1 == p { print $2 }' <<<"$candidates")
  printf '%s\n' "${sorted[@]}"
}

# Unpacks the newest downloadable version of source package $1 into
# $work/src/$1 (with Debian's patches) and prints "name version".
fetch() {
  local name=$1 dl=$work/dl/$1 v
  for v in $(versions_of "$name"); do
    rm -rf "$dl" && mkdir -p "$dl"
    if (cd "$dl" && apt-get source --only-source --download-only -q "$name=$v") >>"$work/fetch.log" 2>&1; then
      dpkg-source --no-check -x "$dl"/*.dsc "$work/src/$name" >>"$work/fetch.log" 2>&1
      echo "$name $v"
      return
    fi
    log "$name $v could not be downloaded, trying an older version"
  done
  log "no version of $name could be downloaded"
  return 1
}

key_for() {
  { cat "${BASH_SOURCE[0]}" "$toolchain"; echo "$compiler"; echo "$1"; } | short_hash
}

cmake_build() {
  local name=$1
  shift
  cmake -S "$work/src/$name" -B "$work/build/$name" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_USE_STATIC_LIBS=ON -DZLIB_LIBRARY="$sysroot/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$sysroot/include" "$@"
}

build_re2() {
  local src=$work/src/re2
  # Debian's repacked tarball drops these generated tables; Debian regenerates
  # them from its unicode-data package (its patch points unicode.py there),
  # with Debian's own python3, which has six.
  perl "$src/re2/make_perl_groups.pl" >"$src/re2/perl_groups.cc"
  /usr/bin/python3 "$src/re2/make_unicode_casefold.py" >"$src/re2/unicode_casefold.cc"
  /usr/bin/python3 "$src/re2/make_unicode_groups.py" >"$src/re2/unicode_groups.cc"
  cmake_build re2 -DRE2_BUILD_TESTING=OFF
  cmake --build "$work/build/re2" -j "$jobs"
  DESTDIR=$stage cmake --install "$work/build/re2"
}

build_jpeg() {
  local src=$work/src/libjpeg-turbo build=$work/build/libjpeg-turbo
  cmake_build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
  # Its install step wants the command-line tools built too; only the library
  # and its four headers are needed.
  cmake --build "$build" -j "$jobs" --target jpeg-static
  cp "$build/libjpeg.a" "$dest/lib/"
  cp "$build/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$dest/include/"
}

build_spng() {
  local src=$work/src/libspng obj=$work/build/libspng/spng.o
  # Its CMake cannot build static-only; the library is one C file.
  mkdir -p "$(dirname "$obj")"
  "$cc" -O2 -DNDEBUG -DSPNG_STATIC -c "$src/spng/spng.c" -o "$obj"
  x86_64-w64-mingw32-ar rcs "$dest/lib/libspng.a" "$obj"
  cp "$src/spng/spng.h" "$dest/include/"
}

build_zip() {
  cmake_build libzip -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$work/build/libzip" -j "$jobs"
  DESTDIR=$stage cmake --install "$work/build/libzip"
}

build_curl() {
  local lib=$work/src/curl/lib
  # curl's plain Makefile skips the minutes of configure checks its CMake
  # runs. Its own settings are appended to CFLAGS from the environment, so the
  # extra defines go there (on the command line they would replace them).
  # CURL_STATICLIB keeps the objects from marking their functions dllexport.
  mkdir -p "$lib/x86_64-w64-mingw32"
  CFLAGS="-O2 -DCURL_STATICLIB -DHTTP_ONLY" \
    make -C "$lib" -f Makefile.mk -j "$jobs" CC="$cc" AR=x86_64-w64-mingw32-ar \
    CFG=-schannel-sspi-ipv6-zlib ZLIB_PATH="$sysroot" libcurl.a
  cp "$lib/libcurl.a" "$dest/lib/"
  mkdir -p "$dest/include/curl"
  cp "$work/src/curl/include/curl/"*.h "$dest/include/curl/"
}

build_one() {
  local name=$1 started=$SECONDS
  log "building $name"
  log_file=$work/$name.log
  "build_$name" >"$log_file" 2>&1
  log_file=
  log "built $name in $((SECONDS - started)) s"
}

on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ] && [ -n "${log_file:-}" ] && [ -f "$log_file" ]; then
    log "failed; the end of $log_file:"
    tail -n 40 "$log_file" >&2
  fi
  if [ -n "${work:-}" ]; then
    rm -rf "$work"
  fi
}

compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n1)
# Reading apt's local lists is cheap; the network is needed only when they
# lack the sources.
candidates=$(list_candidates)
if ! have_all_candidates; then
  ensure_deb_src
  as_root apt-get update -q >&2
  candidates=$(list_candidates)
  have_all_candidates || { log "apt knows no source of one of: ${sources[*]}"; exit 1; }
fi

if [ ! -w "$cache" ]; then
  as_root mkdir -p "$cache"
  as_root chown "$(id -u):$(id -g)" "$cache"
fi

# Which versions were downloadable is known only after downloading; it is
# remembered per state of apt's lists, so that a rerun needs no network.
chosen_file=$cache/sources-$(short_hash <<<"$candidates").txt
if [ -f "$chosen_file" ]; then
  prefix=$cache/windows-deps-$(key_for "$(cat "$chosen_file")")
  if [ -d "$prefix" ]; then
    echo "$prefix"
    exit 0
  fi
fi

trap on_exit EXIT
trap 'exit 130' INT TERM HUP
work=$(mktemp -d "$cache/.build-XXXXXX")
mkdir "$work/src"
started=$SECONDS
log_file=$work/fetch.log
chosen=
for name in "${sources[@]}"; do
  log "fetching the source of $name"
  chosen+=$(fetch "$name")$'\n'
done
log_file=
printf '%s' "$chosen" >"$work/chosen"
mv "$work/chosen" "$chosen_file"
prefix=$cache/windows-deps-$(key_for "$(cat "$chosen_file")")
if [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

# Installing through DESTDIR lets files that name the prefix (pkg-config,
# CMake configs) name the final one, while the tree is built elsewhere.
stage=$work/stage
dest=$stage$prefix
mkdir -p "$dest/include" "$dest/lib" "$dest/headers"
for name in re2 jpeg spng zip curl; do
  build_one "$name"
done
# Header-only libraries get a folder of their own, as /usr/include must never
# be on a MinGW include path.
ln -s /usr/include/boost "$dest/headers/boost"
ln -s /usr/include/nlohmann "$dest/headers/nlohmann"
cp "$chosen_file" "$dest/debian-sources.txt"

# Only a complete tree ever gets the final name. Another run may have
# finished the same tree meanwhile; -T keeps mv from nesting into it.
if ! mv -T "$dest" "$prefix" 2>/dev/null && [ ! -d "$prefix" ]; then
  log "could not move the finished tree to $prefix"
  exit 1
fi
log "done in $((SECONDS - started)) s"
echo "$prefix"
