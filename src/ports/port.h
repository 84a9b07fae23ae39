// Ports: the port object and its state record, the flags, the port layer's actions and
// buffers, a port's C record, and the whole-content read and write that load, save and do use.
// The scheme registry and the schemes are ports/scheme.h, the security policy ports/security.h.
// Relies on types.h for actions and error.h; the devices under src/ports do the system calls.
#pragma once
#include <cstdio>
#include <initializer_list>
#include "interp/boot_system.h"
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
// come from the boot script through the generated interp/boot_system.h.

enum { PORT_BUFFER_DEFAULT = 2048 };

// ---- access to a port's fields ----
inline Context* port_ctx(const Cell* port) { return val_context(port); }
Cell* port_field(const Cell* port, int field);            // slot of the port object
Context* port_state(const Cell* port);                     // its PortState object (raises when missing)
Cell* port_state_field(Context* state, int field);
uint32_t port_state_flags(Context* state);
void port_state_set_flags(Context* state, uint32_t flags);
int64_t port_state_int(Context* state, int field);                 // integer or decimal, 0 otherwise
void port_state_set_int(Context* state, int field, int64_t n);     // integer! when it fits, else decimal!
inline uint64_t port_index(const Cell* port) { return port->p.obj.code; }
inline void port_set_index(Cell* port, uint64_t i) { port->p.obj.code = i; }
void port_init_value(Cell* c, Context* port_object);
int64_t port_int64(const Cell* c);                         // integer, decimal truncated, else 0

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

// ---- start-up ----
void port_init();
void port_install_hooks();   // stage-1 steps, shutdown, the signal poll
void port_frames_reset();             // a new boot: the layer's action frames are gone
void port_collector_reset();          // and so are the contexts it kept close flags of
void port_install_collector_hooks();  // the collector closes a port nothing refers to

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
[[noreturn]] void port_bad_action(int action);
Cell* port_read_all(const Cell* spec, bool binary);
void port_write_all(const Cell* spec, const Cell* data, bool binary);
extern Cell* PortStatePrototype;
extern Cell* PortPrototype;
// A scheme's count of bytes (or a small negative device result) as its integer! result.
inline Cell* port_count_result(int64_t n) {
    val_init_integer(ResultCell, (int32_t)(n > INT32_MAX ? INT32_MAX : n));
    return ResultCell;
}
// The named field of a port's locals object, or null when there is none.
Cell* port_local_field(const Cell* port, const char* name);
