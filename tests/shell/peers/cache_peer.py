# Loopback peer of the download cache tests: serves the files of ROOT, logs each request path to
# LOG, and under /short/ sends a file with a Content-Length larger than what follows; any path
# that names no file gets the text "payload" (so hostile paths are answered, not refused here).
# Writes its port to PORTFILE once listening.
# Usage: python3 cache_peer.py PORTFILE LOG ROOT
import http.server, os, sys, threading

portfile, logname, root = sys.argv[1:4]
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def send_body(self, body, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock, open(logname, "a") as f:
            f.write(self.path + "\n")
        path = self.path.split("?")[0]
        short = path.startswith("/short/")
        if short:
            path = path[len("/short"):]
        local = os.path.normpath(os.path.join(root, path.lstrip("/")))
        if local.startswith(os.path.abspath(root) + os.sep) and os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
            self.send_body(body[: len(body) // 2] if short else body, len(body) if short else None)
        elif path.startswith("/missing"):
            self.send_error(404)
        else:
            self.send_body(b"payload")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
