#!/usr/bin/env bash
# A 720p30 publish to a local nginx RTMP server that goes away for good after
# a minute. Prints how long the publisher takes from the server's end to the
# status "ERRO" (the stall check's ladder: soft restarts, full restarts, then
# the end after more than ten fruitless full restarts), with the settings as
# they are (defaults unless $XDG_CONFIG_HOME holds a settings file).
#   bench/server_gone_to_erro.sh [seconds of streaming first] (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
before="${1:-60}"
source bench/local_nginx.sh
bench_prepare
pub=""
trap 'nginx_stop; [ -n "$pub" ] && kill "$pub" 2>/dev/null; rm -rf "$work"' EXIT

nginx_start "$work"
config="format='flv' video::codec='libx264' video::bitrate='3M' audio::codec='aac' audio::bitrate='128k'"
"$build/airlume" 5 "rtmp://127.0.0.1:$rtmp_port/live/gone" "$config" "test pattern" OTHER 720 30p 2>"$work/publisher.err" &
pub=$!
sleep "$before"
nginx_stop
gone=$(date +%s.%N)
status="$XDG_CONFIG_HOME/airlume/Publisher5.dat"
seen=no
while kill -0 "$pub" 2>/dev/null; do
  grep -q '^ERRO' "$status" 2>/dev/null && { seen=yes; break; }
  sleep 0.2
done
erro=$(date +%s.%N)
wait "$pub" 2>/dev/null || true
pub=""
log="$XDG_CONFIG_HOME/airlume/airlume5.LOG"
[ "$seen" = yes ] || { echo "the publisher ended without ERRO; its log, newest first:"; head -c 3000 "$log"; exit 1; }
python3 -c "print('server gone for good to ERRO: %.1f s' % ($erro - $gone))"
echo "soft restarts logged: $(grep -c 'SRST - Streaming Restart PORC' "$log" || true)"
echo "full restarts logged: $(grep -c 'PROC Restart Writer' "$log" || true)"
echo "writer error ends logged: $(grep -c 'DWR - DoWriterRender' "$log" || true)"
