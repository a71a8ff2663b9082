#!/usr/bin/env bash
# CPU of a 720p30 publish (the test picture recorded with libx264) by the
# shipped airlume process, in three states of its window:
#   none    no display at all (offscreen platform): the window can never show
#   hidden  on an X server with a tray, the window hidden in the tray
#   shown   the window restored by a double click on the tray icon and "Vídeo"
#           and "Áudio" ticked with the mouse, the picture drawn in the panel
# Each run measures user + system time from /proc over a fixed span after a
# warm-up, and prints the share of one core.
#   bench/window_cpu.sh [seconds] [rounds]     (defaults 20 and 2)
# Needs Xvfb, trayer (an XEmbed tray), xdotool and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
rounds="${2:-2}"
warmup=8
build="${AIRLUME_BUILD_DIR:-build}"
[ -x "$build/airlume" ] || scripts/build airlume >/dev/null
for tool in Xvfb trayer xdotool import; do
  command -v "$tool" >/dev/null || { echo "window_cpu: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((200 + $$ % 500))"
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY="$display" trayer --edge top --align right --widthtype pixel --width 100 \
  --heighttype pixel --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

export XDG_CONFIG_HOME="$work/config" AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/
config="format='mp4' video::codec='libx264' video::preset='veryfast' video::bitrate='3M' audio::codec='aac'"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# The tray icon's centre: the window that trayer embedded for the publisher.
tray_icon_centre() {
  DISPLAY="$display" xwininfo -root -tree | awk '/"airlume": \("airlume" "airlume"\)  22x22/ {
    split($0, a, "+"); x = a[4]; y = a[5]; print x + 11, y + 11; exit }'
}

show_and_monitor() {
  local x y wx wy
  read -r x y < <(tray_icon_centre)
  DISPLAY="$display" xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
  sleep 1
  read -r wx wy < <(DISPLAY="$display" xwininfo -name "AmbreloTech Airlume - Stream: $work/rec" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
  DISPLAY="$display" xdotool mousemove $((wx + 516)) $((wy + 343)) click 1   # Vídeo
  DISPLAY="$display" xdotool mousemove $((wx + 516)) $((wy + 360)) click 1   # Áudio
  sleep 1
  DISPLAY="$display" import -window root -crop "566x398+$wx+$wy" "$work/shown.png"
}

# run <state>: prints the share of one core the publisher took.
run() {
  local state="$1" end pid before after hz
  rm -rf "$work/rec" "$XDG_CONFIG_HOME"
  mkdir -p "$work/rec" "$XDG_CONFIG_HOME"
  end="$(date -d "+$((warmup + seconds + 10)) seconds" '+%Y-%m-%d %H:%M:%S')"
  if [ "$state" = none ]; then
    env -u DISPLAY QT_QPA_PLATFORM=offscreen "$build/airlume" 0 "$work/rec" "$config" "test pattern" OTHER 720 30p \
      "" "" "$end" >"$work/$state.out" 2>&1 &
  else
    DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/airlume" 0 "$work/rec" "$config" "test pattern" OTHER 720 30p \
      "" "" "$end" >"$work/$state.out" 2>&1 &
  fi
  pid=$!
  pids+=("$pid")
  sleep 3
  [ "$state" = shown ] && show_and_monitor
  sleep "$warmup"
  hz=$(getconf CLK_TCK)
  before=$(ticks "$pid")
  sleep "$seconds"
  after=$(ticks "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (a - b) / hz / s }'
}

echo "720p30 record of the test picture, ${seconds}s per run after ${warmup}s, $(nproc) cores"
printf '%-8s' state; for r in $(seq "$rounds"); do printf '%10s' "round$r"; done; echo "   (% of one core)"
for state in none hidden shown; do
  printf '%-8s' "$state"
  for _ in $(seq "$rounds"); do printf '%10s' "$(run "$state")"; done
  echo
done
[ -f "$work/shown.png" ] && cp "$work/shown.png" "$build/window_cpu_shown.png" &&
  echo "the shown window as the X server drew it: $build/window_cpu_shown.png"
