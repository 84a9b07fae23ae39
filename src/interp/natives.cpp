// The core's rows of the main native table, and the registry that binds each native spec of
// the boot script (and of a component) to its function by name, checked at every boot.
// Relies on the modules that implement each native and on the debug module's panic path.
#include "natives.h"
#include "natives_control.h"
#include "natives_core.h"
#include "natives_load.h"
#include "natives_text.h"
#include "natives_misc.h"
#include "checksum.h"
#include "compress.h"
#include "number.h"
#include "parse.h"
#include "compare.h"
#include "setops.h"
#include "time.h"
#include <vector>
#include "debug.h"
#include "cstr.h"

static const NativeRow CoreNatives[] = {
    {"alias", native_alias},
    {"all", native_all},
    {"any", native_any},
    {"as-string", native_as_string},
    {"as-binary", native_as_binary},
    {"bind", native_bind},
    {"bound?", native_bound_q},
    {"break", native_break},
    {"case", native_case},
    {"catch", native_catch},
    {"checksum", native_checksum},
    {"comment", native_comment},
    {"debase", native_debase},
    {"dehex", native_dehex},
    {"exclude", native_exclude},
    {"difference", native_difference},
    {"disarm", native_disarm},
    {"do", native_do},
    {"either", native_either},
    {"else", native_else},
    {"enbase", native_enbase},
    {"exit", native_exit},
    {"foreach", native_foreach},
    {"remove-each", native_remove_each},
    {"form", native_form},
    {"get", native_get},
    {"get-env", native_get_env},
    {"halt", native_halt},
    {"if", native_if},
    {"in", native_in},
    {"intersect", native_intersect},
    {"load", native_load},
    {"loop", native_loop},
    {"minimum-of", native_minimum_of},
    {"maximum-of", native_maximum_of},
    {"mold", native_mold},
    {"new-line", native_new_line},
    {"new-line?", native_new_line_q},
    {"not", native_not},
    {"now", native_now},
    {"parse", native_parse},
    {"prin", native_prin},
    {"print", native_print},
    {"quit", native_quit},
    {"recycle", native_recycle},
    {"reduce", native_reduce},
    {"compose", native_compose},
    {"construct", native_construct},
    {"repeat", native_repeat},
    {"return", native_return},
    {"reverse", native_reverse},
    {"save", native_save},
    {"script?", native_script_q},
    {"set", native_set},
    {"shift", native_shift},
    {"switch", native_switch},
    {"throw", native_throw},
    {"to-hex", native_to_hex},
    {"trace", native_trace},
    {"try", native_try},
    {"type?", native_type_q},
    {"union", native_union},
    {"unique", native_unique},
    {"unless", native_unless},
    {"unprotect", native_unprotect},
    {"unset", native_unset},
    {"until", native_until},
    {"use", native_use},
    {"value?", native_value_q},
    {"while", native_while},
    {"compress", native_compress},
    {"decompress", native_decompress},
    {"exp", native_exp},
    {"log-10", native_log_10},
    {"log-2", native_log_2},
    {"log-e", native_log_e},
    {"square-root", native_square_root},
    {"cosine", native_cosine},
    {"sine", native_sine},
    {"tangent", native_tangent},
    {"arccosine", native_arccosine},
    {"arcsine", native_arcsine},
    {"arctangent", native_arctangent},
    {"protect", native_protect},
    {"lowercase", native_lowercase},
    {"uppercase", native_uppercase},
    {"entab", native_entab},
    {"detab", native_detab},
    {"run", native_run},
    {"set-browser-path", native_set_browser_path},
    {"stats", native_stats},
    {"encloak", native_encloak},
    {"decloak", native_decloak},
    {"create-link", native_create_link},
    {"do-browser", native_do_browser},
};

static std::vector<NativeRow> MainNatives;   // every subsystem's rows, in registration order

static bool same_name(const char* a, const char* b) { return cstr_compare_nocase(a, b) == 0; }

// Names found by a hash of their lower-case spelling instead of a search of every row: the
// boot looks up some 400 natives among as many rows.
static uint32_t name_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ lower_table[(uint8_t)*s]) * 16777619u;
    return h;
}

// Open addressing over a power of two at least twice the names: entries are position + 1.
struct NameIndex {
    std::vector<uint32_t> slots;
    uint32_t mask = 0;
    void reset(uint32_t count) {
        uint32_t size = 16;
        while (size < 2 * count) size *= 2;
        slots.assign(size, 0);
        mask = size - 1;
    }
    // The position of name among names, or -1; when absent and add is set, it is entered as at.
    template <class Name> int64_t find(const char* name, Name name_at, bool add, uint32_t at) {
        for (uint32_t pos = name_hash(name) & mask;; pos = (pos + 1) & mask) {
            uint32_t e = slots[pos];
            if (!e) {
                if (add) slots[pos] = at + 1;
                return -1;
            }
            if (same_name(name_at(e - 1), name)) return e - 1;
        }
    }
};

void native_register(const NativeRow* rows, uint32_t count) {
    static NameIndex held;   // of MainNatives, grown with it
    auto main_name = [](uint32_t i) { return MainNatives[i].name; };
    for (uint32_t i = 0; i < count; i++) {
        if (!rows[i].name) dbg_panic(PANIC_NATIVE_NO_SPEC, "(a row without a name)");
        if (!rows[i].function) dbg_panic(PANIC_NATIVE_MISSING, rows[i].name);
        // One row a name, whatever its function: a copied row is a mistake too.
        if (2 * (MainNatives.size() + 1) > held.slots.size()) {
            held.reset((uint32_t)(2 * MainNatives.size() + 64));
            for (uint32_t k = 0; k < MainNatives.size(); k++) held.find(MainNatives[k].name, main_name, true, k);
        }
        if (held.find(rows[i].name, main_name, true, (uint32_t)MainNatives.size()) >= 0)
            dbg_panic(PANIC_NATIVE_TWICE, rows[i].name);
        MainNatives.push_back(rows[i]);
    }
}

// Once a process: a second boot (the unit tests boot many times) binds to the rows already held.
void native_register_core() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    native_register(CoreNatives, sizeof CoreNatives / sizeof CoreNatives[0]);
}

const NativeRow* native_main_rows(uint32_t* count) {
    *count = (uint32_t)MainNatives.size();
    return MainNatives.data();
}

// The index of the last table searched, kept for the next search of the same table. A table
// may have changed in place since: a row found is one of that name all the same, and a name
// not found is looked for row by row before the index is made again.
static NameIndex FindIndex;
static const NativeRow* FindRows;
static uint32_t FindCount;

const NativeRow* native_find(const NativeRow* rows, uint32_t count, const char* name) {
    auto row_name = [rows](uint32_t i) { return rows[i].name ? rows[i].name : ""; };
    for (int pass = 0; pass < 2; pass++) {
        if (rows != FindRows || count != FindCount || pass) {
            FindIndex.reset(count);
            // Entered in order, so that of two rows of one name the first is found.
            for (uint32_t i = 0; i < count; i++)
                if (rows[i].name) FindIndex.find(rows[i].name, row_name, true, i);
            FindRows = rows;
            FindCount = count;
        }
        int64_t at = FindIndex.find(name, row_name, false, 0);
        if (at >= 0) return &rows[at];
        if (pass) return nullptr;
        uint32_t i = 0;
        while (i < count && !(rows[i].name && same_name(rows[i].name, name))) i++;
        if (i == count) return nullptr;
    }
    return nullptr;
}

// The name of the native spec at i (name: native [spec]), or null when there is none there.
static const char* spec_name_at(Series* specs, uint32_t i, uint32_t native_symbol) {
    if (i + 2 >= specs->tail) return nullptr;
    Cell* name = ser_cell(specs, i);
    Cell* word = ser_cell(specs, i + 1);
    if (name->type != T_SET_WORD || word->type != T_WORD || !sym_same(val_word_sym(word), native_symbol)) return nullptr;
    if (ser_cell(specs, i + 2)->type != T_BLOCK) return nullptr;
    return sym_name(val_word_sym(name));
}

uint32_t native_check_table(Series* specs, uint32_t index, const NativeRow* rows, uint32_t count) {
    uint32_t native_symbol = sym_intern("native", 0);
    uint32_t found = 0;
    // Each row's first row of its name: a spec marks that one, and a row that is not its own
    // first names a native twice.
    NameIndex by_name;
    by_name.reset(count);
    auto row_name = [rows](uint32_t i) { return rows[i].name; };
    std::vector<uint32_t> first(count);
    for (uint32_t r = 0; r < count; r++) {
        first[r] = r;
        if (!rows[r].name) continue;
        int64_t at = by_name.find(rows[r].name, row_name, true, r);
        if (at >= 0) first[r] = (uint32_t)at;
    }
    std::vector<uint8_t> has_spec(count, 0);
    std::vector<const char*> names;
    NameIndex spec_names;
    spec_names.reset(64);
    auto spec_name = [&names](uint32_t i) { return names[i]; };
    for (uint32_t i = index; specs && i < specs->tail; i++) {
        const char* name = spec_name_at(specs, i, native_symbol);
        if (!name) continue;
        if (2 * (names.size() + 1) > spec_names.slots.size()) {
            spec_names.reset((uint32_t)(2 * names.size() + 64));
            for (uint32_t k = 0; k < names.size(); k++) spec_names.find(names[k], spec_name, true, k);
        }
        if (spec_names.find(name, spec_name, true, (uint32_t)names.size()) >= 0) dbg_panic(PANIC_NATIVE_TWICE, name);
        names.push_back(name);
        int64_t at = by_name.find(name, row_name, false, 0);
        if (at < 0) dbg_panic(PANIC_NATIVE_MISSING, name);
        has_spec[at] = 1;
        found++;
    }
    for (uint32_t r = 0; r < count; r++) {
        if (!rows[r].name || !has_spec[first[r]]) dbg_panic(PANIC_NATIVE_NO_SPEC, rows[r].name ? rows[r].name : "(an empty row)");
        if (first[r] != r) dbg_panic(PANIC_NATIVE_TWICE, rows[r].name);
    }
    return found;
}
