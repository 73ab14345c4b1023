#!/bin/sh
# fresh-machine-check.sh [CASE...]: checks the README's two set-up commands
# on fresh Debian 12 machines, in both orders. Needs root, debootstrap and
# network access to the Debian archive; it is no part of CI.
#
# A case is FORMAT-ORDER: FORMAT "classic" (the one-line
# /etc/apt/sources.list, as debootstrap and the installer write it) or
# "deb822" (/etc/apt/sources.list.d/debian.sources); ORDER "scan-test" (the
# main command, then the test command), "test-scan", or one command alone
# ("scan", "test"). The default is the four cases of both orders. Each case gets a clean root of its own, made with debootstrap
# (minbase) from one base kept in the work folder, with this checkout (the
# files git knows, as they are in the working tree) in /root/voridev, and runs
# there, in a chroot, the commands of its order (the second also when the
# first failed):
#   sh scripts/scan.sh /usr/lib/i386-linux-gnu    (exit 0 or 1 passes)
#   sh scripts/test.sh
# The cases run in parallel, each with VX_JOBS (default: the cores shared out
# among them). Prints, for each command, its time, exit status and the number
# of packages it installed; a log per case is kept. Exit status 0 only when
# every command of every case passed.
#
# Settings: VX_FRESH_DIR work folder (default /var/tmp/vx-fresh; the roots
# are made anew there on each run), VX_FRESH_MIRROR (default
# http://deb.debian.org/debian), VX_FUZZ_SECONDS (passed to the test command).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
work=${VX_FRESH_DIR:-/var/tmp/vx-fresh}
mirror=${VX_FRESH_MIRROR:-http://deb.debian.org/debian}
cases=${*:-classic-scan-test classic-test-scan deb822-scan-test deb822-test-scan}
count=$(echo $cases | wc -w)
cores=$(nproc 2>/dev/null || echo 2)
jobs=${VX_JOBS:-$(( cores / count > 1 ? cores / count : 1 ))}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine-check: run as root (debootstrap, chroot, mount)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || {
  echo "fresh-machine-check: needs debootstrap (apt-get install debootstrap)" >&2
  exit 1
}
mkdir -p "$work"

base="$work/base"
if [ ! -e "$base/.complete" ]; then
  rm -rf --one-file-system "$base"
  echo "== debootstrap --variant=minbase bookworm ($mirror)"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/base.log" 2>&1 || {
    tail -n 20 "$work/base.log"
    exit 1
  }
  touch "$base/.complete"
fi

# sources FORMAT ROOT: the apt sources of a freshly installed machine, in one
# format: the release, its updates and its security suite, binary only.
sources() {
  case "$1" in
    classic)
      cat >"$2/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
      ;;
    deb822)
      rm -f "$2/etc/apt/sources.list"
      cat >"$2/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
      ;;
  esac
}

mounted() { grep -q " $1" /proc/mounts; }
unmount_all() {  # ROOT
  for m in dev/shm dev/pts dev sys proc; do
    mounted "$1/$m" && umount "$1/$m"
  done
  ! mounted "$1/"
}

# one CASE: runs in the background; its summary lines go to WORK/CASE.result.
one() {
  name=$1 format=${1%%-*} order=${1#*-}
  box="$work/$name"
  result="$work/$name.result"
  log="$work/$name.log"
  unmount_all "$box" || { echo "$name: $box still has mounts" >"$result"; return; }
  rm -rf --one-file-system "$box"
  cp -a "$base" "$box"
  sources "$format" "$box"
  # No service starts inside the root (a daemon would hold its mounts).
  printf '#!/bin/sh\nexit 101\n' >"$box/usr/sbin/policy-rc.d"
  chmod 755 "$box/usr/sbin/policy-rc.d"
  mkdir -p "$box/root/voridev"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -xf - -C "$box/root/voridev"
  mount -t proc proc "$box/proc"
  mount -t sysfs sysfs "$box/sys"
  mount --bind /dev "$box/dev"
  mount --bind /dev/pts "$box/dev/pts"
  mount -t tmpfs tmpfs "$box/dev/shm"
  : >"$result"
  : >"$log"
  for step in $(echo "$order" | tr - ' '); do
    case "$step" in
      scan) command="sh scripts/scan.sh /usr/lib/i386-linux-gnu" ;;
      test) command="sh scripts/test.sh" ;;
    esac
    before=$(chroot "$box" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii')
    start=$(date +%s)
    echo "== $command" >>"$log"
    chroot "$box" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      VX_JOBS="$jobs" ${VX_FUZZ_SECONDS:+VX_FUZZ_SECONDS=$VX_FUZZ_SECONDS} \
      sh -c "cd /root/voridev && $command" >>"$log" 2>&1 </dev/null
    rc=$?
    seconds=$(( $(date +%s) - start ))
    after=$(chroot "$box" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii')
    verdict=passed
    case "$step:$rc" in scan:0 | scan:1 | test:0) ;; *) verdict=FAILED ;; esac
    printf '%-18s %-5s %-6s exit %-3s %5d s  %4d packages installed (%d in all)\n' \
      "$name" "$step" "$verdict" "$rc" "$seconds" "$((after - before))" "$after" >>"$result"
  done
  # A test command's last lines are its counts.
  [ "${order#*test}" != "$order" ] && sed -n '/^== counts ==$/,/^total: /p' "$log" | sed "s/^/$name   /" >>"$result"
  unmount_all "$box" || echo "$name: could not unmount everything under $box" >>"$result"
}

echo "== cases: $cases ($jobs build jobs each; logs in $work/CASE.log)"
pids=""
for c in $cases; do
  case "$c" in
    classic-* | deb822-*) ;;
    *) echo "fresh-machine-check: no case $c" >&2; exit 2 ;;
  esac
  for step in $(echo "${c#*-}" | tr - ' '); do
    case "$step" in scan | test) ;; *) echo "fresh-machine-check: no step $step in $c" >&2; exit 2 ;; esac
  done
  one "$c" &
  pids="$pids $!"
done
# shellcheck disable=SC2086
wait $pids
status=0
for c in $cases; do
  cat "$work/$c.result"
  steps=$(echo "${c#*-}" | tr - ' ' | wc -w)
  [ "$(grep -cE "^$c +(scan|test) +passed " "$work/$c.result")" = "$steps" ] || status=1
  grep -q 'could not\|still has' "$work/$c.result" && status=1
done
exit $status
