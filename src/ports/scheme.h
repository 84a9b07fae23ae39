// Schemes: the handler, wait and release types, the scheme registry (one entry registers a
// scheme), the object scheme and the schemes of src/ports with their registration.
// Relies on port.h for the port layer.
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
// the port closes, when the collector finds the port unreachable, and at shutdown.
struct SchemeRow {
    const char* name;
    SchemeHandler handler;
    SchemeWait wait;
    uint32_t record_size;
    SchemeRelease release;
};

// ---- the registry and the object scheme (scheme.cpp) ----
// The one way a scheme is registered: each row's index (its func number) goes to indexes,
// which may be null; a name registered again takes the new row at its old index.
void port_register_scheme_rows(const SchemeRow* rows, int count, int* indexes);
int port_scheme_index(uint32_t symbol);                    // -1 when unknown
SchemeHandler port_scheme_handler(int index);
SchemeWait port_scheme_wait(int index);
const SchemeRow* port_scheme_row(int index);               // null when out of range

Cell* sch_object(Context* frame, int action);
int sch_object_wait(WaitItem* item, const Cell* port);

// ---- the file and directory schemes (file_scheme.cpp) ----
Cell* sch_file(Context* frame, int action);
Cell* sch_directory(Context* frame, int action);
void file_init_port(const Cell* port, const Cell* spec);
Series* file_full_path(const Cell* base, const Cell* file);   // NUL-terminated absolute path
void file_scheme_register();   // file and directory
int file_scheme_index();

// ---- the network schemes (net_scheme.cpp) ----
Cell* sch_net(Context* frame, int action);
Cell* sch_listen(Context* frame, int action);
Cell* sch_dns(Context* frame, int action);
int sch_net_wait(WaitItem* item, const Cell* port);
int sch_listen_wait(WaitItem* item, const Cell* port);
int sch_dns_wait(WaitItem* item, const Cell* port);
void sch_net_parse_host(const Cell* port, const Cell* spec);
uint32_t sch_net_async_flags(const Cell* port);
void sch_net_store_async(const Cell* port, uint32_t bits);
void sch_net_set_modes(const Cell* port, Series* pairs);
void sch_net_get_modes(const Cell* port, Series* pairs);
void net_scheme_register();   // tcp, udp, icmp, listen and dns at their places
int sch_net_socket(const Cell* port);   // the descriptor of an open tcp, udp or listen port, else -1

// ---- the serial scheme (serial_scheme.cpp) ----
Cell* sch_serial(Context* frame, int action);
int sch_serial_wait(WaitItem* item, const Cell* port);
void sch_serial_check(const Cell* port);
void serial_scheme_register();

// ---- the console, compress and checksum schemes ----
void con_port_init();
Cell* con_make_port(bool output);
Cell* con_make_stdio_port(int fd);
void compress_port_init();
uint32_t compress_port_streams();   // zlib streams held by open compress ports
void checksum_port_init();
