#!/bin/sh
# windows.sh build [cmake options...]: builds the Windows configuration in
#   build/windows (mingw-w64 i686): Zydis and GoogleTest into build/windows/deps
#   first (scripts/windows-deps.sh, kept between runs), then the DLLs, the host
#   tool and the tests.
# windows.sh package: makes the deployable folder build/windows/heurscan-win32
#   (cmake --install of the Windows build: heurscan.exe beside the DLLs and
#   pubdir.inx) and its zip, build/windows/heurscan-win32.zip.
# windows.sh test LINUX_BUILD: runs the Windows tests under wine, then the
#   cross-check of scan and info output against the Linux build LINUX_BUILD,
#   the faults injected into copies of the module folder
#   (tests/tools/module_faults_test.py --windows), then the packaged folder as
#   a user runs it (scripts/windows-package-check.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/windows"
jobs=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
command=$1
shift
case "$command" in
  build)
    sh "$root/scripts/windows-deps.sh" "$out"
    log="$root/build/windows.configure.log"
    cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DVX_WIN_DEPS="$out/deps/prefix" -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=OFF "$@" \
      >"$log" 2>&1 || { cat "$log"; exit 1; }
    rm -f "$log"
    cmake --build "$out" -j"$jobs"
    ;;
  package)
    package="$out/heurscan-win32"
    rm -rf "$package" "$package.zip"
    cmake --install "$out" --prefix "$package" >/dev/null
    (cd "$out" && cmake -E tar cf heurscan-win32.zip --format=zip heurscan-win32)
    echo "$package"
    echo "$package.zip"
    ;;
  test)
    status=0
    (cd "$out" && ctest --output-on-failure --no-tests=error -j"$jobs") || status=1
    /usr/bin/python3 "$root/scripts/windows-check.py" "$1" "$out" || status=1
    VX_MODULE_DIR="$out/module" /usr/bin/python3 "$root/tests/tools/module_faults_test.py" --windows \
      "$out/bin/heurscan.exe" || status=1
    sh "$root/scripts/windows.sh" package >/dev/null &&
      sh "$root/scripts/windows-package-check.sh" "$out/heurscan-win32.zip" "$1" || status=1
    exit $status
    ;;
  *)
    echo "usage: windows.sh build [cmake options...] | windows.sh package | windows.sh test LINUX_BUILD" >&2
    exit 2
    ;;
esac
