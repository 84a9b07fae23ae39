// Lookup slots and the requests of the resolver process: a slot is sent a request, its answer
// arrives through the standing reader in the wait loop, and the reader of the slot takes it.
// Relies on resolver.h for the socket and process, wait.h, and net.h for address tuples.
#include "dns.h"
#include "clock.h"
#include "net.h"
#include "resolver.h"
#include "wait.h"
#include "interp/boot.h"
#include "interp/literal.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns host lookups into numbered text requests to a separate resolver process and hands the
// answers back through slots found by id. A lookup claims a slot, starts a request in it, waits or
// polls, then takes the result. Replies come in through a reader standing in the wait loop, which
// matches them to slots by request number, so they may arrive in another order than the requests.
// The slots, the resolver's socket and pid and the standing reader are shared state: when the
// resolver goes, the reader goes with it and open requests are marked lost.
static DnsSlot* FirstSlot;
static DnsSlot* LastSlot;
static int SlotCount;
static int32_t RequestNumber;
static WaitItem* StandingReader;

enum { REPLY_MAX = 1100, REQUEST_MAX = 1100, ALIVE_CHECK_MS = 1000 };

// ---- slots ----

DnsSlot* dev_dns_slot_find(int id) {
    for (DnsSlot* s = FirstSlot; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

// The lowest free id, so that a long-lived port on a high id never starves the others.
int dev_dns_slot_alloc() {
    net_init();
    // Returns -1 when all slots are taken. Otherwise ids count from 1: with 1, 2 and 4 in use the
    // new slot gets 3, yet it still joins the list at the end.
    if (SlotCount >= DNS_SLOTS_MAX) return -1;
    int id = 1;
    while (dev_dns_slot_find(id)) id++;
    DnsSlot* s = new DnsSlot{};
    s->id = id;
    s->prev = LastSlot;
    if (LastSlot) LastSlot->next = s;
    else FirstSlot = s;
    LastSlot = s;
    SlotCount++;
    return id;
}

void dev_dns_slot_free(int id) {
    // An unknown id does nothing, so freeing twice does no harm as long as no new slot has been
    // given the id.
    DnsSlot* s = dev_dns_slot_find(id);
    if (!s) return;
    if (s->prev) s->prev->next = s->next;
    else FirstSlot = s->next;
    if (s->next) s->next->prev = s->prev;
    else LastSlot = s->prev;
    SlotCount--;
    delete s;
}

int dev_dns_answered(int id) {
    DnsSlot* s = dev_dns_slot_find(id);
    // Failed and lost requests count as answered too; dev_dns_result tells them apart.
    return s && (s->state & DNS_ANSWERED);
}

void dev_dns_fail_all() {
    // DNS_LOST on top of DNS_FAILED makes dev_dns_result raise a timeout; DNS_FAILED alone gives
    // none, meaning the lookup found nothing.
    for (DnsSlot* s = FirstSlot; s; s = s->next)
        if ((s->state & DNS_SENT) && !(s->state & DNS_ANSWERED)) s->state |= DNS_ANSWERED | DNS_FAILED | DNS_LOST;
}

static bool resolver_alive() {
    // A running process without the standing reader counts as dead as well, since nobody would
    // collect its replies.
    if (ResolverPid <= 0 || ResolverSocket < 0 || !StandingReader) return false;
    int status;
    pid_t r = waitpid(ResolverPid, &status, WNOHANG);
    return r == 0;   // the pid itself: it ended; -1: someone else collected it
}

// The resolver's end is broken: what it was asked is lost, and what is left of it (its socket,
// its process) goes, so that the next lookup starts a new one.
static void resolver_gone() {
    // The reader goes first because its wait item holds the socket number that resolver_stop is
    // about to make invalid.
    dev_dns_standing_stop();
    dev_dns_fail_all();
    resolver_stop();
}

// ---- requests ----

static int send_request(DnsSlot* s, char letter, const char* text, bool address_to_name) {
    // Numbers wrap from INT32_MAX to 1, so 0 is never sent and can mark a slot that has asked
    // nothing.
    int32_t number = RequestNumber == INT32_MAX ? 1 : RequestNumber + 1;
    char request[REQUEST_MAX];
    int len = std::snprintf(request, sizeof request, "%c%d %s", letter, (int)number, text);
    // A request that does not fit is refused, not sent cut off.
    if (len < 0 || len >= (int)sizeof request) return 0;
    ssize_t n = -1;
    // The second attempt is for a resolver that broke unnoticed: the failed send clears it away
    // and the next round starts a new one. Other slots' open requests are lost by that, but this
    // slot's state is only written after a complete send.
    for (int attempt = 0; attempt < 2 && n != len; attempt++) {
        if (!resolver_alive()) {
            if (ResolverPid > 0 || ResolverSocket >= 0) resolver_gone();
            // Out of descriptors or processes: an error, not a lookup that found nothing.
            if (!resolver_process()) err_raise_text(ERR_SOCKET_OPEN, "resolver");
            dev_dns_standing_start();
        }
        // MSG_NOSIGNAL turns a closed far end into an error return; otherwise SIGPIPE could end
        // the program.
        do n = send(ResolverSocket, request, (size_t)len, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n != len) resolver_gone();
    }
    if (n != len) return 0;
    RequestNumber = number;
    s->request = number;
    // A plain assignment, so the answered, failed and lost bits of an earlier lookup in this slot
    // disappear.
    s->state = DNS_SENT | (address_to_name ? DNS_ADDRESS_TO_NAME : 0);
    return 1;
}

static int start_name(DnsSlot* s, const char* name, uint64_t length) {
    if (length == 0 || length > DNS_NAME_MAX) {
        // No such host can exist; a cut name would ask for another host.
        s->state = DNS_SENT | DNS_ANSWERED | DNS_FAILED;
        s->request = 0;
        return 1;
    }
    // The copy ends in a zero byte, which the %s in send_request needs; the caller's bytes need
    // not have one at this length.
    std::string text(name, length);
    return send_request(s, 'H', text.c_str(), false);
}

static int start_address(DnsSlot* s, uint32_t address) {
    char dotted[INET_ADDRSTRLEN];
    struct in_addr a{address};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    return send_request(s, 'A', dotted, true);
}

static bool digits_and_dots(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++)
        if (!(p[i] == '.' || (p[i] >= '0' && p[i] <= '9'))) return false;
    // Only the characters are checked: "1.2" passes, and lit_tuple decides whether it is a tuple.
    // Empty text does not count as an address.
    return n > 0;
}

int dev_dns_start(int id, const Cell* value) {
    // A missing slot is reported only at the end, as 0, so a bad value raises an error either way.
    DnsSlot* s = dev_dns_slot_find(id);
    if (value->type == T_TUPLE) {
        uint32_t a;
        net_tuple_address(value, &a);
        return s ? start_address(s, a) : 0;
    }
    if (value->type != T_STRING) err_raise_arg1(ERR_INVALID_SPEC, value);
    Series* str = val_series(value);
    uint64_t from = val_index(value) > str->tail ? str->tail : val_index(value);
    const uint8_t* p = str->data + from;
    uint64_t n = str->tail - from;
    // The request is built as a C string, so a zero byte would silently shorten the name.
    if (std::memchr(p, 0, n)) err_raise_arg1(ERR_INVALID_SPEC, value);
    if (digits_and_dots(p, n)) {
        Cell t;
        if (!lit_tuple(p, n, &t) || t.type != T_TUPLE) err_raise_arg1(ERR_INVALID_SPEC, value);
        uint32_t a;
        net_tuple_address(&t, &a);
        return s ? start_address(s, a) : 0;
    }
    return s ? start_name(s, (const char*)p, n) : 0;
}

// ---- replies ----

void dev_dns_take_reply(const char* text, uint64_t length) {
    if (length < 2) return;
    char letter = text[0];
    if (letter != 'A' && letter != 'H' && letter != 'E') return;
    uint64_t k = 1;
    int64_t number = 0;
    while (k < length && text[k] >= '0' && text[k] <= '9' && number <= INT32_MAX) number = number * 10 + (text[k++] - '0');
    // At least one digit is required. The loop stops once the number passes INT32_MAX, so the
    // 64-bit sum cannot overflow.
    if (k == 1 || number > INT32_MAX) return;
    if (k < length && text[k] != ' ') return;
    DnsSlot* s = nullptr;
    for (DnsSlot* i = FirstSlot; i && !s; i = i->next)
        if (i->request == number && (i->state & DNS_SENT) && !(i->state & DNS_ANSWERED)) s = i;
    if (!s) return;   // a stale reply, or for a slot freed since
    s->state |= DNS_ANSWERED;
    const char* rest = text + (k < length ? k + 1 : k);
    uint64_t rest_length = length - (uint64_t)(rest - text);
    bool wants_name = s->state & DNS_ADDRESS_TO_NAME;
    // A reply's letter names what it carries: A an address, H a name. An A for a slot that wants a
    // name, or an H for one that wants an address, is a failure.
    if (letter == 'E' || (letter == 'A') == wants_name) {
        s->state |= DNS_FAILED;
        return;
    }
    if (letter == 'H') {
        // The length limit leaves room for the final zero, and a zero inside would cut the name
        // when it is read back.
        if (rest_length == 0 || rest_length >= sizeof s->name || std::memchr(rest, 0, rest_length)) {
            s->state |= DNS_FAILED;
            return;
        }
        std::memcpy(s->name, rest, rest_length);
        s->name[rest_length] = 0;
        return;
    }
    char dotted[INET_ADDRSTRLEN];
    struct in_addr a{};
    if (rest_length >= sizeof dotted) {
        s->state |= DNS_FAILED;
        return;
    }
    std::memcpy(dotted, rest, rest_length);
    dotted[rest_length] = 0;
    if (inet_pton(AF_INET, dotted, &a) != 1) s->state |= DNS_FAILED;
    else s->address = a.s_addr;
}

void dev_dns_reply_reader(WaitItem*) {
    if (ResolverSocket < 0) return;
    // The bound keeps a flood of replies from holding the wait loop; what is left stays queued in
    // the socket.
    for (int k = 0; k < 64; k++) {
        char reply[REPLY_MAX];
        ssize_t n = recv(ResolverSocket, reply, sizeof reply, MSG_DONTWAIT);
        if (n > 0) {
            dev_dns_take_reply(reply, (uint64_t)n);
            continue;
        }
        if (n == 0) continue;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) resolver_gone();
        return;
    }
}

void dev_dns_standing_start() {
    // Needs the socket to exist already, hence the call after resolver_process. With a reader in
    // place it does nothing.
    if (StandingReader || ResolverSocket < 0) return;
    WaitItem* item = wait_item_alloc();
    item->kind = WAIT_READ;
    item->value = ResolverSocket;
    item->callback_mode = 1;
    item->callback = dev_dns_reply_reader;
    wait_standing_add(item);
    StandingReader = item;
}

void dev_dns_standing_stop() {
    if (!StandingReader) return;
    wait_standing_remove(StandingReader);
    StandingReader = nullptr;
}

// ---- waiting and answers ----

void dev_dns_wait_item(WaitItem* item, int id) {
    item->kind = WAIT_DNS;
    item->value = id;
    item->device = 1;
}

int64_t dev_dns_timeout_ms() {
    for (const char* scheme : {"dns", "default"}) {
        Cell* object = boot_system_field("schemes", scheme);
        if (!object || object->type != T_OBJECT) continue;
        int64_t slot = ctx_find_symbol(val_context(object), sym_intern("timeout", 0));
        Cell* t = slot > 0 ? ctx_value(val_context(object), slot) : nullptr;
        // The setting is in seconds: 5 gives 5000, a negative value 0. Anything but an integer
        // falls through to the next scheme, and finally to 30 seconds.
        if (t && t->type == T_INTEGER) return val_int(t) < 0 ? 0 : (int64_t)val_int(t) * 1000;
    }
    return 30000;
}

void dev_dns_wait(int id, int64_t timeout_ms) {
    if (timeout_ms < 0) timeout_ms = dev_dns_timeout_ms();
    uint32_t start = clock_ms();
    for (;;) {
        // Looked up again each round, as the slot may have been freed during wait_run.
        DnsSlot* s = dev_dns_slot_find(id);
        if (!s || !(s->state & DNS_SENT) || (s->state & DNS_ANSWERED)) return;
        if (!resolver_alive()) {
            resolver_gone();
            return;
        }
        // The unsigned 32-bit difference survives a clock wrap: from 4294967290 to 10 is 16 ms.
        int64_t left = timeout_ms - (int64_t)(uint32_t)(clock_ms() - start);
        if (left <= 0) {
            // A resolver that stopped answering holds every later request up behind this one:
            // it goes, and the next lookup starts a new one. What it was still asked is lost.
            s->state = 0;
            dev_dns_standing_stop();
            // This slot's state is already cleared, so only the other waiting slots are marked
            // lost; this one raises its timeout here.
            dev_dns_fail_all();
            resolver_abandon();
            err_raise(ERR_TIMEOUT);
        }
        WaitListScope g;
        WaitItem* item = wait_item_alloc();
        dev_dns_wait_item(item, id);
        wait_list_append(&g.list, item);
        WaitItem* escape = wait_item_alloc();
        escape->kind = WAIT_ESCAPE;
        wait_list_append(&g.list, escape);
        WaitItem* timer = wait_item_alloc();   // wakes the loop to see whether the resolver still lives
        // With 2500 ms left the rounds last at most 1000, 1000 and 500 ms.
        wait_item_set_timer(timer, (uint32_t)(left < (int64_t)ALIVE_CHECK_MS ? left : (int64_t)ALIVE_CHECK_MS));
        wait_list_append(&g.list, timer);
        wait_run(&g.list);
        if (escape->flags & WAIT_FIRED) {
            dev_dns_slot_free(id);
            err_halt();
        }
    }
}

void dev_dns_result(int id, bool wait, Cell* out, int64_t timeout_ms) {
    DnsSlot* s = dev_dns_slot_find(id);
    if (!s || !(s->state & DNS_SENT)) {
        // Integers report a missing answer: -1 when nothing was asked or the slot is gone, -3 when
        // the reply is still due and the caller will not wait.
        val_init_integer(out, -1);
        return;
    }
    if (!(s->state & DNS_ANSWERED)) {
        if (!wait) {
            val_init_integer(out, -3);
            return;
        }
        dev_dns_wait(id, timeout_ms);
        s = dev_dns_slot_find(id);
        if (!s || !(s->state & DNS_ANSWERED)) {
            val_init_integer(out, -1);
            return;
        }
    }
    uint8_t state = s->state;
    // Cleared before the outcome is delivered, so an answer can be taken once; asking again gives
    // -1. The name and address stay in the slot for the lines below.
    s->state = 0;
    if (state & DNS_LOST) err_raise(ERR_TIMEOUT);
    if (state & DNS_FAILED) val_init_none(out);
    else if (state & DNS_ADDRESS_TO_NAME) val_init_string(out, s->name, std::strlen(s->name));
    else net_tuple(out, s->address);
}

// One blocking lookup in a slot of its own; false when it could not be asked or failed.
template <class Start> static bool lookup(Start start, DnsSlot* answer) {
    int id = dev_dns_slot_alloc();
    if (id < 0) return false;
    struct Freed {
        int id;
        ~Freed() { dev_dns_slot_free(id); }
    } freed{id};
    // The slot is freed on return, so the answer is copied out whole.
    DnsSlot* s = dev_dns_slot_find(id);
    if (!start(s)) return false;
    dev_dns_wait(id, -1);
    s = dev_dns_slot_find(id);
    if (s && (s->state & DNS_LOST)) err_raise(ERR_TIMEOUT);
    if (!s || !(s->state & DNS_ANSWERED) || (s->state & DNS_FAILED)) return false;
    *answer = *s;
    return true;
}

uint32_t dev_dns_name_to_address(const char* name) {
    DnsSlot answer;
    if (!lookup([&](DnsSlot* s) { return start_name(s, name, std::strlen(name)); }, &answer)) return 0;
    return answer.address;
}

const char* dev_dns_address_to_name(uint32_t address) {
    static char name[256];
    DnsSlot answer;
    if (!lookup([&](DnsSlot* s) { return start_address(s, address); }, &answer)) return nullptr;
    // The static buffer is overwritten by the next successful call, so callers must use or copy
    // the name before that.
    std::memcpy(name, answer.name, sizeof name);
    return name;
}

void dev_dns_read_sync(const Cell* value, Cell* out) {
    net_init();
    if (value->type == T_TUPLE) {
        uint32_t a;
        net_tuple_address(value, &a);
        const char* name = dev_dns_address_to_name(a);
        if (name) val_init_string(out, name, std::strlen(name));
        else val_init_none(out);
        return;
    }
    if (type_is_any_string(value->type)) {
        Series* s = val_series(value);
        uint64_t from = val_index(value) > s->tail ? s->tail : val_index(value);
        uint64_t n = s->tail - from;
        if (n > 0) {
            if (std::memchr(s->data + from, 0, n)) err_raise_arg1(ERR_INVALID_SPEC, value);
            std::string name((const char*)s->data + from, n);
            // Unlike dev_dns_start, text of digits and dots is asked as a name here, so the result
            // is an address or none.
            uint32_t a = dev_dns_name_to_address(name.c_str());
            if (a) net_tuple(out, a);
            else val_init_none(out);
            return;
        }
    }
    // Reached for an empty string or a value that is neither tuple nor string: the answer is this
    // machine's own name.
    char name[256];
    if (gethostname(name, 255) != 0) std::strcpy(name, "localhost");
    // gethostname may leave a cut name without its final zero.
    name[255] = 0;
    val_init_string(out, name, std::strlen(name));
}
