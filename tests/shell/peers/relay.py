"""Bytes both ways between two sockets, for the peers that stand as a proxy."""
import select

def relay(client, target, seconds):
    """Until either end closes (then the target is closed) or nothing came for that long."""
    ends = [client, target]
    while True:
        ready, _, _ = select.select(ends, [], [], seconds)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                target.close()
                return
            (target if s is client else client).sendall(data)
