#!/usr/bin/env python3
"""Remote random reads through the HTTP range reader, on loopback.

Run by hand from the repository root after building the core library:

    python3 bench/range_reader.py [--build build/dev] [--size-mb 64] [--reads 200]

Serves a generated object from memory with a Range-capable HTTP server on
127.0.0.1, compiles bench/range_reader_bench.cpp against the built libraries
and reports, for tile-sized random reads, the requests made and the bytes
fetched against the bytes asked for, with and without prefetching of batches
of reads. The peer is a plain `requests` session that sends one range request
per read (what a reader without a block cache does).
"""
import argparse
import os
import random
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_server(data):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_GET(self):
            rng = self.headers.get("Range")
            if rng and rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                start, end = int(a), min(int(b) if b else len(data) - 1, len(data) - 1)
                body = data[start:end + 1]
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
            else:
                body = data
                self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def peer(url, size, reads, read_size, seed):
    try:
        import requests
    except ImportError:
        return None
    rnd = random.Random(seed)
    offsets = [rnd.randint(0, size - read_size) for _ in range(reads)]
    t0 = time.perf_counter()
    got = 0
    with requests.Session() as s:
        for o in offsets:
            r = s.get(url, headers={"Range": f"bytes={o}-{o + read_size - 1}"})
            got += len(r.content)
    return reads, got, (time.perf_counter() - t0) * 1e3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--size-mb", type=int, default=64)
    ap.add_argument("--reads", type=int, default=200)
    ap.add_argument("--read-size", type=int, default=16384)
    args = ap.parse_args()
    libs = [os.path.join(args.build, d, f) for d, f in
            [("core", "libgorvex_core.a"), ("vector_lib", "libkxvector.a"),
             ("raster_lib", "libkxraster.a"), ("base", "libkxbase.a")]]
    require(libs, "gorvex_core")
    data = bytes(random.Random(1).getrandbits(8) for _ in range(1 << 16)) * (args.size_mb * 16)
    server = make_server(data)
    url = f"http://127.0.0.1:{server.server_address[1]}/object.bin"
    env = dict(os.environ, GORVEX_HTTP_LOG="0")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("range_reader", tmp, libs, ["-lcurl", "-lcrypto", "-lpthread"])
        print(f"object {len(data) / 2**20:.0f} MiB, {args.reads} random reads of {args.read_size} bytes")
        for batch in (0, 16):
            out = subprocess.run([exe, url, str(args.reads), str(args.read_size), "7", str(batch)],
                                 check=True, capture_output=True, text=True, env=env).stdout
            r = {k: float(v) for k, v in (line.split() for line in out.splitlines())}
            label = "range reader" if batch == 0 else f"range reader, prefetch {batch}"
            print(f"  {label:28s} {int(r['requests']):5d} requests  {r['bytes'] / r['asked']:5.2f}x bytes asked  "
                  f"{r['ms']:8.1f} ms")
    p = peer(url, len(data), args.reads, args.read_size, 7)
    if p is not None:
        print(f"  {'requests, one GET per read':28s} {p[0]:5d} requests  {p[1] / (args.reads * args.read_size):5.2f}x "
              f"bytes asked  {p[2]:8.1f} ms   (peer)")
    server.shutdown()


if __name__ == "__main__":
    main()
