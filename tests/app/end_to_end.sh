#!/usr/bin/env bash
# The whole program as a user meets it: under Xvfb with a window manager,
# the real sgb started from a fresh run directory whose path holds Chinese,
# driven with xdotool; sgbdb adds a record from another process meanwhile.
#   end_to_end.sh BUILD_DIR [SCREENSHOT.png]
set -euo pipefail
build=$(cd "$1" && pwd)
screenshot=${2:-}
export LC_ALL=C.UTF-8

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""; wm_pid=""; sgb_pid=""
cleanup() {
  for p in $sgb_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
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

run="$work/拾光簿测试"
mkdir -p "$run"
cp "$build/sgb" "$run/sgb"
sgbdb="$build/sgbdb"
"$sgbdb" create "$run/sgb.edb" --password 5846270 文件名:text:256 备注:memo 地址:memo >/dev/null
"$sgbdb" add "$run/sgb.edb" --password 5846270 notes.txt "" /srv/notes >/dev/null

# shellcheck source=x_windows.sh
source "$(dirname "$0")/x_windows.sh"
# Dismisses the message box "信息：" after checking it is there.
dismiss_box() {
  local box
  box=$(window "信息：") || fail "no message box ($1)"
  xdotool windowactivate --sync "$box" key Return
  sleep 0.5
}
# The pause lets a loaded machine move the focus before the next keys.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep 0.8; }
type_text() { xdotool type --delay 100 "$1"; sleep 0.3; }

# Under the sanitizers: what the X platform keeps to the end is no leak.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
(cd /; QT_QPA_PLATFORM=xcb exec "$run/sgb") >"$work/sgb.log" 2>&1 &
sgb_pid=$!
main=$(window "拾光簿——我的记忆专家.*1.0测试版本") || fail "the window did not appear"
xdotool windowactivate --sync "$main"
sleep 0.5

# Client coordinates: the entry group sits at 4, -1.
click 236 36;  type_text "report.doc"
click 236 81;  type_text "第二版"
click 275 123; type_text "/home/我/文档"
click 460 57                       # 确认添加
dismiss_box "add"
click 456 164                      # >>>更多功能
# Another process adds a record while the program runs.
"$sgbdb" add "$run/sgb.edb" --password 5846270 --wait 3000 report-old.txt 旧版 /srv/old >/dev/null
click 256 195; type_text "rep"
click 456 196                      # 确认: lists report.doc and report-old.txt
click 60 268                       # the second row: report-old.txt
sleep 0.5
if [ -n "$screenshot" ]; then
  import -window "$main" -frame "$screenshot"
fi
click 444 383                      # 删除当前选中记录
xdotool key alt+F4                 # the close box's request
dismiss_box "farewell"
status=0
wait "$sgb_pid" || status=$?
sgb_pid=""
[ "$status" -eq 0 ] || fail "sgb exited with $status: $(cat "$work/sgb.log")"

listing=$("$sgbdb" list "$run/sgb.edb" --password 5846270)
echo "$listing"
expected=$(printf '#\tserial\tstate\t文件名\t备注\t地址\n1\t1\tlive\tnotes.txt\t\t/srv/notes\n2\t2\tlive\treport.doc\t第二版\t/home/我/文档')
[ "$listing" = "$expected" ] || fail "the database is not as the actions left it; expected:
$expected"
# A run directory named in GBK bytes (a Chinese archive unpacked from
# another system): the program opens the sgb.edb in it and adds there.
gbk_run="$work/$(printf 'gbk-\xb2\xe2\xca\xd4')"
mkdir "$gbk_run"
cp "$build/sgb" "$gbk_run/sgb"
mkdir "$work/made"
"$sgbdb" create "$work/made/sgb.edb" --password 5846270 文件名:text:256 备注:memo 地址:memo >/dev/null
mv "$work/made/sgb.edb" "$work/made/sgb.EDT" "$gbk_run/"
(cd /; QT_QPA_PLATFORM=xcb exec "$gbk_run/sgb") >"$work/sgb-gbk.log" 2>&1 &
sgb_pid=$!
main=$(window "拾光簿——我的记忆专家.*1.0测试版本") || fail "the window did not appear: $(cat "$work/sgb-gbk.log")"
xdotool windowactivate --sync "$main"
sleep 0.5
click 236 36; type_text "gbk.txt"
click 460 57                       # 确认添加
dismiss_box "add in the GBK-named directory"
xdotool key alt+F4
dismiss_box "farewell"
status=0
wait "$sgb_pid" || status=$?
sgb_pid=""
[ "$status" -eq 0 ] || fail "sgb exited with $status: $(cat "$work/sgb-gbk.log")"
mv "$gbk_run/sgb.edb" "$gbk_run/sgb.EDT" "$work/made/"
listing=$("$sgbdb" list "$work/made/sgb.edb" --password 5846270)
grep -q $'gbk.txt\t\t' <<<"$listing" || fail "no record added in the GBK-named directory: $listing"
echo "2 passed, 0 failed"
