// The scheme registry, make-port, the object scheme that runs language-level handlers, the
// refinement table, the port natives and the whole-content read and write of load and save.
// Relies on the port layer (port.h and its port_*.cpp files) and on the boot script's system object.
#include "port.h"
#include "ports/port_hooks.h"
#include "ports/scheme.h"
#include "ports/file_scheme.h"
#include "ports/net_scheme.h"
#include "ports/serial_scheme.h"
#include "ports/console_port.h"
#include "ports/compress_port.h"
#include "ports/checksum_port.h"
#include "ports/security.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/cstr.h"
#include "interp/function.h"
#include "interp/host.h"
#include "interp/object.h"
#include "interp/options.h"
#include "ports/file.h"
#include "ports/serial.h"
#include "interp/boot_slots_core.h"
#include "ports/signals.h"
#include <cstddef>
#include <cstring>
#include <unordered_map>

// Turns a spec value (file, url, block, object or port) into a port and drives it through actions.
// Subsystems declare their rows once per process; each boot's port_init empties the table of
// started schemes and registers them again, and a row's index there is what a port's state
// carries. port_make builds the fields, finish_port adds a fresh state and sends A_INIT, and the
// natives then set flags and send A_OPEN, the transfer action and A_CLOSE. Results travel through
// the shared ResultCell, so a value needed after another call is first copied to a local cell and
// protected from the collector.
Cell* PortStatePrototype;
Cell* PortPrototype;

// Upper bound on the frame cells sch_object hands to a handler function; a larger frame is cut to
// its first 16.
enum { ACTION_ARGS_MAX = 16 };

// Declared rows, kept over boots: the subsystems declare once per process.
struct SchemeDeclaration { SchemeRow row; const char* from; int row_number; };
// Rows are copied here, but their name and locals texts and the shortened file path stay pointers,
// so those strings must live as long as the process. Nothing in port_init clears this table,
// unlike SchemeTable.
static SchemeDeclaration Declared[64];
static int DeclaredCount;

// Started schemes are kept in a C table by index; the index goes into the port state's func field.
struct SchemeEntry { uint32_t symbol; SchemeRow row; };
// An index into this table stays valid until the next port_init sets SchemeCount back to 0, since
// rows are added at the end and none is moved or removed.
static SchemeEntry SchemeTable[64];
static int SchemeCount;

// Texts are compared by content and functions by address, so equal rows built in two places still
// match. Two null texts are equal; a null and a text are not.
static bool same_row(const SchemeRow& a, const SchemeRow& b) {
    auto same_text = [](const char* x, const char* y) { return x == y || (x && y && std::strcmp(x, y) == 0); };
    return same_text(a.name, b.name) && a.handler == b.handler && a.wait == b.wait && a.record_size == b.record_size &&
           a.release == b.release && same_text(a.locals, b.locals);
}

// The folder and the file are enough to find the call; the build's own prefix is noise.
static const char* short_path(const char* from) {
    // The result points into the given text and nothing is allocated. For "src/ports/scheme.cpp",
    // last stands on the slash before the file name and folder walks back to the "p" of "ports",
    // which gives "ports/scheme.cpp". A path without a slash comes back whole.
    if (!from) return "(unknown file)";
    const char* last = std::strrchr(from, '/');
    if (!last) return from;
    const char* folder = last;
    while (folder > from && folder[-1] != '/') folder--;
    return folder;
}

// A row without a name never matches, so it is added as a new entry and port_check_scheme_rows
// later stops the start on it.
static const SchemeDeclaration* declaration_named(const char* name) {
    for (int i = 0; i < DeclaredCount; i++)
        if (Declared[i].row.name && name && std::strcmp(Declared[i].row.name, name) == 0) return &Declared[i];
    return nullptr;
}

// Declaring the same row again from the same file is skipped, which lets a subsystem's declaration
// run more than once. The same name with another row, or from another file, panics and names both
// places. Nothing else of the row is checked yet, because the check of its locals needs the boot
// script's system object.
void port_declare_scheme_rows(const SchemeRow* rows, int count, const char* from) {
    from = short_path(from);
    for (int i = 0; i < count; i++) {
        if (const SchemeDeclaration* held = declaration_named(rows[i].name)) {
            if (same_row(held->row, rows[i]) && std::strcmp(held->from, from) == 0) continue;
            dbg_panic(PANIC_SCHEME_TWICE, rows[i].name, held->from, held->row_number, from, i);
        }
        // The table holds 64 rows, so a 65th new name panics here before anything is written past
        // the end.
        if (DeclaredCount >= (int)(sizeof Declared / sizeof Declared[0])) dbg_panic(PANIC_ROOT_FULL);
        Declared[DeclaredCount++] = {rows[i], from, i};
    }
}

// Tells a scheme that exists but was not registered in this boot from an unknown one; finish_port
// picks its error by the answer. The names are interned at each call because the declarations keep
// plain text, not symbols.
bool port_scheme_declared(uint32_t symbol) {
    for (int i = 0; i < DeclaredCount; i++)
        if (Declared[i].row.name && sym_same(sym_intern(Declared[i].row.name, 0), symbol)) return true;
    return false;
}

// Stops the start naming the row and what is wrong with it. Written here rather than through
// the panic table: the row's place is text the table's numbered forms do not carry.
[[noreturn]] static void bad_row(const char* name, const char* from, int row_number, const char* what) {
    char text[PANIC_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "VANTU Internal Error: Scheme row %s (%s row %d) %s", name ? name : "(no name)",
                  from, row_number, what);
    // The _Exit below keeps the noreturn promise should the host's fatal exit come back.
    Host.fatal_exit(text);
    std::_Exit(50);
}

// A scheme word starts with a lower-case letter and goes on with lower-case letters, digits and
// hyphens: "tcp" and "a-1" pass, while "1a", "Tcp" and the empty text fail.
static bool is_scheme_word(const char* name) {
    if (!name || !(*name >= 'a' && *name <= 'z')) return false;
    for (const char* c = name; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-')) return false;
    return true;
}

// Needs the boot script's system object, since the locals name is looked up in system/standard.
// The first failed test ends the process, so the later tests may rely on the earlier ones.
static void check_declaration(const SchemeDeclaration& d) {
    const SchemeRow& row = d.row;
    auto bad = [&](const char* what) { bad_row(row.name, d.from, d.row_number, what); };
    if (!is_scheme_word(row.name)) bad("has a name that is not a scheme word");
    if (!row.handler) bad("has no handler");
    // A release function is called on the bytes of a record, and port_record_make makes none for a
    // row whose record_size is 0, so such a function could not be reached.
    if (row.release && !row.record_size) bad("releases a record it never gets");
    if (row.locals) {
        Cell* prototype = boot_system_field("standard", row.locals);
        if (!prototype || prototype->type != T_OBJECT) bad("names locals that system/standard does not hold");
    }
}

static void check_refinement_rows();

void port_check_scheme_rows() {
    for (int i = 0; i < DeclaredCount; i++) check_declaration(Declared[i]);
    check_refinement_rows();
}

// The short check for a start from the image: it looks at neither names, locals nor refinement
// slots.
static void check_handlers() {
    for (int i = 0; i < DeclaredCount; i++)
        if (!Declared[i].row.handler) bad_row(Declared[i].row.name, Declared[i].from, Declared[i].row_number, "has no handler");
}

// Starts declared schemes for this boot. A name already started keeps its first index and no
// second entry is made. When indexes is not null, it receives one index for each row, in the order
// of the rows.
void port_register_scheme_rows(const SchemeRow* rows, int count, int* indexes) {
    for (int i = 0; i < count; i++) {
        const SchemeDeclaration* d = declaration_named(rows[i].name);
        // The row given at init must equal the declared one, because port_check_scheme_rows
        // examines the declared copy while the copy stored below is the one that runs.
        if (!d || !same_row(d->row, rows[i])) bad_row(rows[i].name, "its init", i, "was never declared");
        uint32_t sym = sym_intern(rows[i].name, 0);
        int at = port_scheme_index(sym);
        if (at < 0) {
            if (SchemeCount >= (int)(sizeof SchemeTable / sizeof SchemeTable[0])) dbg_panic(PANIC_ROOT_FULL);
            SchemeTable[SchemeCount] = {sym, rows[i]};
            at = SchemeCount++;
        }
        if (indexes) indexes[i] = at;
    }
}

// Gives -1 for a scheme that is not started. The three lookups after it accept that value and any
// other index out of range, and answer null.
int port_scheme_index(uint32_t symbol) {
    for (int i = 0; i < SchemeCount; i++)
        if (sym_same(SchemeTable[i].symbol, symbol)) return i;
    return -1;
}

const SchemeRow* port_scheme_row(int index) {
    return index >= 0 && index < SchemeCount ? &SchemeTable[index].row : nullptr;
}

SchemeHandler port_scheme_handler(int index) {
    return index >= 0 && index < SchemeCount ? SchemeTable[index].row.handler : nullptr;
}

SchemeWait port_scheme_wait(int index) {
    return index >= 0 && index < SchemeCount ? SchemeTable[index].row.wait : nullptr;
}

// ---- port records ----

// Found by the port object's own context, never by anything in its state: a script that
// rewrites the state, or grafts it onto another port, reaches no record through it. A port
// holding a record stays on the open list (see port_read.cpp), so its context is never reused
// while the record lives.
struct PortRecord {
    // The size and release are copied from the row when the record is made, so the record can be
    // freed without looking up its scheme, as port_records_release_all does at a new boot.
    uint32_t size;
    SchemeRelease release;
    // The record starts here and runs on past the struct's end for size bytes. The alignment suits
    // any ordinary record type a scheme casts it to.
    alignas(std::max_align_t) uint8_t bytes[1];
};
static std::unordered_map<Context*, PortRecord*> Records;

// A record belongs to a scheme when its size and release function agree with the row. The scheme's
// index is not stored, so schemes that share both count as one kind.
static bool same_kind(const PortRecord* r, const SchemeRow* row) {
    return row && row->record_size && r->size == row->record_size && r->release == row->release;
}

// Null covers several cases: no port, another type of value, no record, an unknown scheme, or a
// record of another kind. Callers that cannot go on without a record use port_record_need, which
// raises instead.
void* port_record(const Cell* port, int scheme) {
    if (!port || port->type != T_PORT) return nullptr;
    auto found = Records.find(port_ctx(port));
    if (found == Records.end() || !same_kind(found->second, port_scheme_row(scheme))) return nullptr;
    return found->second->bytes;
}

void* port_record_need(const Cell* port, int scheme) {
    void* r = port_record(port, scheme);
    if (!r) port_raise_not_open(port);
    return r;
}

// Asks for a record of whatever kind. Unlike port_record, it does not test the cell's type, so the
// caller must pass a port; the same holds for port_record_release.
bool port_has_record(const Cell* port) { return Records.count(port_ctx(port)) != 0; }

void port_record_release(const Cell* port) {
    auto found = Records.find(port_ctx(port));
    if (found == Records.end()) return;
    PortRecord* r = found->second;
    // The entry leaves the map before the release function runs, so a lookup made from inside it
    // finds no record, and a second release of the same port does nothing.
    Records.erase(found);
    if (r->release) r->release(r->bytes);
    // Clears the bytes after the release function has used them and before the memory goes back.
    std::memset(r->bytes, 0, r->size);
    ::operator delete(r);
}

// A port holds at most one record: the old one is released before the new one is allocated, so a
// pointer got earlier from port_record is dead after this call. A scheme with a record_size of 0
// is an invalid spec here.
void* port_record_make(const Cell* port, int scheme) {
    const SchemeRow* row = port_scheme_row(scheme);
    if (!row || !row->record_size) err_raise_arg1(ERR_INVALID_SPEC, port);
    port_record_release(port);
    // A short record could come out smaller than the struct with its padding, so the allocation is
    // never below sizeof(PortRecord). All of it is set to zero, hence a new record starts with
    // zero bytes.
    size_t bytes = offsetof(PortRecord, bytes) + row->record_size;
    auto* r = (PortRecord*)::operator new(bytes < sizeof(PortRecord) ? sizeof(PortRecord) : bytes);
    std::memset((void*)r, 0, bytes < sizeof(PortRecord) ? sizeof(PortRecord) : bytes);
    r->size = row->record_size;
    r->release = row->release;
    Records[port_ctx(port)] = r;
    return r->bytes;
}

void port_records_release_all() {
    // begin() is taken anew in each round because the entry is erased before its release function
    // runs; no iterator is held across that call.
    while (!Records.empty()) {
        PortRecord* r = Records.begin()->second;
        Records.erase(Records.begin());
        if (r->release) r->release(r->bytes);
        ::operator delete(r);
    }
}

// An index with no row counts 0, since same_kind refuses a null row.
uint32_t port_record_count(int scheme) {
    const SchemeRow* row = port_scheme_row(scheme);
    uint32_t n = 0;
    for (auto& entry : Records) n += same_kind(entry.second, row);
    return n;
}

// An action without a word in the table, or out of range, is reported under the plain word
// "action", so that the error has a word to show in any case.
[[noreturn]] void port_bad_action(int action) {
    Cell w;
    val_init_word(&w, action > 0 && action < A_MAX && ActionWordTable[action] ? ActionWordTable[action]
                                                                            : sym_intern("action", 0));
    err_raise_arg1(ERR_BAD_PORT_ACTION, &w);
}

// Slot 0 holds the object itself, so a found field has a slot above 0; a missing field and a cell
// that is no object, port or error both give null.
static Cell* object_slot(Cell* obj, const char* field) {
    if (!obj || (obj->type != T_OBJECT && obj->type != T_PORT && obj->type != T_ERROR)) return nullptr;
    int64_t slot = ctx_find_symbol(val_context(obj), sym_intern(field, 0));
    return slot > 0 ? ctx_value(val_context(obj), slot) : nullptr;
}


static const SchemeRow ObjectRow = {"object", sch_object, sch_object_wait, 0, nullptr};

void port_declare_object_scheme() { port_declare_scheme_rows(&ObjectRow, 1); }

void port_init() {
    port_frames_reset();
    // Records of an earlier boot: their ports are gone with it.
    port_records_release_all();
    // The rows of the last boot are forgotten here, so whatever registers a scheme must run after
    // this line. Indexes kept from an earlier boot mean nothing until then.
    SchemeCount = 0;
    // The prototypes are copied into root cells. When the system object lacks one, its cell is not
    // filled, and port_make_state and new_port_from test for an object before they copy from it.
    PortStatePrototype = mem_root_cell();
    PortPrototype = mem_root_cell();
    Cell* ps = boot_system_field("standard", "port-state");
    if (ps) *PortStatePrototype = *ps;
    Cell* pp = boot_system_field("standard", "port");
    if (pp) *PortPrototype = *pp;
    OpenPortList = mem_root_block(ser_make_block(nullptr, 16));
    Cell* flags = boot_system_field("standard", "port-flags");
    if (flags) {
        // The numbers of the C flags are written into the script's port-flags object, so that
        // scripts and this code use the same bits without repeating them.
        if (object_slot(flags, "direct")) val_init_integer(object_slot(flags, "direct"), PF_DIRECT);
        if (object_slot(flags, "pass-thru")) val_init_integer(object_slot(flags, "pass-thru"), PF_PASS_THRU);
        if (object_slot(flags, "open-append")) val_init_integer(object_slot(flags, "open-append"), PF_APPEND);
        if (object_slot(flags, "open-new")) val_init_integer(object_slot(flags, "open-new"), PF_NEW);
    }
    port_collector_reset();
    TypeHandlerTable[T_PORT] = type_port;
    // The image step checked the rows whole (they are linked into it as into the program); a
    // start from its image only makes sure each row it may call has a handler.
    if (boot_from_image()) check_handlers();
    else port_check_scheme_rows();
    // This row comes first after the reset and so gets index 0. port_make_state sets PS_FUNC to 0
    // and finish_port leaves it so for a port with a handler object, which thereby names the
    // object scheme. Registering another row before it would break that.
    port_register_scheme_rows(&ObjectRow, 1, nullptr);
    file_scheme_register();
    net_scheme_register();
    serial_scheme_register();
}

// ---- making ports ----

Context* port_make_state() {
    if (PortStatePrototype->type != T_OBJECT) err_feature_na("port-state");
    Context* st = ctx_copy(val_context(PortStatePrototype), false);
    // Slot 0 must name the copy and not the prototype it was copied from; new_port_from does the
    // same for a port.
    val_init_object(ctx_value(st, 0), T_OBJECT, st);
    // The numeric fields start as integer 0 whatever the prototype held, so later code can read
    // them as integers without a type test.
    for (int f : {PS_FLAGS, PS_TAIL, PS_NUM, PS_INDEX, PS_FUNC, PS_FPOS}) val_init_integer(ctx_value(st, f), 0);
    return st;
}

static Context* new_port_from(Cell* prototype) {
    if (!prototype || prototype->type != T_OBJECT) err_feature_na("port");
    Context* ctx = ctx_copy(val_context(prototype), false);
    port_init_value(ctx_value(ctx, 0), ctx);
    return ctx;
}

// Builds the bare port object: it attaches no state and sends no A_INIT, which are left to the
// caller. An object from port_make has both.
Cell* port_new_object(uint32_t scheme_symbol) {
    Context* ctx = new_port_from(PortPrototype);
    val_init_word(ctx_value(ctx, PO_SCHEME), scheme_symbol);
    port_init_value(ResultCell, ctx);
    return ResultCell;
}

// Judges by the spelling alone and does not ask the file system: "docs/", ".", ".." and "docs/.."
// are directories, while "docs", "a.." and the empty path are not.
static bool is_directory_path(const uint8_t* p, uint64_t n) {
    if (n == 0) return false;
    if (p[n - 1] == '/') return true;
    auto ends = [&](const char* t) {
        uint64_t k = std::strlen(t);
        return n >= k && std::memcmp(p + n - k, t, k) == 0;
    };
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
    return ends("/.") || ends("/..");
}

// Merge rule: true copies, false clears to none, none keeps, anything else copies.
static void merge_object(Context* into, Context* from) {
    // Starts at 1 because slot 0 is the object itself; copying it would make the target name the
    // source. Fields the target lacks are dropped, so a scheme entry cannot add fields to a port.
    for (uint32_t i = 1; i < ctx_slots(from); i++) {
        int64_t slot = ctx_find_symbol(into, ctx_key(from, i)->p.key.symbol);
        if (slot <= 0) continue;
        Cell* v = ctx_value(from, i);
        if (v->type == T_NONE) continue;
        if (v->type == T_LOGIC && !val_logic(v)) val_init_none(ctx_value(into, slot));
        else *ctx_value(into, slot) = *v;
    }
}

static uint32_t url_scheme(const Cell* spec, uint64_t* rest) {
    Series* s = val_series(spec);
    uint64_t i = val_index(spec);
    for (uint64_t k = i; k < s->tail; k++)
        if (s->data[k] == ':') {
            *rest = k + 1;
            return sym_intern((const char*)s->data + i, k - i);
        }
    err_raise_arg1(ERR_INVALID_SPEC, spec);
}

// The last step for each kind of spec. It always gives the port a new state, also when the context
// came from the caller's own object. Its result is the port, or the error value that A_INIT
// returned; made_port raises that error, while target_port takes it as no port.
static Cell* finish_port(Context* ctx, const Cell* spec) {
    Cell port;
    port_init_value(&port, ctx);
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_make_state();
    val_init_object(ctx_value(ctx, PO_STATE), T_OBJECT, st);
    Cell* handler = ctx_value(ctx, PO_HANDLER);
    // A handler object answers the actions itself, so the scheme word need not be a registered
    // one. Without it the word must lead to a row, and a scheme that is declared but not started
    // gets an error of its own instead of an invalid spec.
    if (handler->type != T_OBJECT) {
        Cell* scheme = ctx_value(ctx, PO_SCHEME);
        int index = type_is_any_word(scheme->type) ? port_scheme_index(val_word_sym(scheme)) : -1;
        if (index < 0 && type_is_any_word(scheme->type) && port_scheme_declared(val_word_sym(scheme))) {
            Cell name;
            val_init_word(&name, val_word_sym(scheme));
            err_raise_arg1(ERR_SCHEME_NOT_STARTED, &name);
        }
        if (index < 0) err_raise_arg1(ERR_INVALID_SPEC, spec);
        val_init_integer(port_state_field(st, PS_FUNC), index);
    }
    Cell s = *spec;
    gc_protect_value(&s);
    Cell r = *port_do_action(&port, A_INIT, &s, nullptr, nullptr);
    if (r.type == T_ERROR) {
        *ResultCell = r;
        return ResultCell;
    }
    *ResultCell = port;
    return ResultCell;
}

Cell* port_make(const Cell* spec_in, uint32_t scheme) {
    Cell spec = *spec_in;
    // A port is its own result: no new state and no A_INIT, so natives can pass ports and specs
    // through the same call.
    if (spec.type == T_PORT) {
        *ResultCell = spec;
        return ResultCell;
    }
    GcProtect keep;
    gc_protect_value(&spec);
    Context* ctx = nullptr;
    if (spec.type == T_URL && !scheme) {
        uint64_t rest;
        scheme = url_scheme(&spec, &rest);
        if (sym_same(scheme, sym_intern("file", 0))) {
            // file:///x names /x: an empty (or localhost) authority is dropped
            Series* s = val_series(&spec);
            const uint8_t* p = s->data + rest;
            uint64_t n = s->tail - rest;
            if (n >= 2 && p[0] == '/' && p[1] == '/') {
                uint64_t k = 2;
                while (k < n && p[k] != '/') k++;
                p += k;
                n -= k;
            }
            val_init_series(&spec, T_FILE, ser_make_string((const char*)p, n), 0);
            gc_unprotect(1);   // the file value takes the url's entry; the guard still holds its depth
            gc_protect_value(&spec);
        }
    }
    if (spec.type == T_FILE) {
        Series* s = val_series(&spec);
        uint64_t i = val_index(&spec);
        bool dir = is_directory_path(s->data + i, s->tail > i ? s->tail - i : 0);
        // The path's spelling picks between the directory and file schemes; a scheme passed in by
        // the caller is not used for a file value.
        ctx = new_port_from(PortPrototype);
        val_init_word(ctx_value(ctx, PO_SCHEME), sym_intern(dir ? "directory" : "file", 0));
    } else if (spec.type == T_URL || spec.type == T_BLOCK) {
        // The scheme must be known before the block is run, since it decides which entry the
        // port's fields start from. So the block is searched, not evaluated, for scheme: followed
        // directly by a word; a computed scheme is refused as an invalid spec.
        if (spec.type == T_BLOCK && !scheme) {
            Series* b = val_series(&spec);
            for (uint32_t k = val_index(&spec); k < b->tail; k++) {
                Cell* c = ser_cell(b, k);
                if (c->type == T_SET_WORD && sym_same(val_word_sym(c), sym_intern("scheme", 0))) {
                    Cell* w = ser_cell(b, k + 1);
                    if (k + 1 >= b->tail || !type_is_any_word(w->type)) err_raise_arg1(ERR_INVALID_SPEC, &spec);
                    scheme = val_word_sym(w);
                    break;
                }
            }
            if (!scheme) err_raise_arg1(ERR_INVALID_SPEC, &spec);
        }
        int64_t sslot = SystemContext ? ctx_find_symbol(SystemContext, sym_intern("schemes", 0)) : -1;
        Cell* schemes = sslot > 0 ? ctx_value(SystemContext, sslot) : nullptr;
        Cell* found = nullptr;
        if (schemes && schemes->type == T_OBJECT) {
            int64_t slot = ctx_find_symbol(val_context(schemes), scheme);
            if (slot > 0 && ctx_value(val_context(schemes), slot)->type == T_OBJECT) found = ctx_value(val_context(schemes), slot);
        }
        if (found) {
            Cell* deflt = object_slot(schemes, "default");
            // The port starts from the default entry of system/schemes, and the scheme's own entry
            // is merged over it. A missing default raises here, because new_port_from gets a null
            // prototype.
            ctx = new_port_from(deflt);
            Cell pctx;
            port_init_value(&pctx, ctx);
            GcProtect keep;
            gc_protect_value(&pctx);
            Cell* dproxy = ctx_value(ctx, PO_PROXY);
            if (dproxy->type == T_OBJECT) {
                // The default's proxy is copied before the scheme's proxy is merged in, otherwise
                // one scheme's settings would show up in the default shared by all ports. Merging
                // the whole entry next may put the scheme's own proxy object into the field, so
                // the merged copy is stored once more after it.
                Context* proxy = ctx_copy(val_context(dproxy), false);
                val_init_object(ctx_value(proxy, 0), T_OBJECT, proxy);
                Cell pc;
                val_init_object(&pc, T_OBJECT, proxy);
                Context* fctx = val_context(found);
                int64_t ps = ctx_find_symbol(fctx, sym_intern("proxy", 0));
                if (ps > 0 && ctx_value(fctx, ps)->type == T_OBJECT) merge_object(proxy, val_context(ctx_value(fctx, ps)));
                merge_object(ctx, fctx);
                *ctx_value(ctx, PO_PROXY) = pc;
            } else {
                merge_object(ctx, val_context(found));
            }
            // The merge may have brought a scheme word from the default or from the entry, so the
            // one asked for is set last.
            val_init_word(ctx_value(ctx, PO_SCHEME), scheme);
        } else {
            ctx = new_port_from(PortPrototype);
            val_init_word(ctx_value(ctx, PO_SCHEME), scheme);
        }
        if (spec.type == T_BLOCK) {
            // The block is script code and can allocate or raise, so the unfinished port is
            // protected while it runs.
            Cell pctx;
            port_init_value(&pctx, ctx);
            GcProtect keep;
            gc_protect_value(&pctx);
            // A copy is bound, so that the caller's block is not tied to this port. Its set-words
            // then write the port's fields: host: "a" sets the field host. Running it after the
            // merges lets the spec win over both the default and the scheme entry.
            Series* body = ser_copy_block(val_series(&spec), val_index(&spec), 0, true);
            Cell bv;
            val_init_series(&bv, T_BLOCK, body, 0);
            gc_protect_value(&bv);
            ctx_bind_block(ctx, ser_cells(body), false);
            eval_do_block(body, 0);
        }
    } else if (spec.type == T_OBJECT) {
        // The object must share the very word list of the port prototype, not merely hold equal
        // words, because the PO_ slots are read by number.
        if (PortPrototype->type != T_OBJECT || val_context(&spec)->words != val_context(PortPrototype)->words)
            err_raise_arg1(ERR_INVALID_SPEC, &spec);
        // The context is used as it is, not copied, so the object and the new port share their
        // fields.
        ctx = val_context(&spec);
        port_init_value(ctx_value(ctx, 0), ctx);
    } else {
        err_raise_arg1(ERR_INVALID_SPEC, &spec);
    }
    Cell* r = finish_port(ctx, &spec);
    Cell result = *r;
    *ResultCell = result;
    return ResultCell;
}

// ---- the object scheme ----

Cell* sch_object(Context* frame, int action) {
    // Runs an action as the handler object's function of the same name, with the cells of the
    // action's frame as arguments. The port is copied and protected first because the handler is
    // script code that may run the collector.
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    GcProtect keep;
    gc_protect_value(&port);
    if (action == A_AWAKE) {
        // An event goes to the sub-port first. If that port's awake answers false, the outer port
        // is not woken. Otherwise port_awake is asked, and the handler function is tried when it
        // gives none.
        Cell sub = *port_do_action(&port, A_GET_SUB_PORT, nullptr, nullptr, nullptr);
        if (sub.type == T_PORT) {
            Cell r = *port_do_action(&sub, A_AWAKE, nullptr, nullptr, nullptr);
            if (r.type == T_LOGIC && !val_logic(&r)) return FalseCell;
        }
        Cell r = *port_awake(&port);
        if (r.type != T_NONE) {
            *ResultCell = r;
            return ResultCell;
        }
    }
    Cell* handler = port_field(&port, PO_HANDLER);
    // The port actions have no action words of their own: their functions go by their names.
    uint32_t word = action > 0 && action < A_MAX ? ActionWordTable[action] : 0;
    // An action that has no word in the table is looked up by its name, so a handler can define a
    // function for a port action such as the init one.
    if (!word && action >= A_INIT && action < A_MAX) word = sym_intern(boot_action_names[action], 0);
    if (handler->type != T_OBJECT || !word) {
        if (action == A_AWAKE) return NoneCell;
        port_bad_action(action);
    }
    int64_t slot = ctx_find_symbol(val_context(handler), word);
    Cell* fn = slot > 0 ? ctx_value(val_context(handler), slot) : nullptr;
    if (!fn || fn->type != T_FUNCTION) {
        // A handler object may leave these two out: a missing awake gives none and a missing
        // get-sub-port gives false, which the awake path above reads as having no sub-port. Any
        // other missing function raises.
        if (action == A_AWAKE || action == A_GET_SUB_PORT) return action == A_AWAKE ? NoneCell : FalseCell;
        port_bad_action(action);
    }
    Cell f = *fn;
    const Cell* args[ACTION_ARGS_MAX];
    int count = 0;
    uint32_t n = ctx_slots(frame);
    for (uint32_t k = 0; k < n && count < ACTION_ARGS_MAX; k++) args[count++] = arg(frame, k);
    // Kept before the call, since the handler's own code moves NearPosition on.
    Position near = NearPosition;
    Cell result, error;
    // An error raised by the handler and an error value returned by it are joined into one path,
    // so both are raised from here.
    bool ok = err_try([&] { result = *func_call_array(&f, args, count); }, &error);
    if (!ok) result = error;
    if (result.type == T_ERROR) {
        int code = err_code(&result);
        // With a code below 3, an error held in arg1 is the one meant for the caller, so it takes
        // the outer one's place before the code is tested again.
        Cell* a1 = code < 3 ? object_slot(&result, "arg1") : nullptr;
        if (a1 && a1->type == T_ERROR) {
            result = *a1;
            code = err_code(&result);
        }
        // For these codes the error points at the place that asked for the port action instead of
        // a line inside the handler.
        if ((code >= 500 && code <= 599) || code == 800) err_set_near(&result, &near);
        err_throw(&result);
    }
    *ResultCell = result;
    return ResultCell;
}

int sch_object_wait(WaitItem*, const Cell*) { return 2; }

// ---- refinements ----

struct RefinementRow {
    const char* name;
    int column[3];      // slot of the refinement in open, read, write; 0 when absent
    int argument[3];    // slot of its argument there, or 0
    uint32_t sets, conflicts;
    int field;          // port-state field receiving the argument, or 0
    bool by_mode;       // a word of a /mode block may name it
};

static const RefinementRow RefinementTable[] = {
    {"binary", {OPEN_REF_BINARY, READ_REF_BINARY, WRITE_REF_BINARY}, {}, PF_BINARY, PF_LINES | PF_WITH, 0, true},
    {"string", {OPEN_REF_STRING, READ_REF_STRING, WRITE_REF_STRING}, {}, 0, PF_BINARY, 0, true},
    {"direct", {OPEN_REF_DIRECT, READ_REF_DIRECT, WRITE_REF_DIRECT}, {}, PF_DIRECT, PF_SEEK, 0, true},
    {"seek", {OPEN_REF_SEEK, 0, 0}, {}, PF_SEEK, PF_DIRECT, 0, true},
    {"new", {OPEN_REF_NEW, 0, 0}, {}, PF_NEW, 0, 0, true},
    {"read", {OPEN_REF_READ, 0, 0}, {}, PF_READ, PF_APPEND, 0, true},
    {"write", {OPEN_REF_WRITE, 0, 0}, {}, PF_WRITE, 0, 0, true},
    {"append", {0, 0, WRITE_REF_APPEND}, {}, PF_APPEND, PF_READ, 0, true},
    {"no-wait", {OPEN_REF_NO_WAIT, READ_REF_NO_WAIT, WRITE_REF_NO_WAIT}, {}, PF_NO_WAIT, 0, 0, true},
    {"lines", {OPEN_REF_LINES, READ_REF_LINES, WRITE_REF_LINES}, {}, PF_LINES, PF_SEEK | PF_BINARY, 0, true},
    {"part", {0, READ_REF_PART, WRITE_REF_PART}, {0, READ_ARG_SIZE, WRITE_ARG_SIZE}, PF_PART, 0, PS_NUM, false},
    {"with", {OPEN_REF_WITH, READ_REF_WITH, WRITE_REF_WITH},
     {OPEN_ARG_END_OF_LINE, READ_ARG_END_OF_LINE, WRITE_ARG_END_OF_LINE}, PF_WITH, PF_BINARY, PS_WITH, false},
    {"allow", {OPEN_REF_ALLOW, 0, WRITE_REF_ALLOW}, {OPEN_ARG_ACCESS, 0, WRITE_ARG_ACCESS}, PF_ALLOW, 0, 0, false},
    {"mode", {OPEN_REF_MODE, READ_REF_MODE, WRITE_REF_MODE}, {OPEN_ARG_ARGS, READ_ARG_ARGS, WRITE_ARG_ARGS}, PF_MODE, 0, 0,
     false},
    {"custom", {OPEN_REF_CUSTOM, READ_REF_CUSTOM, WRITE_REF_CUSTOM},
     {OPEN_ARG_PARAMS, READ_ARG_PARAMS, WRITE_ARG_PARAMS}, PF_CUSTOM, 0, PS_CUSTOM, false},
    {"skip", {OPEN_REF_SKIP, READ_REF_SKIP, 0}, {OPEN_ARG_LENGTH, READ_ARG_LENGTH, 0}, PF_SKIP, 0, PS_INDEX, false},
};

// Each row's slots are the refinement of its name in open, read and write, its argument the
// slot right after it, and no two rows set one flag: a row written with another refinement's
// slot name would read the wrong refinement silently.
static void check_refinement_rows() {
    // Compares the table with the natives' real frames, so it needs the natives to be defined. A
    // refinement at slot 5, for example, must carry the row's name, and its argument must sit at
    // slot 6 and not be a refinement itself. A 0 in column means the native lacks the refinement,
    // and that column is skipped.
    static const char* const natives[3] = {"open", "read", "write"};
    for (const RefinementRow& row : RefinementTable) {
        int row_number = (int)(&row - RefinementTable);
        // Rows that set no flag, such as string, are left out of this test; refinement_setting
        // needs the other flags to lead to a single row.
        for (const RefinementRow& other : RefinementTable)
            if (&other != &row && row.sets && other.sets == row.sets)
                bad_row(row.name, "the refinement table", row_number, "sets the flag of another row");
        for (int column = 0; column < 3; column++) {
            if (!row.column[column]) continue;
            int64_t slot = ctx_find_symbol(GlobalContext, sym_intern(natives[column], 0));
            Cell* native = slot > 0 ? ctx_value(GlobalContext, slot) : nullptr;
            Context* frame = native && native->type == T_NATIVE ? native->p.fn.frame : nullptr;
            auto key = [&](int k) { return frame && k > 0 && (uint32_t)k < ctx_slots(frame) ? ctx_key(frame, k) : nullptr; };
            const Cell* refinement = key(row.column[column]);
            if (!refinement || refinement->type != T_REFINEMENT ||
                cstr_compare_nocase(sym_name(refinement->p.key.symbol), row.name) != 0)
                bad_row(row.name, "the refinement table", row_number, "reads another refinement of a port native");
            const Cell* argument = row.argument[column] ? key(row.argument[column]) : nullptr;
            if (row.argument[column] &&
                (row.argument[column] != row.column[column] + 1 || !argument || argument->type == T_REFINEMENT))
                bad_row(row.name, "the refinement table", row_number, "reads an argument that is not its own");
        }
    }
}

// The row of the refinement that sets the flag; every flag asked for has one.
static const RefinementRow& refinement_setting(uint32_t flag) {
    // Matches the whole value of sets, so it must be asked with exactly the flag of one row. A
    // flag without a row is a mistake in the table and panics.
    for (const RefinementRow& row : RefinementTable)
        if (row.sets == flag) return row;
    dbg_panic(PANIC_BOOT, 2);
}

static void set_row(Context* st, const RefinementRow& row) {
    // Adds the row's flag to those already there and raises before the state is changed if a
    // conflicting flag is present. The error names the refinement that set the conflicting flag:
    // with PF_BINARY set, adding lines reports binary.
    uint32_t flags = port_state_flags(st) | row.sets;
    if (flags & row.conflicts) {
        for (const RefinementRow& r : RefinementTable)
            if (r.sets & row.conflicts & flags) {
                Cell w;
                val_init_word(&w, sym_intern(r.name, 0));
                err_raise_arg1(ERR_BAD_REFINE, &w);
            }
    }
    port_state_set_flags(st, flags);
}

void port_apply_refinements(Context* st, Context* frame, int column) {
    // Rows are taken in table order, not in the order the script wrote them. For read/part with a
    // size of 10, the part row sets PF_PART and stores 10 in PS_NUM. The allow and mode rows have
    // no field; they set their flag here and have their blocks read below.
    for (const RefinementRow& row : RefinementTable) {
        int at = row.column[column];
        if (!at || !ref_on(frame, at)) continue;
        set_row(st, row);
        if (!row.field) continue;
        Cell a = *arg(frame, row.argument[column]);
        // A single character as line end is stored as a string of one character, so PS_WITH does
        // not hold a char value.
        if (row.field == PS_WITH && a.type == T_CHAR) {
            char ch = (char)val_int(&a);
            val_init_string(&a, &ch, 1);
        }
        if (row.field == PS_NUM || row.field == PS_INDEX) port_state_set_int(st, row.field, port_int64(&a));
        else *port_state_field(st, row.field) = a;
    }
    // /allow: access words
    const RefinementRow& allow = refinement_setting(PF_ALLOW);
    if (allow.column[column] && ref_on(frame, allow.column[column])) {
        Cell b = *arg(frame, allow.argument[column]);
        if (b.type == T_BLOCK) {
            Series* s = val_series(&b);
            for (uint32_t k = val_index(&b); k < s->tail; k++) {
                Cell* w = ser_cell(s, k);
                if (!type_is_any_word(w->type)) err_raise_invalid_arg(w);
                // Each word adds its bit to the flags: [read write] sets both PF_ALLOW_READ and
                // PF_ALLOW_WRITE. An empty block adds none and leaves PF_ALLOW alone, and an
                // unknown word raises.
                uint32_t bit = sym_same(val_word_sym(w), sym_intern("read", 0))      ? PF_ALLOW_READ
                               : sym_same(val_word_sym(w), sym_intern("write", 0))   ? PF_ALLOW_WRITE
                               : sym_same(val_word_sym(w), sym_intern("execute", 0)) ? (uint32_t)PF_ALLOW_EXECUTE
                                                                                     : 0;
                if (!bit) err_raise_invalid_arg(w);
                port_state_set_flags(st, port_state_flags(st) | bit);
            }
        }
    }
    // /mode: refinement words the native has
    const RefinementRow& mode = refinement_setting(PF_MODE);
    if (mode.column[column] && ref_on(frame, mode.column[column])) {
        Cell b = *arg(frame, mode.argument[column]);
        if (b.type == T_BLOCK) {
            Series* s = val_series(&b);
            for (uint32_t k = val_index(&b); k < s->tail; k++) {
                Cell* w = ser_cell(s, k);
                if (!type_is_any_word(w->type)) err_raise_invalid_arg(w);
                bool matched = false;
                for (const RefinementRow& row : RefinementTable) {
                    // A word counts when its row allows use in a mode block and this native has
                    // that refinement. So new is valid for open and refused for read, and part is
                    // refused everywhere. Accepted words go through set_row and meet the same
                    // conflict test as written refinements.
                    if (!row.by_mode || !row.column[column] || cstr_compare_nocase(sym_name(val_word_sym(w)), row.name)) continue;
                    set_row(st, row);
                    matched = true;
                }
                if (!matched) err_raise_invalid_arg(w);
            }
        }
    }
}

// ---- natives ----

static Cell made_port(const Cell* spec) {
    // Turns an error value from port_make into a raised error, so callers may take the result as a
    // port without a test.
    Cell p = *port_make(spec, 0);
    if (p.type == T_ERROR) err_throw(&p);
    return p;
}

Cell* native_open(Context* frame, Position* pos) {
    Cell port = made_port(arg(frame, OPEN_ARG_SPEC));
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    port_apply_refinements(st, frame, 0);
    uint32_t fl = port_state_flags(st);
    // Seeking implies binary content. An open that asks for neither reading nor writing gets both:
    // plain open ends with PF_READ and PF_WRITE, open/read with PF_READ alone.
    if (fl & PF_SEEK) fl |= PF_BINARY;
    if (!(fl & (PF_READ | PF_WRITE))) fl |= PF_READ | PF_WRITE;
    port_state_set_flags(st, fl);
    Cell r = *port_do_action(&port, A_OPEN, nullptr, nullptr, nullptr);
    *ResultCell = r.type == T_PORT ? r : port;
    return ResultCell;
}

Cell* native_close(Context* frame, Position* pos) {
    Cell port = *arg(frame, CLOSE_ARG_PORT);
    port_do_action(&port, A_CLOSE, nullptr, nullptr, nullptr);
    return UnsetCell;
}

// Runs body on an open port; an error closes the port and is raised again.
template <class F> static Cell run_then_close(Cell* port, F&& body) {
    // The port must already be open. The result stays protected during the close, which can run
    // script code in a handler. When the body fails, the close goes through the guarded call and
    // the body's error is raised after it.
    Cell result, error;
    GcProtect keep;
    gc_protect_value(port);
    if (!err_try([&] { result = body(); }, &error)) {
        port_do_action_guarded(port, A_CLOSE, nullptr, nullptr, nullptr);
        err_throw(&error);
    }
    gc_protect_value(&result);
    port_do_action(port, A_CLOSE, nullptr, nullptr, nullptr);
    return result;
}

// Write and save of a whole file: a file port writes a new file that replaces the old one only
// once all of it is written (file_replace_confirm), so a failed write leaves the old file whole.
static Cell open_for_whole_write(Cell* port) {
    Context* st = port_state(port);
    // The replacement is meant for a port that the built-in file scheme serves and that is not
    // open yet. A port with a handler object is left out, because its PS_FUNC does not tell of a
    // file.
    bool file = port_field(port, PO_HANDLER)->type != T_OBJECT && !(port_state_flags(st) & PF_OPEN) &&
                port_state_int(st, PS_FUNC) == file_scheme_index();
    if (file) file_replace_next_open(port);
    Cell opened, error;
    bool ok = err_try([&] { opened = *port_do_action(port, A_OPEN, nullptr, nullptr, nullptr); }, &error);
    // Disarmed on success and on failure alike; if it stayed armed after a failed open, the mark
    // would outlive the write it was set for.
    file_replace_next_open(nullptr);
    if (!ok) err_throw(&error);
    return opened;
}

// The whole content of a port made for one read is handed over, not copied: the port closes
// right after, and a copy would double the peak memory of a large read.
static bool take_content(const Cell* port, Cell* out) {
    Context* st = port_state(port);
    // The buffer can be taken only if it is the entire content: no direct, seek or pass-thru port,
    // port and buffer both at their start, memory not marked external, and a buffer tail equal to
    // the port's PS_TAIL. If any test fails, the caller falls back to A_COPY.
    if (port_state_flags(st) & (PF_DIRECT | PF_SEEK | PF_PASS_THRU)) return false;
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if ((in->type != T_STRING && in->type != T_BINARY) || port_index(port) != 0 || val_index(in) != 0) return false;
    Series* b = val_series(in);
    if (b->external || (int64_t)b->tail != port_state_int(st, PS_TAIL)) return false;
    *out = *in;
    // The port gets an empty buffer of the same type and a tail of 0, so closing it cannot touch
    // the series that now belongs to the caller.
    Series* fresh = ser_make(1, 1, false);
    ser_set_tail(fresh, 0);
    val_init_series(in, out->type, fresh, 0);
    port_state_set_int(st, PS_TAIL, 0);
    return true;
}

Cell* native_read(Context* frame, Position* pos) {
    // Noted before made_port, which returns a given port as it is. A port from the script remains
    // in the script's hands, so its buffer is not taken from it and the content is copied.
    bool own = arg(frame, READ_ARG_SOURCE)->type != T_PORT;
    Cell port = made_port(arg(frame, READ_ARG_SOURCE));
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    port_state_set_flags(st, PF_READ);
    port_apply_refinements(st, frame, 1);
    // The size argument counts only with /part; otherwise A_COPY gets false and none in its place.
    bool part = ref_on(frame, READ_REF_PART);
    Cell opened = *port_do_action(&port, A_OPEN, nullptr, nullptr, nullptr);
    if (opened.type == T_PORT) port = opened;
    Cell r = run_then_close(&port, [&] {
        Cell n;
        val_init_integer(&n, (int32_t)port_int64(arg(frame, READ_ARG_SIZE)));
        Cell on;
        val_init_logic(&on, part);
        Cell whole;
        if (own && !part && take_content(&port, &whole)) return whole;
        return *port_do_action(&port, A_COPY, part ? &on : FalseCell, part ? &n : NoneCell, FalseCell);
    });
    *ResultCell = r;
    return ResultCell;
}

Cell* native_write(Context* frame, Position* pos) {
    Cell port = made_port(arg(frame, WRITE_ARG_DESTINATION));
    GcProtect keep;
    gc_protect_value(&port);
    Cell value = *arg(frame, WRITE_ARG_VALUE);
    gc_protect_value(&value);
    Context* st = port_state(&port);
    port_state_set_flags(st, PF_WRITE);
    port_apply_refinements(st, frame, 2);
    uint32_t fl = port_state_flags(st);
    // Without /append the write starts a new file. PF_DIRECT is added in either case.
    if (!(fl & PF_APPEND)) fl |= PF_NEW;
    port_state_set_flags(st, fl | PF_DIRECT);
    bool part = ref_on(frame, WRITE_REF_PART);
    Cell opened = open_for_whole_write(&port);
    if (opened.type == T_PORT) port = opened;
    run_then_close(&port, [&] {
        // An appending write moves to the tail first. The position is part of the port value, so
        // the port that A_TAIL returns must replace the local one before the insert.
        if (port_state_flags(port_state(&port)) & PF_APPEND) port = *port_do_action(&port, A_TAIL, nullptr, nullptr, nullptr);
        Cell n;
        val_init_integer(&n, (int32_t)port_int64(arg(frame, WRITE_ARG_SIZE)));
        Cell on;
        val_init_logic(&on, part);
        Cell r = *port_do_action(&port, A_INSERT, &value, part ? &on : FalseCell, part ? &n : NoneCell);
        // Reached only when the insert raised no error. The confirmation comes before
        // run_then_close closes the port; an error skips it.
        file_replace_confirm(&port);
        return r;
    });
    return UnsetCell;
}

static Cell* io_native(Context* frame, int action) {
    Cell port = *arg(frame, READ_IO_ARG_PORT);
    Cell buffer = *arg(frame, READ_IO_ARG_BUFFER);
    Context* st = port_state(&port);
    // The length does not go with the action as an argument but through the PS_NUM field of the
    // port's state, so it must be stored before the action is sent.
    port_state_set_int(st, PS_NUM, port_int64(arg(frame, READ_IO_ARG_LENGTH)));
    GcProtect keep;
    gc_protect_value(&buffer);
    Cell r = *port_do_action(&port, action, &buffer, nullptr, nullptr);
    *ResultCell = r;
    return ResultCell;
}

Cell* native_read_io(Context* frame, Position* pos) { return io_native(frame, A_READ); }
Cell* native_write_io(Context* frame, Position* pos) { return io_native(frame, A_WRITE); }

Cell* native_update(Context* frame, Position* pos) {
    Cell port = *arg(frame, UPDATE_ARG_PORT);
    Cell r = *port_do_action(&port, A_UPDATE, nullptr, nullptr, nullptr);
    *ResultCell = r;
    return ResultCell;
}

// file!, url! and block! targets become ports without opening; others give none.
static bool target_port(const Cell* target, Cell* out) {
    if (target->type == T_PORT) {
        *out = *target;
        return true;
    }
    // A target of another type gives false, and so does a spec whose A_INIT returned an error
    // value; the natives then answer none instead of raising. Errors raised inside port_make still
    // reach the script.
    if (target->type != T_FILE && target->type != T_URL && target->type != T_BLOCK) return false;
    Cell p = *port_make(target, 0);
    if (p.type != T_PORT) return false;
    *out = p;
    return true;
}

Cell* native_query(Context* frame, Position* pos) {
    Cell target = *arg(frame, QUERY_ARG_TARGET);
    // An object target needs no port: its changed words are answered directly, and /clear is
    // passed along.
    if (target.type == T_OBJECT) return object_changed_words(val_context(&target), ref_on(frame, QUERY_REF_CLEAR), ResultCell);
    Cell port;
    if (!target_port(&target, &port)) return NoneCell;
    GcProtect keep;
    gc_protect_value(&port);
    Cell r = *port_do_action(&port, A_QUERY, nullptr, nullptr, nullptr);
    *ResultCell = r;
    return ResultCell;
}

static Cell* modes_native(Context* frame, int action) {
    // Serves both get-modes and set-modes, which differ in the action sent. A file, url or block
    // target is made into a port for this one call and is not opened.
    Cell target = *arg(frame, GET_MODES_ARG_TARGET);
    Cell modes = *arg(frame, GET_MODES_ARG_MODES);
    Cell port;
    if (!target_port(&target, &port)) return NoneCell;
    GcProtect keep;
    gc_protect_value(&port);
    gc_protect_value(&modes);
    Cell r = *port_do_action(&port, action, &modes, nullptr, nullptr);
    *ResultCell = r;
    return ResultCell;
}

Cell* native_get_modes(Context* frame, Position* pos) { return modes_native(frame, A_GET_MODES); }
Cell* native_set_modes(Context* frame, Position* pos) { return modes_native(frame, A_SET_MODES); }

// ---- whole content ----

Cell* port_read_all(const Cell* spec, bool binary) {
    // An error given as the spec comes back as the result and is not raised, so a caller can pass
    // on a failed value without testing it.
    if (spec->type == T_ERROR) {
        *ResultCell = *spec;
        return ResultCell;
    }
    Cell port = made_port(spec);
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    // The flags come straight from the parameter here, as there is no native's frame to read
    // refinements from.
    port_state_set_flags(st, PF_READ | (binary ? (uint32_t)PF_BINARY : 0));
    Cell opened = *port_do_action(&port, A_OPEN, nullptr, nullptr, nullptr);
    if (opened.type == T_PORT) port = opened;
    bool own = spec->type != T_PORT;
    Cell r = run_then_close(&port, [&] {
        Cell whole;
        if (own && take_content(&port, &whole)) return whole;
        return *port_do_action(&port, A_COPY, FalseCell, NoneCell, FalseCell);
    });
    *ResultCell = r;
    return ResultCell;
}

void port_write_all(const Cell* spec, const Cell* data, bool binary) {
    Cell port = made_port(spec);
    GcProtect keep;
    gc_protect_value(&port);
    Cell value = *data;
    gc_protect_value(&value);
    Context* st = port_state(&port);
    // Starts a new file each time and has no append form. As in native_write, the confirmation
    // follows the insert, so an error in between leaves it out.
    port_state_set_flags(st, PF_WRITE | PF_NEW | PF_DIRECT | (binary ? (uint32_t)PF_BINARY : 0));
    Cell opened = open_for_whole_write(&port);
    if (opened.type == T_PORT) port = opened;
    run_then_close(&port, [&] {
        Cell r = *port_do_action(&port, A_INSERT, &value, FalseCell, NoneCell);
        file_replace_confirm(&port);
        return r;
    });
}

// ---- boot and shutdown ----

static void ports_stage1(OptionsRecord* options, int argc, char** argv) {
    // Must run before the other subsystems of this stage: it empties the scheme table, so a scheme
    // registered earlier would be lost.
    port_init();
    sec_init();
    compress_port_init();
    checksum_port_init();
    con_port_init();
    serial_set_defaults();
    sec_boot_defaults();
    sec_define_boot_native();
}

static void ports_exit() {
    // An error raised while ports close is caught and dropped, so that it does not stop the rest
    // of the exit.
    Cell error;
    err_try([] { port_close_all(); }, &error);
}

void port_install_hooks() {
    // Nothing of the port layer runs yet. These calls store functions that the boot, the exit and
    // the evaluator's poll call later, so they have to be installed before the boot begins its
    // first stage.
    boot_add_stage1(ports_stage1);
    boot_add_exit(ports_exit);
    eval_add_poll(sig_poll);
    PortHooks.close_all_ports = port_close_all;
    port_install_collector_hooks();
}

// Functions serving several natives or actions read the slots of the first.
static_assert(SET_MODES_ARG_MODES == GET_MODES_ARG_MODES, "set-modes is read through the slots of get-modes");
static_assert(SET_MODES_ARG_TARGET == GET_MODES_ARG_TARGET, "set-modes is read through the slots of get-modes");
static_assert(WRITE_IO_ARG_BUFFER == READ_IO_ARG_BUFFER, "write-io is read through the slots of read-io");
static_assert(WRITE_IO_ARG_LENGTH == READ_IO_ARG_LENGTH, "write-io is read through the slots of read-io");
static_assert(WRITE_IO_ARG_PORT == READ_IO_ARG_PORT, "write-io is read through the slots of read-io");
