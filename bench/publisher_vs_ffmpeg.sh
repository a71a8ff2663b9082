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

work="$(mktemp -d)"
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$port; application live { live on; record off; } } }
CONF
nginx -c "$work/nginx.conf" -p "$work" & nginx_pid=$!
sleep 1

end="$(date -d "+$seconds seconds" '+%Y-%m-%d %H:%M:%S')"
config="format='flv' video::codec='libx264' video::preset='veryfast' video::bitrate='3M' video::gop='60' audio::codec='aac' audio::bitrate='128k'"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/

/usr/bin/time -f '%U %S %M' -o "$work/airlume.time" \
  "$build/airlume" 5 "rtmp://127.0.0.1:$port/live/a" "$config" "test pattern" OTHER 720 30p "" "" "$end" &
a=$!
/usr/bin/time -f '%U %S %M' -o "$work/ffmpeg.time" \
  ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=1280x720:rate=30 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000 -c:v libx264 -preset veryfast -b:v 3M -g 60 \
    -pix_fmt yuv420p -c:a aac -b:a 128k -t "$seconds" -f flv "rtmp://127.0.0.1:$port/live/b" &
f=$!
wait "$a" "$f" || true

read -r au as am < "$work/airlume.time"
read -r fu fs fm < "$work/ffmpeg.time"
awk -v au="$au" -v as="$as" -v am="$am" -v fu="$fu" -v fs="$fs" -v fm="$fm" -v s="$seconds" 'BEGIN {
  a = au + as; f = fu + fs
  printf "720p30 publish, %d s of media to nginx RTMP\n", s
  printf "  airlume: %6.2f CPU s (%.2f of a core), peak RSS %d MB\n", a, a / s, am / 1024
  printf "  ffmpeg : %6.2f CPU s (%.2f of a core), peak RSS %d MB\n", f, f / s, fm / 1024
  printf "  ratio  : %.3f (target <= 1.05)\n", a / f
}'

# A sink that delivers nothing must cost (almost) nothing.
udp=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$XDG_CONFIG_HOME/airlume"
printf '[Sinks]\r\nsilent feed=udp://127.0.0.1:%s\r\n' "$udp" > "$XDG_CONFIG_HOME/airlume/sinks.ini"
end="$(date -d "+$seconds seconds" '+%Y-%m-%d %H:%M:%S')"
/usr/bin/time -f '%U %S %M' -o "$work/idle.time" \
  "$build/airlume" 6 "rtmp://127.0.0.1:$port/live/c" "$config" "silent feed" OTHER 720 30p "" "" "$end"
read -r iu is im < "$work/idle.time"
awk -v u="$iu" -v s2="$is" -v s="$seconds" 'BEGIN {
  printf "publisher with a silent UDP sink: %.2f CPU s over %d s = %.2f%% of a core (target < 1%%)\n", u + s2, s, 100 * (u + s2) / s }'
