#!/bin/sh
# wine-run.sh PROGRAM.exe ARGS...: runs a program of the Windows build under
# wine, headless, in the build's own wine prefix (<build>/wine), with the
# module directory (<build>/module) on the DLL search path. The build is the
# folder above the program's bin/. The Windows build's CMake uses this as its
# emulator, so CTest and the build itself run Windows programs through it.
set -eu
program=$1
shift
build=$(cd "$(dirname "$program")/.." && pwd)
export WINEPREFIX="${VX_WINEPREFIX:-$build/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:$(echo "$build/module" | tr / '\\')"
unset DISPLAY
# The prefix is made once, by whichever program comes first.
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.init.lock" sh -c \
    '[ -e "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true'
fi
exec wine "$program" "$@"
