#!/usr/bin/env bash
# CPU time of an idle launcher window: the real launcher (bundle mode, the
# offscreen platform) checks against a local master server (nginx on
# 127.0.0.1), then sits with nothing to do. Prints the CPU seconds it used
# over 10 s once the check is done, for a healthy document and for one with
# "refresh": 3000000.
#
#   bench/idle_cpu.sh [build dir]     (default build/default)
#   IDLE_XVFB=1: under Xvfb (xcb) instead of the offscreen platform;
#   IDLE_THREADS=1: also the CPU time of each thread.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
case $build in /*) ;; *) build=$top/$build ;; esac
exe=$build/ZV_Launcher
[ -x "$exe" ] || { echo "idle_cpu: $exe is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/zv-idle-XXXXXX)
nginx_pid=
xvfb_pid=
launcher_pid=
# Ends a process: TERM, and KILL when it is still there after 5 s.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.5
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  [ -n "$launcher_pid" ] && stop "$launcher_pid"
  [ -n "$nginx_pid" ] && stop "$nginx_pid"
  [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# A free port on 127.0.0.1.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

mkdir -p "$work/www" "$work/nginx/logs" "$work/nginx/tmp" "$work/home" "$work/bundle"
cat >"$work/www/news.md" <<'EOF'
**Operation Nightfall** starts Saturday at 20:00 UTC.

See you on the field!
EOF
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { application/json json; }
  default_type text/plain;
  server {
    listen 127.0.0.1:$port;
    location / { root $work/www; }
  }
}
EOF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!

# The launcher in bundle mode, its task children reading the same devmode.conf.
cp "$exe" "$work/bundle/"
ln -s "$top/common_resources" "$work/bundle/common_resources"
ln -s "$top/resources/Zorvane" "$work/bundle/resources"
printf '{"launcher_domain": "127.0.0.1:%s/"}\n' "$port" >"$work/bundle/devmode.conf"

export SDL_AUDIODRIVER=dummy
if [ -n "${IDLE_XVFB:-}" ]; then
  # A real X server drawing in software, as on a desktop without a GPU.
  display=:$((port % 1000 + 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi
export LOCALAPPDATA=$work/home XDG_RUNTIME_DIR=$work/home
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zv-no-bus
# The news of the build's community comes from the local server as well; the
# statistics request (https) fails there.
export http_proxy=http://127.0.0.1:$port https_proxy=http://127.0.0.1:$port no_proxy=127.0.0.1

ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) of a process.
cpu_of() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"; }

# "name:tid ticks" for every thread of a process.
threads_of() {
  for f in /proc/$1/task/*/stat; do
    awk '{ match($0, /\(.*\)/); name = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "_", name);
           rest = substr($0, RSTART + RLENGTH + 1); split(rest, a, " ");
           print name ":" $1, a[12] + a[13] }' "$f"
  done
}

run() {
  local name=$1 refresh=$2
  cat >"$work/www/metadata.json" <<EOF
{"protocol": "1.0", "refresh": $refresh, "mods": [],
 "servers": [{"name": "Zorvane Main", "ip": "127.0.0.1", "port": "2302"}]}
EOF
  rm -rf "$work/home"/*
  "$work/bundle/ZV_Launcher" >"$work/$name.out" 2>&1 &
  launcher_pid=$!
  # The check is done once the check task has ended and no child is left.
  local waited=0
  until grep -q "checkmods joined process" "$work/home"/*/logs/*.txt 2>/dev/null; do
    sleep 0.5
    waited=$((waited + 1))
    if [ $waited -gt 120 ] || ! kill -0 $launcher_pid 2>/dev/null; then
      echo "idle_cpu: $name: the check did not finish" >&2
      return 1
    fi
  done
  sleep "${IDLE_SETTLE:-3}"  # the news and the last animations
  local before after
  before=$(cpu_of $launcher_pid)
  threads_before=$(threads_of $launcher_pid)
  sleep 10
  after=$(cpu_of $launcher_pid)
  echo "idle cpu $name: $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }') s per 10 s (target < 0.1)"
  if [ -n "${IDLE_THREADS:-}" ]; then
    # The threads that used it.
    join <(echo "$threads_before" | sort) <(threads_of $launcher_pid | sort) |
      awk -v t="$ticks" '$3 != $2 { printf "  thread %s: %.2f s\n", $1, ($3 - $2) / t }'
  fi
  stop $launcher_pid
  launcher_pid=
}

run healthy 600
run refresh_3000000 3000000
