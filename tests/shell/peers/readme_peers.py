# Loopback peers of the README's network examples, each keeping the raw bytes it receives:
#   http: files under ROOT for GET; a POST is answered with "got: " and the body and its
#         Content-Type; with CERT and KEY it speaks TLS.
#   smtp: says yes to everything.
#   nntp: one group "comp.lang.misc" of two articles; LIST gives it; POST takes an article.
# Each writes its port to PORTFILE once listening and appends what it received to LOG.
# Usage: python3 readme_peers.py http PORTFILE LOG ROOT [CERT KEY]
#        python3 readme_peers.py smtp|nntp PORTFILE LOG
import http.server, os, socketserver, ssl, sys, threading

kind, portfile, logname = sys.argv[1:4]
lock = threading.Lock()

def record(data):
    with lock, open(logname, "ab") as f:
        f.write(data)

def announce(port):
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)

class Files(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kw):
        super().__init__(*args, directory=sys.argv[4], **kw)

    def log_message(self, format, *args):
        record((self.requestline + "\n").encode("latin-1"))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record(body + b"\n")
        reply = b"got: " + body + b" as " + self.headers.get("Content-Type", "no type").encode("latin-1")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

class Session(socketserver.StreamRequestHandler):
    timeout = 20

    def line(self):
        data = self.rfile.readline(65536)
        if not data:
            raise EOFError
        record(data)
        return data

    def send(self, *lines):
        self.wfile.write("".join(text + "\r\n" for text in lines).encode("latin-1"))
        self.wfile.flush()

    def handle(self):
        try:
            self.talk()
        except (EOFError, OSError):
            pass

    # lines up to the lone dot, as received
    def dotted(self):
        while self.line() != b".\r\n":
            pass

class Smtp(Session):
    def talk(self):
        self.send("220 readme smtp")
        while True:
            verb = self.line().decode("latin-1").strip().upper()
            if verb.startswith("EHLO") or verb.startswith("HELO"):
                self.send("250 readme")
            elif verb == "DATA":
                self.send("354 go on")
                self.dotted()
                self.send("250 queued")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("250 ok")

ARTICLES = {
    1: ["Subject: Welcome", "From: a@example.com", "", "First post."],
    2: ["Subject: Re: Welcome", "From: b@example.com", "", "Second post."],
}

class Nntp(Session):
    def talk(self):
        self.send("200 readme news")
        current = None
        while True:
            verb, _, arg = self.line().decode("latin-1").rstrip("\r\n").partition(" ")
            verb = verb.upper()
            if verb == "GROUP":
                if arg == "comp.lang.misc":
                    current = 1
                    self.send("211 2 1 2 comp.lang.misc")
                else:
                    self.send("411 no such group")
            elif verb == "LIST":
                self.send("215 groups", "comp.lang.misc 2 1 y", ".")
            elif verb == "ARTICLE":
                n = int(arg) if arg.isdigit() else current
                if n in ARTICLES:
                    self.send("220 %d <%d@readme>" % (n, n), *ARTICLES[n] + ["."])
                else:
                    self.send("423 no such article")
            elif verb == "NEXT":
                if current == 1:
                    current = 2
                    self.send("223 2 <2@readme>")
                else:
                    self.send("421 no next article")
            elif verb == "POST":
                self.send("340 send it")
                self.dotted()
                self.send("240 posted")
            elif verb == "QUIT":
                self.send("205 bye")
                return
            else:
                self.send("500 what")

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

class HttpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

if kind == "http":
    server = HttpServer(("127.0.0.1", 0), Files)
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        server.socket = context.wrap_socket(server.socket, server_side=True)
else:
    server = Server(("127.0.0.1", 0), Smtp if kind == "smtp" else Nntp)
announce(server.server_address[1])
server.serve_forever(poll_interval=0.5)
