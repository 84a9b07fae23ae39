// Boot stage 1 steps: script arguments, system/options from the options record, the install
// word and the CGI variables; and the system fields the loader needs for script headers.
// Relies on boot.cpp for the system object, options.h, the loader's hook table and src/ports.
#include "startup.h"
#include "boot_tables.h"
#include "cstr.h"
#include "load.h"
#include "options.h"
#include "hooks.h"
#include "host.h"

// Boot values are written into the system object by way of this lookup, which gives null for a
// missing object or slot, so callers test the pointer and skip what is not there. startup_stage1
// runs the steps in turn: script arguments, options, install word and, if asked for, the CGI
// variables. Separately, startup_init puts the header functions into the loader's hook table, and
// these read system values at the time of each call. The system object must exist before stage 1
// runs, or the fields are silently left unset.
Cell* startup_object_field(Cell* object, int slot) {
    if (!object || object->type != T_OBJECT || !val_context(object)) return nullptr;
    Context* ctx = val_context(object);
    if (slot <= 0 || (uint32_t)slot >= ctx_slots(ctx)) return nullptr;
    return ctx_value(ctx, slot);
}

Cell* startup_options_field(int slot) { return startup_object_field(boot_system_value(SYS_OPTIONS), slot); }
Cell* startup_script_field(int slot) { return startup_object_field(boot_system_value(SYS_SCRIPT), slot); }

// A null text stores none, so callers that want to keep the present value must test the text
// first.
static void set_string(Cell* field, const char* text) {
    if (!field) return;
    if (text) val_init_string(field, text, cstr_len(text));
    else val_init_none(field);
}

// ---- stage 1 ----

void startup_set_args(int argc, char** argv, OptionsRecord* options) {
    Cell* options_args = startup_options_field(SYSOPT_ARGS);
    Cell* script_args = startup_script_field(SYSSCRIPT_ARGS);
    // Both fields are cleared before the early returns, so a start without script arguments leaves
    // none in them.
    if (options_args) val_init_none(options_args);
    if (script_args) val_init_none(script_args);
    int first = options->script_index;
    if (first <= 0 || first >= argc) return;
    first++;   // after the script, or after a "--" that stood in its place
    // One "--" right after a script name is a separator and is dropped. For "prog s -- a b" with
    // script_index 1, first goes from 2 to 3, and the results are the block of "a" and "b" and the
    // string "a b". If "--" itself stood in the script's place, a second one is kept as an
    // argument.
    if (std::strcmp(argv[options->script_index], "--") != 0 && first < argc && std::strcmp(argv[first], "--") == 0)
        first++;
    if (first >= argc) return;
    // Until the fields are set at the end, nothing in the system object refers to the two new
    // series.
    GcHold hold;
    Series* block = ser_make_block(nullptr, (uint64_t)(argc - first));
    Series* joined = ser_make(64, 1, true);
    ser_set_tail(joined, 0);
    for (int i = first; i < argc; i++) {
        val_init_string(ser_append_cell(block), argv[i], cstr_len(argv[i]));
        // Arguments are joined by single spaces without quoting, so one that contains a space can
        // be told apart only in the block form.
        if (i > first) ser_append_bytes(joined, " ", 1);
        ser_append_bytes(joined, argv[i], cstr_len(argv[i]));
    }
    if (options_args) val_init_series(options_args, T_BLOCK, block, 0);
    if (script_args) val_init_series(script_args, T_STRING, joined, 0);
}

static bool has_scheme(const char* text, const char* scheme) {
    return cstr_match_prefix(text, scheme) != nullptr;
}

void startup_script_value(const char* text, Cell* out) {
    // A URL keeps its text whole. Anything else is taken as a file, less one leading "%", so "%a"
    // and "a" give the same value.
    if (has_scheme(text, "http:") || has_scheme(text, "https:") || has_scheme(text, "ftp:")) {
        val_init_string(out, text, cstr_len(text));
        out->type = T_URL;
        return;
    }
    if (*text == '%') text++;
    val_init_string(out, text, cstr_len(text));
    out->type = T_FILE;
}

void startup_apply_options(OptionsRecord* options, char** argv) {
    GcHold hold;
    uint32_t flags = options->flags;
    if (Cell* f = startup_options_field(SYSOPT_QUIET)) val_init_logic(f, flags & OPT_QUIET);
    if (Cell* f = startup_options_field(SYSOPT_HELP)) val_init_logic(f, flags & OPT_HELP);
    if (Cell* f = startup_options_field(SYSOPT_TRACE)) val_init_logic(f, flags & OPT_TRACE);
    if (Cell* f = startup_options_field(SYSOPT_BOOT_FLAGS)) val_init_integer(f, (int32_t)flags);
    // The version is stored even when it is null, which gives none; the three texts after it
    // overwrite their fields only when present.
    set_string(startup_options_field(SYSOPT_BOOT_VERSION), options->version_text);
    if (options->do_text) set_string(startup_options_field(SYSOPT_DO_ARG), options->do_text);
    if (options->link_text) set_string(startup_options_field(SYSOPT_LINK_URL), options->link_text);
    if (options->server_text) set_string(startup_options_field(SYSOPT_SERVER), options->server_text);
    if (Cell* f = startup_options_field(SYSOPT_SCRIPT)) {
        // Index 0 or less means that no script was named, so argv is not read for it.
        const char* script = options->script_index > 0 ? argv[options->script_index] : nullptr;
        // A "--" in the script's place means there is no script.
        if (script && std::strcmp(script, "--") != 0 && *script) startup_script_value(script, f);
        else val_init_none(f);
    }
    // Where the program and the user live, and the directory relative files start from.
    if (Cell* f = startup_options_field(SYSOPT_BOOT); f && options->program_path) {
        val_init_string(f, options->program_path, cstr_len(options->program_path));
        f->type = T_FILE;
    }
    Series* here = Ports.current_directory();
    Cell dir;
    // The cell is copied into both path fields, which then refer to the same series.
    val_init_series(&dir, T_FILE, here, 0);
    // Only fields that still hold none are filled, so a path set earlier wins over the current
    // directory.
    if (Cell* f = startup_script_field(SYSSCRIPT_PATH); f && f->type == T_NONE) *f = dir;
    if (Cell* f = startup_options_field(SYSOPT_PATH); f && f->type == T_NONE) *f = dir;
    if (Cell* f = startup_options_field(SYSOPT_HOME); f && f->type == T_NONE) {
        const char* home = Host.env_get("HOME");
        if (home && *home) {
            if (*home == '%') home++;
            Series* s = ser_make_string(home, cstr_len(home));
            // Directory values end in a slash: "/home/u" becomes "/home/u/". The tail is tested
            // first because an empty text has no last byte to look at.
            if (!s->tail || s->data[s->tail - 1] != '/') ser_append_bytes(s, "/", 1);
            val_init_series(f, T_FILE, s, 0);
        } else {
            // Without a usable HOME the current directory serves as home.
            val_init_series(f, T_FILE, here, 0);
        }
    }
}

void startup_set_install_word(OptionsRecord* options) {
    Cell* f = startup_options_field(SYSOPT_INSTALL);
    if (!f) return;
    // If several flags are set, uninstall wins over reinstall, and reinstall over noinstall. With
    // none set the field is left alone.
    int position = (options->flags & OPT_UNINSTALL) ? BW_UNINSTALL
                 : (options->flags & OPT_REINSTALL) ? BW_REINSTALL
                 : (options->flags & OPT_NOINSTALL) ? BW_NOINSTALL : 0;
    if (!position) return;
    static const char* const names[] = {"noinstall", "reinstall", "uninstall"};
    // A table entry of 0 means that the word has no symbol there, so it is interned by name. The
    // subtraction works only while the three BW_ constants are consecutive and in the order of
    // names.
    uint32_t sym = BootWordTable[position];
    if (!sym) sym = sym_intern(names[position - BW_NOINSTALL], 0);
    val_init_word(f, sym);
}

// The order must match the slots counted from SYSCGI_SERVER_SOFTWARE, because
// startup_read_cgi_environment pairs them by index; a name put in the middle would shift all that
// follow.
static const char* const cgi_variables[] = {
    "SERVER_SOFTWARE", "SERVER_NAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
    "REQUEST_METHOD", "PATH_INFO", "PATH_TRANSLATED", "SCRIPT_NAME", "QUERY_STRING",
    "REMOTE_HOST", "REMOTE_ADDR", "AUTH_TYPE", "REMOTE_USER", "REMOTE_IDENT", "CONTENT_TYPE",
    "CONTENT_LENGTH",
};

// Returns the length of the name and points value into the same entry, without copying. Only the
// first "=" splits, so "HTTP_X=a=b" gives length 6 and "a=b"; without "=" the value is the empty
// end of the entry.
uint64_t startup_cgi_split_header(const char* entry, const char** value) {
    uint64_t n = 0;
    while (entry[n] && entry[n] != '=') n++;
    *value = entry[n] ? entry + n + 1 : entry + n;
    return n;
}

void startup_read_cgi_environment() {
    Cell* cgi = startup_options_field(SYSOPT_CGI);
    if (!cgi || cgi->type != T_OBJECT) return;
    GcHold hold;
    for (int i = 0; i < (int)(sizeof cgi_variables / sizeof *cgi_variables); i++) {
        const char* v = Host.env_get(cgi_variables[i]);
        Cell* f = startup_object_field(cgi, SYSCGI_SERVER_SOFTWARE + i);
        // A variable missing from the environment leaves its field as it was.
        if (v && f) val_init_string(f, v, cstr_len(v));
    }
    Cell* headers = startup_object_field(cgi, SYSCGI_OTHER_HEADERS);
    if (!headers) return;
    // A block already in the field is kept and appended to, so a second call would add the headers
    // again.
    if (headers->type != T_BLOCK) val_init_series(headers, T_BLOCK, ser_make_block(nullptr, 8), 0);
    Series* block = val_series(headers);
    for (char** e = Host.env_list(); e && *e; e++) {
        if (std::strncmp(*e, "HTTP_", 5) != 0) continue;
        const char* value;
        uint64_t n = startup_cgi_split_header(*e, &value);
        // Headers go in as pairs of name and value. The name keeps its "HTTP_" prefix, and an
        // empty value becomes none so that the pairs stay aligned.
        val_init_string(ser_append_cell(block), *e, n);
        Cell* v = ser_append_cell(block);
        if (*value) val_init_string(v, value, cstr_len(value));
        else val_init_none(v);
    }
}

void startup_stage1(OptionsRecord* options, int argc, char** argv) {
    startup_set_args(argc, argv, options);
    startup_apply_options(options, argv);
    startup_set_install_word(options);
    if (options->flags & OPT_CGI) startup_read_cgi_environment();
}

// ---- what script headers read ----

static void header_make(Cell* out, Series* header_block) {
    Cell* prototype = boot_standard_value(STD_SCRIPT);
    // The standard script object serves as the prototype of the header, so without it no header
    // can be built and an error is raised.
    if (!prototype || prototype->type != T_OBJECT) err_feature_na("script header");
    Series* values = ctx_make_object(header_block, val_context(prototype), nullptr, OBJ_CONSTRUCT);
    *out = *ser_cell(values, 0);
}

// Leaves out untouched when it returns false, so header_mersk can try a second slot with the same
// cell.
static bool system_tuple(int slot, Cell* out) {
    Cell* v = boot_system_value(slot);
    if (!v || v->type != T_TUPLE) return false;
    *out = *v;
    return true;
}

static bool header_version(Cell* out) { return system_tuple(SYS_VERSION, out); }

// Unlike the versions, the product may be of any type except none.
static bool header_product(Cell* out) {
    Cell* v = boot_system_value(SYS_PRODUCT);
    if (!v || v->type == T_NONE) return false;
    *out = *v;
    return true;
}

// Before the initialisation code sets system/mersk, the version's first three parts stand in.
static bool header_mersk(Cell* out) {
    if (system_tuple(SYS_MERSK, out)) return true;
    if (!system_tuple(SYS_VERSION, out)) return false;
    // A version 2.7.8.4.3 becomes 2.7.8. The bytes are cleared while length still has its old
    // value, since the loop runs up to it; a tuple of three parts or fewer passes unchanged.
    if (out->p.tuple.length > 3) {
        for (int i = 3; i < out->p.tuple.length; i++) out->p.tuple.bytes[i] = 0;
        out->p.tuple.length = 3;
    }
    return true;
}

// Returns 0 if the component is not listed, 1 with its version in out, and 2 if it is listed but
// has no tuple as its version.
static int header_component_version(const char* name, Cell* out) {
    Cell* components = boot_system_value(SYS_COMPONENTS);
    if (!components || components->type != T_BLOCK) return 0;
    Series* s = val_series(components);
    // Entries take three cells each: a word, an object and one more that is not read here. The
    // bound i + 1 makes sure that the object cell exists.
    for (uint32_t i = val_index(components); i + 1 < s->tail; i += 3) {
        Cell* word = ser_cell(s, i);
        // Names match without regard to case, and the first match settles the result even if a
        // later entry has the same name.
        if (!type_is_any_word(word->type) || cstr_compare_nocase(sym_name(val_word_sym(word)), name)) continue;
        Cell* version = startup_object_field(ser_cell(s, i + 1), STDSCRIPT_VERSION);
        if (!version || version->type != T_TUPLE) return 2;
        *out = *version;
        return 1;
    }
    return 0;
}

void startup_init() {
    Hooks.make_header = header_make;
    Hooks.system_version = header_version;
    Hooks.system_product = header_product;
    Hooks.system_mersk = header_mersk;
    Hooks.component_version = header_component_version;
}
