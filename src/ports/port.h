// Ports: the port object and its state record, the flags, the scheme registry, the port layer's
// actions and buffers, and the whole-content read and write that load, save and do use.
// Relies on types.h for actions and error.h; the devices under src/ports do the system calls.
#pragma once
#include <cstdio>
#include <initializer_list>
#include "interp/boot_tables.h"
#include "interp/function.h"
#include "interp/types.h"

// Bits of the port state's flags (held in an integer!, so bit 31 reads as negative).
enum : uint32_t {
    PF_READ = 0x1, PF_WRITE = 0x2, PF_APPEND = 0x4, PF_NEW = 0x8, PF_SCHEME_CLEAR = 0x10,
    PF_BINARY = 0x20, PF_LINES = 0x40, PF_PART = 0x80, PF_WITH = 0x100, PF_OPEN = 0x200,
    PF_CLOSED = 0x400, PF_NO_WAIT = 0x800, PF_CR_PENDING = 0x1000, PF_END = 0x2000,
    PF_ALLOW = 0x8000, PF_MODE = 0x10000, PF_DIRTY = 0x20000, PF_DIRECT = 0x80000,
    PF_CUSTOM = 0x100000, PF_PASS_THRU = 0x400000, PF_DEVICE_EMPTY = 0x800000,
    PF_CONNECTING = 0x1000000, PF_SKIP = 0x2000000, PF_KEEP = 0x4000000, PF_TO_CLOSE = 0x8000000,
    PF_ALLOW_READ = 0x10000000, PF_ALLOW_WRITE = 0x20000000, PF_ALLOW_EXECUTE = 0x40000000,
    PF_SEEK = 0x80000000,
};

// Fields of system/standard/port (PO_*) and of system/standard/port-state (PS_*) by position
// come from the boot script through boot_tables.h.

enum { PORT_BUFFER_DEFAULT = 2048 };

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

// ---- access to a port's fields ----
inline Context* port_ctx(const Cell* port) { return val_context(port); }
Cell* port_field(const Cell* port, int field);            // slot of the port object
Context* port_state(const Cell* port);                     // its PortState object (raises when missing)
Cell* ps_field(Context* state, int field);
uint32_t ps_flags(Context* state);
void ps_set_flags(Context* state, uint32_t flags);
int64_t ps_int(Context* state, int field);                 // integer or decimal, 0 otherwise
void ps_set_int(Context* state, int field, int64_t n);     // integer! when it fits, else decimal!
inline uint64_t port_index(const Cell* port) { return port->p.obj.code; }
inline void port_set_index(Cell* port, uint64_t i) { port->p.obj.code = i; }
void val_init_port(Cell* c, Context* port_object);
int64_t val_to_int64(const Cell* c);                       // integer, decimal truncated, else 0

// ---- the port layer ----
Cell* type_port(Context* frame, int action);
Cell* port_do_action(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3);
Cell* port_do_action_guarded(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3);
Cell* port_scheme_action(Context* frame, int action);       // straight to the port's scheme
void port_close_all();
Cell* port_awake(const Cell* port);
void port_buffer_write(const Cell* port, const Cell* value);
bool port_input_pending(Context* state);
void port_open_list_remove(const Cell* port);
void port_open_list_add(const Cell* port);
[[noreturn]] void port_raise_not_open(const Cell* port);

// ---- registry, make-port, the object scheme ----
void port_init();
void port_install_hooks();   // stage-1 steps, shutdown, the signal poll
int port_register_scheme(const char* name, SchemeHandler handler, SchemeWait wait);   // no record
int port_register_scheme_row(const SchemeRow* row);        // the row's index (its func number)
void port_register_scheme_rows(const SchemeRow* rows, int count, int* indexes);   // indexes may be null
int port_scheme_index(uint32_t symbol);                    // -1 when unknown
SchemeHandler port_scheme_handler(int index);
SchemeWait port_scheme_wait(int index);
const SchemeRow* port_scheme_row(int index);               // null when out of range

// ---- a port's C record ----
// The record of the port when it was made for the scheme at index (or one sharing its record
// kind: the same size and release); null when it has none, also for a forged or copied port.
void* port_record(const Cell* port, int scheme);
void* port_record_need(const Cell* port, int scheme);       // raises not-open when missing
void* port_record_make(const Cell* port, int scheme);       // a fresh zeroed one, an old one released
void port_record_release(const Cell* port);                 // the release function run, memory freed
bool port_has_record(const Cell* port);
void port_records_release_all();                           // at shutdown, after the last close
uint32_t port_record_count(int scheme);                     // records held for that scheme's kind
Cell* port_make(const Cell* spec, uint32_t scheme_symbol);   // result in ResultCell
Cell* port_new_object(uint32_t scheme_symbol);              // bare port object of standard/port
Context* port_make_state();
Cell* sch_object(Context* frame, int action);
int sch_object_wait(WaitItem* item, const Cell* port);
[[noreturn]] void port_bad_action(int action);
Cell* port_read_all(const Cell* spec, bool binary);
void port_write_all(const Cell* spec, const Cell* data, bool binary);
Cell* port_system_field(const char* object, const char* field);   // system/<object>/<field> or null
extern Cell* PortStatePrototype;
extern Cell* PortPrototype;

// ---- the file and directory schemes (file_scheme.cpp) ----
Cell* sch_file(Context* frame, int action);
Cell* sch_directory(Context* frame, int action);
void port_file_init(const Cell* port, const Cell* spec);
Series* dev_file_full_path(const Cell* base, const Cell* file);   // NUL-terminated absolute path
void file_scheme_init();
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

// ---- the security policy (security.cpp) ----
enum SecOperation {
    SEC_OP_READ = 0, SEC_OP_WRITE = 1, SEC_OP_DELETE = 2, SEC_OP_RENAME = 3, SEC_OP_MAKE_DIR = 4,
    SEC_OP_LOWER = 5, SEC_OP_SHELL = 6, SEC_OP_REGISTRY = 7, SEC_OP_LINK = 8,
};
enum SecClass { SEC_LIBRARY, SEC_SHELL, SEC_NET, SEC_REGISTRY, SEC_FILE };
void sec_check(int operation, int access_class, const Cell* target);
// A scheme's count of bytes (or a small negative device result) as its integer! result.
inline Cell* port_count_result(int64_t n) {
    val_init_integer(ResultCell, (int32_t)(n > INT32_MAX ? INT32_MAX : n));
    return ResultCell;
}
// The named field of a port's locals object, or null when there is none.
Cell* port_local_field(const Cell* port, const char* name);
void sec_check_path(int operation, const char* path);   // file class, a NUL-terminated path
uint32_t sec_dir_policy(const char* path, uint32_t levels, Series* list);
void sec_allow_all();
void sec_boot_defaults();
void sec_apply_command_line();
void sec_define_boot_native();
void sec_init();
// How an "ask" is put to the user; null when no dialog can be shown. Answers 1 allow,
// 0 deny, 2 allow all, 3 quit.
extern int (*sec_ask_hook)(const char* prompt);
