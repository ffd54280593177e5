"""Local HTTP servers for the remote-reading tests: a loopback server of one
folder's files under /file/, with Range support, built on the C++ tests'
loopback server so that every request lands in its log
(tests/cpp/core/http/loopback_server.py); a plain static server of a folder;
and the environment that keeps a test's requests to its own server."""
import contextlib
import functools
import http.server
import importlib.util
import os
import pathlib
import threading
from http.server import ThreadingHTTPServer

SERVER_SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "cpp" / "core" / "http" / "loopback_server.py"


def load_loopback():
    spec = importlib.util.spec_from_file_location("loopback_server", SERVER_SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Server(ThreadingHTTPServer):
    # socketserver's default listen backlog of 5 drops the connections of a
    # client that opens several objects at once (the kernel then retries
    # only after a second); servers in the field queue far more.
    request_queue_size = 128


@contextlib.contextmanager
def serve_folder(root):
    """Yields (loopback module, base URL); a file's URL is the base plus its name
    (a query string is ignored). Other paths get the loopback server's answers."""
    loop = load_loopback()
    root = pathlib.Path(root)

    class FileHandler(loop.Handler):
        def do_GET(self):
            if not self.path.startswith("/file/"):
                return super().do_GET()
            with loop.LOCK:
                loop.LOG.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
            file = root / self.path[len("/file/"):].split("?")[0]
            if not file.is_file():
                return self.send(404, b"gone")
            data = file.read_bytes()
            rng = loop.parse_range(self.headers.get("Range"), len(data))
            if rng is None:
                return self.send(200, data)
            start, end = rng
            if start >= len(data):
                return self.send(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            self.send(206, data[start:end + 1], [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))])

    httpd = Server(("127.0.0.1", 0), FileHandler)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        yield loop, "http://127.0.0.1:%d/file/" % httpd.server_address[1]
    finally:
        httpd.shutdown()
        httpd.server_close()


def isolate_http_settings(monkeypatch, block_size=None):
    """Clears the environment's HTTP settings and proxies and turns retries off,
    so that a request goes straight to the test's server and a failure shows at
    once; with `block_size`, remote reads fetch blocks of that many bytes."""
    for name in list(os.environ):
        if name.startswith(("GORVEX_HTTP_", "GDAL_HTTP_", "CPL_")) or name.lower().endswith("_proxy"):
            monkeypatch.delenv(name, raising=False)
    if block_size is not None:
        monkeypatch.setenv("GORVEX_HTTP_BLOCK_SIZE", str(block_size))
    monkeypatch.setenv("GORVEX_HTTP_MAX_RETRY", "0")


@contextlib.contextmanager
def serve_static_folder(root):
    """Yields the base URL (no trailing slash) of a plain HTTP server of the
    folder's files, quiet and without a request log."""

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(root)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
