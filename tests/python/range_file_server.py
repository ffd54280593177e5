"""A loopback HTTP server of one folder's files under /file/, with Range
support, built on the C++ tests' loopback server so that every request lands
in its log (tests/cpp/core/http/loopback_server.py)."""
import contextlib
import importlib.util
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
