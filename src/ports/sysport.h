// The system port: caught signals, watched descriptors, exited children and the Escape key
// queued as small blocks on one process-wide queue that `wait` and pick take from.
// Relies on the port layer and the wait loop; the signal layer's self-pipe wakes the loop.
#pragma once
#include <sys/select.h>
#include "ports/port.h"

struct WaitItem;

// The component's init hook: makes the queue and watch lists, registers the system scheme.
bool sysport_component_init();
void sysport_declare();   // the system scheme's row
Cell* sch_system(Context* frame, int action);
int sch_system_wait(WaitItem* item, const Cell* port);

// Turns pending signals, exited children and ready watched descriptors into events.
void sysport_poll();
// Adds the read and write watch lists to the select sets.
void sysport_add_fds(int* highest, fd_set* reads, fd_set* writes, fd_set* excepts);
// 1 when a watched descriptor is ready; with queue, its event is queued (one per call).
int sysport_check_fds(fd_set* reads, fd_set* writes, fd_set* excepts, bool queue);

void sysport_catch_signals(const Cell* names, int count);
void sysport_set_modes(const Cell* port, Series* pairs);
void sysport_get_modes(const Cell* port, Series* pairs);

// For the terminal layer: queues [escape]; false (nothing queued) before the port exists.
bool sysport_post_escape();
// For the reaper: queues [child pid code]; dropped before the port exists.
void sysport_child_event(int pid, int code);
// Events waiting on the queue (0 before the port exists).
uint32_t sysport_queue_length();
