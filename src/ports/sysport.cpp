// The system port: the signal table and its handler, the watch lists, the event queue, the
// system scheme and the hooks through which the wait loop and the reaper reach them.
// Relies on the port layer, the wait loop (kind 26), process.h (children) and signals.h.
#include "sysport.h"
#include "ports/port_direct.h"
#include <cerrno>
#include <csignal>
#include <cstring>
#include "process.h"
#include "signals.h"
#include "wait.h"
#include "console_input.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/cstr.h"
#include "ports/scheme.h"

// SIGROW_CAUGHT lasts for as long as our handler is installed. SIGROW_REQUESTED lives only inside
// one sysport_catch_signals call and is cleared on its way out, by an error too.
enum : uint8_t { SIGROW_CAUGHT = 1, SIGROW_REQUESTED = 2 };

// The handler writes only `pending`. `flags` is changed by read-modify-write in ordinary code, so
// the two must stay separate fields.
struct SignalRow {
    const char* name;
    int number;
    uint8_t flags;                     // caught, requested during a set-modes
    volatile sig_atomic_t pending;     // set by the handler, cleared by the poll
    struct sigaction previous;         // what catching replaced, put back on release
};

static SignalRow SignalTable[] = {
    {"sigint", SIGINT, 0, 0, {}},   {"sighup", SIGHUP, 0, 0, {}},   {"sigquit", SIGQUIT, 0, 0, {}},
    {"sigusr1", SIGUSR1, 0, 0, {}}, {"sigusr2", SIGUSR2, 0, 0, {}}, {"sigterm", SIGTERM, 0, 0, {}},
};
enum { SIGNAL_ROWS = sizeof SignalTable / sizeof SignalTable[0] };

// Sums up the `pending` marks, so that a poll with nothing to do costs one read and not a walk
// over the table.
static volatile sig_atomic_t SignalFlag;
// Null until sysport_component_init has run; the functions that add or count events test for that.
static Cell* Queue;        // root: block of events, oldest first
static Cell* WatchLists;   // root: block of the read-fd, write-fd and except-fd blocks
enum { WATCH_READ = 0, WATCH_WRITE = 1, WATCH_EXCEPT = 2 };

// WatchLists is not tested here: call this only after the component's init, or behind a null check
// as the descriptor functions do.
static Series* watch_list(int n) { return val_series(ser_cell(val_series(WatchLists), n)); }

// ---- events ----

// Appends [word name-or-numbers...] to the queue; the collector is held while it is made.
static void event_queue_add(uint32_t word, const int* numbers, int count, uint32_t name = 0) {
    // An event that comes before the queue exists is dropped.
    if (!Queue) return;
    GcHold hold;
    // Room for the event word, an optional name and the numbers. A child with pid 4021 and code 0
    // gives [child 4021 0]; a caught interrupt gives [signal sigint].
    Series* event = ser_make_block(nullptr, (uint64_t)count + 2);
    ser_append_word(event, word);
    if (name) ser_append_word(event, name);
    for (int k = 0; k < count; k++) val_init_integer(ser_append_cell(event), numbers[k]);
    val_init_block(ser_append_cell(val_series(Queue)), event);
}

void sysport_child_event(int pid, int code) {
    int numbers[2] = {pid, code};
    event_queue_add(BootWordTable[BW_CHILD], numbers, 2);
}

// The result tells whether the event was queued: false means there is no queue yet.
bool sysport_post_escape() {
    if (!Queue) return false;
    event_queue_add(BootWordTable[BW_ESCAPE], nullptr, 0);
    return true;
}

uint32_t sysport_queue_length() { return Queue ? val_series(Queue)->tail : 0; }

// ---- signals ----

static void signal_handler(int signo) {
    // This runs at any moment, even in the middle of an allocation, so it only sets marks;
    // take_signals builds the events later. The row is marked before SignalFlag, so whoever sees
    // the flag also finds the row.
    for (SignalRow& row : SignalTable)
        if (row.number == signo) row.pending = 1;
    SignalFlag = 1;
    sig_wake();
}

static int signal_pending() { return SignalFlag != 0; }

static void take_signals() {
    if (!SignalFlag) return;
    // Cleared before the walk, not after it: a signal that lands during the walk sets the flag
    // again and the next poll looks once more. Clearing it last could leave a marked row
    // unnoticed.
    SignalFlag = 0;
    for (SignalRow& row : SignalTable) {
        if (!row.pending) continue;
        // One mark stands for any number of deliveries, so three sigusr1 between two polls make
        // one event. Events of different signals follow the table's order, not that of arrival.
        row.pending = 0;
        event_queue_add(BootWordTable[BW_SIGNAL], nullptr, 0, sym_intern(row.name, 0));
    }
}

static SignalRow* signal_row(const Cell* word) {
    if (!type_is_any_word(word->type)) return nullptr;
    const char* name = sym_name(val_word_sym(word));
    // The prefix must match and the name must end right there: "sigint2" fails because its
    // character 6 is '2', not the terminator. That character is read only after the prefix has
    // matched, so a shorter name is not read past its end.
    for (SignalRow& row : SignalTable)
        if (cstr_ncompare_nocase(name, row.name, strlen(row.name)) == 0 && name[strlen(row.name)] == 0) return &row;
    return nullptr;
}

// Makes the caught signals exactly the ones named; a count of 0 releases them all. Names are all
// marked first and handlers changed in a second pass, so a bad name raises before any handler has
// changed.
void sysport_catch_signals(const Cell* names, int count) {
    for (int k = 0; k < count; k++) {
        SignalRow* row = signal_row(&names[k]);
        if (!row) {
            // The raise does not come back here, and marks left behind would count as requests in
            // the next call.
            for (SignalRow& r : SignalTable) r.flags &= ~SIGROW_REQUESTED;
            err_raise_invalid_arg(&names[k]);
        }
        row->flags |= SIGROW_REQUESTED;
    }
    for (SignalRow& row : SignalTable) {
        // A row both requested and caught is left alone. Installing the handler again would
        // overwrite `previous` with our own handler, and the program's could not be put back.
        bool requested = row.flags & SIGROW_REQUESTED, caught = row.flags & SIGROW_CAUGHT;
        if (requested && !caught) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = signal_handler;
            sigemptyset(&action.sa_mask);
            // Interrupted calls such as read are resumed where the system allows it; select may
            // still fail with EINTR, which sysport_poll handles.
            action.sa_flags = SA_RESTART;
            sigaction(row.number, &action, &row.previous);
            row.flags |= SIGROW_CAUGHT;
        } else if (caught && !requested) {
            // The program's own handler (or the default, or an inherited ignore) comes back.
            sigaction(row.number, &row.previous, nullptr);
            row.flags &= ~SIGROW_CAUGHT;
            // A signal that arrived but was not yet polled is dropped along with the release.
            row.pending = 0;
        }
        row.flags &= ~SIGROW_REQUESTED;
    }
}

// ---- watched descriptors ----

void sysport_add_fds(int* highest, fd_set* reads, fd_set* writes, fd_set*) {
    if (!WatchLists) return;
    for (int n : {WATCH_READ, WATCH_WRITE}) {
        Series* list = watch_list(n);
        for (uint32_t k = 0; k < list->tail; k++) {
            int fd = val_int(ser_cell(list, k));   // kept within 0..FD_SETSIZE-1 by set-modes
            FD_SET(fd, n == WATCH_READ ? reads : writes);
            // Only ever raised, so the caller's start value counts: from -1, with 5 and 9 watched,
            // it ends at 9 and select is given 10.
            if (fd > *highest) *highest = fd;
        }
    }
}

int sysport_check_fds(fd_set* reads, fd_set* writes, fd_set*, bool queue) {
    if (!WatchLists) return 0;
    for (int n : {WATCH_READ, WATCH_WRITE}) {
        Series* list = watch_list(n);
        for (uint32_t k = 0; k < list->tail; k++) {
            int fd = val_int(ser_cell(list, k));
            if (!FD_ISSET(fd, n == WATCH_READ ? reads : writes)) continue;
            // At most one event per call, reads before writes. Other ready descriptors lose
            // nothing: select reports them again as long as they stay ready. With `queue` false
            // the call only answers whether one is ready.
            if (queue) event_queue_add(BootWordTable[n == WATCH_READ ? BW_READ_FD : BW_WRITE_FD], &fd, 1);
            return 1;
        }
    }
    return 0;
}

static int system_ready();
// The sets can be ignored, because system_dispatch has already turned a ready descriptor into a
// queued event.
static int system_check(fd_set*, fd_set*, fd_set*) { return system_ready(); }

// A ready watched descriptor queues its event; the item then fires by system_check.
static void system_dispatch(fd_set* reads, fd_set* writes, fd_set* excepts) {
    sysport_check_fds(reads, writes, excepts, true);
}

static const WaitSource SystemSource = {
    "system", wait_kind_bit(WAIT_SYSTEM), sysport_add_fds, system_check, system_dispatch,
};

void sysport_poll() {
    take_signals();
    while (proc_reap_children()) {
    }
    if (!WatchLists || (watch_list(WATCH_READ)->tail == 0 && watch_list(WATCH_WRITE)->tail == 0)) return;
    fd_set rs, ws, es;
    int n;
    do {
        // Filled anew on each try, since select overwrites the sets and their content after a
        // failure cannot be relied on.
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_ZERO(&es);
        int highest = -1;
        sysport_add_fds(&highest, &rs, &ws, &es);
        // A zero timeout makes select look without blocking. It is set inside the loop because
        // some systems write the remaining time back.
        struct timeval tv = {0, 0};
        n = select(highest + 1, &rs, &ws, nullptr, &tv);
    } while (n < 0 && errno == EINTR);
    // On failure, for instance a watched descriptor that has been closed, n is -1 and the sets are
    // not read.
    if (n > 0) sysport_check_fds(&rs, &ws, &es, true);
}

// A signal still waiting for take_signals counts as ready, so a wait ends before the event itself
// has been made.
static int system_ready() { return signal_pending() || sysport_queue_length() > 0; }

// ---- modes ----

// none, an integer or a block of integers; each a descriptor select() can hold.
static void set_watch_list(int n, const Cell* value) {
    Series* list = watch_list(n);
    // A single integer is treated as a list of one, so the checks below serve both forms.
    Cell one = *value;
    const Cell* items = &one;
    uint32_t count = 1;
    if (value->type == T_NONE) {
        count = 0;
    } else if (value->type == T_BLOCK) {
        items = ser_cell(val_series(value), val_index(value));
        // An index at or past the tail gives a count of 0, and `items` is then never read.
        count = val_series(value)->tail > val_index(value) ? val_series(value)->tail - val_index(value) : 0;
    } else if (value->type != T_INTEGER) {
        err_raise_invalid_arg(value);
    }
    for (uint32_t k = 0; k < count; k++) {
        const Cell* c = &items[k];
        // FD_SET with a number outside this range would write outside the fd_set. All items are
        // checked before the list changes, so a bad one leaves the old list in force.
        if (c->type != T_INTEGER || val_int(c) < 0 || val_int(c) >= FD_SETSIZE) err_raise_invalid_arg(c);
    }
    Series* fresh = ser_make_block(nullptr, count);
    Cell fv;
    val_init_block(&fv, fresh);
    GcProtect keep;
    gc_protect_value(&fv);
    for (uint32_t k = 0; k < count; k++) {
        // Duplicates are dropped and the first one keeps its place: [4 7 4] becomes [4 7].
        bool seen = false;
        for (uint32_t j = 0; j < fresh->tail; j++)
            if (val_int(ser_cell(fresh, j)) == val_int(&items[k])) seen = true;
        if (!seen) *ser_append_cell(fresh) = items[k];
    }
    // The same series is emptied and refilled, so the cell in WatchLists stays valid.
    ser_set_tail(list, 0);
    for (uint32_t j = 0; j < fresh->tail; j++) *ser_append_cell(list) = *ser_cell(fresh, j);
}

// Compares symbols only; callers must have checked that the key is some kind of word.
static bool is_word(const Cell* key, int boot_word) { return sym_same(val_word_sym(key), BootWordTable[boot_word]); }

static void raise_with_word(const Cell* key) {
    Cell w;
    val_init_word(&w, val_word_sym(key));
    err_raise_invalid_arg(&w);
}

// Pairs are applied in order, and those before a failing one stay in effect. A last key without a
// value is ignored.
void sysport_set_modes(const Cell* port, Series* pairs) {
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell key = *ser_cell(pairs, i);
        Cell value = *ser_cell(pairs, i + 1);
        if (!type_is_any_word(key.type)) continue;   // blanked
        if (is_word(&key, BW_SIGNAL)) {
            if (value.type == T_NONE) sysport_catch_signals(nullptr, 0);
            else if (value.type == T_WORD) sysport_catch_signals(&value, 1);
            else if (value.type == T_BLOCK) {
                Series* b = val_series(&value);
                uint32_t from = val_index(&value);
                sysport_catch_signals(ser_cell(b, from), b->tail > from ? (int)(b->tail - from) : 0);
            } else err_raise_invalid_arg(&value);
        } else if (is_word(&key, BW_READ_FD)) {
            set_watch_list(WATCH_READ, &value);
        } else if (is_word(&key, BW_WRITE_FD)) {
            set_watch_list(WATCH_WRITE, &value);
        } else if (is_word(&key, BW_EXCEPT_FD)) {
            set_watch_list(WATCH_EXCEPT, &value);
        } else if (is_word(&key, BW_PROMPT)) {
            // Only a logic false has an effect; other values are accepted and change nothing.
            if (value.type == T_LOGIC && !val_logic(&value)) ConsoleLoopStop = true;
        } else {
            raise_with_word(&key);   // signal-names and endian are read-only; others unknown
        }
        // Blanks the key to mark the pair as handled.
        val_init_none(ser_cell(pairs, i));
    }
}

static void answer_words(Cell* slot, const char* const* names, int count) {
    Series* b = ser_make_block(nullptr, (uint64_t)count);
    val_init_block(slot, b);
    for (int k = 0; k < count; k++) ser_append_word(b, sym_intern(names[k], 0));
}

void sysport_get_modes(const Cell* port, Series* pairs) {
    GcHold hold;   // answers are made straight into the pairs block
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell key = *ser_cell(pairs, i);
        Cell* slot = ser_cell(pairs, i + 1);
        // Only pairs whose value is still unset are answered.
        if (slot->type != T_UNSET || !type_is_any_word(key.type)) continue;
        if (is_word(&key, BW_SIGNAL)) {
            Series* b = ser_make_block(nullptr, SIGNAL_ROWS);
            val_init_block(slot, b);
            for (SignalRow& row : SignalTable)
                if (row.flags & SIGROW_CAUGHT) ser_append_word(b, sym_intern(row.name, 0));
        } else if (is_word(&key, BW_READ_FD) || is_word(&key, BW_WRITE_FD) || is_word(&key, BW_EXCEPT_FD)) {
            int n = is_word(&key, BW_READ_FD) ? WATCH_READ : is_word(&key, BW_WRITE_FD) ? WATCH_WRITE : WATCH_EXCEPT;
            Series* list = watch_list(n);
            // A copy, so that a script changing the answer cannot get descriptors into the watch
            // list without set_watch_list's checks.
            val_init_block(slot, ser_copy_block(list, 0, list->tail, false));
        } else if (is_word(&key, BW_SIGNAL_NAMES)) {
            const char* names[SIGNAL_ROWS];
            for (int k = 0; k < SIGNAL_ROWS; k++) names[k] = SignalTable[k].name;
            answer_words(slot, names, SIGNAL_ROWS);
        } else if (is_word(&key, BW_ENDIAN)) {
            // The byte at the lowest address is 1 on a little-endian machine and 0 on a big-endian
            // one.
            const uint16_t probe = 1;
            val_init_word(slot, BootWordTable[*(const uint8_t*)&probe ? BW_LITTLE : BW_BIG]);
        } else if (is_word(&key, BW_SYSTEM_MODES)) {
            static const char* const modes[] = {"signal", "read-fd", "write-fd", "except-fd", "signal-names", "endian"};
            answer_words(slot, modes, 6);
        } else {
            raise_with_word(&key);
        }
    }
}

// ---- the scheme ----

static Cell* system_act(Context* frame, const Cell* port, int action) {
    switch (action) {
    case A_PICK: {
        // Gathers what has happened since the last poll, so the pick can return it at once.
        sysport_poll();
        Series* q = val_series(Queue);
        if (q->tail == 0) return NoneCell;
        *ResultCell = *ser_cell(q, 0);
        // Removed only after the event was copied to ResultCell, since the removal shifts the
        // later events down.
        ser_remove(q, 0, 1);
        return ResultCell;
    }
    case A_CLEAR:
        // Polling first turns signals already caught into events, so they are cleared too and do
        // not turn up afterwards.
        sysport_poll();
        ser_set_tail(val_series(Queue), 0);
        return UnsetCell;
    case A_GET_MODES: sysport_get_modes(port, val_series(arg(frame, PORT_ACTION_ARG_VALUE))); return UnsetCell;
    case A_SET_MODES: sysport_set_modes(port, val_series(arg(frame, PORT_ACTION_ARG_VALUE))); return UnsetCell;
    default: port_bad_action(action);
    }
}

static const DirectScheme SystemDirect = {PF_PASS_THRU | PF_SCHEME_CLEAR, nullptr, nullptr, system_act};

Cell* sch_system(Context* frame, int action) { return port_direct_action(frame, action, &SystemDirect); }

// Only labels the item; whether it fires is decided by SystemSource, registered for the same kind.
int sch_system_wait(WaitItem* item, const Cell* port) {
    item->kind = WAIT_SYSTEM;
    item->port = *port;
    return 0;
}

static const SchemeRow SystemRow = {"system", sch_system, sch_system_wait, 0, nullptr};

void sysport_declare() { port_declare_scheme_rows(&SystemRow, 1); }

bool sysport_component_init() {
    Queue = mem_root_block(ser_make_block(nullptr, 64));   // the root cells are made anew by each boot
    Series* lists = ser_make_block(nullptr, 3);
    WatchLists = mem_root_block(lists);
    // Appended in the order of WATCH_READ, WATCH_WRITE and WATCH_EXCEPT, which watch_list uses as
    // positions.
    for (int k = 0; k < 3; k++) val_init_block(ser_append_cell(lists), ser_make_block(nullptr, 4));
    port_register_scheme_rows(&SystemRow, 1, nullptr);
    wait_source_register(&SystemSource);
    return true;
}
