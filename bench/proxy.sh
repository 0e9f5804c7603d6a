#!/usr/bin/env bash
# Throughput and latency of the local stream proxy, measured by wrk against
# one origin (nginx serving a small playlist and a 1 MiB segment) three ways
# in the same run: straight to the origin, through nginx proxy_pass, and
# through our proxy (bench/proxy_serve). Installs nginx and wrk from Debian
# when missing. Usage: bench/proxy.sh [BUILD_DIR] (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
seconds=${BENCH_SECONDS:-5}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench/proxy.sh: installing ${need[*]}"
  sudo_=""; [ "$(id -u)" -ne 0 ] && sudo_=sudo
  $sudo_ apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -x "$build/bench/proxy_serve" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
    -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
  cmake --build "$build" --target proxy_serve -j "$(nproc)"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${proxy_pid:-}" ] && kill "$proxy_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
origin_port=$(free_port); nginx_proxy_port=$(free_port); proxy_port=$(free_port)

mkdir -p "$work/www" "$work/logs"
{
  echo "#EXTM3U"; echo "#EXT-X-TARGETDURATION:6"; echo "#EXT-X-MEDIA-SEQUENCE:0"
  for i in $(seq 0 9); do echo "#EXTINF:6.0,"; echo "seg$i.ts"; done
} > "$work/www/index.m3u8"
head -c 1048576 /dev/urandom > "$work/www/seg.ts"
# nginx's workers run as an unprivileged user.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/"*

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  upstream origin { server 127.0.0.1:$origin_port; keepalive 32; }
  server {
    listen 127.0.0.1:$origin_port;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$nginx_proxy_port;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf"
"$build/bench/proxy_serve" "http://127.0.0.1:$origin_port" "$proxy_port" >/dev/null &
proxy_pid=$!
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$proxy_port/index.m3u8" >/dev/null 2>&1 && break
  sleep 0.1
done

# wrk's "Transfer/sec" in its own GB (2^30 bytes) per second, and its
# median latency in microseconds.
throughput() { awk '/Transfer\/sec/ { v=$2; u=substr(v, length(v)-1); n=v+0;
  m = (u=="GB") ? 1 : (u=="MB") ? 1/1024 : (u=="KB") ? 1/1048576 : 1/1073741824;
  printf "%.2f", n*m }'; }
median() { awk '/^ +50%/ { v=$2; n=v+0; f = (v ~ /us$/) ? 1 : (v ~ /ms$/) ? 1000 : 1e6;
  printf "%.0f", n*f }'; }

declare -A result
for target in direct:$origin_port nginx:$nginx_proxy_port telvora:$proxy_port; do
  name=${target%%:*}; port=${target##*:}
  for conns in 1 8; do
    threads=$(( conns < 2 ? 1 : 2 ))
    seg=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port/seg.ts")
    [ -n "${BENCH_VERBOSE:-}" ] && echo "== $name $conns seg.ts" && echo "$seg"
    pl=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port/index.m3u8")
    if echo "$seg$pl" | grep -q 'Non-2xx'; then
      echo "bench/proxy.sh: $name answered with errors:" >&2; echo "$seg" >&2; exit 1
    fi
    result[$name,$conns,gbps]=$(echo "$seg" | throughput)
    result[$name,$conns,us]=$(echo "$pl" | median)
  done
done

printf "\n%-10s %6s %16s %20s\n" "path" "conns" "segments GB/s" "playlist median us"
for name in direct nginx telvora; do
  for conns in 1 8; do
    printf "%-10s %6s %16s %20s\n" "$name" "$conns" "${result[$name,$conns,gbps]}" "${result[$name,$conns,us]}"
  done
done
echo
for conns in 1 8; do
  awk -v c="$conns" -v t="${result[telvora,$conns,gbps]}" -v n="${result[nginx,$conns,gbps]}" \
      -v d="${result[direct,$conns,gbps]}" -v tu="${result[telvora,$conns,us]}" \
      -v nu="${result[nginx,$conns,us]}" -v du="${result[direct,$conns,us]}" 'BEGIN {
    printf "%s conn: telvora/nginx throughput %.2f, telvora/direct %.2f; added median latency: telvora +%d us, nginx +%d us\n",
      c, (n > 0 ? t / n : 0), (d > 0 ? t / d : 0), tu - du, nu - du }'
done
