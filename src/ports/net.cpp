// The network device: IPv4 sockets in non-blocking mode, connects, accepts and transfers that
// wait only in the wait loop, the option table of get-modes and set-modes, the interface list
// and `connected?`. Relies on wait.h, dns.h for host names, and the BSD socket calls.
#include "net.h"
#include "clock.h"
#include "dns.h"
#include "resolver.h"
#include "wait.h"
#include "interp/boot.h"
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <vector>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens sockets through net_open, which runs net_init first, and makes them non-blocking, so a
// call that finds nothing ready decides by its async flags and timeout whether to answer at once
// or wait. Waits go through net_wait_ready, which polls, hands over to wait_descriptor and polls
// again. Addresses stay in network byte order and ports in host order; NetEnds carries both to the
// caller and, for UDP, back into net_sendto. Option words are looked up in OptionTable, whose
// multicast rows net_init may switch off. Socket failures come back as small negative codes, while
// transfer timeouts, bad options and an escape are raised.
static bool NetInitialised;
// Raised by net_open and net_accept and lowered by net_close, so a descriptor from either has to
// go back through net_close to keep the count right.
static int OpenSockets;
// Held for the moment the process has no descriptor left: it makes room to take a connection
// that could not be accepted and close it, so that it no longer waits in the backlog.
static int SpareDescriptor = -1;

// Does nothing while the spare is held, so it can be called whenever a descriptor may have become
// free. If open fails the value stays -1 and a later call tries again.
static void spare_take() {
    if (SpareDescriptor < 0) SpareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// ---- addresses ----

void net_tuple(Cell* out, uint32_t address) {
    val_clear(out, T_TUPLE);
    out->p.tuple.length = 4;
    std::memcpy(out->p.tuple.bytes, &address, 4);   // network order is the tuple's byte order
}

bool net_tuple_address(const Cell* tuple, uint32_t* address) {
    if (tuple->type != T_TUPLE) return false;
    uint8_t b[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < tuple->p.tuple.length; i++) b[i] = tuple->p.tuple.bytes[i];
    std::memcpy(address, b, 4);
    return true;
}

// The address is kept in network order while the port is turned into host order. If getsockname
// fails, the local fields keep what they held before.
static void set_ends_local(int fd, NetEnds* ends) {
    struct sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, (struct sockaddr*)&a, &n) == 0) {
        ends->local_ip = a.sin_addr.s_addr;
        ends->local_port = ntohs(a.sin_port);
    }
}

static bool scheme_is(const char* scheme, const char* name) { return strcasecmp(scheme, name) == 0; }

// The address of a host value: a tuple's bytes, or a name through the resolver; 0 when none.
static uint32_t host_address(const Cell* host) {
    uint32_t a = 0;
    if (net_tuple_address(host, &a)) return a;
    if (!type_is_any_string(host->type)) return 0;
    Series* s = val_series(host);
    // The index may lie past the tail; without the clamp the length below would wrap to a huge
    // number. With tail 5 and index 7, from becomes 5 and the name is empty.
    uint64_t from = val_index(host) > s->tail ? s->tail : val_index(host);
    std::string name((const char*)s->data + from, s->tail - from);
    // The resolver takes a C string, so a name with an embedded zero byte would be looked up cut
    // short; it is refused instead.
    if (name.empty() || name.find('\0') != std::string::npos) return 0;
    return dev_dns_name_to_address(name.c_str());
}

// ---- initialisation ----

struct OptionRow {
    // Matched through sym_same on the interned word, so the text here is what scripts write.
    const char* word;
    int level, option;
    uint32_t flags;   // OPT_* below
    int type;         // datatype of the value
};
// A row without ROW_SETTABLE can only be read. ROW_TCP and ROW_UDP say for which kind of socket
// the word is valid; a row with neither is refused for both.
enum : uint32_t { ROW_SETTABLE = 1, ROW_TCP = 2, ROW_UDP = 4, ROW_MULTICAST = 8 };
// Positions in OptionTable of the rows that need code of their own; they are compared by address,
// so inserting or moving a row means changing these numbers too.
enum { ROW_GROUPS = 9, ROW_INTERFACES = 10, ROW_ASYNC = 11 };

// Not const, because net_init clears the flags of multicast rows when the system lacks them. The
// last three rows have level and option 0, as they never reach getsockopt or setsockopt.
static OptionRow OptionTable[] = {
    {"broadcast", SOL_SOCKET, SO_BROADCAST, ROW_SETTABLE | ROW_UDP, T_LOGIC},
    {"type-of-service", IPPROTO_IP, IP_TOS, ROW_SETTABLE | ROW_TCP | ROW_UDP, T_INTEGER},
    {"keep-alive", SOL_SOCKET, SO_KEEPALIVE, ROW_SETTABLE | ROW_TCP, T_LOGIC},
    {"receive-buffer-size", SOL_SOCKET, SO_RCVBUF, ROW_SETTABLE | ROW_TCP | ROW_UDP, T_INTEGER},
    {"send-buffer-size", SOL_SOCKET, SO_SNDBUF, ROW_SETTABLE | ROW_TCP | ROW_UDP, T_INTEGER},
    {"no-delay", IPPROTO_TCP, TCP_NODELAY, ROW_SETTABLE | ROW_TCP, T_LOGIC},
    {"multicast-ttl", IPPROTO_IP, IP_MULTICAST_TTL, ROW_SETTABLE | ROW_UDP | ROW_MULTICAST, T_INTEGER},
    {"multicast-loopback", IPPROTO_IP, IP_MULTICAST_LOOP, ROW_SETTABLE | ROW_UDP | ROW_MULTICAST, T_LOGIC},
    {"multicast-interface", IPPROTO_IP, IP_MULTICAST_IF, ROW_SETTABLE | ROW_UDP | ROW_MULTICAST, T_TUPLE},
    {"multicast-groups", 0, 0, ROW_SETTABLE | ROW_UDP | ROW_MULTICAST, T_BLOCK},
    {"interfaces", 0, 0, ROW_TCP | ROW_UDP, T_BLOCK},
    {"async-modes", 0, 0, ROW_TCP, T_BLOCK},
};
enum { OPTION_ROWS = sizeof OptionTable / sizeof OptionTable[0] };

void net_init() {
    // The flag is set before the work, so every later call returns at once, even if a step below
    // did not succeed. Only net_reset makes the steps run again.
    if (NetInitialised) return;
    NetInitialised = true;
    signal(SIGPIPE, SIG_IGN);   // a write to a closed socket fails instead of ending the process
    spare_take();
    // Started with the network rather than with the program: most runs never look a name up.
    // When it cannot be started now, the first lookup tries again.
    if (ResolverPid == 0) resolver_process();
    dev_dns_standing_start();
    // Multicast probe: without it every multicast option is refused.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // One byte is enough here, since only the success of the call matters. When it fails, the
    // multicast rows lose all their flags, so row_valid rejects them for TCP and UDP alike and
    // network-modes no longer lists them.
    unsigned char ttl = 0;
    socklen_t len = sizeof ttl;
    if (probe < 0 || getsockopt(probe, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len) != 0)
        for (OptionRow& r : OptionTable)
            if (r.flags & ROW_MULTICAST) r.flags = 0;
    if (probe >= 0) close(probe);
    char name[256];
    if (gethostname(name, 255) == 0) {
        // gethostname need not terminate a name it had to cut, so the last byte is set by hand.
        name[255] = 0;
        Cell* host = boot_system_field("network", "host");
        if (host) val_init_string(host, name, std::strlen(name));
        // The machine's own address is a convenience: a resolver that does not answer in time
        // leaves it unset instead of failing the network's first use.
        uint32_t a = 0;
        // An error raised by the lookup is caught here and a stays 0, which the test below takes
        // as no address.
        err_try([&] { a = dev_dns_name_to_address(name); }, nullptr);
        Cell* address = boot_system_field("network", "host-address");
        if (a && address) net_tuple(address, a);
    }
}

// Makes the next net_init run in full. The spare descriptor stays held, and multicast rows already
// switched off stay off.
void net_reset() {
    NetInitialised = false;
    dev_dns_standing_stop();
}

// ---- sockets ----

void net_set_nonblocking(int fd, bool on) {
    int v = on ? 1 : 0;
    ioctl(fd, FIONBIO, &v);
}

// Returns the descriptor, or NET_FAILED when the system gives none. The scheme is compared without
// regard to case, and an unknown one raises before any socket exists, so nothing has to be closed.
int net_open(const char* scheme) {
    net_init();
    int fd;
    if (scheme_is(scheme, "tcp")) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } else if (scheme_is(scheme, "udp")) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
#ifdef SO_BSDCOMPAT
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_BSDCOMPAT, &one, sizeof one);   // obsolete; its answer is not needed
#endif
    } else {
        Cell name;
        val_init_string(&name, scheme, std::strlen(scheme));
        err_raise_arg1(ERR_INVALID_SPEC, &name);
    }
    if (fd < 0) return NET_FAILED;
    // The transfer, connect and accept loops depend on this: on a blocking socket they would stop
    // inside the system call, where neither the timeout nor the wait loop could act.
    net_set_nonblocking(fd, true);
    OpenSockets++;
    return fd;
}

// A negative descriptor is accepted and ignored, so a caller may pass on the result of a failed
// net_open.
void net_close(int fd) {
    if (fd < 0) return;
    if (OpenSockets > 0) OpenSockets--;
    close(fd);
}

// getpeername succeeds only when the socket has a peer, so a connect still in progress counts as
// not connected.
int net_is_connected(int fd) {
    struct sockaddr_in a;
    socklen_t n = sizeof a;
    return fd >= 0 && getpeername(fd, (struct sockaddr*)&a, &n) == 0;
}

// Looks without waiting. With no flags it tests for reading; a listening socket with a waiting
// connection also shows as readable, and a finished connect as writable, hence the pairing of
// flags. With several flags, any one condition is enough.
static bool poll_ready(int fd, uint32_t flags) {
    struct pollfd p{fd, 0, 0};
    if (flags == 0 || (flags & (NET_ASYNC_READ | NET_ASYNC_ACCEPT))) p.events |= POLLIN;
    if (flags & (NET_ASYNC_WRITE | NET_ASYNC_CONNECT)) p.events |= POLLOUT;
    for (;;) {
        int n = poll(&p, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;   // errors and hang-ups count: the next call reports them
    }
}

// Returns 1 when the descriptor is ready and 0 when the time is up. The poll comes first, so a
// timeout of 0 still sees a socket that is ready now.
int net_wait_ready(int fd, int64_t timeout_ms, uint32_t flags) {
    uint32_t start = clock_ms();
    for (;;) {
        if (poll_ready(fd, flags)) return 1;
        int64_t left = -1;
        if (timeout_ms >= 0) {
            // The unsigned 32-bit difference stays right when the clock wraps: from 4294967290 to
            // 10 it gives 16 ms. With a timeout of 500 and 200 ms gone, left is 300.
            left = timeout_ms - (int64_t)(uint32_t)(clock_ms() - start);
            if (left <= 0) return 0;
        }
        bool escaped;
        // The wait may end without this descriptor being ready, so its result is not taken as the
        // answer; the loop polls again with the time that is left.
        int fired = wait_descriptor(nullptr, fd, flags, left > 0 ? left : -1, &escaped);
        // An escape by the user does not return to the caller: it halts from here.
        if (escaped) err_halt();
        if (fired == 0 && timeout_ms >= 0 && (int64_t)(uint32_t)(clock_ms() - start) >= timeout_ms) return 0;
    }
}

// Reading SO_ERROR also clears it, so a pending error is seen once and the caller must act on the
// value it gets.
static int socket_error(int fd) {
    int err = 0;
    socklen_t n = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return errno;
    return err;
}

// Accepts 0 to 65535, so the later cast to uint16_t loses nothing; out is written only on success.
static bool valid_port(const Cell* port_id, int* out) {
    if (port_id->type != T_INTEGER || val_int(port_id) < 0 || val_int(port_id) > 65535) return false;
    *out = val_int(port_id);
    return true;
}

int net_connect(int fd, const Cell* host, const Cell* port_id, NetEnds* ends, int64_t timeout_ms,
                const char* scheme, uint32_t async) {
    if (host->type != T_TUPLE && !type_is_any_string(host->type)) return NET_BAD_ADDRESS;
    int port = 0;
    if (!valid_port(port_id, &port)) return NET_BAD_ADDRESS;
    uint32_t address = host_address(host);
    if (address == 0) return NET_BAD_ADDRESS;
    // Recorded before any connection is tried, so the remote end is filled in even when the
    // connect then fails or is still pending.
    ends->remote_ip = address;
    ends->remote_port = port;
    // UDP makes no connect call: the address kept in ends is what net_sendto uses for each
    // datagram.
    if (!scheme_is(scheme, "tcp")) {
        set_ends_local(fd, ends);
        return 0;
    }
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons((uint16_t)port);
    // The same connect is repeated until it settles. The first call usually answers EINPROGRESS;
    // after the wait, SO_ERROR shows a refusal, or the repeated connect succeeds or answers
    // EISCONN. An async caller that got NET_WOULD_BLOCK can therefore call again with the same
    // arguments and take up where it left off.
    for (;;) {
        if (socket_error(fd) != 0) return NET_FAILED;   // an earlier attempt failed
        if (connect(fd, (struct sockaddr*)&a, sizeof a) == 0) break;
        int err = errno;
        if (err == EISCONN) break;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EINPROGRESS && err != EALREADY) return NET_FAILED;
        if (async & NET_ASYNC_CONNECT) return NET_WOULD_BLOCK;
        if (!net_wait_ready(fd, timeout_ms, NET_ASYNC_CONNECT)) return NET_FAILED;
    }
    set_ends_local(fd, ends);
    return 0;
}

int net_listen(int fd, int* port, int backlog, const char* scheme, uint32_t bind_ip, NetEnds* ends) {
    // Checked before the scheme is looked at, so UDP callers must pass at least 1 as well,
    // although listen is called only for TCP.
    if (backlog < 1) {
        Cell n;
        val_init_integer(&n, backlog);
        err_raise_arg1(ERR_OUT_OF_RANGE, &n);
    }
    bool tcp = scheme_is(scheme, "tcp");
    if (tcp) {
        // Lets a server bind its port again while connections of an earlier run still linger in
        // TIME_WAIT; it must be set before bind to have effect.
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return NET_FAILED;
    }
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = bind_ip;
    a.sin_port = htons((uint16_t)*port);
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) return NET_FAILED;
    // Must follow bind: when port 0 was asked for, the system picks one, and only now can it be
    // read. If it chose 40123, both ends and the caller's port receive 40123.
    set_ends_local(fd, ends);
    *port = ends->local_port;
    if (tcp && listen(fd, backlog) != 0) return NET_FAILED;
    return 0;
}

// Returns the new descriptor, already non-blocking, with both its ends filled in. It fits
// net_close like one from net_open, since it is counted the same way.
int net_accept(int fd, NetEnds* ends, uint32_t async) {
    for (;;) {
        struct sockaddr_in a{};
        socklen_t n = sizeof a;
        int c = accept4(fd, (struct sockaddr*)&a, &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            spare_take();   // given up for an earlier connection that could not be had
            OpenSockets++;
            ends->remote_ip = a.sin_addr.s_addr;
            ends->remote_port = ntohs(a.sin_port);
            set_ends_local(c, ends);
            return c;
        }
        int err = errno;
        // ECONNABORTED means the client gave up while it was queued; that concerns this one
        // connection and not the listener, so the next one is tried.
        if (err == EINTR || err == ECONNABORTED) continue;
        // The process (EMFILE) or the whole system (ENFILE) is out of descriptors. Closing the
        // spare frees one slot, the connection is taken into it and closed, and the slot is
        // claimed again. The caller gets NET_FAILED for that connection, but the listening socket
        // stays usable.
        if (err == EMFILE || err == ENFILE) {
            // Left in the backlog, the connection would make every wait return at once.
            if (SpareDescriptor >= 0) {
                close(SpareDescriptor);
                SpareDescriptor = -1;
                int dropped;
                // The listener is non-blocking, so this returns with an error rather than hanging
                // if the connection has vanished from the backlog meanwhile.
                do dropped = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                while (dropped < 0 && errno == EINTR);
                if (dropped >= 0) close(dropped);
            }
            spare_take();
            return NET_FAILED;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) return NET_FAILED;
        if (async & NET_ASYNC_ACCEPT) return NET_WOULD_BLOCK;
        // The wait has no limit, so it comes back only when something is ready or an escape halts;
        // accept4 is then tried again, as the connection may be gone by then.
        net_wait_ready(fd, -1, NET_ASYNC_ACCEPT);
    }
}

// What a transfer does when the socket has nothing: -3, -4, or wait (timeout raises).
static int64_t wait_or_answer(int fd, uint32_t start, int64_t timeout_ms, uint32_t async, uint32_t flag) {
    if (async & flag) return NET_WOULD_BLOCK;
    if (timeout_ms == 0) return NET_NO_DATA;
    // The limit counts from the start of the whole transfer, not from this wait: with start 1000,
    // a timeout of 500 and the clock at 1200, 300 ms are left. A result of 0 tells the caller to
    // try its system call again.
    int64_t left = timeout_ms < 0 ? -1 : timeout_ms - (int64_t)(uint32_t)(clock_ms() - start);
    if (timeout_ms > 0 && left <= 0) err_raise(ERR_TIMEOUT);
    if (!net_wait_ready(fd, left, flag)) err_raise(ERR_TIMEOUT);
    return 0;
}

// Returns after the first successful read, with however many bytes that gave, up to NET_CHUNK. For
// a size above 0, a result of 0 means that the TCP peer has closed its side.
int64_t net_recv(int fd, uint8_t* buffer, uint64_t size, int64_t timeout_ms, uint32_t async) {
    if (size == 0) return 0;
    if (size > NET_CHUNK) size = NET_CHUNK;
    uint32_t start = clock_ms();
    for (;;) {
        ssize_t n = recv(fd, buffer, size, 0);
        if (n >= 0) return n;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return NET_FAILED;
        int64_t r = wait_or_answer(fd, start, timeout_ms, async, NET_ASYNC_READ);
        if (r < 0) return r;
    }
}

int64_t net_send(int fd, const uint8_t* bytes, uint64_t length, int64_t timeout_ms, uint32_t async) {
    // Without a peer this fails before anything is sent, even when length is 0.
    if (!net_is_connected(fd)) return NET_FAILED;
    uint64_t sent = 0;
    uint32_t start = clock_ms();
    while (sent < length) {
        // At most NET_CHUNK bytes go out per call: 70000 bytes are offered as 32000, 32000 and
        // 6000. The system may take fewer, so sent advances by what it reports.
        uint64_t chunk = length - sent > NET_CHUNK ? (uint64_t)NET_CHUNK : length - sent;
        ssize_t n = send(fd, bytes + sent, chunk, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += (uint64_t)n;
            start = clock_ms();   // the timeout bounds a stall, not a long transfer
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return NET_FAILED;
        // A no-wait port never waits for a peer that does not read: what fitted, or would-block.
        if ((async & NET_ASYNC_WRITE) || timeout_ms == 0) return sent ? (int64_t)sent : (int64_t)NET_WOULD_BLOCK;
        int64_t left = timeout_ms < 0 ? -1 : timeout_ms - (int64_t)(uint32_t)(clock_ms() - start);
        if (timeout_ms > 0 && left <= 0) err_raise(ERR_TIMEOUT);
        if (!net_wait_ready(fd, left, NET_ASYNC_WRITE)) err_raise(ERR_TIMEOUT);
    }
    return (int64_t)sent;
}

// Unlike net_recv, it does not cut size to NET_CHUNK: a datagram is read in one call, and whatever
// does not fit the buffer is lost. The sender goes into ends, so a following net_sendto with the
// same ends answers it.
int64_t net_recvfrom(int fd, uint8_t* buffer, uint64_t size, int64_t timeout_ms, NetEnds* ends, uint32_t async) {
    if (size == 0) return 0;
    uint32_t start = clock_ms();
    for (;;) {
        struct sockaddr_in a{};
        socklen_t n = sizeof a;
        ssize_t got = recvfrom(fd, buffer, size, 0, (struct sockaddr*)&a, &n);
        if (got > 0) {
            ends->remote_ip = a.sin_addr.s_addr;
            ends->remote_port = ntohs(a.sin_port);
            set_ends_local(fd, ends);
            return got;
        }
        // Skipped rather than returned, so for a size above 0 a result of 0 never occurs. The
        // start time is kept, so empty datagrams do not lengthen the timeout.
        if (got == 0) continue;   // an empty datagram
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return NET_FAILED;
        int64_t r = wait_or_answer(fd, start, timeout_ms, async, NET_ASYNC_READ);
        if (r < 0) return r;
    }
}

// Sends one datagram to the remote end held in ends, without splitting or waiting; a negative
// result is any failure, including a full send buffer.
int64_t net_sendto(int fd, const uint8_t* bytes, uint64_t length, NetEnds* ends) {
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ends->remote_ip;
    a.sin_port = htons((uint16_t)ends->remote_port);
    ssize_t n;
    do n = sendto(fd, bytes, length, MSG_NOSIGNAL, (struct sockaddr*)&a, sizeof a);
    while (n < 0 && errno == EINTR);
    // A UDP socket that was never bound gets its local port with the first send, so the local end
    // is read afterwards.
    set_ends_local(fd, ends);
    return n;
}

// ---- options ----

static const OptionRow* option_row(uint32_t symbol) {
    for (const OptionRow& r : OptionTable)
        if (sym_same(symbol, sym_intern(r.word, 0))) return &r;
    return nullptr;
}

static bool row_valid(const OptionRow* r, bool tcp) { return r->flags & (tcp ? ROW_TCP : ROW_UDP); }

[[noreturn]] static void bad_word(const Cell* key) {
    Cell w;
    val_init_word(&w, val_word_sym(key));
    err_raise_invalid_arg(&w);
}

// Reads two tuples, group and then interface, from the block's current index; further values are
// ignored. Fewer than two values give false.
static bool group_pair(const Cell* entry, uint32_t* group, uint32_t* iface) {
    if (entry->type != T_BLOCK) return false;
    Series* s = val_series(entry);
    uint32_t i = val_index(entry);
    if (i + 2 > s->tail) return false;
    return net_tuple_address(ser_cell(s, i), group) && net_tuple_address(ser_cell(s, i + 1), iface);
}

static bool group_listed(Series* list, uint32_t group, uint32_t iface) {
    for (uint32_t k = 0; k < list->tail; k++) {
        uint32_t g, f;
        if (group_pair(ser_cell(list, k), &g, &f) && g == group && f == iface) return true;
    }
    return false;
}

// Brings the socket's memberships in line with the wanted block. With A and B joined and B and C
// wanted, it drops A, keeps B and joins C. The groups list changes only after the system call
// succeeded, so it still matches the socket if an error is raised halfway.
static void set_groups(int fd, const Cell* value, Series* groups) {
    Series* wanted = val_series(value);
    // All wanted entries are checked before the first membership changes; this is also why the
    // loops below can ignore the result of group_pair for them.
    for (uint32_t k = val_index(value); k < wanted->tail; k++) {
        uint32_t g, f;
        if (!group_pair(ser_cell(wanted, k), &g, &f)) err_raise_invalid_arg(ser_cell(wanted, k));
    }
    for (uint32_t k = 0; k < groups->tail;) {
        uint32_t g, f;
        group_pair(ser_cell(groups, k), &g, &f);
        bool keep = false;
        for (uint32_t j = val_index(value); j < wanted->tail && !keep; j++) {
            uint32_t wg, wf;
            group_pair(ser_cell(wanted, j), &wg, &wf);
            keep = wg == g && wf == f;
        }
        if (keep) {
            k++;
            continue;
        }
        struct ip_mreq m{};
        m.imr_multiaddr.s_addr = g;
        m.imr_interface.s_addr = f;
        if (setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) != 0) err_raise_invalid_arg(value);
        // Removal moves the next entry into position k, so k is not advanced here.
        ser_remove(groups, k, 1);
    }
    for (uint32_t j = val_index(value); j < wanted->tail; j++) {
        uint32_t g, f;
        group_pair(ser_cell(wanted, j), &g, &f);
        // Also covers a pair named twice in the wanted block: the first one has been added to the
        // list by the time the second is reached.
        if (group_listed(groups, g, f)) continue;
        struct ip_mreq m{};
        m.imr_multiaddr.s_addr = g;
        m.imr_interface.s_addr = f;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) err_raise_invalid_arg(value);
        Series* pair = ser_make_block(nullptr, 2);
        Cell pv;
        val_init_series(&pv, T_BLOCK, pair, 0);
        // The pair is not in any list yet, so it is protected while appending to it and to groups
        // may allocate.
        GcProtect keep;
        gc_protect_value(&pv);
        net_tuple(ser_append_cell(pair), g);
        net_tuple(ser_append_cell(pair), f);
        *ser_append_cell(groups) = pv;
    }
}

// Applies the pairs in order and sets each value to unset once it is done. If an error is raised
// midway, the earlier options stay in force and the failing pair still holds its value.
void net_set_modes(int fd, bool tcp, Series* pairs, Series* groups) {
    net_init();
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        // Key and value are copied out of the block, so errors raised below refer to cells of
        // their own.
        Cell key = *ser_cell(pairs, i);
        Cell value = *ser_cell(pairs, i + 1);
        if (value.type == T_UNSET) continue;
        const OptionRow* r = option_row(val_word_sym(&key));
        if (!r || !(r->flags & ROW_SETTABLE) || !row_valid(r, tcp)) bad_word(&key);
        if (value.type != r->type) err_raise_invalid_arg(&value);
        int failed;
        if (r == &OptionTable[ROW_GROUPS]) {
            set_groups(fd, &value, groups);
            failed = 0;
        } else if (r->type == T_TUPLE) {
            struct in_addr a{};
            net_tuple_address(&value, &a.s_addr);
            failed = setsockopt(fd, r->level, r->option, &a, sizeof a);
        } else {
            // Logic values become 1 or 0, since the system call takes an int for both remaining
            // types.
            int v = r->type == T_LOGIC ? (val_logic(&value) ? 1 : 0) : val_int(&value);
            failed = setsockopt(fd, r->level, r->option, &v, sizeof v);
        }
        if (failed) err_raise_invalid_arg(&value);
        val_init_unset(ser_cell(pairs, i + 1));
    }
}

static Cell* interface_field(Context* ctx, const char* name) {
    int64_t slot = ctx_find_symbol(ctx, sym_intern(name, 0));
    // Slot 0 holds the object itself, as interfaces_block sets it, so only slots above 0 count as
    // fields. A prototype without the field gives null, and the caller leaves that field out.
    return slot > 0 ? ctx_value(ctx, slot) : nullptr;
}

// A block of interface objects made from system/standard/net-interface.
static void interfaces_block(Cell* out) {
    Series* b = ser_make_block(nullptr, 4);
    // The result is a valid empty block from here on, so the early return below still gives the
    // caller a block.
    val_init_series(out, T_BLOCK, b, 0);
    Cell* proto = boot_system_field("standard", "net-interface");
    if (!proto || proto->type != T_OBJECT) return;
    GcProtect keep;
    gc_protect_value(out);
    // Freed on every way out: an error raised while the objects are made unwinds past here.
    struct Held {
        NetInterface* list;
        ~Held() { net_interfaces_free(list); }
    } held{net_interfaces()};
    for (NetInterface* i = held.list; i; i = i->next) {
        Context* ctx = ctx_copy(val_context(proto), false);
        Cell obj;
        val_init_object(&obj, T_OBJECT, ctx);
        // The copied context's slot 0 is pointed at the new object, so that it refers to itself
        // and not to the prototype.
        val_init_object(ctx_value(ctx, 0), T_OBJECT, ctx);
        *ser_append_cell(b) = obj;
        if (Cell* f = interface_field(ctx, "name")) val_init_string(f, i->name, strnlen(i->name, sizeof i->name));
        if (Cell* f = interface_field(ctx, "addr")) net_tuple(f, i->address);
        if (Cell* f = interface_field(ctx, "netmask")) net_tuple(f, i->netmask);
        if (Cell* f = interface_field(ctx, "broadcast")) net_tuple(f, i->broadcast);
        if (Cell* f = interface_field(ctx, "dest-addr")) {
            // An address of 0 means that the interface has no far end, which scripts see as none.
            if (i->destination) net_tuple(f, i->destination);
            else val_init_none(f);
        }
        if (Cell* f = interface_field(ctx, "flags")) {
            Series* words = ser_make_block(nullptr, 4);
            val_init_series(f, T_BLOCK, words, 0);
            static const struct { uint32_t bit; const char* word; } names[] = {
                {NET_IF_BROADCAST, "broadcast"}, {NET_IF_MULTICAST, "multicast"},
                {NET_IF_LOOPBACK, "loopback"}, {NET_IF_POINT_TO_POINT, "point-to-point"}};
            for (auto& n : names)
                if (i->flags & n.bit) ser_append_word(words, sym_intern(n.word, 0));
        }
    }
}

// The reverse of net_set_modes: only pairs whose value is unset are filled in, and those with a
// value are passed over.
void net_get_modes(int fd, bool tcp, Series* pairs, Series* groups) {
    net_init();
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell key = *ser_cell(pairs, i);
        if (ser_cell(pairs, i + 1)->type != T_UNSET) continue;
        uint32_t sym = val_word_sym(&key);
        Cell v;
        // Not a row of the table: it answers with the words valid for this kind of socket,
        // including those that can only be read.
        if (sym_same(sym, sym_intern("network-modes", 0))) {
            Series* words = ser_make_block(nullptr, OPTION_ROWS);
            for (const OptionRow& r : OptionTable)
                if (row_valid(&r, tcp)) ser_append_word(words, sym_intern(r.word, 0));
            val_init_series(&v, T_BLOCK, words, 0);
            *ser_cell(pairs, i + 1) = v;
            continue;
        }
        const OptionRow* r = option_row(sym);
        if (!r || !row_valid(r, tcp) || r == &OptionTable[ROW_ASYNC]) bad_word(&key);
        if (r == &OptionTable[ROW_GROUPS]) {
            // A copy of the list is handed out, because set_groups compares against the original
            // to decide what to drop and join.
            val_init_series(&v, T_BLOCK, ser_copy_block(groups, 0, groups->tail, true), 0);
        } else if (r == &OptionTable[ROW_INTERFACES]) {
            interfaces_block(&v);
        } else if (r->type == T_TUPLE) {
            struct in_addr a{};
            socklen_t n = sizeof a;
            if (getsockopt(fd, r->level, r->option, &a, &n) != 0) bad_word(&key);
            net_tuple(&v, a.s_addr);
        } else {
            int value = 0;
            socklen_t n = sizeof value;
            if (getsockopt(fd, r->level, r->option, &value, &n) != 0) bad_word(&key);
            // The system wrote only the first byte of value; reading that byte gives the right
            // number whatever the machine's byte order.
            if (n == 1) value = *(unsigned char*)&value;   // byte-sized options such as the ttl
            if (r->type == T_LOGIC) val_init_logic(&v, value != 0);
            else val_init_integer(&v, value);
        }
        *ser_cell(pairs, i + 1) = v;
    }
}

// ---- interfaces ----

NetInterface* net_interfaces() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::vector<char> buffer;
    size_t size = 3200;
    int last = -1;
    struct ifconf conf{};
    // SIOCGIFCONF cuts its answer to the buffer without reporting an error, so the buffer grows by
    // 320 bytes until two successful calls in a row give the same length. If both 3200 and 3520
    // bytes of room yield 80, the list is complete. EINVAL before the first success just means try
    // a larger buffer.
    for (;;) {
        buffer.assign(size, 0);
        conf.ifc_len = (int)size;
        conf.ifc_buf = buffer.data();
        if (ioctl(fd, SIOCGIFCONF, &conf) != 0) {
            if (errno != EINVAL || last >= 0) {
                close(fd);
                return nullptr;
            }
        } else {
            if (conf.ifc_len == last) break;
            last = conf.ifc_len;
        }
        size += 320;
    }
    NetInterface* first = nullptr;
    // Points at the link to fill next, so entries are appended in the system's order without a
    // special case for the first.
    NetInterface** tail = &first;
    char previous[IFNAMSIZ] = "";
    int count = conf.ifc_len / (int)sizeof(struct ifreq);
    for (int k = 0; k < count; k++) {
        struct ifreq* r = conf.ifc_req + k;
        if (r->ifr_addr.sa_family != AF_INET) continue;
        char name[IFNAMSIZ];
        std::memcpy(name, r->ifr_name, IFNAMSIZ);
        name[IFNAMSIZ - 1] = 0;
        if (char* colon = std::strchr(name, ':')) *colon = 0;   // alias interfaces
        // Compares with the entry just before only: eth0 followed by eth0:1 yields one interface,
        // with the address of the first. The name is remembered before the test for being up, so
        // aliases of an interface that is down are skipped too.
        if (std::strcmp(name, previous) == 0) continue;
        std::memcpy(previous, name, IFNAMSIZ);
        uint32_t address = ((struct sockaddr_in*)&r->ifr_addr)->sin_addr.s_addr;
        struct ifreq q{};
        // The queries use the full name, alias part included, as the system knows it; only the
        // name shown is shortened.
        std::memcpy(q.ifr_name, r->ifr_name, IFNAMSIZ);
        if (ioctl(fd, SIOCGIFFLAGS, &q) != 0 || !(q.ifr_flags & IFF_UP)) continue;
        // Saved now because the flags and addresses of q share the same storage, and the next
        // ioctl overwrites them.
        short fl = q.ifr_flags;
        NetInterface* i = new NetInterface{};
        std::memcpy(i->name, name, sizeof i->name);
        i->name[sizeof i->name - 1] = 0;
        if (fl & IFF_BROADCAST) i->flags |= NET_IF_BROADCAST;
        if (fl & IFF_MULTICAST) i->flags |= NET_IF_MULTICAST;
        if (fl & IFF_LOOPBACK) i->flags |= NET_IF_LOOPBACK;
        if (fl & IFF_POINTOPOINT) i->flags |= NET_IF_POINT_TO_POINT;
        i->address = address;
        if ((fl & IFF_BROADCAST) && ioctl(fd, SIOCGIFBRDADDR, &q) == 0)
            i->broadcast = ((struct sockaddr_in*)&q.ifr_broadaddr)->sin_addr.s_addr;
        // A point-to-point interface gets a destination and no netmask, others the reverse. A
        // query that fails leaves its field at 0.
        if (fl & IFF_POINTOPOINT) {
            if (ioctl(fd, SIOCGIFDSTADDR, &q) == 0) i->destination = ((struct sockaddr_in*)&q.ifr_dstaddr)->sin_addr.s_addr;
        } else if (ioctl(fd, SIOCGIFNETMASK, &q) == 0) {
            i->netmask = ((struct sockaddr_in*)&q.ifr_netmask)->sin_addr.s_addr;
        }
        *tail = i;
        tail = &i->next;
    }
    close(fd);
    return first;
}

void net_interfaces_free(NetInterface* list) {
    while (list) {
        // Read before the delete, after which list may no longer be touched. A null list is fine
        // and does nothing.
        NetInterface* next = list->next;
        delete list;
        list = next;
    }
}

// ---- connected? ----

// True when the route table lists a default route; also when it cannot be read.
Cell* native_connected_q(Context* frame, Position* pos) {
    FILE* f = std::fopen("/proc/net/route", "re");
    if (!f) return TrueCell;
    char line[513];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        char iface[513], destination[513];
        // The second column is the destination in hexadecimal, and all zeros marks the default
        // route. The heading line passes through the same test and simply does not match. The
        // widths of 512 leave room for the closing zero in the 513-byte arrays.
        if (std::sscanf(line, "%512s %512s", iface, destination) == 2 && std::strcmp(destination, "00000000") == 0)
            found = true;
    }
    std::fclose(f);
    return found ? TrueCell : FalseCell;
}
