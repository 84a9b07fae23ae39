# A scripted http server, plain or in TLS, whose answers are cut, malformed or endless: each
# path names one answer. Writes its port to PORTFILE once listening and logs each request to LOG.
# OTHER is the port file of the other kind of peer, for redirects between http and https.
# The socks kind is a SOCKS5 proxy whose replies bind a name (asked for "localhost") or an IPv6
# address (asked for anything else), then a relay.
# Usage: python3 http_hostile.py plain|tls|socks PORTFILE LOG OTHER [CERT KEY]
import os, socket, socketserver, ssl, sys, threading
from relay import relay

kind, portfile, logname, other = sys.argv[1:5]
lock = threading.Lock()

def log(text):
    with lock, open(logname, "a") as f:
        f.write(text + "\n")

def announce(port):
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)

def other_port():
    with open(other) as f:
        return f.read().strip()

OK = b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"

# Replies that depend on nothing but the path, and how the connection ends: 'cut' (no
# close_notify) or 'notify'.
FIXED = {
    "/cut": (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthe start", "cut"),
    "/notify": (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthe whole", "notify"),
    "/chunk-cut": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0", "cut"),
    "/sized-cut": (b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", "cut"),
    "/chunk-whole-cut": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", "cut"),
    "/chunk-whole": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", "notify"),
    "/chunks": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
                b"3\r\nabc\r\n1;ext=1\r\nd\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n", "notify"),
    "/size-cut": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4", "cut"),
    "/status-2000": (b"HTTP/1.0 2000 OK\r\nContent-Length: 4\r\n\r\nbody", "notify"),
    "/status-20": (b"HTTP/1.0 20 OK\r\nContent-Length: 4\r\n\r\nbody", "notify"),
    "/no-content": (b"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"
                    b"4\r\nbody\r\n0\r\n\r\n", "notify"),
}

def answer(path, own, headers, body):
    """The bytes to send, and how the connection ends (as in FIXED, or a generator's kind)."""
    if path in FIXED:
        return FIXED[path]
    if path == "/slashes":
        return ("HTTP/1.0 302 Found\r\nLocation: //localhost:%d/ok\r\n\r\n" % own).encode(), "notify"
    if path == "/empty-location":
        return b"HTTP/1.0 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n", "notify"
    if path == "/to-https":
        return ("HTTP/1.0 301 Moved\r\nLocation: https://localhost:%s/ok\r\n\r\n" % other_port()).encode(), "notify"
    if path == "/to-http":
        return ("HTTP/1.0 302 Found\r\nLocation: http://localhost:%s/ok\r\n\r\n" % other_port()).encode(), "notify"
    if path == "/ok":
        return OK, "notify"
    if path == "/form":
        # the body tells what the request said of its own body
        text = ("type=%s body=%s" % (headers.get("content-type", "none"), body.decode("latin-1"))).encode()
        return b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text, "notify"
    # /big?SIZE: SIZE bytes of a length given, none (the end is the close) or chunked
    path, _, size = path.partition("?")
    size = int(size or "0")
    if path == "/lines":
        # SIZE header lines of a megabyte each, under the bound of the headers as a whole
        line = b"X-Long: " + b"x" * 1000000 + b"\r\n"
        return b"HTTP/1.0 200 OK\r\n" + line * size + b"Content-Length: 2\r\n\r\nok", "notify"
    if path == "/big":
        return b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size, ("zeros", size)
    if path == "/big-unsized":
        return b"HTTP/1.0 200 OK\r\n\r\n", ("zeros", size)
    if path == "/big-chunked":
        return b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ("chunks", size)
    if path == "/continue":
        return b"", ("repeat", b"HTTP/1.1 100 Continue\r\n\r\n")
    if path == "/long-headers":
        return b"HTTP/1.0 200 OK\r\n", ("repeat", b"X-Long: " + b"x" * 1000000 + b"\r\n")
    if path == "/many-headers":
        return b"HTTP/1.0 200 OK\r\n", ("repeat", b"X-Short: x\r\n")
    return b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "notify"

class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.settimeout(60)
        # a TLS hello to the plain server: an answer at once, as a plain web server gives one
        if kind == "plain" and self.connection.recv(1, socket.MSG_PEEK) == b"\x16":
            log("tls hello")
            self.wfile.write(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
        log(line)
        headers = {}
        while True:
            h = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
            if not h:
                break
            log(h)
            name, _, value = h.partition(":")
            headers[name.strip().lower()] = value.strip()
        body = self.rfile.read(int(headers.get("content-length", "0")))
        parts = line.split()
        path = parts[1] if len(parts) > 1 else "/"
        data, end = answer(path, self.server.server_address[1], headers, body)
        try:
            self.wfile.write(data)
            self.wfile.flush()
            if isinstance(end, tuple) and end[0] == "repeat":
                # until the client gives up; a deadline ends it anyway
                for _ in range(200000):
                    self.wfile.write(end[1])
                log("repeat: the client read on to the end")
                end = "cut"
            elif isinstance(end, tuple):
                left, piece = end[1], b"\0" * 65536
                while left > 0:
                    n = min(left, len(piece))
                    if end[0] == "chunks":
                        self.wfile.write(b"%x\r\n" % n + piece[:n] + b"\r\n")
                    else:
                        self.wfile.write(piece[:n])
                    left -= n
                if end[0] == "chunks":
                    self.wfile.write(b"0\r\n\r\n")
                end = "notify"
            self.wfile.flush()
            if end == "notify" and isinstance(self.connection, ssl.SSLSocket):
                self.connection.unwrap()
        except (OSError, ssl.SSLError) as e:
            log("ended: %s" % e.__class__.__name__)

class Socks(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.settimeout(60)
        head = self.rfile.read(2)
        self.rfile.read(head[1])
        self.wfile.write(b"\x05\x00")
        request = self.rfile.read(4)
        if request[3] != 3:
            return
        host = self.rfile.read(self.rfile.read(1)[0]).decode()
        port = int.from_bytes(self.rfile.read(2), "big")
        log("socks connect %s:%d" % (host, port))
        target = socket.create_connection(("127.0.0.1", port), timeout=60)
        if host == "localhost":
            bound = b"\x03" + bytes([len("bound.example")]) + b"bound.example"
        else:
            bound = b"\x04" + socket.inet_pton(socket.AF_INET6, "::1")
        self.wfile.write(b"\x05\x00\x00" + bound + (4321).to_bytes(2, "big"))
        self.wfile.flush()
        relay(self.connection, target, 60)

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(("127.0.0.1", 0), Socks if kind == "socks" else Handler)
if kind == "tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[5], sys.argv[6])
    server.socket = context.wrap_socket(server.socket, server_side=True)
announce(server.server_address[1])
server.serve_forever(poll_interval=0.5)
