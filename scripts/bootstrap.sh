#!/bin/sh
# Installs, idempotently, what a fresh Debian 12 machine (root) lacks to build,
# test and run the project. Safe to run again: it installs only what is missing.
set -eu

packages="g++-multilib cmake make clang libclang-rt-14-dev \
  libzydis-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 \
  libssl-dev:i386 python3 python3-pefile openssl osslsigncode nasm \
  nsis gcc-mingw-w64-i686-win32-runtime gcc-mingw-w64-x86-64-win32-runtime \
  gcc-mingw-w64-i686-posix-runtime gcc-mingw-w64-x86-64-posix-runtime \
  gdb-mingw-w64-target libz-mingw-w64 libmono-cil-dev libcli11-dev nlohmann-json3-dev \
  valgrind python3-distributed g++-mingw-w64-i686-posix wine wine32 googletest dpkg-dev"
# The peer benchmark (bench/peers.sh) also needs the tools it compares with;
# it runs this script with VX_BOOTSTRAP_PEERS=1.
if [ "${VX_BOOTSTRAP_PEERS:-0}" = 1 ]; then
  packages="$packages hyperfine yara clamav"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: run as root (it installs Debian packages)" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update
fi

# The Windows build compiles Zydis from Debian's source package
# (scripts/windows-deps.sh), so apt needs the archive's source indexes: a list
# of our own, the same archive and suites as the machine's binary sources.
sources=/etc/apt/sources.list.d/voridev-deb-src.sources
if [ ! -e "$sources" ] && [ -e /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
  apt-get update
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ ! -e /var/lib/apt/lists/lock ] || [ -z "$(ls /var/lib/apt/lists/*i386* 2>/dev/null)" ]; then
    apt-get update
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing || {
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
  }
fi
