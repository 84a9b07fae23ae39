# A loopback FTP server whose transfers end badly: files cut short before their size, with or
# without a 426, or by a dropped command connection; files longer than the size it told;
# sizes that are no number; listings past any sane length. Only passive data connections
# (PORT is refused). Every command line is appended to LOG; its port goes to PORTFILE.
# Usage: python3 hostile_ftp_peer.py PORTFILE LOG
import os, socket, socketserver, sys, threading

portfile, logname = sys.argv[1:3]
lock = threading.Lock()

# name: (SIZE reply or None for 550, bytes sent on the data connection, how it ends)
FILES = {
    "exact": ("213 5", b"hello", "226"),
    "unsized": (None, b"hel", "226"),
    "aborted": ("213 5", b"hel", "426"),
    "whole-aborted": ("213 5", b"hello", "426"),
    "dropped": ("213 5", b"hel", "drop"),
    "unsized-dropped": (None, b"hel", "drop"),
    "fewer": ("213 5", b"hel", "226"),
    "grew": ("213 5", b"hello world", "226"),
    "grew-from-empty": ("213 0", b"hello", "226"),
    "negative": ("213 -5", b"hello", "226"),
    "garbled": ("213 five", b"hello", "226"),
}
ENTRY = "-rw-r--r--   1 ftp      ftp             5 Mar  1  2000 "
# Listings just past the bounds of a reply: one line too many, or 10 MB in fewer lines.
LISTINGS = {
    "lines": lambda: "".join(ENTRY + "f%05d\r\n" % i for i in range(10001)),
    "bytes": lambda: "".join(ENTRY + "%05d" % i + "x" * 1100 + "\r\n" for i in range(9600)),
    "small": lambda: ENTRY + "one\r\n" + ENTRY + "two\r\n",
}


class Session(socketserver.StreamRequestHandler):
    timeout = 20

    def send(self, text):
        self.wfile.write((text + "\r\n").encode("latin-1"))
        self.wfile.flush()

    def line(self):
        data = self.rfile.readline(65536)
        if not data:
            raise EOFError
        with lock, open(logname, "ab") as f:
            f.write(data)
        return data.decode("latin-1").rstrip("\r\n")

    def data(self):
        if self.listener is None:
            raise EOFError
        self.listener.settimeout(20)
        conn, _ = self.listener.accept()
        self.listener.close()
        self.listener = None
        return conn

    def handle(self):
        self.listener = None
        self.rest = 0
        try:
            self.talk()
        except (EOFError, OSError):
            pass

    def talk(self):
        self.send("220 hostile ftp")
        while True:
            verb, _, arg = self.line().partition(" ")
            verb = verb.upper()
            name = arg.strip("/")
            if verb == "USER":
                self.send("331 password")
            elif verb == "PASS":
                self.send("230 in")
            elif verb == "PWD":
                self.send('257 "/" is current')
            elif verb in ("CWD", "TYPE"):
                self.send("250 ok" if verb == "CWD" else "200 ok")
            elif verb == "PASV":
                self.listener = socket.socket()
                self.listener.bind(("127.0.0.1", 0))
                self.listener.listen(1)
                p = self.listener.getsockname()[1]
                self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p // 256, p % 256))
            elif verb == "REST":
                self.rest = int(arg)
                self.send("350 restarting")
            elif verb == "SIZE":
                size = FILES.get(name, (None,))[0]
                self.send(size or "550 no size")
            elif verb == "RETR" and name in FILES:
                _, body, end = FILES[name]
                self.send("150 sending")
                conn = self.data()
                conn.sendall(body[self.rest:])
                self.rest = 0
                conn.close()
                if end == "drop":
                    return
                self.send("226 done" if end == "226" else "426 Transfer aborted")
            elif verb == "LIST" and name in LISTINGS:
                self.send("150 listing")
                conn = self.data()
                try:
                    conn.sendall(LISTINGS[name]().encode("latin-1"))
                except OSError:
                    pass   # the client stopped reading: it gave up
                conn.close()
                self.send("226 done")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("550 no")


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Session)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever(poll_interval=0.5)
