#!/bin/sh
# bootstrap.sh [scan|test]: installs, idempotently, what a Debian 12 machine
# (root) lacks. Safe to run again: it installs only what is missing.
#   scan  what building the module and the host tool and scanning need
#         (scripts/scan.sh): the compiler, CMake and the i386 libraries;
#   test  (the default) the scanning level and what the tests need on top
#         (scripts/test.sh): clang for the fuzzers, GoogleTest, Google
#         Benchmark, Valgrind, Dask, the Windows build's cross compiler and
#         wine, the Linux tools the tests call, and the Debian packages whose
#         PE files form the test corpus; and the archive's source indexes,
#         from which the Windows build takes Zydis's sources.
set -eu
level=${1:-test}

# Building with -DVX_TESTS=OFF -DVX_BENCH=OFF finds Zydis (with Zycore),
# compiles the tool against CLI11 and nlohmann-json and the engine's digests
# against OpenSSL's header (libcrypto itself is loaded when a digest is
# taken); the default pubdir.inx is made by the tool itself.
scan_packages="g++-multilib cmake make libzydis-dev:i386 libcli11-dev nlohmann-json3-dev \
  libssl-dev:i386"
test_packages="clang libclang-rt-14-dev libgtest-dev:i386 libgmock-dev:i386 \
  libbenchmark-dev:i386 python3 python3-pefile openssl osslsigncode nasm \
  valgrind python3-distributed g++-mingw-w64-i686-posix wine wine32 googletest dpkg-dev \
  nsis gcc-mingw-w64-i686-win32-runtime gcc-mingw-w64-x86-64-win32-runtime \
  gcc-mingw-w64-i686-posix-runtime gcc-mingw-w64-x86-64-posix-runtime \
  gdb-mingw-w64-target libz-mingw-w64 libmono-cil-dev"
case "$level" in
  scan) packages=$scan_packages ;;
  test) packages="$scan_packages $test_packages" ;;
  *) echo "usage: sh scripts/bootstrap.sh [scan|test]" >&2; exit 2 ;;
esac
# The peer benchmark (bench/peers.sh) also needs the tools it compares with;
# it runs this script with VX_BOOTSTRAP_PEERS=1.
if [ "${VX_BOOTSTRAP_PEERS:-0}" = 1 ]; then
  packages="$packages hyperfine yara clamav"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: run as root (it installs Debian packages)" >&2
  exit 1
fi

# apt's own messages are shown as they come; a failure ends the bootstrap
# with the command that failed.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get "$@" && return 0
  echo "bootstrap: apt-get $* failed (apt's message above)" >&2
  exit 1
}
updated=0
update() {
  apt_get update
  updated=1
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  update
fi

# The Windows build compiles Zydis from Debian's source package
# (scripts/windows-deps.sh), so apt needs the archive's source indexes. For
# every entry of this release's suites that has no source counterpart yet,
# one is added in the format the entry is written in: deb822 stanzas in
# voridev-deb-src.sources, one-line entries in voridev-deb-src.list.
sources_list() {  # the machine's source lists, ours left out
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    case "$f" in */voridev-deb-src.*) continue ;; esac
    [ -f "$f" ] && echo "$f"
  done
  return 0
}
# awk program: pass 1 collects the URI and suite of every source entry there
# is; pass 2 prints, for every binary entry of this release's suites, the
# source entry it lacks (deb822 files to OUT822, one-line files to OUTLINE),
# once for each URI and suite.
mirror_sources='
BEGIN { enabled = 1 }
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function key(uri, suite) { sub(/\/+$/, "", uri); return uri " " suite }
function release(suite) { return suite == codename || index(suite, codename "-") == 1 }
function has_word(list, word,   n, w, i) {
  n = split(list, w, /[ \t]+/)
  for (i = 1; i <= n; i++) if (w[i] == word) return 1
  return 0
}
function stanza_end(   nu, ns, u, s, i, j, wanted, missing) {
  if (nlines && enabled) {
    nu = split(trim(uris), u, /[ \t]+/)
    ns = split(trim(suites), s, /[ \t]+/)
    if (spass == 1 && has_word(types, "deb-src"))
      for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) have[key(u[i], s[j])] = 1
    if (spass == 2 && has_word(types, "deb")) {
      wanted = ""
      for (j = 1; j <= ns; j++) {
        if (!release(s[j])) continue
        missing = 0
        for (i = 1; i <= nu; i++) if (!(key(u[i], s[j]) in have)) missing = 1
        if (!missing) continue
        wanted = wanted " " s[j]
        for (i = 1; i <= nu; i++) have[key(u[i], s[j])] = 1
      }
      if (wanted != "") {
        if (printed822++) print "" > out822
        print "Types: deb-src" > out822
        print "Suites:" wanted > out822
        for (i = 1; i <= nlines; i++) print line[i] > out822
      }
    }
  }
  nlines = 0; enabled = 1; types = uris = suites = ""; keep = 0
}
# A stanza ends with its file too; it belongs to the pass that read it.
FNR == 1 { if (deb822) stanza_end(); spass = pass; deb822 = FILENAME ~ /\.sources$/ }
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { stanza_end(); next }
deb822 && /^[ \t]/ { if (keep) line[++nlines] = $0; next }
deb822 {
  field = tolower(trim(substr($0, 1, index($0, ":") - 1)))
  value = trim(substr($0, index($0, ":") + 1))
  keep = 0
  if (field == "types") types = value
  else if (field == "suites") suites = value
  else if (field == "enabled") enabled = tolower(value) != "no"
  else if (field != "architectures") {
    if (field == "uris") uris = value
    keep = 1
    line[++nlines] = $0
  }
  next
}
{ sub(/#.*/, "") }
$1 == "deb" || $1 == "deb-src" {
  i = 2
  if ($2 ~ /^\[/) while (i <= NF && $i !~ /\]$/) i++
  if ($2 ~ /^\[/) i++
  if (i + 1 > NF) next
  if (pass == 1 && $1 == "deb-src") have[key($i, $(i + 1))] = 1
  if (pass == 2 && $1 == "deb" && release($(i + 1)) && !(key($i, $(i + 1)) in have)) {
    have[key($i, $(i + 1))] = 1
    sub(/^[ \t]*deb/, "deb-src")
    print > outline
  }
}
END { if (deb822) stanza_end() }
'
ensure_sources() {
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  lists=$(sources_list)
  [ -n "$lists" ] || return 0
  new822=$(mktemp) newline=$(mktemp)
  # shellcheck disable=SC2086 # the list names hold no blanks
  awk -v codename="$codename" -v out822="$new822" -v outline="$newline" "$mirror_sources" \
    pass=1 $lists pass=2 $lists
  changed=0
  for pair in "$new822 /etc/apt/sources.list.d/voridev-deb-src.sources" \
              "$newline /etc/apt/sources.list.d/voridev-deb-src.list"; do
    set -- $pair
    if [ -s "$1" ]; then
      if ! cmp -s "$1" "$2"; then
        cp "$1" "$2" && chmod 644 "$2"
        changed=1
      fi
    elif [ -e "$2" ]; then
      rm -f "$2"
      changed=1
    fi
  done
  rm -f "$new822" "$newline"
  if [ "$changed" = 1 ]; then
    echo "bootstrap: source indexes of $codename added (/etc/apt/sources.list.d/voridev-deb-src.*)"
    update
  fi
}
if [ "$level" = test ]; then
  ensure_sources
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -n "$missing" ] || exit 0

# A machine that never fetched the package lists (a fresh debootstrap root)
# or the i386 ones has none to install from.
if [ "$updated" = 0 ] && ! ls /var/lib/apt/lists/*_binary-i386_Packages* >/dev/null 2>&1; then
  update
fi
echo "bootstrap: installing$missing"
# shellcheck disable=SC2086
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing; then
  # The lists may be older than the archive (a package version gone): fetch
  # them and try once more, this time ending on apt's message.
  [ "$updated" = 1 ] && { echo "bootstrap: apt-get install failed (apt's message above)" >&2; exit 1; }
  update
  apt_get install -y --no-install-recommends $missing
fi
