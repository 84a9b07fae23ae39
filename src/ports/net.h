// The network device: non-blocking IPv4 TCP and UDP sockets whose waits run in the wait loop,
// socket options by word, the interface list and the default-route test of `connected?`.
// Relies on wait.h for waiting and dns.h for turning host names into addresses.
#pragma once
#include "ports/port.h"

// Small results the schemes turn into errors.
enum { NET_FAILED = -1, NET_BAD_ADDRESS = -2, NET_WOULD_BLOCK = -3, NET_NO_DATA = -4 };
// Asynchronous flags from a port's async-modes.
enum : uint32_t { NET_ASYNC_READ = 1, NET_ASYNC_WRITE = 2, NET_ASYNC_ACCEPT = 4, NET_ASYNC_CONNECT = 8 };
enum { NET_CHUNK = 32000 };   // most bytes one system call moves

// Both ends of a socket; addresses in network byte order.
struct NetEnds {
    uint32_t local_ip, remote_ip;
    int local_port, remote_port;
};

struct NetInterface {
    char name[16];
    uint32_t flags;       // NET_IF_* below
    uint32_t address, destination, broadcast, netmask;
    NetInterface* next;
};
enum : uint32_t { NET_IF_POINT_TO_POINT = 1, NET_IF_BROADCAST = 2, NET_IF_LOOPBACK = 4, NET_IF_MULTICAST = 8 };

void net_init();
void net_reset();
// A non-blocking socket for "tcp" or "udp" (any case); other names raise invalid-spec.
int net_open(const char* scheme);
// Timeouts are in milliseconds: below 0 no limit, 0 one poll only.
int net_connect(int fd, const Cell* host, const Cell* port_id, NetEnds* ends, int64_t timeout_ms,
                const char* scheme, uint32_t async);
// Binds to bind_ip (0: any local address) and the port, which receives the port bound.
int net_listen(int fd, int* port, int backlog, const char* scheme, uint32_t bind_ip, NetEnds* ends);
int net_accept(int fd, NetEnds* ends, uint32_t async);
int64_t net_recv(int fd, uint8_t* buffer, uint64_t size, int64_t timeout_ms, uint32_t async);
// A peer that reads nothing for timeout_ms raises timeout; a timeout of 0 never waits.
int64_t net_send(int fd, const uint8_t* bytes, uint64_t length, int64_t timeout_ms, uint32_t async);
int64_t net_recvfrom(int fd, uint8_t* buffer, uint64_t size, int64_t timeout_ms, NetEnds* ends, uint32_t async);
int64_t net_sendto(int fd, const uint8_t* bytes, uint64_t length, NetEnds* ends);
void net_close(int fd);
int net_wait_ready(int fd, int64_t timeout_ms, uint32_t flags);
int net_is_connected(int fd);
void net_set_nonblocking(int fd, bool on);
// Options by word: pairs is a block of set-words and values; groups the port's joined
// multicast groups (a block kept in the port's misc).
void net_set_modes(int fd, bool tcp, Series* pairs, Series* groups);
void net_get_modes(int fd, bool tcp, Series* pairs, Series* groups);
NetInterface* net_interfaces();
void net_interfaces_free(NetInterface* list);
// An IPv4 address as a 4-byte tuple, and back (false when the value is not such a tuple).
void net_tuple(Cell* out, uint32_t address);
bool net_tuple_address(const Cell* tuple, uint32_t* address);

// The port layer's natives of this file (rows of PortNatives).
Cell* native_connected_q(Context* frame, Position* pos);
