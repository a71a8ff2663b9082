# Sourced by the bench scripts: a local nginx RTMP server on a free loopback port.
#   bench_prepare               sets build and work (a fresh folder), builds the
#                               publisher when missing, points its per-user folder into work
#   nginx_start <work folder>   sets rtmp_port, stat_port and nginx_pid
#   nginx_stop
bench_prepare() {
  build="${AIRLUME_BUILD_DIR:-build}"
  [ -x "$build/airlume" ] || scripts/build airlume >/dev/null
  work="$(mktemp -d)"
  export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

nginx_start() {
  local work="$1"
  [ -n "${rtmp_port:-}" ] || rtmp_port=$(free_port)
  [ -n "${stat_port:-}" ] || stat_port=$(free_port)
  cat > "$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$rtmp_port; application live { live on; record off; } } }
http { access_log off; server { listen 127.0.0.1:$stat_port; location /stat { rtmp_stat all; } } }
CONF
  nginx -c "$work/nginx.conf" -p "$work" & nginx_pid=$!
  sleep 1
}

nginx_stop() {
  [ -n "${nginx_pid:-}" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
