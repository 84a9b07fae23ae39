// Wait items and the poll()-based wait loop in which all waiting happens: a standing list
// whose items take part in every wait and the per-call lists the waiters build.
// Relies on interp/port.h for ports; the signal layer wakes the loop through a self-pipe.
#pragma once
#include <sys/select.h>
#include "ports/port.h"

enum WaitKind {
    WAIT_INACTIVE = 0, WAIT_TIMER = 1, WAIT_READ = 2, WAIT_WRITE = 3, WAIT_READ_WRITE = 4,
    WAIT_CONSOLE = 5, WAIT_EVENT = 6, WAIT_READY_TEST = 7, WAIT_ESCAPE = 10, WAIT_ALWAYS = 11,
    WAIT_DNS = 22, WAIT_AUDIO = 24, WAIT_CLIPBOARD = 25, WAIT_SYSTEM = 26,
};
enum : uint32_t { WAIT_REMOVED = 1, WAIT_POLLED = 2, WAIT_FIRED = 8 };

struct WaitItem {
    WaitItem* prev;
    WaitItem* next;
    uint32_t flags;
    uint32_t kind;
    int32_t value;            // descriptor, milliseconds or lookup id
    Cell port;                // the port the item stands for (type none when there is none)
    Cell target;              // what `wait` reports when the item fires
    uint32_t callback_mode;   // 0 sets the fired flag, 1 calls the callback, else nothing
    void (*callback)(WaitItem*);
    int (*ready_test)();
    uint8_t device;
    int16_t revents;          // what the last poll() said of the descriptor
    uint32_t poll_slot;       // its entry in that poll() list, plus one; 0 when none
};

struct WaitList { WaitItem* first; WaitItem* last; };

WaitItem* wait_item_alloc();
void wait_item_release(WaitItem* item);
void wait_list_append(WaitList* list, WaitItem* item);
WaitItem* wait_list_pop(WaitList* list);
void wait_list_unlink(WaitList* list, WaitItem* item);
void wait_list_clear(WaitList* list);
void wait_item_set_timer(WaitItem* item, uint32_t ms);
void wait_item_for_fd(WaitItem* item, const Cell* port, int fd, uint32_t async_flags);
void wait_standing_add(WaitItem* item);
void wait_standing_remove(WaitItem* item);
void wait_poll_standing();
int wait_run(WaitList* list);

// A source of readiness that takes part in the loop: the console input, the Escape key, the
// system port, and later the X display connection and the audio process's replies. A source
// serves items of the kinds in its mask (bit 1 << kind); while such an item waits, its
// descriptors (below FD_SETSIZE: the sources open theirs early) join the sets, the loop polls
// them, and after the poll its dispatch does the source's own work (queueing events, pumping
// a connection) on the sets as the poll filled them. Any of the three may be null.
struct WaitSource {
    const char* name;
    uint32_t kinds;
    void (*add_fds)(int* highest, fd_set* reads, fd_set* writes, fd_set* excepts);
    // Something is ready for the source's items: its queue, or its descriptors in the sets
    // after select() (the sets are null before it).
    int (*check)(fd_set* reads, fd_set* writes, fd_set* excepts);
    void (*dispatch)(fd_set* reads, fd_set* writes, fd_set* excepts);
};
inline constexpr uint32_t wait_kind_bit(uint32_t kind) { return kind < 32 ? 1u << kind : 0; }
// For a source's add_fds: a descriptor of any number (a set holds none at or past FD_SETSIZE)
// joins the poll, for reading or writing. It only wakes the loop: the source's check finds out
// what is ready.
void wait_source_watch(int fd, bool for_write);
// A row of that name takes the place of an earlier one; the row must outlive the loop.
void wait_source_register(const WaitSource* source);
void wait_source_remove(const char* name);
bool wait_source_ready(const char* name);   // the named source's check, before any select()
int sch_console_wait(WaitItem* item, const Cell* port);

// A per-call wait list released when it goes out of scope, also when an error unwinds.
struct WaitListScope {
    WaitList list{nullptr, nullptr};
    ~WaitListScope() { wait_list_clear(&list); }
};
// One wait for a descriptor (flags as for wait_item_for_fd) of a port (or null), at most left_ms
// milliseconds (negative: no limit), with an Escape item: the number of items that fired (0 on
// timeout); *escaped tells whether Escape was among them.
int wait_descriptor(const Cell* port, int fd, uint32_t flags, int64_t left_ms, bool* escaped);

// The port layer's natives of this file (rows of PortNatives).
Cell* native_wait(Context* frame, Position* pos);
Cell* native_input_q(Context* frame, Position* pos);
