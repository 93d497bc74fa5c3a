#!/usr/bin/env bash
# The Debian package as an administrator deploys it and a teacher uses it: built from the
# package preset, checked by lintian (no errors), appstreamcli and desktop-file-validate,
# installed with apt-get, sound switched on in the deployed file as an administrator does,
# /usr/bin/kestova-live started as an unprivileged user (HOME under
# a temporary folder) on a private test host (tests/package/teacher_session.sh), then
# removed with --purge: nothing of the package stays, the user's own settings do. The
# package is removed however the test ends, and a machine that already has the package
# installed is left alone (skipped).
#
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "package_test.sh: skipped: installing a package needs root" >&2
  exit 77
fi
for tool in apt-get dpkg lintian appstreamcli desktop-file-validate setpriv xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "package_test.sh: skipped: no $tool" >&2; exit 77; }
done

# One package test on this machine at a time, whichever work tree runs it.
exec 9>/run/lock/kestova-package-test.lock
flock 9

if dpkg-query -W -f='${Status}' kestova-live 2>/dev/null | grep -q "ok installed"; then
  echo "package_test.sh: skipped: kestova-live is installed already; not touching it" >&2
  exit 77
fi

work=$(mktemp -d /tmp/kestova-package.XXXXXX)
installed=""
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
cleanup() {
  if [ -n "$installed" ]; then apt remove --purge kestova-live >/dev/null 2>&1 || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

echo "== building the package"
(cd "$src" && cmake --preset package >/dev/null &&
  cmake --build --preset package -j "${KESTOVA_PACKAGE_JOBS:-4}" >"$work/build.log" 2>&1) ||
  { tail -n 30 "$work/build.log" >&2; fail "the package build"; }
deb=$(ls "$src"/build-package/kestova-live_*.deb)
[ "$(wc -w <<<"$deb")" -eq 1 ] || fail "not exactly one package: $deb"
echo "$deb"

echo "== checks"
lintian_rc=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
[ "$lintian_rc" -eq 0 ] || fail "lintian exit code $lintian_rc"
mkdir "$work/content"
dpkg-deb -x "$deb" "$work/content"
c=$work/content
desktop-file-validate "$c/usr/share/applications/kestova-live.desktop" ||
  fail "desktop-file-validate"
grep -qx 'Name=Kestova桌面直播' "$c/usr/share/applications/kestova-live.desktop" ||
  fail "the menu entry's name"
for icon in scalable/apps/kestova-live.svg 48x48/apps/kestova-live.png 256x256/apps/kestova-live.png; do
  [ -s "$c/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
appstreamcli validate --no-net "$c"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
dpkg-deb -I "$deb" conffiles | grep -qx /etc/kestova-live/onvif.ini ||
  fail "/etc/kestova-live/onvif.ini is not a conffile"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^project(kestova_live VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
  fail "the package version is not the project's"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libavformat <<<"$depends" || fail "no library dependencies computed"
# Loaded at run time, so named by the build rather than found by dpkg-shlibdeps.
grep -Eq '(^|, )libavdevice[0-9]+( |,|$)' <<<"$depends" || fail "no dependency on libavdevice"
! grep -qi '^sID' "$c/etc/kestova-live/onvif.ini" || fail "the deployed file holds a station ID"

echo "== installing"
installed=1
apt install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
[ -x /usr/bin/kestova-live ] && [ -x /usr/bin/kestova-console ] || fail "the programs are not in /usr/bin"
[ "$(/usr/bin/kestova-live --version)" = "kestova-live $(dpkg-deb -f "$deb" Version)" ] ||
  fail "kestova-live --version"
dpkg -L kestova-live >"$work/files.txt"
# The administrator presets sound on for every user, in the deployed file.
printf '\n[CaptureAudio]\nAudio=1\n' >>/etc/kestova-live/onvif.ini

echo "== the teacher's session"
# The user's home outlives the test host, so that what the removal leaves can be looked at.
chmod 755 "$work"
mkdir -p "$work/home"
chown nobody:nogroup "$work/home"
"$src/tests/harness/sandbox.sh" --xvfb 1920x1080 --pulse --addr 10.79.0.1/24 -- \
  "$src/tests/package/teacher_session.sh" "$build" "$work" || fail "the teacher's session"

echo "== removing"
cp "$work/home/.config/kestova-live/onvif.ini" "$work/user-before-removal.ini"
apt remove --purge kestova-live >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove --purge"; }
installed=""
! dpkg-query -W -f='${Status}' kestova-live 2>/dev/null | grep -q "installed" ||
  fail "the package is still known to dpkg"
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then fail "left after the removal: $f"; fi
done <"$work/files.txt"
for d in /etc/kestova-live /usr/share/doc/kestova-live; do
  [ ! -e "$d" ] || fail "left after the removal: $d"
done
cmp -s "$work/home/.config/kestova-live/onvif.ini" "$work/user-before-removal.ini" ||
  fail "the removal touched the user's settings"
echo "package test passed"
