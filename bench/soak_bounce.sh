#!/usr/bin/env bash
# Soak: a 720p30 publish to a local nginx RTMP server that is bounced every few
# minutes. Prints resident memory and open descriptors of the publisher once a
# minute and whether the stream came back after every bounce.
#   bench/soak_bounce.sh [minutes] [bounce-every-minutes]     (default 30 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-30}"
every="${2:-5}"
source bench/local_nginx.sh
bench_prepare
pub=""
trap 'nginx_stop; [ -n "$pub" ] && kill "$pub" 2>/dev/null; rm -rf "$work"' EXIT
publishing() { curl -s "http://127.0.0.1:$stat_port/stat" | grep -q '<name>soak</name>'; }

nginx_start "$work"
port=$rtmp_port
config="format='flv' video::codec='libx264' video::bitrate='3M' audio::codec='aac' audio::bitrate='128k'"
"$build/airlume" 5 "rtmp://127.0.0.1:$port/live/soak" "$config" "test pattern" OTHER 720 30p &
pub=$!

echo "minute  rss_MB  fds  publishing"
bounces=0; recovered=0
for ((m = 1; m <= minutes; m++)); do
  sleep 60
  kill -0 "$pub" 2>/dev/null || { echo "publisher ended early"; exit 1; }
  rss=$(awk '/VmRSS/ {print int($2/1024)}' "/proc/$pub/status")
  fds=$(ls "/proc/$pub/fd" | wc -l)
  echo "$m  $rss  $fds  $(publishing && echo yes || echo no)"
  if (( m % every == 0 && m < minutes )); then
    nginx_stop; sleep 10; nginx_start "$work"; bounces=$((bounces + 1))
    for _ in $(seq 1 30); do publishing && { recovered=$((recovered + 1)); break; }; sleep 1; done
  fi
done
echo "bounces: $bounces, recovered within 30 s: $recovered"
log="$XDG_CONFIG_HOME/airlume/airlume5.LOG"
echo "soft restarts logged: $(grep -c 'SRST - Streaming Restart PORC' "$log" || true)"
echo "full restarts logged: $(grep -c 'PROC Restart Writer' "$log" || true)"
