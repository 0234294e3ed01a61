#!/usr/bin/env bash
# The Debian package as a user meets it: builds vozivezivu_VERSION_ARCH.deb
# from a build folder (default build/), installs it with apt, renders the
# installed demo to FLAC with the installed program, opens its manual page,
# and removes the package again. Needs root (apt); skips otherwise, and when
# a vozivezivu package is installed already (it is not ours to replace).
#   scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

skip() {
  echo "package test: skipped ($1)"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v apt-get >/dev/null || skip "no apt-get"
[ -f "$build/CPackConfig.cmake" ] || { echo "package test: no $build/CPackConfig.cmake (build first)" >&2; exit 1; }

# One package test at a time on this machine: the package is machine-wide.
exec 9>/var/lock/vozivezivu-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' vozivezivu 2>/dev/null | grep -q "install ok installed"; then
  skip "a vozivezivu package is installed already"
fi

tmp=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 vozivezivu >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "package test: FAILED: $1" >&2
  exit 1
}

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/vozivezivu_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no vozivezivu_*.deb"
echo "package test: built $(basename "$deb")"

# Its run-time dependencies are the shared libraries the programs link:
# nothing that only the tests or the bank generator need.
depends=$(dpkg-deb -f "$deb" Depends)
for p in freedoom libgtest libbenchmark xvfb xdotool imagemagick openttd planetblupi libvterm clang; do
  case "$depends" in *"$p"*) fail "the package depends on $p, which only the tests or the bank generator use";; esac
done
for p in liballegro4.4 libsndfile1 libsoxr0 libebur128-1 libsdl2-2.0-0; do
  case "$depends" in *"$p"*) ;; *) fail "the package does not depend on $p";; esac
done

installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log" >&2; fail "apt-get install"; }

# The installed program, from the PATH, on the installed demo.
demo=/usr/share/doc/vozivezivu/examples/demo.rad
[ -f "$demo" ] || fail "no $demo"
(cd "$tmp" && env -u DISPLAY vozivezivu --render=d.flac "$demo" >render.log 2>&1) || { cat "$tmp/render.log" >&2; fail "render"; }
bytes=$(stat -c %s "$tmp/d.flac")
[ "$bytes" -gt 100000 ] || fail "the render d.flac holds only $bytes bytes"
[ "$(head -c 4 "$tmp/d.flac")" = "fLaC" ] || fail "d.flac is no FLAC file"
oplrender --help | grep -q "usage: oplrender" || fail "oplrender --help"

if command -v man >/dev/null; then
  MANPAGER=cat MANWIDTH=80 man vozivezivu 2>/dev/null | grep -q "opl-log" || fail "man vozivezivu"
  MANPAGER=cat man oplrender 2>/dev/null | grep -q "register log" || fail "man oplrender"
else
  echo "package test: no man command; the manual pages were not opened"
fi
[ -f /usr/share/doc/vozivezivu/copyright ] || fail "no copyright file"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 vozivezivu >"$tmp/remove.log" 2>&1 \
  || { cat "$tmp/remove.log" >&2; fail "apt-get remove"; }
installed=false
[ ! -e /usr/bin/vozivezivu ] && [ ! -e "$demo" ] || fail "files left after apt-get remove"
echo "package test: passed (built, installed, rendered the demo, opened the manual page, removed)"
