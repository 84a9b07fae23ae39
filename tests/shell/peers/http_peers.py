# Loopback peers of the http tests: python's http.server plain or wrapped in TLS, an http proxy
# that opens CONNECT tunnels, and a server whose bodies disagree with their Content-Length.
# Each writes its port to PORTFILE once listening and logs what it was asked to LOG.
# Usage: python3 http_peers.py KIND PORTFILE LOG [ROOT CERT KEY]
import http.server, os, socket, socketserver, ssl, sys, threading
from relay import relay

kind, portfile, logname = sys.argv[1:4]
lock = threading.Lock()

def log(text):
    with lock, open(logname, "a") as f:
        f.write(text + "\n")

def announce(port):
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)

class Files(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        log(self.requestline)

    # /stall: a start of a page of unknown length, then nothing for longer than any test waits
    def do_GET(self):
        if self.path != "/stall":
            return super().do_GET()
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthe start")
        self.wfile.flush()
        threading.Event().wait(30)

class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
        log(line)
        while True:
            header = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
            if not header:
                break
            log(header)
        parts = line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        if port == "1":
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            target = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\nVia: fixture\r\n\r\n")
        self.wfile.flush()
        relay(self.connection, target, 20)

# Bodies that end before their announced length, or lengths that are no length.
ODD = {
    "/short": b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..",
    "/negative": b"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody",
    "/malformed": b"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nbody",
    "/conflicting": b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nbody",
    "/exact": b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody",
    "/longer": b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody and more",
}

class Odd(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
        log(line)
        while self.rfile.readline(8192).strip():
            pass
        parts = line.split()
        path = parts[1] if len(parts) > 1 else "/"
        self.wfile.write(ODD.get(path, b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"))

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

if kind in ("plain", "tls"):
    root = sys.argv[4]
    handler = lambda *a, **k: Files(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if kind == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        server.socket = context.wrap_socket(server.socket, server_side=True)
else:
    server = Server(("127.0.0.1", 0), Proxy if kind == "proxy" else Odd)
announce(server.server_address[1])
server.serve_forever(poll_interval=0.5)
