"""Clients of a VANTU server that runs at its descriptor limit.

Usage: descriptor_clients.py MODE VANTU SCRIPT
Runs the server script as a child (its own descriptor limit set for it), reads "PORT n" from
its output, and drives it:
  limit  the server has used every descriptor; connections it cannot accept must be taken and
         closed, and the server must still answer on a connection it holds, then recover.
  many   5,000 clients connected at once, each sends a line and gets it back.
Exits 0 when the server did all it should; every wait has a deadline.
"""
import os
import resource
import selectors
import socket
import subprocess
import sys
import time

DEADLINE = 120


def fail(why, server=None):
    print("FAIL:", why)
    if server is not None:
        server.kill()
        out = server.stdout.read()
        print("the server wrote:", out.decode("latin-1", "replace"))
    sys.exit(1)


def start(vantu, script, limit):
    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    server = subprocess.Popen([vantu, "-q", "-w", "-v", script], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=lower)
    line = server.stdout.readline().decode("latin-1").split()
    if len(line) != 2 or line[0] != "PORT":
        fail("no port from the server: %r" % line, server)
    return server, int(line[1])


def read_line(sock, server, why):
    sock.settimeout(DEADLINE)
    data = b""
    try:
        while not data.endswith(b"\n"):
            got = sock.recv(100)
            if not got:
                fail("the server closed while " + why, server)
            data += got
    except socket.timeout:
        fail("no answer while " + why, server)
    except OSError as e:
        fail("%s while %s" % (e, why), server)
    return data.strip()


def finish(server):
    try:
        out, _ = server.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        fail("the server did not end", server)
    text = out.decode("latin-1", "replace")
    if server.returncode != 0 or "FAILED" in text or "\n** " in "\n" + text:
        print("FAIL: the server ended with", server.returncode, "and wrote:", text)
        sys.exit(1)


def limit_mode(vantu, script):
    server, port = start(vantu, script, 64)
    control = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    if read_line(control, server, "filling its descriptors") != b"full":
        fail("no full line", server)
    # Connected in the kernel's backlog: the server cannot accept them.
    pending = [socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) for _ in range(3)]
    control.sendall(b"ping\n")
    if read_line(control, server, "answering past the pending connections") != b"pong":
        fail("no pong", server)
    for s in pending:   # each was taken and closed, none left waiting
        s.settimeout(DEADLINE)
        try:
            if s.recv(10) != b"":
                fail("a pending connection got data", server)
        except ConnectionResetError:
            pass
        except socket.timeout:
            fail("a connection the server could not accept was left open", server)
    if read_line(control, server, "freeing its descriptors") != b"freed":
        fail("no freed line", server)
    late = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    late.sendall(b"hello\n")
    if read_line(late, server, "serving a client after recovering") != b"hello":
        fail("no echo after recovering", server)
    finish(server)


def many_mode(vantu, script, count=5000):
    # Raised for us and the server alike: each holds one end of every connection.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < count + 1000:
        fail("the descriptor limit cannot be raised to %d (hard limit %d)" % (count + 1000, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 1000, hard))
    server, port = start(vantu, script, count + 1000)
    end = time.monotonic() + DEADLINE
    clients = []
    for k in range(count):
        s = socket.socket()
        s.settimeout(DEADLINE)
        try:
            s.connect(("127.0.0.1", port))
        except OSError as e:
            fail("client %d could not connect: %s" % (k, e), server)
        clients.append(s)
    sel = selectors.DefaultSelector()
    for k, s in enumerate(clients):
        s.sendall(b"%d\n" % k)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, (k, bytearray()))
    left = count
    while left:
        if time.monotonic() > end:
            fail("%d of %d clients had no answer" % (left, count), server)
        for key, _ in sel.select(timeout=1):
            k, buf = key.data
            try:
                got = key.fileobj.recv(100)
            except BlockingIOError:
                continue
            if not got:
                fail("client %d was dropped" % k, server)
            buf += got
            if buf.endswith(b"\n"):
                if bytes(buf).strip() != b"%d" % k:
                    fail("client %d got %r" % (k, bytes(buf)), server)
                sel.unregister(key.fileobj)
                left -= 1
    for s in clients:
        s.close()
    finish(server)


if __name__ == "__main__":
    mode, vantu, script = sys.argv[1:4]
    {"limit": limit_mode, "many": many_mode}[mode](vantu, script)
    print("ok")
