// Wait items and the select()-based wait loop in which all waiting happens: a standing list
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
};

struct WaitList { WaitItem* first; WaitItem* last; };

WaitItem* wait_item_alloc();
void wait_item_release(WaitItem* item);
void wait_list_append(WaitList* list, WaitItem* item);
WaitItem* wait_list_pop(WaitList* list);
void wait_list_unlink(WaitList* list, WaitItem* item);
void wait_list_clear(WaitList* list);
WaitItem* wait_list_find(WaitList* list, uint32_t kind, uint32_t flags);
void wait_item_set_timer(WaitItem* item, uint32_t ms);
void wait_item_for_fd(WaitItem* item, const Cell* port, int fd, uint32_t async_flags);
void wait_standing_add(WaitItem* item);
void wait_standing_remove(WaitItem* item);
void wait_poll_standing();
int wait_run(WaitList* list);

// Readiness tests of later layers; null means never ready.
extern int (*wait_console_ready)();      // console input buffered
extern int (*wait_escape_pending)();     // an Escape is waiting
extern int (*wait_signal_pending)();     // the system port has a caught signal
// The system port's item (kind 26): events queued or a signal pending; its watched
// descriptors added to the sets; a ready watched descriptor found (and its event queued).
extern int (*wait_system_ready)();
extern void (*wait_system_add_fds)(int* highest, fd_set* reads, fd_set* writes, fd_set* excepts);
extern int (*wait_system_check)(fd_set* reads, fd_set* writes, fd_set* excepts);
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
