// Schemes: the handler, wait and release types, the scheme registry (one entry registers a
// scheme) and the object scheme. Each scheme of src/ports declares itself in the header beside
// it (file_scheme.h, net_scheme.h, serial_scheme.h, ...). Relies on port.h for the port layer.
#pragma once
#include "ports/port.h"

// A scheme's action handler and its wait function (0 item filled, 1 ready now, 2 the sub-port).
struct WaitItem;
typedef Cell* (*SchemeHandler)(Context* frame, int action);
typedef int (*SchemeWait)(WaitItem* item, const Cell* port);
// Frees what a port's C record holds (descriptors, streams, key state); never raises, and
// takes a record that was never filled (all zero bytes).
typedef void (*SchemeRelease)(void* record);

// One row of the scheme registry. A scheme with a record size gets a zeroed C record of that
// size for each port when it opens, out of reach of scripts; the port layer releases it when
// the port closes, when the collector finds the port unreachable, and at shutdown. A scheme
// whose ports keep their working fields in a locals object names its prototype in
// system/standard.
struct SchemeRow {
    const char* name;
    SchemeHandler handler;
    SchemeWait wait;
    uint32_t record_size;
    SchemeRelease release;
    const char* locals = nullptr;
};

// A scheme's rows are declared when its subsystem registers, before anything boots (the
// build's image step included), and started by its init. Declaring keeps a copy of each row
// (from is the declaring file, filled in at the call); a name is declared once: another row
// for it stops the start naming both declarations, the same row again from the same file is
// nothing new.
void port_declare_scheme_rows(const SchemeRow* rows, int count, const char* from = __builtin_FILE());
// Every declared row, and the refinement table of open, read and write, checked against the
// booted core: a mistake stops the start (and the build) naming the row. Run by port_init and
// by the image step.
void port_check_scheme_rows();
// The init's start of its declared rows: each row's index (its func number) goes to indexes,
// which may be null. A row nobody declared stops the start naming it; a second init keeps
// the indexes of the first.
void port_register_scheme_rows(const SchemeRow* rows, int count, int* indexes);
int port_scheme_index(uint32_t symbol);                    // -1 when not started
bool port_scheme_declared(uint32_t symbol);                // declared, started or not
void port_declare_object_scheme();                         // the object scheme's row
SchemeHandler port_scheme_handler(int index);
SchemeWait port_scheme_wait(int index);
const SchemeRow* port_scheme_row(int index);               // null when out of range

Cell* sch_object(Context* frame, int action);
int sch_object_wait(WaitItem* item, const Cell* port);

// The port natives (rows of PortNatives).
Cell* native_open(Context* frame, Position* pos);
Cell* native_close(Context* frame, Position* pos);
Cell* native_read(Context* frame, Position* pos);
Cell* native_read_io(Context* frame, Position* pos);
Cell* native_write_io(Context* frame, Position* pos);
Cell* native_write(Context* frame, Position* pos);
Cell* native_update(Context* frame, Position* pos);
Cell* native_query(Context* frame, Position* pos);
Cell* native_get_modes(Context* frame, Position* pos);
Cell* native_set_modes(Context* frame, Position* pos);
