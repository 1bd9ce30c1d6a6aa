#!/usr/bin/env bash
# The Debian package as a user meets it: packed from the build with CPack,
# its files listed, lintian run (errors fail), unpacked, and the unpacked
# /usr/bin/sgb started by an unprivileged user (nobody, when the test runs
# as root) under Xvfb: the first start makes the user's own database, a
# record is added with xdotool, and sgbdb lists it from there.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
export LC_ALL=C.UTF-8

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
xvfb_pid=""; wm_pid=""; sgb_pid=""
cleanup() {
  for p in $sgb_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Packed from this build (already built: CPack only installs and packs).
(cd "$build" && cpack -G DEB -B "$work/dist" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/dist/sgb_*_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(./usr/bin/sgb ./usr/bin/sgbdb ./usr/share/applications/sgb.desktop
          ./usr/share/icons/hicolor/64x64/apps/sgb.png ./usr/share/doc/sgb/copyright
          ./usr/share/doc/sgb/changelog.Debian.gz)
for page in "$source"/docs/man/*.1; do expected+=("./usr/share/man/man1/$(basename "$page").gz"); done
for f in "${expected[@]}"; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package:
$contents"
done
if grep -q "sgb.edb" <<<"$contents"; then fail "the package holds a database"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libc6 qt6-translations-l10n; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
cat "$work/lintian.log"

# Unpacked as root owns it: the user cannot write /usr/bin, so the program
# counts as installed.
root="$work/root"
dpkg-deb -x "$deb" "$root"
chmod -R a-w "$root/usr/bin"
home="$work/home"
mkdir -p "$home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# A display of our own: Xvfb takes the first free number itself and says
# which (tests of other trees may start theirs at the same moment).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
xdpyinfo >/dev/null 2>&1 || fail "no display $DISPLAY: $(cat "$work/xvfb.log")"
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
sleep 1

# shellcheck source=x_windows.sh
source "$(dirname "$0")/x_windows.sh"
dismiss_box() {
  local box
  box=$(window "信息：") || fail "no message box ($1): $(cat "$work/sgb.log")"
  xdotool windowactivate --sync "$box" key Return
  sleep 0.5
}

(cd /; exec env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=xcb "${as_user[@]}" "$root/usr/bin/sgb") \
  >"$work/sgb.log" 2>&1 &
sgb_pid=$!
main=$(window "拾光簿——我的记忆专家.*1.0测试版本") || fail "the window did not appear: $(cat "$work/sgb.log")"
xdotool windowactivate --sync "$main"
sleep 0.5
xdotool mousemove --window "$main" 236 36 click 1; sleep 0.3
xdotool type --delay 100 "installed.txt"; sleep 0.3
xdotool mousemove --window "$main" 275 123 click 1; sleep 0.3
xdotool type --delay 100 "/srv/shelf"; sleep 0.3
xdotool mousemove --window "$main" 460 57 click 1; sleep 0.3   # 确认添加
dismiss_box "add"
xdotool key alt+F4
dismiss_box "farewell"
status=0
wait "$sgb_pid" || status=$?
sgb_pid=""
[ "$status" -eq 0 ] || fail "sgb exited with $status: $(cat "$work/sgb.log")"

database="$home/.local/share/sgb/sgb.edb"
[ -f "$database" ] || fail "no database in the user's data directory"
[ "$(stat -c %a "$home/.local/share/sgb")" = 700 ] || fail "the folder is not 0700"
[ "$(stat -c %a "$database")" = 600 ] || fail "the database is not 0600"
[ ! -e "$root/usr/bin/sgb.edb" ] || fail "a database beside the installed program"
listing=$("${as_user[@]}" "$root/usr/bin/sgbdb" list "$database" --password 5846270)
echo "$listing"
grep -q $'installed.txt\t\t/srv/shelf' <<<"$listing" || fail "the record is not in the user's database"
echo "1 passed, 0 failed"
