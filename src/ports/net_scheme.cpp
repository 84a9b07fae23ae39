// The tcp, udp and icmp schemes, the listen scheme and the dns scheme: host and port from the
// spec, connects that an open can complete later, transfers with the port's timeout, accepted
// connections as new tcp ports, and name lookups. Relies on the devices of ports/net.h and
// ports/dns.h, and on the port layer for buffering.
#include "port.h"
#include "ports/scheme.h"
#include "ports/net_scheme.h"
#include "ports/security.h"
#include "interp/boot.h"
#include "interp/load.h"
#include "interp/literal.h"
#include "interp/mold.h"
#include "ports/dns.h"
#include "ports/net.h"
#include "ports/wait.h"
#include <strings.h>

// The value lies outside the 0xF mask applied before modes reach the device calls, so the device
// never sees it; sch_net_wait alone acts on it.
enum : uint32_t { ASYNC_IGNORE = 0x10 };
// The UDP length field over IPv4 is 16 bits wide, so a payload always stays below this size.
enum { UDP_DATAGRAM_MAX = 65536 };

// Read in both directions: async_bit turns a word into its bit, and sch_net_store_async turns bits
// back into words, in the order of these rows.
static const struct { const char* word; uint32_t bit; } AsyncWords[] = {
    {"read", NET_ASYNC_READ}, {"write", NET_ASYNC_WRITE}, {"accept", NET_ASYNC_ACCEPT},
    {"connect", NET_ASYNC_CONNECT}, {"ignore", ASYNC_IGNORE},
};

// Set by net_scheme_register. Besides keying the records, an index written to PS_FUNC hands a port
// over to another scheme's handler.
static int TcpIndex, UdpIndex, ListenIndex;

// ---- fields ----

static const char* scheme_name(const Cell* port) {
    // A scheme field that holds no word gives an empty name, so is_tcp answers false for it
    // instead of reading a symbol that is not there.
    Cell* s = port_field(port, PO_SCHEME);
    return type_is_any_word(s->type) ? sym_name(val_word_sym(s)) : "";
}

static bool is_tcp(const Cell* port) { return strcasecmp(scheme_name(port), "tcp") == 0; }

static Series* misc_block(Context* st) {
    // Callers use cells 0 and 1 without checking again, so a block with fewer than two values
    // counts as absent.
    Cell* m = port_state_field(st, PS_MISC);
    return m->type == T_BLOCK && val_series(m)->tail >= 2 ? val_series(m) : nullptr;
}

// The C record of a tcp, udp, icmp or listen port: the socket the device opened. The misc
// block's first value only mirrors it; nothing reads it back.
struct NetRecord {
    int fd;
    // Descriptor 0 is a valid socket, so the number alone cannot say whether there is one.
    bool has_fd;
};

// Clearing the flag makes a second release do nothing. Closing the same number twice could close a
// descriptor the system has since given to something else.
static void net_record_release(void* record) {
    auto* r = (NetRecord*)record;
    if (r->has_fd) net_close(r->fd);
    r->has_fd = false;
}

// A lookup's slot, for the dns scheme; 0 when there is none.
struct DnsRecord {
    int slot;
};

// Resetting the slot to 0 lets A_CLOSE call this directly and the port layer call it again later
// without freeing the slot twice.
static void dns_record_release(void* record) {
    auto* r = (DnsRecord*)record;
    if (r->slot > 0) dev_dns_slot_free(r->slot);
    r->slot = 0;
}

static int DnsIndex = -1;

// TcpIndex also finds the record of a udp, icmp or listen port, because their rows share one
// record kind.
static NetRecord* net_record(const Cell* port) { return (NetRecord*)port_record(port, TcpIndex); }

// -1 when the port has no socket, or no record of its own (a forged or grafted state).
static int socket_of(const Cell* port) {
    NetRecord* r = net_record(port);
    return r && r->has_fd ? r->fd : -1;
}

int sch_net_socket(const Cell* port) { return socket_of(port); }

// The socket of a port a transfer goes through; without one the port is not open.
static int open_socket(const Cell* port) {
    int fd = socket_of(port);
    if (fd < 0) port_raise_not_open(port);
    return fd;
}

// Hands fd to the port's record, which owns it from then on; -1 marks the port as having no
// socket. The descriptor held before is only overwritten, so a caller that is done with it must
// call net_close first.
static void set_socket(const Cell* port, Context* st, int fd) {
    NetRecord* r = net_record(port);
    if (!r) {
        // Without a record nothing would own the new socket, so it is closed before the raise.
        if (fd >= 0) net_close(fd);
        port_raise_not_open(port);
    }
    r->fd = fd;
    r->has_fd = fd >= 0;
    if (Series* m = misc_block(st)) val_init_integer(ser_cell(m, 0), fd);
}

// When the misc block is absent or its second value is no block, an empty block stands in, so the
// mode calls get a block either way.
static Series* groups_of(Context* st) {
    Series* m = misc_block(st);
    if (!m || ser_cell(m, 1)->type != T_BLOCK) return ser_make_block(nullptr, 1);
    return val_series(ser_cell(m, 1));
}

// A word outside the table raises an error, so callers never have to handle an unknown bit.
static uint32_t async_bit(const Cell* w) {
    for (auto& a : AsyncWords)
        if (sym_same(val_word_sym(w), sym_intern(a.word, 0))) return a.bit;
    err_raise_invalid_arg(w);
}

// The field may hold one word or a block of words; anything else counts as no modes. A block is
// read from its current index and the bits are joined by OR, so repeated words do no harm: [read
// write read] gives the read and write bits.
uint32_t sch_net_async_flags(const Cell* port) {
    Cell* m = port_field(port, PO_ASYNC_MODES);
    if (type_is_any_word(m->type)) return async_bit(m);
    if (m->type != T_BLOCK) return 0;
    uint32_t bits = 0;
    Series* b = val_series(m);
    for (uint32_t k = val_index(m); k < b->tail; k++) {
        Cell* w = ser_cell(b, k);
        if (!type_is_any_word(w->type)) err_raise_invalid_arg(w);
        bits |= async_bit(w);
    }
    return bits;
}

// Replaces the whole set of modes. No bits are stored as none rather than as an empty block.
void sch_net_store_async(const Cell* port, uint32_t bits) {
    if (!bits) {
        val_init_none(port_field(port, PO_ASYNC_MODES));
        return;
    }
    Series* b = ser_make_block(nullptr, 4);
    val_init_series(port_field(port, PO_ASYNC_MODES), T_BLOCK, b, 0);   // held before words are added
    for (auto& a : AsyncWords)
        if (bits & a.bit) ser_append_word(b, sym_intern(a.word, 0));
}

// A no-wait port never blocks: connects and accepts answer would-block.
static uint32_t device_async(const Cell* port, Context* st) {
    // The mask drops ASYNC_IGNORE (0x10), which has a meaning for waits only.
    uint32_t bits = sch_net_async_flags(port) & 0xF;
    if (port_state_flags(st) & PF_NO_WAIT) bits |= NET_ASYNC_CONNECT | NET_ASYNC_ACCEPT;
    return bits;
}

// Milliseconds a call may wait: 0 for no-wait, else the port's (or the default's) seconds.
static int64_t call_timeout(const Cell* port, Context* st) {
    if (port_state_flags(st) & PF_NO_WAIT) return 0;
    Cell* t = port_field(port, PO_TIMEOUT);
    // Without an integer in the port itself, the timeout field of the system's default scheme is
    // tried, and 30 seconds apply if that gives no integer either.
    if (t->type != T_INTEGER) {
        Cell* d = boot_system_field("schemes", "default");
        t = nullptr;
        if (d && d->type == T_OBJECT) {
            int64_t slot = ctx_find_symbol(val_context(d), sym_intern("timeout", 0));
            if (slot > 0) t = ctx_value(val_context(d), slot);
        }
        if (!t || t->type != T_INTEGER) return 30000;
    }
    // The product is formed in 64 bits and then capped: 3000000 seconds make 3000000000 ms, which
    // is cut to 2147483647.
    int64_t ms = (int64_t)val_int(t) * 1000;
    return ms > INT32_MAX ? INT32_MAX : ms;
}

// After a datagram is received the remote fields name its sender. As net_write takes its
// destination from the same fields, the next insert on that port answers the sender.
static void store_ends(const Cell* port, const NetEnds& e) {
    net_tuple(port_field(port, PO_LOCAL_IP), e.local_ip);
    val_init_integer(port_field(port, PO_LOCAL_PORT), e.local_port);
    net_tuple(port_field(port, PO_REMOTE_IP), e.remote_ip);
    val_init_integer(port_field(port, PO_REMOTE_PORT), e.remote_port);
}

// Starts from zeroes, because net_write takes a remote_ip of 0 to mean that there is no
// destination.
static void load_ends(const Cell* port, NetEnds* e) {
    *e = NetEnds{};
    net_tuple_address(port_field(port, PO_REMOTE_IP), &e->remote_ip);
    Cell* rp = port_field(port, PO_REMOTE_PORT);
    e->remote_port = rp->type == T_INTEGER ? val_int(rp) : 0;
}

// The host as text, for the security check and messages.
static void host_text(const Cell* port, Cell* out) {
    // The result may be a newly formed string, so a caller that allocates while using it must
    // protect it from the collector.
    Cell* h = port_field(port, PO_HOST);
    if (type_is_any_string(h->type)) *out = *h;
    else if (h->type == T_NONE) val_init_string(out, "", 0);
    else val_init_series(out, T_STRING, mold_form_value(h, nullptr, nullptr), 0);
}

[[noreturn]] static void raise_with_host(int code, const Cell* port) {
    Cell h;
    host_text(port, &h);
    err_raise_arg1(code, &h);
}

[[noreturn]] static void raise_listen(int code) { err_raise_text(code, "listen port"); }

[[noreturn]] static void would_block(const Cell* port) { err_raise_arg1(ERR_WOULD_BLOCK, port); }

// Only picks the texts that must be read as a tuple. A malformed one such as "1..2" passes here
// and is left to lit_tuple to judge. Empty text answers false.
static bool digits_and_dots(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++)
        if (!(p[i] == '.' || (p[i] >= '0' && p[i] <= '9'))) return false;
    return n > 0;
}

// ---- init ----

void sch_net_parse_host(const Cell* port, const Cell* spec) {
    if (spec->type == T_URL) {
        Series* s = val_series(spec);
        // The index can lie past the tail when the series was shortened after the value was made.
        uint64_t i = val_index(spec) > s->tail ? s->tail : val_index(spec), n = s->tail;
        const uint8_t* p = s->data;
        // A zero byte would end the name early wherever it is read as a C string, so that the name
        // checked and the name used could differ.
        if (std::memchr(p + i, 0, n - i)) err_raise_arg1(ERR_INVALID_SPEC, spec);
        while (i < n && p[i] != ':') i++;
        if (i < n) i++;
        // Up to two slashes are skipped but none is required, so tcp:host gives the same host.
        for (int k = 0; k < 2 && i < n && p[i] == '/'; k++) i++;
        uint64_t start = i;
        while (i < n && p[i] != ':') i++;
        Cell* host = port_field(port, PO_HOST);
        if (i > start) val_init_string(host, (const char*)p + start, i - start);
        else val_init_none(host);
        Cell* id = port_field(port, PO_PORT_ID);
        // A colon with nothing after it counts as no port, not as an error.
        if (i < n && i + 1 < n) {
            int64_t v = 0;
            uint64_t k = i + 1;
            while (k < n && p[k] >= '0' && p[k] <= '9' && v <= INT32_MAX) v = v * 10 + (p[k++] - '0');
            // The loop stops as soon as the value passes INT32_MAX, so the 64-bit v cannot
            // overflow however many digits follow. A colon followed by a non-digit is refused,
            // while text after the digits is ignored: "80/x" gives 80.
            if (k == i + 1 || v > INT32_MAX) err_raise_arg1(ERR_INVALID_SPEC, spec);
            val_init_integer(id, (int32_t)v);
        } else {
            val_init_none(id);
        }
    }
    Cell* host = port_field(port, PO_HOST);
    if (host->type == T_STRING) {
        Series* s = val_series(host);
        uint64_t from = val_index(host) > s->tail ? s->tail : val_index(host);
        const uint8_t* p = s->data + from;
        uint64_t n = s->tail - from;
        // Repeated here because the host may have come from the port's field and not from a url.
        if (std::memchr(p, 0, n)) err_raise_arg1(ERR_INVALID_SPEC, host);
        if (digits_and_dots(p, n)) {
            Cell t;
            // Text made of digits and dots alone is never tried as a name: it becomes a tuple or
            // the spec is refused.
            if (!lit_tuple(p, n, &t) || t.type != T_TUPLE) err_raise_arg1(ERR_INVALID_SPEC, host);
            *port_field(port, PO_HOST) = t;
        }
    } else if (host->type != T_TUPLE && host->type != T_NONE) {
        err_raise_arg1(ERR_INVALID_SPEC, host);
    }
    // [socket groups 0]; -1 while there is no socket, as descriptor 0 may be one
    Context* st = port_state(port);
    Series* misc = ser_make_block(nullptr, 3);
    // Stored in the state before the next allocation, so that the collector can reach it.
    val_init_series(port_state_field(st, PS_MISC), T_BLOCK, misc, 0);
    Cell groups;
    val_init_series(&groups, T_BLOCK, ser_make_block(nullptr, 1), 0);
    val_init_integer(ser_append_cell(misc), -1);
    *ser_append_cell(misc) = groups;
    val_init_integer(ser_append_cell(misc), 0);
}

// ---- modes ----

static Series* pairs_arg(Context* frame) {
    // The block is the caller's own, not a copy: sch_net_get_modes writes its answers into it.
    Cell* p = arg(frame, PORT_ACTION_ARG_VALUE);
    if (p->type != T_BLOCK) err_raise_invalid_arg(p);
    return val_series(p);
}

static bool is_async_word(const Cell* w) { return sym_same(val_word_sym(w), sym_intern("async-modes", 0)); }

// Takes the async-modes pairs itself, then passes the whole block to net_set_modes for the
// socket's modes. The pairs are name and value, and a last name without a value is skipped.
void sch_net_set_modes(const Cell* port, Series* pairs) {
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        if (!is_async_word(ser_cell(pairs, i))) continue;
        Cell v = *ser_cell(pairs, i + 1);
        Cell* field = port_field(port, PO_ASYNC_MODES);
        // The port gets its own copy from the block's current index on, so later changes to the
        // caller's block do not alter its modes.
        if (v.type == T_BLOCK) val_init_series(field, T_BLOCK, ser_copy_block(val_series(&v), val_index(&v), 0, false), 0);
        else if (type_is_any_word(v.type) || v.type == T_NONE) *field = v;
        else err_raise_invalid_arg(&v);
        sch_net_async_flags(port);   // refuses unknown words at once
        // Unset marks the pair as dealt with before the block goes on to net_set_modes.
        val_init_unset(ser_cell(pairs, i + 1));
    }
    Context* st = port_state(port);
    net_set_modes(socket_of(port), is_tcp(port), pairs, groups_of(st));
}

// An unset value is a question still to be answered. The async-modes ones are filled here, and the
// block then goes to net_get_modes for the rest.
void sch_net_get_modes(const Cell* port, Series* pairs) {
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        if (!is_async_word(ser_cell(pairs, i)) || ser_cell(pairs, i + 1)->type != T_UNSET) continue;
        Cell* m = port_field(port, PO_ASYNC_MODES);
        Cell v;
        // A copy is given out, so that a script editing the answer does not change the port.
        if (m->type == T_BLOCK) val_init_series(&v, T_BLOCK, ser_copy_block(val_series(m), val_index(m), 0, false), 0);
        else if (type_is_any_word(m->type)) val_init_word_type(&v, T_LIT_WORD, val_word_sym(m));
        else val_init_none(&v);
        *ser_cell(pairs, i + 1) = v;
    }
    Context* st = port_state(port);
    net_get_modes(socket_of(port), is_tcp(port), pairs, groups_of(st));
}

// ---- transfers ----

static Cell* net_read(const Cell* port, Context* st, Cell* buffer) {
    if (!type_is_any_string(buffer->type)) err_raise_invalid_arg(buffer);
    Series* b = val_series(buffer);
    int64_t num = port_state_int(st, PS_NUM);
    // Comes before open_socket, so a request for nothing succeeds even without a socket.
    if (num <= 0) return port_count_result(0);
    // One call moves at most NET_CHUNK bytes. A larger request is answered in part, and the caller
    // must go by the returned count.
    if (num > NET_CHUNK) num = NET_CHUNK;
    ser_reserve(b, (uint64_t)num + 1);
    // One byte stays back for the closing zero: with 513 allocated and a tail of 400 there is room
    // for 112, so a request for 100 is met in full.
    uint64_t room = b->allocated - b->tail - 1;
    uint64_t want = (uint64_t)num < room ? (uint64_t)num : room;
    int64_t n = net_recv(open_socket(port), b->data + b->tail, want, call_timeout(port, st), device_async(port, st));
    if (n == NET_WOULD_BLOCK) would_block(port);
    if (n > 0) {
        // The bytes arrive behind the tail, which moves only on a positive count. A failed or
        // blocked read therefore leaves the buffer's contents as they were.
        ser_set_tail(b, b->tail + (uint32_t)n);
        b->data[b->tail] = 0;
    }
    return port_count_result(n);
}

// Sends from the value's index, at most PS_NUM bytes; a negative PS_NUM means all that is left.
// With 10 bytes at index 4, six remain: PS_NUM 3 sends three, and -1 or 20 sends six.
static Cell* net_write(const Cell* port, Context* st, const Cell* value) {
    if (!type_is_any_string(value->type)) err_raise_invalid_arg(value);
    Series* s = val_series(value);
    uint64_t from = val_index(value) > s->tail ? s->tail : val_index(value);
    uint64_t len = s->tail - from;
    int64_t num = port_state_int(st, PS_NUM);
    if (num >= 0 && (uint64_t)num < len) len = (uint64_t)num;
    int64_t n;
    int fd = open_socket(port);
    if (is_tcp(port)) {
        n = net_send(fd, s->data + from, len, call_timeout(port, st), device_async(port, st));
    } else {
        NetEnds e;
        load_ends(port, &e);
        // Without a remote address the write fails here and no device call is made.
        n = e.remote_ip ? net_sendto(fd, s->data + from, len, &e) : (int64_t)NET_FAILED;
        if (n >= 0) {
            // Only the local end is stored, since the remote fields hold the destination and must
            // survive for the next write.
            net_tuple(port_field(port, PO_LOCAL_IP), e.local_ip);
            val_init_integer(port_field(port, PO_LOCAL_PORT), e.local_port);
        }
    }
    if (n == NET_WOULD_BLOCK) would_block(port);
    return port_count_result(n);
}

// One whole datagram; a buffer of the largest size, so that nothing is cut.
static Cell* datagram_copy(const Cell* port, Context* st) {
    int fd = open_socket(port);
    int64_t timeout = call_timeout(port, st);
    uint32_t async = device_async(port, st);
    // Waiting before the buffer is made spares the large allocation when nothing arrives. A
    // no-wait port has timeout 0 and gets no read bit from device_async, so unless it asked for
    // async reads it raises ERR_TIMEOUT here, not would-block.
    if (!(async & NET_ASYNC_READ) && !net_wait_ready(fd, timeout, NET_ASYNC_READ)) err_raise(ERR_TIMEOUT);
    Series* s = ser_make(UDP_DATAGRAM_MAX + 1, 1, false);
    ser_set_tail(s, 0);
    Cell v;
    val_init_series(&v, T_STRING, s, 0);
    GcProtect keep;
    // Later calls may allocate, and until ResultCell is set nothing else holds the string.
    gc_protect_value(&v);
    NetEnds e{};
    int64_t n = net_recvfrom(fd, s->data, UDP_DATAGRAM_MAX, timeout, &e, async);
    if (n == NET_WOULD_BLOCK) would_block(port);
    if (n < 1) err_raise(ERR_TIMEOUT);
    ser_set_tail(s, (uint32_t)n);
    s->data[n] = 0;
    store_ends(port, e);
    *ResultCell = v;
    return ResultCell;
}

// The inserted value as a string: formed, cut by /part and repeated by /dup.
static void insert_text(Context* frame, Cell* out) {
    Cell v = *arg(frame, ACTION_INSERT_ARG_VALUE);
    if (!type_is_any_string(v.type)) val_init_series(&v, T_STRING, mold_form_value(&v, nullptr, nullptr), 0);
    GcProtect keep;
    gc_protect_value(&v);
    Series* s = val_series(&v);
    uint64_t from = val_index(&v) > s->tail ? s->tail : val_index(&v);
    uint64_t len = s->tail - from;
    // The length counts from the value's current position. A range larger than the rest, or a
    // negative one, leaves the length unchanged.
    if (ref_on(frame, ACTION_INSERT_REF_PART)) {
        int64_t k = port_int64(arg(frame, ACTION_INSERT_ARG_RANGE));
        if (k >= 0 && (uint64_t)k < len) len = (uint64_t)k;
    }
    int64_t dup = ref_on(frame, ACTION_INSERT_REF_DUP) ? port_int64(arg(frame, ACTION_INSERT_ARG_COUNT)) : 1;
    // A negative count repeats nothing and gives an empty string.
    if (dup < 0) dup = 0;
    // Dividing avoids the overflow that len * dup could cause. If the limit were 100 and dup 30,
    // 100 / 30 is 3: a length of 3 passes with 90 bytes and 4 is refused.
    if (dup > 0 && len > MAX_DATA_BYTES / (uint64_t)dup) err_raise(ERR_NO_MEMORY);
    Series* text = ser_make(len * (uint64_t)dup + 1, 1, true);
    ser_set_tail(text, 0);
    for (int64_t k = 0; k < dup; k++) {
        std::memcpy(text->data + text->tail, s->data + from, len);
        ser_set_tail(text, text->tail + (uint32_t)len);
    }
    text->data[text->tail] = 0;
    val_init_series(out, T_STRING, text, 0);
}

// ---- tcp, udp and icmp ----

static void net_open_port(const Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    int fd = socket_of(port);
    // An open may be repeated while a connect is under way. PF_CONNECTING together with a live
    // socket means the setup and the security check are done, and only net_connect is asked again
    // on the same descriptor.
    if (!(fl & PF_CONNECTING) || fd < 0) {
        val_init_integer(port_state_field(st, PS_TAIL), 0);
        if (!type_is_any_string(port_state_field(st, PS_WITH)->type)) val_init_string(port_state_field(st, PS_WITH), "\r\n", 2);
        Cell h;
        host_text(port, &h);
        GcProtect keep;
        gc_protect_value(&h);
        // Checked before net_open, so a refusal leaves no socket behind.
        sec_check(SEC_OP_WRITE, SEC_NET, &h);
        fd = net_open(scheme_name(port));
        if (fd < 0) raise_with_host(ERR_SOCKET_OPEN, port);
        // Recorded before the connect, so the port already owns the socket if would_block leaves
        // this function.
        set_socket(port, st, fd);
    }
    uint32_t async = device_async(port, st);
    NetEnds e{};
    int r = net_connect(fd, port_field(port, PO_HOST), port_field(port, PO_PORT_ID), &e, call_timeout(port, st),
                        scheme_name(port), async);
    if (r == NET_WOULD_BLOCK) {
        // The flag has to be set first, as would_block does not return. It also makes sch_net_wait
        // watch for the end of the connect.
        port_state_set_flags(st, port_state_flags(st) | PF_CONNECTING);
        would_block(port);
    }
    if (r < 0) {
        // A failed connect gives up both flag and socket, so the next open starts from the
        // beginning.
        port_state_set_flags(st, port_state_flags(st) & ~PF_CONNECTING);
        net_close(fd);
        set_socket(port, st, -1);
        raise_with_host(ERR_NO_CONNECT, port);
    }
    store_ends(port, e);
    fl = port_state_flags(st) & ~PF_CONNECTING;
    // Once connected, the modes become read alone, whatever else was listed, so the next wait
    // looks for incoming data and not for a connect that is over.
    if (sch_net_async_flags(port) & NET_ASYNC_CONNECT) sch_net_store_async(port, NET_ASYNC_READ);
    fl |= PF_DIRECT;
    // Datagram ports handle A_COPY and A_INSERT in sch_net itself, one datagram at a time, whereas
    // tcp refuses both there.
    if (!is_tcp(port)) fl |= PF_PASS_THRU;
    port_state_set_flags(st, fl);
}

// Shared with sch_listen, and also ends a connect still in progress. Closing a port without a
// socket does nothing harmful.
static void net_close_port(const Cell* port, Context* st) {
    int fd = socket_of(port);
    if (fd >= 0) net_close(fd);
    // set_socket raises on a port without a record, and closing such a port must not fail.
    if (net_record(port)) set_socket(port, st, -1);
    port_state_set_flags(st, port_state_flags(st) & ~PF_CONNECTING);
}

// Serves tcp, udp and icmp alike. tcp data moves through A_READ and A_WRITE, while the others also
// take whole datagrams through A_COPY and A_INSERT.
Cell* sch_net(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: {
        sch_net_parse_host(&port, arg(frame, PORT_ACTION_ARG_VALUE));
        Cell* h = port_field(&port, PO_HOST);
        // A spec without a host asks for a listening port. Writing ListenIndex to PS_FUNC sends
        // its later actions to sch_listen. The test must follow the parsing, which fills the host
        // field.
        if (h->type == T_NONE || (h->type == T_STRING && val_series(h)->tail <= val_index(h))) {
            val_init_integer(port_state_field(st, PS_FUNC), ListenIndex);
            port_state_set_flags(st, port_state_flags(st) | PF_PASS_THRU);
        }
        return UnsetCell;
    }
    case A_OPEN: net_open_port(&port, st); return UnsetCell;
    case A_READ: return net_read(&port, st, arg(frame, PORT_ACTION_ARG_VALUE));
    case A_WRITE: return net_write(&port, st, arg(frame, PORT_ACTION_ARG_VALUE));
    case A_COPY:
        if (is_tcp(&port)) port_bad_action(action);
        return datagram_copy(&port, st);
    case A_INSERT: {
        if (is_tcp(&port)) port_bad_action(action);
        // One insert is one datagram: line ends are converted here, not in pieces of the
        // write buffer, which would split it.
        Cell text;
        insert_text(frame, &text);
        GcProtect keep;
        gc_protect_value(&text);
        uint32_t fl = port_state_flags(st);
        Cell* with = port_state_field(st, PS_WITH);
        if (!(fl & PF_BINARY) && type_is_any_string(with->type)) {
            Series* term = val_series(with);
            Series* in = val_series(&text);
            uint64_t lines = 0;
            for (uint32_t k = 0; k < in->tail; k++) lines += in->data[k] == '\n';
            // Sized for the worst case by counting line feeds first. The four bytes a LF b LF with
            // a CR LF terminator reserve 4 + 2 * 2 + 1 = 9 bytes, of which 6 and the closing zero
            // are used.
            Series* out = ser_make(in->tail + lines * term->tail + 1, 1, true);   // no growth below
            uint8_t* o = out->data;
            for (uint32_t k = 0; k < in->tail; k++) {
                if (in->data[k] != '\n') *o++ = in->data[k];
                else for (uint32_t t = 0; t < term->tail; t++) *o++ = term->data[t];
            }
            *o = 0;
            ser_set_tail(out, (uint32_t)(o - out->data));
            val_init_series(&text, T_STRING, out, 0);
        }
        if (fl & (PF_WRITE | PF_APPEND)) {
            // net_write takes its limit from PS_NUM, so a value left by an earlier transfer would
            // cut the datagram.
            port_state_set_int(st, PS_NUM, val_series(&text)->tail);
            Cell r = *net_write(&port, st, &text);
            // A short count is an error here: sending the rest would make a second datagram.
            if (val_int(&r) < 0 || (uint32_t)val_int(&r) != val_series(&text)->tail) {
                Cell h;
                host_text(&port, &h);
                err_raise_arg1(ERR_WRITE_ERROR, &h);
            }
        }
        *ResultCell = port;
        return ResultCell;
    }
    case A_CLOSE: net_close_port(&port, st); return UnsetCell;
    case A_QUERY: {
        Cell* status = port_field(&port, PO_STATUS);
        if (net_is_connected(socket_of(&port))) val_init_logic(status, true);
        else val_init_none(status);
        *ResultCell = *status;
        return ResultCell;
    }
    case A_AWAKE: return NoneCell;
    case A_GET_MODES: sch_net_get_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_SET_MODES: sch_net_set_modes(&port, pairs_arg(frame)); return UnsetCell;
    default: port_bad_action(action);
    }
}

// Returns 1 when the port is ready at once; otherwise it fills the item for the waiter and returns
// 0.
int sch_net_wait(WaitItem* item, const Cell* port) {
    Context* st = port_state(port);
    uint32_t fl = port_state_flags(st);
    uint32_t bits = sch_net_async_flags(port);
    // The ignore mode keeps an open port out of waits, and so does the lack of a socket.
    if ((bits & ASYNC_IGNORE) || !(fl & (PF_OPEN | PF_CONNECTING)) || socket_of(port) < 0) {
        item->kind = WAIT_INACTIVE;
        return 0;
    }
    bits &= 0xF;
    // A connect in progress is done when the socket turns writable; its buffer says nothing yet.
    if (fl & PF_CONNECTING) bits = NET_ASYNC_CONNECT;
    // A port without modes waits for input.
    if (!bits) bits = NET_ASYNC_READ;
    // Buffered input has already left the socket, which may stay silent from now on, so waiting on
    // the descriptor could miss data that is ready.
    if ((bits & NET_ASYNC_READ) && port_input_pending(st)) return 1;
    wait_item_for_fd(item, port, socket_of(port), bits);
    return 0;
}

// ---- listen ----

static void listen_open(const Cell* port, Context* st) {
    Cell text;
    // There is no host to name, so the policy is asked about this fixed text.
    val_init_string(&text, "listen port", 11);
    sec_check(SEC_OP_WRITE, SEC_NET, &text);
    Cell* b = port_field(port, PO_BACKLOG);
    int backlog = b->type == T_INTEGER ? val_int(b) : 5;
    if (backlog < 1) err_raise_arg1(ERR_OUT_OF_RANGE, b);   // before a socket exists to leak
    int fd = net_open(scheme_name(port));
    if (fd < 0) raise_listen(ERR_SOCKET_OPEN);
    set_socket(port, st, fd);
    Cell* id = port_field(port, PO_PORT_ID);
    // Without a port-id, 0 asks the system for a free port. The number is passed by pointer and
    // stored back in the port-id field after the call.
    int port_number = id->type == T_INTEGER ? val_int(id) : 0;
    uint32_t bind_ip = 0;   // a local-ip given keeps the port off the other interfaces
    net_tuple_address(port_field(port, PO_LOCAL_IP), &bind_ip);
    NetEnds e{};
    // A number such as 70000 is turned into a failure here, so it takes the same path as a failed
    // bind and the socket is closed.
    int r = port_number < 0 || port_number > 65535
                ? NET_FAILED
                : net_listen(fd, &port_number, backlog, scheme_name(port), bind_ip, &e);
    if (r != 0) {
        net_close(fd);
        set_socket(port, st, -1);
        raise_listen(ERR_SOCKET_OPEN);
    }
    val_init_integer(port_field(port, PO_PORT_ID), port_number);
    net_tuple(port_field(port, PO_LOCAL_IP), e.local_ip);
    val_init_integer(port_field(port, PO_LOCAL_PORT), e.local_port);
    uint32_t fl = port_state_flags(st) | PF_PASS_THRU | PF_DIRECT;
    if (is_tcp(port)) {
        port_state_set_flags(st, fl);
        return;
    }
    // Anything but tcp has no connections to accept, so the port turns into a udp port: UdpIndex
    // sends its later actions to sch_net. The open, read and write flags are set by hand because
    // the open of sch_net does not run for it.
    port_state_set_flags(st, fl | PF_OPEN | PF_READ | PF_WRITE);
    val_init_integer(port_state_field(st, PS_FUNC), UdpIndex);
}

// A new open tcp port for one accepted connection.
static Cell* listen_accept(const Cell* port, Context* st) {
    NetEnds e{};
    // The accept comes first, so a would-block or a failure makes no port object.
    int fd = net_accept(open_socket(port), &e, device_async(port, st));
    if (fd == NET_WOULD_BLOCK) would_block(port);
    if (fd < 0) raise_listen(ERR_NO_CONNECT);
    Cell made = *port_new_object(val_word_sym(port_field(port, PO_SCHEME)));
    GcProtect keep;
    gc_protect_value(&made);
    Context* nst = port_make_state();
    val_init_object(port_field(&made, PO_STATE), T_OBJECT, nst);
    uint32_t fl = port_state_flags(st);
    // The new port takes the listener's text, terminator and no-wait settings, but not its other
    // flags, such as PF_PASS_THRU. It is marked open here since it never goes through A_OPEN.
    port_state_set_flags(nst, (fl & (PF_BINARY | PF_LINES | PF_WITH | PF_NO_WAIT)) | PF_DIRECT | PF_OPEN | PF_READ | PF_WRITE);
    Cell* with = port_state_field(st, PS_WITH);
    if ((fl & PF_WITH) && type_is_any_string(with->type)) *port_state_field(nst, PS_WITH) = *with;
    else val_init_string(port_state_field(nst, PS_WITH), "\r\n", 2);
    *port_field(&made, PO_TIMEOUT) = *port_field(port, PO_TIMEOUT);
    // Sends the new port's actions to sch_net, although the port it came from is served by
    // sch_listen.
    val_init_integer(port_state_field(nst, PS_FUNC), TcpIndex);
    Series* misc = ser_make_block(nullptr, 3);
    val_init_series(port_state_field(nst, PS_MISC), T_BLOCK, misc, 0);
    Cell groups;
    val_init_series(&groups, T_BLOCK, ser_make_block(nullptr, 1), 0);
    val_init_integer(ser_append_cell(misc), fd);
    *ser_append_cell(misc) = groups;
    val_init_integer(ser_append_cell(misc), 0);
    auto* record = (NetRecord*)port_record_make(&made, TcpIndex);
    record->fd = fd;
    record->has_fd = true;
    // On an accepted port, host and port-id describe the peer, as they do on a port that connected
    // out.
    val_init_integer(port_field(&made, PO_PORT_ID), e.remote_port);
    net_tuple(port_field(&made, PO_HOST), e.remote_ip);
    store_ends(&made, e);
    // Listed as open, so that the collector and the exit close it like any other.
    port_open_list_add(&made);
    *ResultCell = made;
    return ResultCell;
}

// A_PICK takes the next waiting connection as a new port; the listener itself transfers no data.
Cell* sch_listen(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: sch_net_parse_host(&port, arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    case A_OPEN: listen_open(&port, st); return UnsetCell;
    case A_PICK: return listen_accept(&port, st);
    case A_CLOSE: net_close_port(&port, st); return UnsetCell;
    case A_QUERY: {
        Cell* status = port_field(&port, PO_STATUS);
        // Answers false where sch_net would answer none.
        val_init_logic(status, net_is_connected(socket_of(&port)));
        *ResultCell = *status;
        return ResultCell;
    }
    case A_AWAKE: return NoneCell;
    case A_GET_MODES: sch_net_get_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_SET_MODES: sch_net_set_modes(&port, pairs_arg(frame)); return UnsetCell;
    default: port_bad_action(action);
    }
}

// A listener is ready when a connection can be accepted, whatever its async modes say.
int sch_listen_wait(WaitItem* item, const Cell* port) {
    Context* st = port_state(port);
    if (!(port_state_flags(st) & PF_OPEN) || socket_of(port) < 0) {
        item->kind = WAIT_INACTIVE;
        return 0;
    }
    wait_item_for_fd(item, port, socket_of(port), NET_ASYNC_ACCEPT);
    return 0;
}

// ---- dns ----

static int dns_slot_of(const Cell* port) {
    // Turns the record's 0 for no slot into -1, so callers can test for a negative value.
    auto* r = (DnsRecord*)port_record(port, DnsIndex);
    return r && r->slot > 0 ? r->slot : -1;
}

// The host ends only at a colon, so a suffix such as the one in "a/async" is still part of it. The
// bound i + 6 keeps the comparison inside the data: those 7 bytes are tested at 0 and 1, and 1
// matches. Case matters.
static bool names_async(const Cell* host) {
    if (!type_is_any_string(host->type)) return false;
    Series* s = val_series(host);
    uint64_t from = val_index(host) > s->tail ? s->tail : val_index(host);
    for (uint64_t i = from; i + 6 <= s->tail; i++)
        if (std::memcmp(s->data + i, "/async", 6) == 0) return true;
    return false;
}

// The async modes serve as the lookup's state. Without the write bit a copy looks the host up
// directly. With write alone the port is idle and takes an insert; with read and write a lookup is
// running and a copy collects it, which returns the port to write.
Cell* sch_dns(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: sch_net_parse_host(&port, arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    case A_OPEN: {
        port_state_set_flags(st, port_state_flags(st) | PF_PASS_THRU | PF_DIRECT);
        // Lookups reach the network too: the net policy holds for them.
        Cell h;
        host_text(&port, &h);
        GcProtect keep;
        gc_protect_value(&h);
        sec_check(SEC_OP_READ, SEC_NET, &h);
        if (names_async(port_field(&port, PO_HOST))) {
            sch_net_store_async(&port, NET_ASYNC_WRITE);
            // The record is obtained before the slot, so a failure there cannot leave a slot
            // without an owner.
            auto* r = (DnsRecord*)port_record_need(&port, DnsIndex);
            int id = dev_dns_slot_alloc();
            if (id < 0) raise_with_host(ERR_SOCKET_OPEN, &port);
            r->slot = id;
            val_init_integer(port_state_field(st, PS_MISC), id);   // a copy for scripts; never read back
        }
        return UnsetCell;
    }
    case A_COPY: {
        uint32_t bits = sch_net_async_flags(&port);
        if (!(bits & NET_ASYNC_WRITE)) {
            Cell host = *port_field(&port, PO_HOST);
            Cell out;
            dev_dns_read_sync(&host, &out);
            *ResultCell = out;
            return ResultCell;
        }
        if (!(bits & NET_ASYNC_READ)) port_bad_action(action);
        Cell out;
        bool wait = !(port_state_flags(st) & PF_NO_WAIT);
        Cell* t = port_field(&port, PO_TIMEOUT);
        // Unlike call_timeout, this does not consult the default scheme: no integer gives -1, a
        // negative one gives 0, and 2 gives 2000 ms.
        int64_t timeout = t->type == T_INTEGER ? (val_int(t) < 0 ? 0 : (int64_t)val_int(t) * 1000) : -1;
        // A lookup that times out is over: the port takes a new request after it.
        if (wait) sch_net_store_async(&port, NET_ASYNC_WRITE);
        dev_dns_result(dns_slot_of(&port), wait, &out, timeout);
        // On a no-wait port the modes are still read and write at this point, so the copy can be
        // repeated until the answer is there.
        if (out.type == T_INTEGER && val_int(&out) == NET_WOULD_BLOCK) would_block(&port);
        GcProtect keep;
        gc_protect_value(&out);
        sch_net_store_async(&port, NET_ASYNC_WRITE);
        // Would-block was dealt with above, so an integer left here means that the lookup gave no
        // answer.
        if (out.type == T_INTEGER) return NoneCell;
        *ResultCell = out;
        return ResultCell;
    }
    case A_INSERT: {
        // Needs write and nothing else, which refuses both a synchronous port and one whose lookup
        // is still running.
        if (sch_net_async_flags(&port) != NET_ASYNC_WRITE) port_bad_action(action);
        Cell text;
        Cell* value = arg(frame, ACTION_INSERT_ARG_VALUE);
        // A tuple is passed on as it is, since insert_text would turn it into a string.
        if (value->type == T_TUPLE) text = *value;
        else insert_text(frame, &text);
        GcProtect keep;
        gc_protect_value(&text);
        int sent = dev_dns_start(dns_slot_of(&port), &text);
        if (!sent) port_bad_action(action);
        // Set only after the start succeeded, so a refused request leaves the port idle.
        sch_net_store_async(&port, NET_ASYNC_READ | NET_ASYNC_WRITE);
        *ResultCell = port;
        return ResultCell;
    }
    case A_CLOSE:
        // A port without a slot, as after an earlier close, is left alone. Clearing the modes then
        // keeps the closed port out of waits.
        if (dns_slot_of(&port) > 0) {
            dns_record_release(port_record(&port, DnsIndex));
            val_init_none(port_state_field(st, PS_MISC));
            sch_net_store_async(&port, 0);
        }
        return UnsetCell;
    case A_AWAKE: return NoneCell;
    default: port_bad_action(action);
    }
}

int sch_dns_wait(WaitItem* item, const Cell* port) {
    // Only a running lookup can be waited for, and that is the state with both bits set.
    if (sch_net_async_flags(port) != (NET_ASYNC_READ | NET_ASYNC_WRITE) || dns_slot_of(port) < 0) {
        item->kind = WAIT_INACTIVE;
        return 0;
    }
    dev_dns_wait_item(item, dns_slot_of(port));
    // dev_dns_wait_item is given only the slot, so the port is filled in here.
    item->port = *port;
    return 0;
}

// tcp, udp, icmp and listen share one record kind: a port may pass from one to another.
static const SchemeRow NetRows[] = {
    {"tcp", sch_net, sch_net_wait, sizeof(NetRecord), net_record_release},
    {"udp", sch_net, sch_net_wait, sizeof(NetRecord), net_record_release},
    {"icmp", sch_net, sch_net_wait, sizeof(NetRecord), net_record_release},
    {"listen", sch_listen, sch_listen_wait, sizeof(NetRecord), net_record_release},
    {"dns", sch_dns, sch_dns_wait, sizeof(DnsRecord), dns_record_release},
};

void net_scheme_declare() { port_declare_scheme_rows(NetRows, 5); }

// The indexes come back in the order of NetRows, so moving a row means changing the subscripts
// here. The one for icmp, at 2, is not kept. Until this has run, DnsIndex is -1 and the other
// three are 0.
void net_scheme_register() {
    int indexes[5];
    port_register_scheme_rows(NetRows, 5, indexes);
    TcpIndex = indexes[0];
    UdpIndex = indexes[1];
    ListenIndex = indexes[3];
    DnsIndex = indexes[4];
}
