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

void native_register(const NativeRow* rows, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        if (!rows[i].name) dbg_panic(PANIC_NATIVE_NO_SPEC, "(a row without a name)");
        if (!rows[i].function) dbg_panic(PANIC_NATIVE_MISSING, rows[i].name);
        // One row a name, whatever its function: a copied row is a mistake too.
        for (const NativeRow& r : MainNatives)
            if (same_name(r.name, rows[i].name)) dbg_panic(PANIC_NATIVE_TWICE, rows[i].name);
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

const NativeRow* native_find(const NativeRow* rows, uint32_t count, const char* name) {
    for (uint32_t i = 0; i < count; i++)
        if (same_name(rows[i].name, name)) return &rows[i];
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
    // One pass over the specs marks every row that some spec names.
    std::vector<uint8_t> has_spec(count, 0);
    std::vector<const char*> names;
    for (uint32_t i = index; specs && i < specs->tail; i++) {
        const char* name = spec_name_at(specs, i, native_symbol);
        if (!name) continue;
        for (const char* before : names)
            if (same_name(before, name)) dbg_panic(PANIC_NATIVE_TWICE, name);
        names.push_back(name);
        bool known = false;
        for (uint32_t r = 0; r < count; r++)
            if (rows[r].name && same_name(rows[r].name, name)) {
                has_spec[r] = 1;
                known = true;
            }
        if (!known) dbg_panic(PANIC_NATIVE_MISSING, name);
        found++;
    }
    for (uint32_t r = 0; r < count; r++) {
        if (!has_spec[r]) dbg_panic(PANIC_NATIVE_NO_SPEC, rows[r].name ? rows[r].name : "(an empty row)");
        for (uint32_t k = 0; k < r; k++)
            if (same_name(rows[k].name, rows[r].name)) dbg_panic(PANIC_NATIVE_TWICE, rows[r].name);
    }
    return found;
}
