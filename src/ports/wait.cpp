// The wait loop: item free list, standing and per-call lists, poll() rounds with two dispatch
// passes, and the `wait` and `input?` natives that build per-call lists from ports and times.
// Relies on the scheme registry for wait functions, clock.h for deadlines, signals.h for wake-ups.
#include "wait.h"
#include "clock.h"
#include "dns.h"
#include "process.h"
#include "signals.h"
#include "interp/boot.h"
#include "interp/eval.h"
#include "ports/scheme.h"
#include "interp/function.h"
#include "interp/time.h"
#include "interp/boot_slots_core.h"
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

// Sleeps in poll() until a descriptor, deadline, readiness source or standing item has something
// to report, and turns that into results for the waiting natives. Each round of wait_run covers
// two lists, the caller's and the standing one: it gathers descriptors, polls, lets the sources
// work on the answers, then dispatches ready items, which get a fired flag or have their callback
// run. native_wait builds the caller's list from ports and times, and starts over while the woken
// ports decline. Source table, free items and standing list are shared by nested waits, so removal
// of standing items is put off while a callback runs.
enum { WAIT_SOURCES_MAX = 16 };
static const WaitSource* Sources[WAIT_SOURCES_MAX];
static int SourceCount;

void wait_source_register(const WaitSource* source) {
    for (int i = 0; i < SourceCount; i++)
        if (std::strcmp(Sources[i]->name, source->name) == 0) {
            Sources[i] = source;
            return;
        }
    // With all 16 rows taken, a source with a new name is not added and the call returns normally.
    if (SourceCount < WAIT_SOURCES_MAX) Sources[SourceCount++] = source;
}

void wait_source_remove(const char* name) {
    for (int i = 0; i < SourceCount; i++)
        if (std::strcmp(Sources[i]->name, name) == 0) {
            // The last row fills the hole, so the order of the remaining sources can change.
            Sources[i] = Sources[--SourceCount];
            return;
        }
}

bool wait_source_ready(const char* name) {
    for (int i = 0; i < SourceCount; i++)
        if (std::strcmp(Sources[i]->name, name) == 0)
            return Sources[i]->check && Sources[i]->check(nullptr, nullptr, nullptr);
    return false;
}

// An item of this kind is ready by its sources: one whose check says so.
static bool sources_ready(uint32_t kind, fd_set* reads, fd_set* writes, fd_set* excepts) {
    uint32_t bit = wait_kind_bit(kind);
    for (int i = 0; i < SourceCount; i++)
        if ((Sources[i]->kinds & bit) && Sources[i]->check && Sources[i]->check(reads, writes, excepts)) return true;
    return false;
}

// The kinds of the items waiting now, as a mask.
static uint32_t kinds_waiting(WaitList* list, WaitList* standing) {
    uint32_t mask = 0;
    for (WaitList* l : {standing, list})
        for (WaitItem* i = l->first; i; i = i->next) mask |= wait_kind_bit(i->kind);
    return mask;
}

// Released items are chained here through their next field and handed out again, so a pointer kept
// after wait_item_release may soon name another waiter's item.
static WaitItem* FreeItems;
static WaitList Standing;
// The depth of callbacks now running, not a plain flag: a callback may wait, and that wait may run
// callbacks of its own.
static uint8_t InsideCallback;

WaitItem* wait_item_alloc() {
    WaitItem* item = FreeItems;
    if (item) FreeItems = item->next;
    else item = new WaitItem;
    // A recycled item still holds its old contents. Zeroing gives kind WAIT_INACTIVE, no flags and
    // callback_mode 0, which is the mode that sets the fired flag; the two cells then get a proper
    // none value.
    std::memset(item, 0, sizeof *item);
    val_init_none(&item->port);
    val_init_none(&item->target);
    return item;
}

// The item must be off every list first, because its next field is reused for the free chain.
void wait_item_release(WaitItem* item) {
    item->next = FreeItems;
    FreeItems = item;
}

void wait_list_append(WaitList* list, WaitItem* item) {
    item->next = nullptr;
    item->prev = list->last;
    if (list->last) list->last->next = item;
    else list->first = item;
    list->last = item;
}

void wait_list_unlink(WaitList* list, WaitItem* item) {
    if (item->prev) item->prev->next = item->next;
    else list->first = item->next;
    if (item->next) item->next->prev = item->prev;
    else list->last = item->prev;
    item->prev = item->next = nullptr;
}

WaitItem* wait_list_pop(WaitList* list) {
    WaitItem* item = list->first;
    if (item) wait_list_unlink(list, item);
    return item;
}

void wait_list_clear(WaitList* list) {
    while (WaitItem* item = wait_list_pop(list)) wait_item_release(item);
}

void wait_item_set_timer(WaitItem* item, uint32_t ms) {
    item->kind = WAIT_TIMER;
    item->value = (int32_t)ms;
}

void wait_item_for_fd(WaitItem* item, const Cell* port, int fd, uint32_t async) {
    item->value = fd;
    if (port) item->port = *port;
    item->device = 1;
    // Bits 4 and 8 name one direction outright and win over the low bits, where 1 is reading and 2
    // is writing. For example 3 waits for both, 7 for reading only, and 0 falls back to reading.
    if (async & 4) item->kind = WAIT_READ;
    else if (async & 8) item->kind = WAIT_WRITE;
    else if ((async & 3) == 3) item->kind = WAIT_READ_WRITE;
    else if (async & 1) item->kind = WAIT_READ;
    else if (async & 2) item->kind = WAIT_WRITE;
    else item->kind = WAIT_READ;
}

// Takes over the item: an inactive one goes straight back to the free list, so the caller must not
// use it afterwards.
void wait_standing_add(WaitItem* item) {
    if (item->kind == WAIT_INACTIVE) {
        wait_item_release(item);
        return;
    }
    wait_list_append(&Standing, item);
}

static void sweep_removed() {
    for (WaitItem* i = Standing.first; i;) {
        WaitItem* next = i->next;
        if (i->flags & WAIT_REMOVED) {
            wait_list_unlink(&Standing, i);
            wait_item_release(i);
        }
        i = next;
    }
}

// Only marks the item when called from a callback, since the loops further up the stack may still
// hold a pointer to it. The sweep then comes when the outermost callback has returned.
void wait_standing_remove(WaitItem* item) {
    item->flags |= WAIT_REMOVED;
    if (!InsideCallback) sweep_removed();
}

// Dispatches the item; moves the cursor to its successor as it stands afterwards.
static int dispatch(WaitItem** cursor) {
    WaitItem* item = *cursor;
    if (item->callback_mode == 0) {
        *cursor = item->next;
        // wait_run looks at its items in several places per round; the flag makes an item count
        // once towards the number fired, however often it is found ready.
        if (item->flags & WAIT_FIRED) return 0;
        item->flags |= WAIT_FIRED;
        return 1;
    }
    if (item->callback_mode == 1 && item->callback) {
        InsideCallback++;
        item->callback(item);
        InsideCallback--;
        // The successor is read only now, as the callback may have added or removed items. Marked
        // ones are stepped over before the sweep below releases them; otherwise the cursor could
        // point into the free list.
        WaitItem* next = item->next;
        while (next && (next->flags & WAIT_REMOVED)) next = next->next;
        *cursor = next;
        if (!InsideCallback) sweep_removed();
        return 0;
    }
    *cursor = item->next;
    return 0;
}

// Runs the standing items flagged WAIT_POLLED without any poll() and without testing whether they
// are ready; their callbacks find that out themselves.
void wait_poll_standing() {
    for (WaitItem* i = Standing.first; i;) {
        if ((i->flags & WAIT_POLLED) && !(i->flags & WAIT_REMOVED)) dispatch(&i);
        else i = i->next;
    }
}

// Readiness that can be told without poll() answers. The null sets tell a source's check to look
// at its own queue only.
static bool ready_now(WaitItem* i) {
    switch (i->kind) {
    case WAIT_READY_TEST: return i->ready_test && i->ready_test();
    case WAIT_DNS: return dev_dns_answered(i->value);
    default: return sources_ready(i->kind, nullptr, nullptr, nullptr);
    }
}

[[noreturn]] static void bad_descriptor(WaitItem* i) {
    Cell n;
    val_init_integer(&n, i->value);
    err_raise_invalid_arg(&n);
}

// One round's poll() list: the items' descriptors, whatever their number (a set of select()
// holds none at or past FD_SETSIZE), and the sources' sets turned into entries. Each call has
// its own: a callback may wait while the list is being made.
typedef std::vector<struct pollfd> PollList;

static void add_fd(PollList& polled, WaitItem* i, short events) {
    // A negative descriptor would be silently ignored by poll() and its waiter would never wake,
    // so it is raised as an error instead.
    if (i->value < 0) bad_descriptor(i);
    polled.push_back({i->value, events, 0});
    // Stored plus one, so that 0 can mean the item has no entry: the first entry of the list gives
    // slot 1.
    i->poll_slot = (uint32_t)polled.size();
}

static short item_events(uint32_t kind) {
    switch (kind) {
    case WAIT_READ: case WAIT_READY_TEST: return POLLIN;
    case WAIT_WRITE: return POLLOUT;
    case WAIT_READ_WRITE: return POLLIN | POLLOUT;
    default: return 0;
    }
}

// The sources' descriptors, from their sets, after the items' entries.
static void add_set_fds(PollList& polled, int high, fd_set* rs, fd_set* ws, fd_set* es) {
    for (int fd = 0; fd <= high && fd < FD_SETSIZE; fd++) {
        // One entry carries all directions of a descriptor: 5 in both the read and write sets
        // becomes a single entry with POLLIN and POLLOUT.
        short ev = (FD_ISSET(fd, rs) ? POLLIN : 0) | (FD_ISSET(fd, ws) ? POLLOUT : 0) | (FD_ISSET(fd, es) ? POLLPRI : 0);
        if (ev) polled.push_back({fd, ev, 0});
    }
}

// The answers of the sources' entries back into their sets, as select() would have left them.
static void fill_sets(const PollList& polled, size_t from, fd_set* rs, fd_set* ws, fd_set* es) {
    FD_ZERO(rs);
    FD_ZERO(ws);
    FD_ZERO(es);
    for (size_t k = from; k < polled.size(); k++) {
        const struct pollfd& p = polled[k];
        // A hangup or error counts as ready in the direction asked for, so the source goes on to
        // read or write and meets the condition there.
        if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) FD_SET(p.fd, rs);
        if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLHUP | POLLERR))) FD_SET(p.fd, ws);
        if ((p.events & POLLPRI) && (p.revents & (POLLPRI | POLLERR))) FD_SET(p.fd, es);
    }
}

// The list the sources' add_fds are adding to, while they do.
static PollList* Watching;

void wait_source_watch(int fd, bool for_write) {
    // Outside the add_fds calls Watching is null and the request is dropped. These entries land
    // before the items' own, so fill_sets never carries their answers into the sets.
    if (Watching && fd >= 0) Watching->push_back({fd, (short)(for_write ? POLLOUT : POLLIN), 0});
}

// Asks the system whether the descriptor is really closed, because poll() may also answer POLLNVAL
// for an open one it cannot handle.
static bool fcntl_bad(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

static bool readable(const WaitItem* i) { return i->revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL); }
static bool writable(const WaitItem* i) { return i->revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL); }

// Returns how many of the list's items fired, or 0 when the deadline came first. Fired items stay
// on the list with WAIT_FIRED set for the caller to pick out. Without a timer item it goes on
// until something fires or an error is raised.
int wait_run(WaitList* list) {
    bool busy = false;
    for (WaitItem* i = list->first; i; i = i->next) {
        // Clears flags left by an earlier run; an item still marked as fired would not be counted
        // again.
        i->flags &= ~WAIT_FIRED;
        if (i->device) busy = true;
    }
    // A timer on the caller's list is no item to fire but the deadline of the whole call; if there
    // are several, the last one decides.
    bool have_deadline = false;
    uint32_t start = clock_ms(), length = 0;
    for (WaitItem* i = list->first; i; i = i->next)
        if (i->kind == WAIT_TIMER) {
            have_deadline = true;
            // The counter's milliseconds start anywhere within one: one more keeps a wait at
            // least as long as asked.
            length = i->value <= 0 ? 0 : (uint32_t)i->value + 1;
            start = clock_ms();
        }
    int fired = 0;
    PollList polled;
    for (;;) {
        fd_set rs, ws, es;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_ZERO(&es);
        int high = -1;
        polled.clear();
        sig_poll();
        int wake = sig_wake_fd();
        // Has to be the first entry, since its answer is looked up at polled[0] after the poll.
        if (wake >= 0) polled.push_back({wake, POLLIN, 0});
        uint32_t waiting = kinds_waiting(list, &Standing);
        Watching = &polled;
        for (int k = 0; k < SourceCount; k++)
            if ((Sources[k]->kinds & waiting) && Sources[k]->add_fds) Sources[k]->add_fds(&high, &rs, &ws, &es);
        Watching = nullptr;
        for (WaitList* l : {&Standing, list})
            for (WaitItem* i = l->first; i;) {
                // Cleared every round, so that a round whose poll() is skipped or interrupted does
                // not act on old answers.
                i->revents = 0;
                i->poll_slot = 0;
                if (short ev = item_events(i->kind)) add_fd(polled, i, ev);
                // Something already queued would not make a descriptor readable, so it is
                // dispatched before sleeping. The cursor has then been moved by dispatch, hence
                // the continue.
                if (ready_now(i)) {
                    fired += dispatch(&i);
                    continue;
                }
                i = i->next;
            }
        // Entries from here on come from the sources' sets; everything before belongs to the wake
        // descriptor, wait_source_watch and the items.
        size_t source_entries = polled.size();
        add_set_fds(polled, high, &rs, &ws, &es);
        // The shortest standing timer limits the sleep, so those items get their turn even when
        // nothing else happens.
        int64_t interval = -1;
        for (WaitItem* i = Standing.first; i; i = i->next)
            if (i->kind == WAIT_TIMER && (interval < 0 || i->value < interval)) interval = i->value;
        // A reaped child is news in itself: the poll is skipped and the round goes directly to
        // dispatch with empty sets.
        bool reaped = proc_reap_children();
        bool deadline_reached = false;
        if (!reaped) {
            int64_t ms = -1;
            if (have_deadline) {
                // Unsigned subtraction stays right when the 32-bit counter wraps: from 0xFFFFFFF0
                // to 0x10 gives 32.
                uint32_t elapsed = clock_ms() - start;
                if (elapsed >= length) {
                    ms = 0;
                    deadline_reached = true;
                } else {
                    // For a timer of 250, length is 251; after 51 ms there are 200 left. A
                    // standing timer of 50 shortens that to 50, while a device item alone would
                    // cap it at 100.
                    ms = length - elapsed;
                    if (interval >= 0 && interval < ms) ms = interval;
                }
            } else if (interval >= 0) {
                ms = interval;
            } else if (busy || fired) {
                ms = 100;
            }
            if (busy && ms > 100) ms = 100;
            // With something fired already, poll() still runs but without sleeping, so that other
            // items ready at the same moment are reported together.
            if (fired) ms = 0;
            if (ms > INT32_MAX) ms = INT32_MAX;
            int n = poll(polled.data(), (nfds_t)polled.size(), ms < 0 ? -1 : (int)ms);
            if (n < 0) {
                int err = errno;
                FD_ZERO(&rs);
                FD_ZERO(&ws);
                FD_ZERO(&es);   // the sources read all three sets
                if (err != EINTR && err != EAGAIN) err_raise_text(ERR_READ_ERROR, "poll");
                sig_poll();
                // After an interruption, a reaped child or a ready system source lets the round go
                // on to dispatch. Otherwise a new round starts, and the time left is worked out
                // afresh from start.
                if (!proc_reap_children() && !sources_ready(WAIT_SYSTEM, nullptr, nullptr, nullptr)) {
                    if (fired || deadline_reached) return fired;
                    continue;
                }
            } else {
                // A callback that waited during the gathering step ran rounds of its own over the
                // standing items and rewrote their slots. The bounds and descriptor checks keep
                // such a slot from picking another entry's answer.
                for (WaitList* l : {&Standing, list})
                    for (WaitItem* i = l->first; i; i = i->next)
                        if (i->poll_slot && i->poll_slot <= source_entries && polled[i->poll_slot - 1].fd == i->value)
                            i->revents = polled[i->poll_slot - 1].revents;
                // A descriptor closed under its waiter is reported to it.
                for (WaitItem* i = list->first; i; i = i->next)
                    if (item_events(i->kind) && (i->revents & POLLNVAL) && fcntl_bad(i->value)) {
                        // The number is copied out before the release, and the item leaves the
                        // list first, so the caller's cleanup does not release it a second time.
                        Cell n2;
                        val_init_integer(&n2, i->value);
                        wait_list_unlink(list, i);
                        wait_item_release(i);
                        err_raise_invalid_arg(&n2);
                    }
                fill_sets(polled, source_entries, &rs, &ws, &es);
                if (wake >= 0 && (polled[0].revents & POLLIN)) {
                    // The pipe is emptied before the signals are looked at, so one arriving in
                    // between leaves a new byte and wakes the next round.
                    sig_drain_wake();
                    sig_poll();
                }
            }
        } else {
            FD_ZERO(&rs);
            FD_ZERO(&ws);
            FD_ZERO(&es);
        }
        {
            // Worked out again, since callbacks run while gathering may have changed which kinds
            // are waiting.
            uint32_t waiting = kinds_waiting(list, &Standing);
            for (int k = 0; k < SourceCount; k++)
                if ((Sources[k]->kinds & waiting) && Sources[k]->dispatch) Sources[k]->dispatch(&rs, &ws, &es);
        }
        // The second pass finds items made ready by callbacks of the first. A callback item that
        // is still ready is called in both passes.
        for (int pass = 0; pass < 2; pass++)
            for (WaitList* l : {list, &Standing})
                for (WaitItem* i = l->first; i;) {
                    bool go;
                    switch (i->kind) {
                    case WAIT_READ: case WAIT_READY_TEST: go = readable(i) || (i->kind == WAIT_READY_TEST && ready_now(i)); break;
                    case WAIT_WRITE: go = writable(i); break;
                    case WAIT_READ_WRITE: go = readable(i) || writable(i); break;
                    case WAIT_ALWAYS: go = true; break;
                    // Standing timers run once per round, in the first pass only. The caller's
                    // timer is never dispatched, which is why a timeout returns 0.
                    case WAIT_TIMER: go = l == &Standing && pass == 0; break;
                    case WAIT_DNS: go = ready_now(i); break;
                    default: go = sources_ready(i->kind, &rs, &ws, &es);
                    }
                    if (!go) {
                        i = i->next;
                        continue;
                    }
                    int r = dispatch(&i);
                    if (!(l == &Standing && r == 0)) fired += r;
                }
        // Checked again because dispatching takes time, and because a round that skipped poll()
        // has not looked at the deadline.
        if (have_deadline && clock_ms() - start >= length) deadline_reached = true;
        if (deadline_reached || fired) return fired;
    }
}

// ---- the natives ----

int sch_console_wait(WaitItem* item, const Cell* port) {
    item->kind = WAIT_CONSOLE;
    item->port = *port;
    // Zero tells native_wait to put the item on its waiting list.
    return 0;
}

// Holds the items of one attempt of native_wait: those still waiting and those ready. Both lists
// are released on every way out of the attempt, including the early returns and the start of
// another attempt.
struct ListGuard {
    WaitList list{nullptr, nullptr};
    WaitList ready{nullptr, nullptr};
    ~ListGuard() {
        wait_list_clear(&list);
        wait_list_clear(&ready);
    }
};

// Turns seconds or a time value into milliseconds: 3 gives 3000, 1.5 gives 1500, and a time of two
// and a half seconds gives 2500. A large decimal is capped before the cast, which is undefined for
// a double out of range. Negative values pass through; native_wait raises them to 0.
static int64_t timeout_ms(const Cell* v) {
    if (v->type == T_INTEGER) return (int64_t)val_int(v) * 1000;
    if (v->type == T_DECIMAL) {
        double ms = val_decimal(v) * 1000;
        if (ms > 2147483647.0) return 2147483647;
        return (int64_t)ms;
    }
    return (int64_t)time_seconds(v) * 1000 + time_nanos(v) / 1000000;
}

// Each turn of the outer loop is one full attempt: collect the values, wait, then ask the woken
// ports whether they accept. It ends with a port, a block of ports, none on timeout, or a thrown
// value; Escape halts.
Cell* native_wait(Context* frame, Position* pos) {
    bool all = ref_on(frame, WAIT_REF_ALL);
    // Kept across attempts so that the timeout covers the whole call.
    bool started = false;
    uint32_t start = 0;
    for (;;) {
        Cell value = *arg(frame, WAIT_ARG_VALUE);
        Series* values;
        // None stands for an empty block, leaving just the system's wait-list and Escape to wait
        // for.
        if (value.type == T_NONE) values = ser_make_block(nullptr, 4);
        else if (value.type == T_BLOCK) values = val_series(eval_reduce_block(val_series(&value), val_index(&value)));
        else values = ser_make_block(&value, 1);
        Cell vb;
        val_init_series(&vb, T_BLOCK, values, 0);
        GcProtect keep;
        gc_protect_value(&vb);
        Cell* extra = boot_system_field("ports", "wait-list");
        if (extra && extra->type == T_BLOCK) {
            Series* e = val_series(extra);
            for (uint32_t k = val_index(extra); k < e->tail; k++) *ser_append_cell(values) = *ser_cell(e, k);
        } else if (extra && extra->type == T_PORT) {
            *ser_append_cell(values) = *extra;
        }
        ListGuard g;
        WaitItem* timer = nullptr;
        for (uint32_t k = 0; k < values->tail; k++) {
            Cell v = *ser_cell(values, k);
            if (v.type == T_INTEGER || v.type == T_DECIMAL || v.type == T_TIME) {
                int64_t ms = timeout_ms(&v);
                if (!started) {
                    started = true;
                    start = clock_ms();
                } else {
                    // On a later attempt the time already spent is taken off: with 2 seconds asked
                    // and a port declining after 1500 ms, the next timer gets 500.
                    uint32_t elapsed = clock_ms() - start;
                    if ((int64_t)elapsed >= ms) return NoneCell;
                    ms -= elapsed;
                }
                if (ms < 0) ms = 0;
                if (!timer) {
                    timer = wait_item_alloc();
                    wait_item_set_timer(timer, (uint32_t)ms);
                    wait_list_append(&g.list, timer);
                } else if (timer->value != 0) {
                    // Reached by a second time value while the timer still has milliseconds to
                    // run. A timer at 0 already ends the wait at once, so a further time is passed
                    // over.
                    err_raise_invalid_arg(&v);
                }
                continue;
            }
            if (v.type != T_PORT) err_raise_invalid_arg(&v);
            Cell port = v;
            SchemeWait fn = port_scheme_wait((int)port_state_int(port_state(&port), PS_FUNC));
            if (!fn) err_raise_invalid_arg(&v);
            WaitItem* item = wait_item_alloc();
            // The port from the caller's block is what gets reported, even if the loop below ends
            // up waiting on one of its sub-ports.
            item->target = v;
            int answer = fn(item, &port);
            // Answer 2 hands the question down to the sub-port, as deep as the chain goes. A logic
            // value settles it: true becomes 1, ready now, and false becomes 3, which drops the
            // item.
            while (answer == 2) {
                Cell sub = *port_do_action(&port, A_GET_SUB_PORT, nullptr, nullptr, nullptr);
                if (sub.type == T_LOGIC) {
                    answer = val_logic(&sub) ? 1 : 3;
                } else if (sub.type == T_PORT) {
                    port = sub;
                    SchemeWait sf = port_scheme_wait((int)port_state_int(port_state(&port), PS_FUNC));
                    if (!sf) {
                        wait_item_release(item);
                        err_raise_invalid_arg(&v);
                    }
                    answer = sf(item, &port);
                } else {
                    answer = 3;
                }
            }
            if (answer == 0) {
                wait_list_append(&g.list, item);
            } else if (answer == 1) {
                wait_list_append(&g.ready, item);
                if (!timer) {
                    timer = wait_item_alloc();
                    wait_list_append(&g.list, timer);
                }
                // A port that is ready already turns the wait into a single round without sleep,
                // which still picks up other ports that are ready too.
                wait_item_set_timer(timer, 0);
            } else {
                wait_item_release(item);
            }
        }
        WaitItem* escape = wait_item_alloc();
        escape->kind = WAIT_ESCAPE;
        wait_list_append(&g.list, escape);
        wait_run(&g.list);
        for (WaitItem* i = g.list.first; i;) {
            // Saved first, because moving the item to the ready list rewrites its links.
            WaitItem* next = i->next;
            if (i->flags & WAIT_FIRED) {
                wait_list_unlink(&g.list, i);
                if (i->kind == WAIT_ESCAPE) {
                    wait_item_release(i);
                    // Escape wins over ports that fired in the same round; their items are
                    // released by the guard.
                    err_halt();
                }
                wait_list_append(&g.ready, i);
            }
            i = next;
        }
        // Nothing fired and nothing was ready beforehand, so the deadline ended the wait.
        if (!g.ready.first) return NoneCell;
        Series* woke = ser_make_block(nullptr, 4);
        Cell wb;
        val_init_series(&wb, T_BLOCK, woke, 0);
        gc_protect_value(&wb);
        for (WaitItem* i = g.ready.first; i; i = i->next) *ser_append_cell(woke) = i->target;
        // A port whose awake action answers false is taken out, and k stays put because the next
        // port has moved into its place. When none is left, the outer loop makes another attempt.
        for (uint32_t k = 0; k < woke->tail;) {
            Cell p = *ser_cell(woke, k);
            if (p.type != T_PORT) {
                k++;
                continue;
            }
            Cell r = *port_do_action(&p, A_AWAKE, nullptr, nullptr, nullptr);
            if (r.type == T_LOGIC && !val_logic(&r)) {
                ser_remove(woke, k, 1);
                continue;
            }
            // A throw from the awake action is passed on as the result at once, without asking the
            // remaining ports.
            if (err_is_throw(&r)) {
                *ResultCell = r;
                return ResultCell;
            }
            k++;
        }
        if (woke->tail) {
            if (all) {
                val_init_series(ResultCell, T_BLOCK, woke, 0);
                return ResultCell;
            }
            *ResultCell = *ser_cell(woke, 0);
            return ResultCell;
        }
    }
}

Cell* native_input_q(Context* frame, Position* pos) {
    // Gives the polled standing items their turn first, so that input they bring in is seen by the
    // checks below. A pending Escape makes the answer false even when console input is there.
    wait_poll_standing();
    bool escape = wait_source_ready("escape");
    bool input = wait_source_ready("console");
    return !escape && input ? TrueCell : FalseCell;
}

// With left_ms at 0 this is one round without sleep. The Escape item is always on the list, so a
// positive result may mean Escape alone and the caller has to look at *escaped too.
int wait_descriptor(const Cell* port, int fd, uint32_t flags, int64_t left_ms, bool* escaped) {
    WaitListScope scope;
    if (left_ms >= 0) {
        WaitItem* timer = wait_item_alloc();
        wait_item_set_timer(timer, (uint32_t)(left_ms > INT32_MAX ? INT32_MAX : left_ms));
        wait_list_append(&scope.list, timer);
    }
    WaitItem* escape = wait_item_alloc();
    escape->kind = WAIT_ESCAPE;
    wait_list_append(&scope.list, escape);
    WaitItem* item = wait_item_alloc();
    wait_item_for_fd(item, port, fd, flags);
    wait_list_append(&scope.list, item);
    int fired = wait_run(&scope.list);
    *escaped = escape->flags & WAIT_FIRED;
    return fired;
}
