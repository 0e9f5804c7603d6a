#!/usr/bin/env python3
"""Measurements bench/proxy.sh cannot take with wrk (standard library only).

  proxy_probe.py ttfb URL RUNS EXPECTED_BYTES
      RUNS sequential GETs of URL (HTTP/1.1, Connection: close, a new
      connection each). For each: the time from before connect() to the end
      of the answer's header and to its first body byte; the whole body is
      read and its length checked. Prints one line:
        "<median first body byte us> <median header us> <min> <max>"
      (the last two of the first body byte), or exits 1 with a reason.

  proxy_probe.py rss URL COUNT EXPECTED_BYTES PID [PID...]
      COUNT concurrent `curl -o /dev/null` of URL while the resident memory
      of the PIDs (summed) is sampled every 10 ms from /proc/PID/status.
      The idle sum is taken before the downloads start. Where the kernel
      lets VmHWM be reset (clear_refs 5), the high-water mark read after the
      downloads also counts, so a peak between two samples is not missed.
      Prints one line:
        "<peak above idle KiB> <idle KiB> <peak KiB> <samples> <seconds>"
      or exits 1 when a download failed (status, size) or a PID went away.
"""

import os
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse


def fail(message):
    print(f"proxy_probe: {message}", file=sys.stderr)
    sys.exit(1)


def _terminate(signum, _frame):
    raise SystemExit(128 + signum)


def dechunk(raw):
    out = bytearray()
    pos = 0
    while True:
        end = raw.index(b"\r\n", pos)
        size = int(raw[pos:end].split(b";")[0], 16)
        pos = end + 2
        if size == 0:
            return bytes(out)
        out += raw[pos:pos + size]
        pos += size + 2


def one_ttfb(url, expected):
    parts = urllib.parse.urlsplit(url)
    host, port = parts.hostname, parts.port or 80
    path = parts.path or "/"
    request = (f"GET {path} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
               "User-Agent: proxy_probe\r\nAccept: */*\r\nConnection: close\r\n\r\n").encode()
    start = time.perf_counter()
    with socket.create_connection((host, port), timeout=30) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        buffer = b""
        while b"\r\n\r\n" not in buffer:
            chunk = s.recv(65536)
            if not chunk:
                raise RuntimeError(f"connection closed before the header ended ({buffer[:200]!r})")
            buffer += chunk
        header_at = time.perf_counter()
        head, body = buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = lines[0].split()
        if len(status) < 2 or status[1] != "200":
            raise RuntimeError(f"status line {lines[0]!r}")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        chunked = "chunked" in fields.get("transfer-encoding", "").lower()
        # The first body byte: for a chunked body, past the first chunk's size line.
        while (not chunked and not body) or (chunked and b"\r\n" not in body):
            chunk = s.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed before the first body byte")
            body += chunk
        body_at = time.perf_counter()
        parts_ = [body]
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            parts_.append(chunk)
    raw = b"".join(parts_)
    length = len(dechunk(raw)) if chunked else len(raw)
    if length != expected:
        raise RuntimeError(f"body of {length} bytes, expected {expected} (fields {fields})")
    return (body_at - start) * 1e6, (header_at - start) * 1e6


def ttfb(url, runs, expected):
    body, header = [], []
    for i in range(runs):
        try:
            b, h = one_ttfb(url, expected)
        except (OSError, RuntimeError, ValueError) as error:
            fail(f"ttfb {url} run {i + 1}: {error}")
        body.append(b)
        header.append(h)
    print(f"{statistics.median(body):.0f} {statistics.median(header):.0f} "
          f"{min(body):.0f} {max(body):.0f}")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for pid {pid}")


def rss(url, count, expected, pids):
    try:
        idle = sum(status_kib(p, "VmRSS") for p in pids)
    except (OSError, RuntimeError) as error:
        fail(f"rss: {error}")
    hwm_reset = True
    for p in pids:
        try:
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            hwm_reset = False
    curls = []
    peak, samples = idle, 0
    start = time.monotonic()
    try:
        for _ in range(count):
            curls.append(subprocess.Popen(
                ["curl", "-sS", "--max-time", "60", "-o", "/dev/null",
                 "-w", "%{http_code} %{size_download}", url],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        while any(c.poll() is None for c in curls):
            try:
                peak = max(peak, sum(status_kib(p, "VmRSS") for p in pids))
            except (OSError, RuntimeError) as error:
                fail(f"rss: a process went away during the downloads ({error})")
            samples += 1
            time.sleep(0.01)
        seconds = time.monotonic() - start
        try:
            peak = max(peak, sum(status_kib(p, "VmRSS") for p in pids))
            if hwm_reset:
                peak = max(peak, sum(status_kib(p, "VmHWM") for p in pids))
        except (OSError, RuntimeError) as error:
            fail(f"rss: a process went away after the downloads ({error})")
        for i, c in enumerate(curls):
            out, err = c.communicate()
            code, _, size = out.strip().partition(" ")
            if c.returncode != 0 or code != "200" or size != str(expected):
                fail(f"rss: download {i + 1} of {url}: curl exit {c.returncode}, "
                     f"status {code or '-'}, {size or 0} of {expected} bytes {err.strip()}")
    finally:
        for c in curls:
            if c.poll() is None:
                c.kill()
                c.wait()
    print(f"{peak - idle} {idle} {peak} {samples} {seconds:.2f}")


def main(argv):
    signal.signal(signal.SIGTERM, _terminate)
    if len(argv) == 5 and argv[1] == "ttfb":
        ttfb(argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) >= 6 and argv[1] == "rss":
        rss(argv[2], int(argv[3]), int(argv[4]), [int(p) for p in argv[5:]])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
