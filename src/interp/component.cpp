// Component loading: each row whose init hook agrees is unpacked, scanned with its header,
// recorded in system/components as [name header code] and evaluated with its natives; then the
// objects it made that the system reads by position are checked against the build's positions.
// Relies on the loader (load_script), compress.cpp and the evaluator.
#include "component.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "boot_tables.h"
#include "bootimg.h"
#include "compress.h"
#include "debug.h"
#include "cstr.h"
#include "eval.h"
#include "function.h"
#include "load.h"
#include "natives.h"
#include "interp/boot_components.h"

// In load order. Each owning subsystem registers its rows before boot.
ComponentRow ComponentTable[] = {
    {"mezz", 0, 0, nullptr, nullptr, nullptr, false},
    {"getprefs", 0, 0, nullptr, nullptr, nullptr, false},   // network auto-configuration
    {"installer", 0, 0, nullptr, nullptr, nullptr, true},
    {"protocols", 0, 0, nullptr, nullptr, nullptr, false},  // internet protocols
    {"library", 0, 0, nullptr, nullptr, nullptr, false},
    {"shell", 0, 0, nullptr, nullptr, nullptr, false},
    {"graphics", 0, 0, nullptr, nullptr, nullptr, true},
    {"draw", 0, 0, nullptr, nullptr, nullptr, false},
    {"varo", 0, 0, nullptr, nullptr, nullptr, true},
    {"desktop", 0, 0, nullptr, nullptr, nullptr, true},
    {"sound", 0, 0, nullptr, nullptr, nullptr, false},
    {"encryption", 0, 0, nullptr, nullptr, nullptr, false},
    {"big numbers", 0, 0, nullptr, nullptr, nullptr, false},
    {"dh-dsa", 0, 0, nullptr, nullptr, nullptr, false},
    {"rsa", 0, 0, nullptr, nullptr, nullptr, false},
    {"system_port", 0, 0, nullptr, nullptr, nullptr, false},   // system-port.vn
    {"second encryption level", 0, 0, nullptr, nullptr, nullptr, false},
    {"ssl", 0, 0, nullptr, nullptr, nullptr, false},
};

static bool component_packed() { return true; }

void component_register(const char* name, const NativeRow* natives, uint32_t native_count, bool (*init)()) {
    for (ComponentRow& row : ComponentTable)
        if (std::strcmp(row.name, name) == 0) {
            row.natives = natives;
            row.native_count = native_count;
            row.init_hook = init ? init : component_packed;
            return;
        }
    dbg_panic(PANIC_COMPONENT);
}

// The mezzanine extensions and the installer belong to the core.
void component_init_core() {
    component_register("mezz", nullptr, 0, nullptr);
    component_register("installer", nullptr, 0, nullptr);
}

static Cell* components_block() {
    Cell* c = boot_system_value(SYS_COMPONENTS);
    if (!c || c->type != T_BLOCK) dbg_panic(PANIC_COMPONENTS);
    return c;
}

// The header fields every component has, interned once for all of them where the first
// component's check interned them (after its image was read, in this order).
struct HeaderWords {
    uint32_t title, date, name, version;
    bool interned;
};

static bool header_ok(const Cell* header, HeaderWords& words) {
    if (!header || header->type != T_OBJECT) return false;
    if (!words.interned) {
        words.title = sym_intern("Title", 0);
        words.date = sym_intern("Date", 0);
        words.name = sym_intern("Name", 0);
        words.version = sym_intern("Version", 0);
        words.interned = true;
    }
    Context* h = val_context(header);
    auto field = [h](uint32_t symbol, int type) {
        int64_t slot = ctx_find_symbol(h, symbol);
        return slot > 0 && ctx_value(h, slot)->type == type;
    };
    return field(words.title, T_STRING) && field(words.date, T_DATE) && field(words.name, T_WORD) &&
           field(words.version, T_TUPLE);
}

// The objects of the component that the system reads by position: each field name must sit at
// its generated position, or the build's tables are not the component's.
void component_check_fields(const char* component) {
    for (const BootObjectFields& o : boot_object_fields) {
        if (std::strcmp(o.component, component) != 0) continue;
        std::string path = o.path;
        size_t from = path.find('/');
        Context* object = SystemContext;
        while (object && from != std::string::npos) {
            size_t next = path.find('/', from + 1);
            std::string name = path.substr(from + 1, next == std::string::npos ? std::string::npos : next - from - 1);
            int64_t slot = ctx_find_symbol(object, sym_intern(name.c_str(), 0));
            Cell* v = slot > 0 ? ctx_value(object, slot) : nullptr;
            if (!v || v->type != T_OBJECT) dbg_panic(PANIC_FIELD_PLACE, path.substr(0, from).c_str(), name.c_str());
            object = val_context(v);
            from = next;
        }
        if (!object) dbg_panic(PANIC_COMPONENTS);
        for (int k = 0; k < o.count; k++)
            if (ctx_slots(object) <= (uint32_t)k + 1 ||
                !sym_same(ctx_key(object, k + 1)->p.key.symbol, sym_intern(o.fields[k], 0)))
                dbg_panic(PANIC_FIELD_PLACE, o.path, o.fields[k]);
    }
}

static void load_component(const ComponentRow& row, bool trace, HeaderWords& words) {
    Series* components = val_series(components_block());
    uint32_t base = components->tail;
    for (int k = 0; k < 3; k++) val_init_none(ser_append_cell(components));
    uint64_t before = mem_pool_bytes();
    Cell header;
    val_init_none(&header);
    Cell script;
    bool ok;
    GcProtect keep;
    // An image's body comes bound to the global context, as its evaluation would bind it first.
    bool bound = bootimg_is_image(row.data, row.packed_size);
    std::vector<Cell*> function_words;   // of an image's body, as it was read
    if (bound) {
        // Scanned at build time: the same blocks without the scanner; a damaged image is fatal.
        ok = err_try([&] {
            Cell* r = load_image_script(row.data, row.packed_size, &header, true, row.own_words ? &function_words : nullptr);
            if (!r) dbg_panic(PANIC_COMPONENT);
            script = *r;
        }, nullptr);
    } else {
        Series* text;
        bool plain = row.packed_size >= 5 && cstr_ncompare_nocase((const char*)row.data, "VANTU", 5) == 0;
        if (plain) {
            text = ser_make_string((const char*)row.data, row.packed_size);
        } else {
            int problem;
            if (!zlib_decompress_buffer(row.data, row.packed_size, &text, &problem)) dbg_panic(PANIC_COMPONENT);
        }
        gc_protect_series(text);
        ok = err_try([&] { script = *load_script((const char*)text->data, text->tail, &header, true, nullptr); }, nullptr);
    }
    if (!ok || !header_ok(&header, words)) dbg_panic(PANIC_COMPONENT);
    *ser_cell(components, base + 1) = header;   // held from here by system/components
    gc_protect_value(&script);
    Context* h = val_context(&header);
    *ser_cell(components, base) = *ctx_value(h, ctx_find_symbol(h, words.name));
    // The component's native specs bind by name to its own rows, each spec to one row: checked
    // by the image step for an image, which it scanned with these rows.
    if (!bound) native_check_table(val_series(&script), val_index(&script), row.natives, row.native_count);
    const NativeRow* saved_table = NativeTableCurrent;
    uint32_t saved_size = NativeTableSize;
    NativeTableCurrent = row.natives;
    NativeTableSize = row.native_count;
    Cell r;
    if (!bound) ctx_bind_global(ser_cell(val_series(&script), val_index(&script)));
    // the GUI's code reads the functions as they were when it loaded
    if (row.own_words && bound)
        ctx_bind_functions_listed(val_series(&script), val_index(&script), function_words.data(), function_words.size());
    else if (row.own_words)
        ctx_bind_functions(val_series(&script), val_index(&script));
    r = *eval_do_block(val_series(&script), val_index(&script));
    *LastResultCell = r;
    NativeTableCurrent = saved_table;
    NativeTableSize = saved_size;
    component_check_fields(row.name);
    if (r.type == T_BLOCK) *ser_cell(val_series(components_block()), base + 2) = r;
    if (trace) {
        Cell* title = ctx_value(h, ctx_find_symbol(h, words.title));
        Cell* version = ctx_value(h, ctx_find_symbol(h, words.version));
        dbg_printf("  Component %r %r [%d]", title, version, (int)(mem_pool_bytes() - before));
    }
}

// Packed names are the script file names as C identifiers: "big numbers" is big_numbers.
static bool same_identifier(const char* packed_name, const char* row_name) {
    for (;; packed_name++, row_name++) {
        char c = *row_name;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || !c)) c = '_';
        if (*packed_name != c) return false;
        if (!c) return true;
    }
}

void component_check_natives(const char* packed_name, Series* body, uint32_t index) {
    for (const ComponentRow& row : ComponentTable)
        if (row.init_hook && same_identifier(packed_name, row.name)) native_check_table(body, index, row.natives, row.native_count);
}

// The packed script of a row, by name; false when the build holds none.
static bool find_packed(ComponentRow& row) {
    for (const PackedComponent* p = packed_components; p->name; p++)
        if (same_identifier(p->name, row.name)) {
            row.data = p->data;
            row.packed_size = p->size;
            return true;
        }
    return false;
}

void component_load_all(bool trace) {
    HeaderWords words{};
    for (ComponentRow& row : ComponentTable) {
        if (!row.init_hook || !row.init_hook()) continue;
        if (!row.data && !find_packed(row)) continue;
        load_component(row, trace, words);
    }
}

void component_run_blocks() {
    Cell* c = boot_system_value(SYS_COMPONENTS);
    if (!c || c->type != T_BLOCK) return;
    Cell block = *c;
    GcProtect keep;
    gc_protect_value(&block);
    Series* s = val_series(&block);
    for (uint32_t i = 2; i < s->tail; i += 3) {
        Cell code = *ser_cell(s, i);
        if (code.type == T_BLOCK) eval_do_cells(&code);
    }
}
