#!/usr/bin/env bash
# The local stream proxy against nginx, three paths in the same run:
# straight to an nginx origin ("direct"), through an nginx proxy_pass
# ("nginx", an nginx instance of its own with one worker) and through our
# proxy ("telvora", bench/proxy_serve). One table:
#   - segment throughput (1 MiB file, wrk) at 1 and 8 connections;
#   - added median and p99 latency of a small playlist (wrk --latency, path
#     minus direct) at 1 and 8 connections;
#   - time to the first body byte of a 10 MiB segment from an origin that
#     sends at 20 MiB/s (median of TTFB_RUNS, bench/proxy_probe.py);
#   - peak resident memory of the proxy process above its idle, over 8
#     concurrent downloads of a 50 MiB segment (sampled every 10 ms);
# then each goal, met or missed. Installs nginx and wrk from Debian when
# missing. Usage: bench/proxy.sh [BUILD_DIR] (default build/release).
# BENCH_SECONDS (5) per wrk cell, TTFB_RUNS (11), BENCH_VERBOSE=1 prints
# every tool's own output.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
seconds=${BENCH_SECONDS:-5}
ttfb_runs=${TTFB_RUNS:-11}
probe="python3 bench/proxy_probe.py"
verbose=${BENCH_VERBOSE:-}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v curl >/dev/null || need+=(curl)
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

# --- Processes and cleanup -------------------------------------------------

work=$(mktemp -d)
proxy_pids=()     # our proxies, started here
nginx_masters=()  # the nginx instances started here (masters, not daemons)
problems=()       # what went wrong, printed after the table

# Whether PID is still running (and not a zombie).
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

stop_all() {
  local pid p workers=()
  for pid in "${nginx_masters[@]}"; do
    for p in $(pgrep -P "$pid" 2>/dev/null); do workers+=("$p"); done
  done
  for pid in "${proxy_pids[@]}" "${nginx_masters[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Up to 3 s for everyone to go, then the hard way.
  for _ in $(seq 30); do
    local left=0
    for pid in "${proxy_pids[@]}" "${nginx_masters[@]}" "${workers[@]}"; do alive "$pid" && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  for pid in "${proxy_pids[@]}" "${nginx_masters[@]}" "${workers[@]}"; do
    if alive "$pid"; then
      echo "bench/proxy.sh: pid $pid did not stop, killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${proxy_pids[@]}" "${nginx_masters[@]}"; do wait "$pid" 2>/dev/null || true; done
  proxy_pids=(); nginx_masters=()
}

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ] && [ -d "$work/logs" ]; then
    for log in "$work"/logs/*; do
      [ -s "$log" ] || continue
      echo "--- $(basename "$log") (last lines)" >&2
      tail -n 20 "$log" >&2
    done
  fi
  stop_all
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits until URL answers 200; false after 5 s.
ready() {
  for _ in $(seq 50); do
    curl -sf -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Records a problem when our proxy NAME (pid PID) is gone.
check_proxy() {
  if ! alive "$2"; then
    local status=0
    wait "$2" 2>/dev/null || status=$?
    problems+=("$1 (pid $2) exited during the run, status $status; its log: $(tail -n 5 "$work/logs/$1.log" | tr '\n' ' ')")
    return 1
  fi
}

# --- Origins and proxies ---------------------------------------------------

origin_port=$(free_port); slow_origin_port=$(free_port)
nginx_proxy_port=$(free_port); nginx_slow_proxy_port=$(free_port)
proxy_port=$(free_port); slow_proxy_port=$(free_port)

mkdir -p "$work/www" "$work/logs" "$work/origin" "$work/nginx-proxy"
{
  echo "#EXTM3U"; echo "#EXT-X-TARGETDURATION:6"; echo "#EXT-X-MEDIA-SEQUENCE:0"
  for i in $(seq 0 9); do echo "#EXTINF:6.0,"; echo "seg$i.ts"; done
} > "$work/www/index.m3u8"
head -c $((1 << 20)) /dev/urandom > "$work/www/seg.ts"
head -c $((10 << 20)) /dev/urandom > "$work/www/seg10.ts"
head -c $((50 << 20)) /dev/urandom > "$work/www/seg50.ts"
# nginx's workers run as an unprivileged user.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/"*

# The origin: everything at full speed on one port, the same files at
# 20 MiB/s per connection on another.
cat > "$work/origin/nginx.conf" <<CONF
worker_processes 1;
pid $work/origin/nginx.pid;
error_log $work/logs/nginx-origin.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server {
    listen 127.0.0.1:$origin_port;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$slow_origin_port;
    root $work/www;
    limit_rate 20m;
  }
}
CONF
# nginx as the proxy: an instance of its own with one worker, so its
# memory is that worker's. proxy_buffering as nginx has it by default.
cat > "$work/nginx-proxy/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx-proxy/nginx.pid;
error_log $work/logs/nginx-proxy.log;
events { worker_connections 1024; }
http {
  access_log off;
  tcp_nodelay on;
  keepalive_requests 100000;
  upstream origin { server 127.0.0.1:$origin_port; keepalive 32; }
  upstream slow_origin { server 127.0.0.1:$slow_origin_port; keepalive 32; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  server {
    listen 127.0.0.1:$nginx_proxy_port;
    location / { proxy_pass http://origin; }
  }
  server {
    listen 127.0.0.1:$nginx_slow_proxy_port;
    location / { proxy_pass http://slow_origin; }
  }
}
CONF
# In the foreground of their own (children of this script, reaped by it).
for instance in origin nginx-proxy; do
  "$nginx_bin" -p "$work/$instance" -c "$work/$instance/nginx.conf" -g 'daemon off;' \
    2>>"$work/logs/nginx-$instance-start.log" &
  nginx_masters+=("$!")
done
nginx_proxy_master=${nginx_masters[1]}

"$build/bench/proxy_serve" "http://127.0.0.1:$origin_port" "$proxy_port" >"$work/logs/telvora.log" 2>&1 &
proxy_pid=$!; proxy_pids+=("$proxy_pid")
"$build/bench/proxy_serve" "http://127.0.0.1:$slow_origin_port" "$slow_proxy_port" \
  >"$work/logs/telvora-slow.log" 2>&1 &
slow_proxy_pid=$!; proxy_pids+=("$slow_proxy_pid")

for url in "http://127.0.0.1:$origin_port/index.m3u8" "http://127.0.0.1:$slow_origin_port/index.m3u8" \
           "http://127.0.0.1:$nginx_proxy_port/index.m3u8" "http://127.0.0.1:$nginx_slow_proxy_port/index.m3u8" \
           "http://127.0.0.1:$proxy_port/index.m3u8" "http://127.0.0.1:$slow_proxy_port/index.m3u8"; do
  ready "$url" || { echo "bench/proxy.sh: $url does not answer" >&2; exit 1; }
done
nginx_proxy_workers=$(pgrep -P "$nginx_proxy_master" | tr '\n' ' ')
[ -n "$nginx_proxy_workers" ] || { echo "bench/proxy.sh: no nginx proxy worker found" >&2; exit 1; }

declare -A result

# --- Peak memory: 8 concurrent 50 MiB downloads, first, on fresh processes --

kib_to_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
for target in "nginx:$nginx_proxy_port:$nginx_proxy_workers" "telvora:$proxy_port:$proxy_pid"; do
  IFS=: read -r name port pids <<<"$target"
  # shellcheck disable=SC2086  # pids: one or more numbers
  if out=$($probe rss "http://127.0.0.1:$port/seg50.ts" 8 $((50 << 20)) $pids 2>"$work/probe.err"); then
    read -r above idle peak samples secs <<<"$out"
    result[$name,mem]=$(kib_to_mib "$above")
    [ -n "$verbose" ] && echo "== $name memory: idle $(kib_to_mib "$idle") MiB, peak $(kib_to_mib "$peak") MiB, $samples samples over $secs s"
  else
    result[$name,mem]=ERR
    problems+=("$name, 8 x 50 MiB downloads: $(cat "$work/probe.err")")
  fi
done
check_proxy telvora "$proxy_pid" || true

# --- Time to first body byte of 10 MiB at 20 MiB/s -------------------------

for target in "direct:$slow_origin_port" "nginx:$nginx_slow_proxy_port" "telvora:$slow_proxy_port"; do
  name=${target%%:*}; port=${target##*:}
  if out=$($probe ttfb "http://127.0.0.1:$port/seg10.ts" "$ttfb_runs" $((10 << 20)) 2>"$work/probe.err"); then
    read -r body header lo hi <<<"$out"
    result[$name,ttfb]=$body
    [ -n "$verbose" ] && echo "== $name ttfb over $ttfb_runs runs: first body byte median $body us (min $lo, max $hi), header median $header us"
  else
    result[$name,ttfb]=ERR
    problems+=("$name, time to first byte of 10 MiB at 20 MiB/s: $(cat "$work/probe.err")")
  fi
done
check_proxy telvora-slow "$slow_proxy_pid" || true

# --- Throughput and latency (wrk) ------------------------------------------

# wrk's "Transfer/sec" in its own GB (2^30 bytes) per second, and a latency
# percentile ("50%", "99%") in microseconds.
throughput() { awk '/Transfer\/sec/ { v=$2; u=substr(v, length(v)-1); n=v+0;
  m = (u=="GB") ? 1 : (u=="MB") ? 1/1024 : (u=="KB") ? 1/1048576 : 1/1073741824;
  printf "%.2f", n*m }'; }
percentile() { awk -v p="$1" '$1 == p { v=$2; n=v+0;
  f = (v ~ /us$/) ? 1 : (v ~ /ms$/) ? 1000 : (v ~ /m$/) ? 6e7 : 1e6;
  printf "%.0f", n*f }'; }
# Errors wrk saw: non-2xx answers and socket errors, one line or nothing.
wrk_errors() { awk '/Non-2xx/ || /Socket errors/ { sub(/^ +/, ""); printf "%s; ", $0 }'; }

for target in direct:$origin_port nginx:$nginx_proxy_port telvora:$proxy_port; do
  name=${target%%:*}; port=${target##*:}
  for conns in 1 8; do
    threads=$(( conns < 2 ? 1 : 2 ))
    for what in seg:seg.ts pl:index.m3u8; do
      kind=${what%%:*}; file=${what##*:}
      out=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port/$file" 2>&1) || {
        problems+=("$name $conns conn $file: wrk failed: $out"); out=""; }
      [ -n "$verbose" ] && echo "== $name $conns $file" && echo "$out"
      errors=$(echo "$out" | wrk_errors)
      [ -n "$errors" ] && problems+=("$name $conns conn $file: $errors")
      if [ "$kind" = seg ]; then
        result[$name,$conns,gbps]=$(echo "$out" | throughput)
      else
        result[$name,$conns,p50]=$(echo "$out" | percentile 50%)
        result[$name,$conns,p99]=$(echo "$out" | percentile 99%)
      fi
    done
  done
done
check_proxy telvora "$proxy_pid" || true

# --- The table -------------------------------------------------------------

# Path minus direct, or "-" for direct itself and for missing numbers.
added() {
  local v=${result[$1,$2,$3]:-} d=${result[direct,$2,$3]:-}
  if [ "$1" = direct ]; then echo "($v)"; elif [ -z "$v" ] || [ -z "$d" ]; then echo "-"
  else echo "$(( v - d ))"; fi
}
for name in nginx telvora; do
  for conns in 1 8; do
    for q in p50 p99; do result[$name,$conns,add$q]=$(added "$name" "$conns" "$q"); done
  done
  t=${result[$name,ttfb]:-}; d=${result[direct,ttfb]:-}
  if [[ "$t" =~ ^[0-9]+$ && "$d" =~ ^[0-9]+$ ]]; then result[$name,ttfbadd]=$(( t - d )); else result[$name,ttfbadd]="-"; fi
done

echo
printf "%-8s | %-11s | %-29s | %-29s | %-12s | %-10s\n" \
  "" "segment GB/s" "playlist added us, 1 conn" "playlist added us, 8 conns" "10 MiB TTFB" "8 x 50 MiB"
printf "%-8s | %5s %5s | %14s %14s | %14s %14s | %5s %6s | %10s\n" \
  "path" "1c" "8c" "median" "p99" "median" "p99" "us" "+us" "MiB > idle"
printf -- '-%.0s' $(seq 112); echo
for name in direct nginx telvora; do
  printf "%-8s | %5s %5s | %14s %14s | %14s %14s | %5s %6s | %10s\n" "$name" \
    "${result[$name,1,gbps]:--}" "${result[$name,8,gbps]:--}" \
    "$(added "$name" 1 p50)" "$(added "$name" 1 p99)" "$(added "$name" 8 p50)" "$(added "$name" 8 p99)" \
    "${result[$name,ttfb]:--}" "$([ "$name" = direct ] && echo - || echo "${result[$name,ttfbadd]:--}")" \
    "${result[$name,mem]:--}"
done
echo "(direct's latency columns are its own, not added; TTFB +us is path minus direct)"

# --- Goals -----------------------------------------------------------------

echo
echo "Goals (telvora):"
met=0; missed=0
goal() {  # DESCRIPTION DETAIL OK(1/0/"") [NOTE]
  local verdict
  case "$3" in 1) verdict=met; met=$((met + 1)) ;; 0) verdict=missed; missed=$((missed + 1)) ;;
    *) verdict="missed (no number)"; missed=$((missed + 1)) ;; esac
  printf "  %-44s %-44s %s%s\n" "$1" "$2" "$verdict" "${4:+ $4}"
}
num() { [[ "$1" =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; }
for conns in 1 8; do
  t=${result[telvora,$conns,gbps]:-}; n=${result[nginx,$conns,gbps]:-}
  if num "$t" && num "$n"; then
    goal "throughput >= nginx, $conns conn" \
      "$(awk -v t="$t" -v n="$n" 'BEGIN { printf "%.2f vs %.2f GB/s (x%.2f)", t, n, (n > 0 ? t / n : 0) }')" \
      "$(awk -v t="$t" -v n="$n" 'BEGIN { print ((t >= n) ? 1 : 0) }')"
  else goal "throughput >= nginx, $conns conn" "-" ""; fi
done
for conns in 1 8; do
  for q in p50 p99; do
    label=$([ "$q" = p50 ] && echo median || echo p99)
    t=${result[telvora,$conns,add$q]:-}; n=${result[nginx,$conns,add$q]:-}
    if num "$t" && num "$n"; then
      goal "added $label latency <= 1.5 x nginx, $conns conn" \
        "$(awk -v t="$t" -v n="$n" 'BEGIN { printf "%+d vs %+d us (limit %.0f)", t, n, 1.5 * n }')" \
        "$(awk -v t="$t" -v n="$n" 'BEGIN { print ((t <= 1.5 * n) ? 1 : 0) }')" \
        "$(awk -v n="$n" 'BEGIN { if (n <= 0) print "(nginx adds nothing above direct: noise decides)" }')"
    else goal "added $label latency <= 1.5 x nginx, $conns conn" "-" ""; fi
  done
done
t=${result[telvora,ttfbadd]:-}
if num "$t"; then
  goal "10 MiB TTFB within 2 ms of direct" \
    "$(awk -v t="$t" -v n="${result[nginx,ttfbadd]}" 'BEGIN { printf "%+.2f ms (nginx %+.2f ms)", t / 1000, n / 1000 }')" \
    "$(awk -v t="$t" 'BEGIN { print ((t <= 2000) ? 1 : 0) }')"
else goal "10 MiB TTFB within 2 ms of direct" "-" ""; fi
t=${result[telvora,mem]:-}
if num "$t"; then
  goal "8 x 50 MiB peak memory < 32 MiB above idle" \
    "$(awk -v t="$t" -v n="${result[nginx,mem]}" 'BEGIN { printf "%.1f MiB (nginx %s MiB)", t, n }')" \
    "$(awk -v t="$t" 'BEGIN { print ((t < 32) ? 1 : 0) }')"
else goal "8 x 50 MiB peak memory < 32 MiB above idle" "-" ""; fi
echo "  $met met, $missed missed"

if [ ${#problems[@]} -gt 0 ]; then
  echo
  echo "Problems seen during the run:" >&2
  for p in "${problems[@]}"; do echo "  - $p" >&2; done
  exit 1
fi
