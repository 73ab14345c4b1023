#!/bin/sh
# windows-package-check.sh ZIP LINUX_BUILD: runs the packaged Windows folder
# as a user runs it. The zip made by `scripts/windows.sh package` is
# unpacked onto wine's drive C:, and `heurscan.exe --version` and
# `heurscan.exe scan C:\...\samples` run from another working directory,
# with no WINEPATH and a PATH of system folders only, so that nothing but
# the folder itself supplies the tool's DLLs. The scan's lines, exit status
# and summary must be those of the Linux build LINUX_BUILD over the same
# files (the scan fixtures of its generator), paths aside; --version must
# name the folder with backslashes only.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
linux=$(cd "$2" && pwd)
export WINEPREFIX="${VX_WINEPREFIX:-$root/build/windows/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH DISPLAY VX_MODULE_DIR
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.init.lock" sh -c \
    '[ -e "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true'
fi

name=vx-package-check.$$
drive="$WINEPREFIX/drive_c/$name"
elsewhere=$(mktemp -d)
trap 'rm -rf "$drive" "$elsewhere"' EXIT
mkdir -p "$drive"
(cd "$drive" && cmake -E tar xf "$zip")
"$linux/bin/scan_fixtures" "$drive/samples" >/dev/null
# wine shows a link as what it points to: the Linux scan test covers links.
find "$drive/samples" -type l -delete

failed=0
fail() {
  printf "windows-package-check: %s\n" "$*" >&2
  failed=1
}
tool="C:\\$name\\heurscan-win32\\heurscan.exe"
cd "$elsewhere"
version=$(PATH=/usr/bin:/bin wine "$tool" --version 2>&1) || fail "heurscan.exe --version failed: $version"
printf '%s\n' "$version"
case "$version" in
  *"module directory: C:\\$name\\heurscan-win32\\"*) ;;
  *) fail "--version does not name the packaged folder as its module directory" ;;
esac
printf '%s\n' "$version" | grep '^module directory:' | grep -q / && fail "--version mixes separators"

status=0
PATH=/usr/bin:/bin wine "$tool" scan "C:\\$name\\samples" >windows.out 2>windows.err || status=$?
linux_status=0
"$linux/bin/heurscan" scan "$drive/samples" >linux.out 2>linux.err || linux_status=$?
[ "$status" = "$linux_status" ] ||
  fail "exit status $status under wine, $linux_status on Linux: $(cat windows.err)"
# The lines in walk order and the summary, each path as a relative one.
same() {
  sed -e 's/\r$//' -e 's|"path":"C:\\\\'"$name"'\\\\samples\\\\|"path":"|' -e '/"path":"/s|\\\\|/|g' \
      -e "s|\"path\":\"$drive/samples/|\"path\":\"|" "$1" | sort
}
if ! same windows.out | cmp -s - "$(same linux.out >linux.sorted && echo linux.sorted)"; then
  fail "the scan under wine differs from the Linux build's:"
  same windows.out | diff - linux.sorted | head -n 20 >&2
fi
summary() { grep '^heurscan: .* files' "$1" | sed 's/, [0-9.]* s.*//'; }
[ "$(summary windows.err)" = "$(summary linux.err)" ] ||
  fail "summary differs: '$(summary windows.err)' against '$(summary linux.err)'"
lines=$(wc -l <windows.out)
[ "$lines" -gt 0 ] || fail "the scan under wine wrote no line"
if [ "$failed" = 0 ]; then
  echo "windows-package-check: heurscan-win32 scanned $lines files from another folder with no WINEPATH, as the Linux build (exit $status)"
fi
exit $failed
