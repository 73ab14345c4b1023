#!/bin/sh
# windows-deps.sh BUILD_DIR: the Windows part of the bootstrap. Builds, once,
# the libraries the Windows build links statically with mingw-w64 i686, into
# BUILD_DIR/deps/prefix: Zydis from Debian's source package of exactly the
# version the Linux build links (so both builds decode alike), with the
# Zycore headers of the installed libzycore-dev, and GoogleTest from Debian's
# googletest sources. Nothing of it is committed; a finished prefix is kept
# and reused.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
deps="$out/deps"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-i686.cmake"
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}

zydis_version=$(dpkg-query -W -f='${Version}' libzydis-dev:i386)
zycore_version=$(dpkg-query -W -f='${Version}' libzycore-dev:i386)
# The stamp names what the prefix holds; a change of the recipe renames it.
stamp="$prefix/.built-2-zydis-$zydis_version-zycore-$zycore_version-cli-json"
[ -e "$stamp" ] && exit 0

# The source indexes come from the source entries that scripts/bootstrap.sh
# test adds; they are fetched here when those are newer than the last update.
if ! apt-get source --print-uris zydis="$zydis_version" >/dev/null 2>&1; then
  mkdir -p "$deps"
  apt-get update >"$deps/apt-update.log" 2>&1 || {
    echo "windows-deps: apt-get update failed:" >&2
    cat "$deps/apt-update.log" >&2
    exit 1
  }
fi

rm -rf "$deps/src" "$prefix"
mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"
# apt's own messages are kept and shown with the command when it fails (no
# source entries, a version gone from the archive, no network).
(cd "$deps/src" && apt-get source -q zydis="$zydis_version") >"$deps/apt-source.log" 2>&1 || {
  echo "windows-deps: (cd $deps/src && apt-get source -q zydis=$zydis_version) failed:" >&2
  cat "$deps/apt-source.log" >&2
  echo "windows-deps: sh scripts/bootstrap.sh test adds the source entries it needs" >&2
  exit 1
}
zydis_src=$(find "$deps/src" -maxdepth 1 -type d -name 'zydis-*' | head -n1)
# Zycore's headers come from the installed libzycore-dev, the very version the
# Linux build compiles against.
cp -r /usr/include/Zycore "$prefix/include/"
# The host tool's header-only libraries, from their Debian packages.
cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"

build() {  # name source-dir target cmake-options...
  name=$1 src=$2 target=$3
  shift 3
  log="$deps/build-$name.log"
  { cmake -S "$src" -B "$deps/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
    cmake --build "$deps/build-$name" -j"$jobs" --target "$target"; } >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
}

# Only the decoder is built: the formatter and encoder change nothing in what
# the decoder answers, and they would need Zycore's compiled parts.
build zydis "$zydis_src" Zydis -DZYDIS_BUILD_SHARED_LIB=OFF -DZYDIS_BUILD_TOOLS=OFF \
  -DZYDIS_BUILD_EXAMPLES=OFF -DZYDIS_BUILD_DOXYGEN=OFF -DZYDIS_BUILD_MAN=OFF \
  -DZYDIS_FEATURE_FORMATTER=OFF -DZYDIS_FEATURE_ENCODER=OFF -DCMAKE_SKIP_INSTALL_RULES=ON \
  -DZYAN_ZYCORE_PATH="$root/platform/win32/zycore" -DZYCORE_HEADERS="$prefix/include" \
  -DZYCORE_CMAKE_DIR=/usr/lib/i386-linux-gnu/cmake/zycore
cp -r "$zydis_src/include/Zydis" "$prefix/include/"
cp "$deps/build-zydis/libZydis.a" "$prefix/lib/"

build gtest /usr/src/googletest all -DINSTALL_GTEST=ON
cmake --install "$deps/build-gtest" >>"$deps/build-gtest.log" 2>&1
touch "$stamp"
