# Loopback mail servers that keep every byte they receive: an IMAP server that reads its
# commands' arguments as RFC 3501 does (atoms, quoted strings with their escapes, literals) and
# accepts only the one login and mailbox it is given, and an ESMTP server that says yes to all.
# Each writes its port to PORTFILE once listening, appends the raw bytes of every session to
# LOG, and for imap the arguments it read to LOG.args (one JSON list a command).
# Usage: python3 mail_peers.py imap PORTFILE LOG USER PASS MAILBOX
#        python3 mail_peers.py smtp PORTFILE LOG
import json, os, socketserver, sys, threading

kind, portfile, logname = sys.argv[1:4]
lock = threading.Lock()

def record(name, data):
    with lock, open(name, "ab") as f:
        f.write(data)

def announce(port):
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)

class Session(socketserver.StreamRequestHandler):
    timeout = 20

    def line(self):
        data = self.rfile.readline(65536)
        if not data:
            raise EOFError
        record(logname, data)
        return data

    def send(self, text):
        self.wfile.write(text.encode("latin-1") + b"\r\n")
        self.wfile.flush()

    def handle(self):
        try:
            self.talk()
        except (EOFError, OSError):
            pass

class Imap(Session):
    # The arguments of one command; a literal is asked for and read whole.
    def arguments(self, data):
        args, i = [], 0
        while True:
            while i < len(data) and data[i:i + 1] == b" ":
                i += 1
            if i >= len(data) or data[i:i + 1] in b"\r\n":
                return args
            c = data[i:i + 1]
            if c == b'"':
                i += 1
                value = b""
                while True:
                    if i >= len(data) or data[i:i + 1] in b"\r\n":
                        raise ValueError("unterminated quoted string")
                    c = data[i:i + 1]
                    if c == b"\\":
                        if data[i + 1:i + 2] not in (b'"', b"\\"):
                            raise ValueError("bad escape")
                        value += data[i + 1:i + 2]
                        i += 2
                    elif c == b'"':
                        i += 1
                        break
                    else:
                        value += c
                        i += 1
                args.append(value.decode("latin-1"))
            elif c == b"{" and data.rstrip(b"\r\n").endswith(b"}") and data.rfind(b"{") == i:
                size = int(data[i + 1:data.rstrip(b"\r\n").rfind(b"}")])
                self.send("+ go on")
                literal = self.rfile.read(size)
                record(logname, literal)
                args.append(literal.decode("latin-1"))
                data, i = self.line(), 0
            else:
                start = i
                while i < len(data) and data[i:i + 1] not in b' \r\n"{':
                    i += 1
                args.append(data[start:i].decode("latin-1"))

    def talk(self):
        user, password, mailbox = sys.argv[4:7]
        self.send("* OK recording imap")
        while True:
            data = self.line()
            try:
                args = self.arguments(data)
            except ValueError as problem:
                record(logname + ".args", (json.dumps(["unreadable", str(problem)]) + "\n").encode())
                self.send("* BAD " + str(problem))
                continue
            record(logname + ".args", (json.dumps(args) + "\n").encode())
            if len(args) < 2:
                self.send("* BAD no command")
                continue
            tag, verb = args[0], args[1].upper()
            if verb == "CAPABILITY":
                self.send("* CAPABILITY IMAP4rev1")
                self.send(tag + " OK done")
            elif verb == "LOGIN":
                ok = args[2:] == [user, password]
                self.send(tag + (" OK logged in" if ok else " NO wrong login"))
            elif verb == "SELECT":
                if args[2:] == [mailbox]:
                    self.send("* 1 EXISTS")
                    self.send(tag + " OK selected")
                else:
                    self.send(tag + " NO no such mailbox")
            elif verb == "LOGOUT":
                self.send("* BYE")
                self.send(tag + " OK bye")
                return
            else:
                self.send(tag + " BAD what")

class Smtp(Session):
    def talk(self):
        self.send("220 recording smtp")
        while True:
            verb = self.line().decode("latin-1").strip().upper()
            if verb.startswith("EHLO"):
                self.send("250-recording")
                self.send("250 8BITMIME")
            elif verb == "DATA":
                self.send("354 go on")
                while self.line().rstrip(b"\r\n") != b".":
                    pass
                self.send("250 queued")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("250 ok")

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(("127.0.0.1", 0), Imap if kind == "imap" else Smtp)
announce(server.server_address[1])
server.serve_forever(poll_interval=0.5)
