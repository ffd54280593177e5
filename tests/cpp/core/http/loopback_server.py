#!/usr/bin/env python3
"""Loopback HTTP server for the HTTP client and range reader tests.

Binds 127.0.0.1 on a free port, prints the port on stdout, and serves
synthetic objects whose behaviour is chosen by the path. It exits when its
stdin closes (the test process ended or dropped it) or after --lifetime
seconds, so it never outlives the tests.

Object bytes: byte i of every object is (i * 31 + 7) % 251.

Paths:
  /obj/<size>[/...]               Range-capable object (206, 416 past the end)
  /norange/<size>[/...]           ignores Range, answers 200 with everything
  /star/<size>                    206 with a Content-Range total of "*"
  /short/<size>                   206 whose bodies after the first block are cut short
  /flaky/<n>/<code>/<id>/<size>   answers <code> to the first n requests of <id>
  /cut/<n>/<id>/<size>            the first n answers of <id> end the
                                  connection halfway through the body
  /status/<code>                  always <code>
  /redirect/<n>/<size>            n redirects, then /obj/<size>
  /to?loc=<url>                   one redirect to <url>
  /rel/dir/a.tif                  redirects to the relative location "b.tif"
  /rel/dir/b.tif                  an object of 100 bytes
  /<bucket>/<key>                 S3-style: bucket "denied" gives 403, bucket
                                  "moved" gives 301 with x-amz-bucket-region
                                  eu-west-1 unless signed for that region,
                                  other buckets an object of 1000 bytes
  /__log                          the request log as JSON (not itself logged)
  /__reset                        clears the log and the counters
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOCK = threading.Lock()
LOG = []
COUNTS = {}


def object_bytes(size):
    return bytes((i * 31 + 7) % 251 for i in range(size))


def parse_range(header, size):
    """(start, end) inclusive for a single "bytes=a-b" range, or None."""
    if not header or not header.startswith("bytes="):
        return None
    a, _, b = header[6:].partition("-")
    start = int(a)
    end = int(b) if b else size - 1
    return start, min(end, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_object(self, size, honour_range=True, star=False, short=False):
        data = object_bytes(size)
        rng = parse_range(self.headers.get("Range"), size) if honour_range else None
        if rng is None:
            return self.send(200, data)
        start, end = rng
        if start >= size:
            return self.send(416, b"", [("Content-Range", "bytes */%d" % size)])
        body = data[start:end + 1]
        if short and start > 0:
            body = body[: len(body) // 2]
        total = "*" if star else str(size)
        self.send(206, body, [("Content-Range", "bytes %d-%d/%s" % (start, end, total))])

    def do_GET(self):
        parts = urlsplit(self.path)
        segs = [s for s in parts.path.split("/") if s]
        if parts.path == "/__log":
            with LOCK:
                body = json.dumps(LOG).encode()
            return self.send(200, body, [("Content-Type", "application/json")])
        if parts.path == "/__reset":
            with LOCK:
                LOG.clear()
                COUNTS.clear()
            return self.send(200, b"ok")
        with LOCK:
            LOG.append({
                "path": self.path,
                "time": time.monotonic(),
                "headers": {k.lower(): v for k, v in self.headers.items()},
            })
        kind = segs[0] if segs else ""
        if kind == "obj":
            return self.serve_object(int(segs[1]))
        if kind == "norange":
            return self.serve_object(int(segs[1]), honour_range=False)
        if kind == "star":
            return self.serve_object(int(segs[1]), star=True)
        if kind == "short":
            return self.serve_object(int(segs[1]), short=True)
        if kind == "flaky":
            n, code, key, size = int(segs[1]), int(segs[2]), segs[3], int(segs[4])
            with LOCK:
                seen = COUNTS.get(key, 0)
                COUNTS[key] = seen + 1
            if seen < n:
                return self.send(code, b"try again")
            return self.serve_object(size)
        if kind == "cut":
            n, key, size = int(segs[1]), segs[2], int(segs[3])
            with LOCK:
                seen = COUNTS.get(key, 0)
                COUNTS[key] = seen + 1
            if seen < n:
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.wfile.write(object_bytes(size)[: size // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            return self.serve_object(size)
        if kind == "status":
            return self.send(int(segs[1]), b"status body")
        if kind == "redirect":
            n, size = int(segs[1]), int(segs[2])
            if n > 0:
                return self.send(302, b"", [("Location", "/redirect/%d/%d" % (n - 1, size))])
            return self.serve_object(size)
        if kind == "to":
            loc = parse_qs(parts.query)["loc"][0]
            return self.send(302, b"", [("Location", loc)])
        if kind == "rel":
            if segs[-1] == "a.tif":
                return self.send(302, b"", [("Location", "b.tif")])
            return self.serve_object(100)
        if kind == "denied":
            return self.send(403, b"<Error>AccessDenied</Error>")
        if kind == "moved":
            auth = self.headers.get("Authorization", "")
            if "/eu-west-1/s3/" not in auth:
                return self.send(301, b"", [("x-amz-bucket-region", "eu-west-1")])
            return self.serve_object(1000)
        return self.serve_object(1000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=300.0)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
