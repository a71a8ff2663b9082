#!/usr/bin/env bash
# Whole-process cost of a 720p30 publish, side by side with the ffmpeg command
# line doing the same work, both sending to one local nginx RTMP server; then
# the cost of a publisher whose sink delivers nothing.
#   bench/publisher_vs_ffmpeg.sh [seconds]      (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build="${AIRLUME_BUILD_DIR:-build}"
[ -x "$build/airlume" ] || scripts/build airlume >/dev/null

source bench/local_nginx.sh
work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT
nginx_start "$work"
port=$rtmp_port

config="format='flv' video::codec='libx264' video::preset='veryfast' video::bitrate='3M' video::gop='60' audio::codec='aac' audio::bitrate='128k'"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/
mkdir -p "$XDG_CONFIG_HOME/airlume"

# side_by_side <title> <sink> <instance>: the publisher on the sink and the
# ffmpeg command line on testsrc2 + sine, at the same time, for $seconds.
side_by_side() {
  local title="$1" sink="$2" instance="$3"
  local end
  end="$(date -d "+$seconds seconds" '+%Y-%m-%d %H:%M:%S')"
  /usr/bin/time -f '%U %S %M' -o "$work/airlume.time" \
    "$build/airlume" "$instance" "rtmp://127.0.0.1:$port/live/a$instance" "$config" "$sink" OTHER 720 30p \
    "" "" "$end" &
  local a=$!
  /usr/bin/time -f '%U %S %M' -o "$work/ffmpeg.time" \
    ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=1280x720:rate=30 \
      -f lavfi -i sine=frequency=1000:sample_rate=48000 -c:v libx264 -preset veryfast -b:v 3M -g 60 \
      -pix_fmt yuv420p -c:a aac -b:a 128k -t "$seconds" -f flv "rtmp://127.0.0.1:$port/live/f$instance" &
  local f=$!
  wait "$a" "$f" || true
  read -r au as am < "$work/airlume.time"
  read -r fu fs fm < "$work/ffmpeg.time"
  awk -v t="$title" -v au="$au" -v as="$as" -v am="$am" -v fu="$fu" -v fs="$fs" -v fm="$fm" -v s="$seconds" 'BEGIN {
    a = au + as; f = fu + fs
    printf "%s, %d s of media to nginx RTMP\n", t, s
    printf "  airlume: %6.2f CPU s (%.2f of a core), peak RSS %d MB\n", a, a / s, am / 1024
    printf "  ffmpeg : %6.2f CPU s (%.2f of a core), peak RSS %d MB\n", f, f / s, fm / 1024
    printf "  ratio  : %.3f (target <= 1.05)\n", a / f
  }'
}

side_by_side "720p30 publish of the built-in test pattern" "test pattern" 5

# The same picture on both sides: the publisher reads ffmpeg's own test source
# through the sinks file, so the encoders get identical work.
printf '[Sinks]\r\nbars=lavfi:testsrc2=size=1280x720:rate=30[out0];sine=frequency=1000:sample_rate=48000[out1]\r\n' \
  > "$XDG_CONFIG_HOME/airlume/sinks.ini"
side_by_side "720p30 publish of the same testsrc2 picture" "bars" 7

# A sink that delivers nothing must cost (almost) nothing: CPU time of the
# running publisher between its 5th second and the end, start-up left out.
udp=$(free_port)
printf '[Sinks]\r\nsilent feed=udp://127.0.0.1:%s\r\n' "$udp" > "$XDG_CONFIG_HOME/airlume/sinks.ini"
"$build/airlume" 6 "rtmp://127.0.0.1:$port/live/c" "$config" "silent feed" OTHER 720 30p &
idle=$!
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 5
t0=$(cpu_ticks "$idle")
sleep "$seconds"
t1=$(cpu_ticks "$idle")
kill -TERM "$idle"; wait "$idle" || true
awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN {
  c = (b - a) / hz
  printf "publisher with a silent UDP sink: %.2f CPU s over %d s = %.2f%% of a core (target < 1%%)\n", c, s, 100 * c / s }'
