# A POP3 server whose one message ends with its closing dot, then CRLF for user "whole" and
# the end of the connection for user "cut". Writes its port to PORTFILE once listening.
# Usage: python3 line_cut_peer.py PORTFILE
import os, socketserver, sys

portfile = sys.argv[1]

class Pop(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.settimeout(60)
        user = ""
        self.wfile.write(b"+OK ready\r\n")
        while True:
            line = self.rfile.readline(8192).decode("latin-1").strip()
            if not line:
                return
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                user = arg
                self.wfile.write(b"+OK\r\n")
            elif verb == "PASS":
                self.wfile.write(b"+OK\r\n")
            elif verb == "STAT":
                self.wfile.write(b"+OK 1 10\r\n")
            elif verb == "LIST":
                self.wfile.write(b"+OK\r\n1 10\r\n.\r\n")
            elif verb == "RETR":
                self.wfile.write(b"+OK\r\nSubject: a\r\n\r\nbody\r\n.")
                if user == "cut":
                    return
                self.wfile.write(b"\r\n")
            elif verb == "QUIT":
                self.wfile.write(b"+OK bye\r\n")
                return
            else:
                self.wfile.write(b"-ERR unknown\r\n")

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(("127.0.0.1", 0), Pop)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever(poll_interval=0.5)
