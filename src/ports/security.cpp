// The security policy: the check every device and native makes before a file, network, shell or
// library operation, the secure directory list, and the `secure` native that reads and sets both.
// Relies on options.h for the levels the command line set and on the file schemes' normaliser;
// lstat and readlink to see where a path leads.
#include "port.h"
#include "ports/port_hooks.h"
#include "ports/file.h"
#include "ports/security.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/debug.h"
#include "interp/options.h"
#include "interp/function.h"
#include "interp/boot_slots_core.h"
#include "interp/boot_texts.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

static Cell* SecDirsCell;   // block of pairs [directory levels]

static const char* const LevelNames[] = {"allow", "ask", "throw", "quit"};

// The directory rules by name, so that a path is looked up through its few ancestors instead
// of against every rule: `order` is the position of the last rule for that directory.
struct DirRule { uint32_t order; uint32_t levels; };
struct DirIndex {
    std::unordered_map<std::string, DirRule> rules;
    uint32_t count = 0;
};
static DirIndex StoredIndex;   // mirrors the stored directory list

static void push_components(std::vector<std::string>* rest, const std::string& path) {
    size_t mark = rest->size();
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) rest->push_back(path.substr(i, j - i));
        i = j + 1;
    }
    std::reverse(rest->begin() + (std::ptrdiff_t)mark, rest->end());   // the next one last
}

static bool read_link(const std::string& path, std::string* target) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if ((size_t)n < buffer.size()) {
            target->assign(buffer.data(), (size_t)n);
            return !target->empty();
        }
        if (buffer.size() >= 65536) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Where a system call on an absolute path lands: every component that exists, with its links
// followed (the last one only when the call follows it), and the rest as written. The kernel
// fails past a missing component or a loop, so what follows one is taken literally.
static std::string resolve_links(const std::string& path, bool follow_last) {
    std::vector<std::string> rest;
    push_components(&rest, path);
    std::string done;   // empty for "/"
    bool walking = true;
    int links = 0;
    while (!rest.empty()) {
        std::string c = std::move(rest.back());
        rest.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            size_t s = done.rfind('/');
            done.erase(s == std::string::npos ? 0 : s);
            continue;
        }
        std::string next = done + "/" + c;
        if (walking && (!rest.empty() || follow_last)) {
            struct stat sb;
            std::string target;
            if (lstat(next.c_str(), &sb) != 0) {
                walking = false;
            } else if (S_ISLNK(sb.st_mode)) {
                if (++links > 40 || !read_link(next, &target)) {
                    walking = false;
                } else {
                    if (target[0] == '/') done.clear();
                    push_components(&rest, target);
                    continue;
                }
            }
        }
        done = next;
    }
    return done.empty() ? "/" : done;
}

// A rule holds for its directory as named and for where that led when the rule was set: a
// path reached through a link is judged by the directory it lands in.
static void dir_index_add(DirIndex* index, const std::string& dir, uint32_t levels, bool resolve) {
    DirRule rule{index->count++, levels};
    index->rules[dir] = rule;
    if (!resolve) return;
    std::string real = resolve_links(dir, true);
    if (real != dir) index->rules[real] = rule;
}

static void dir_index_clear(DirIndex* index) {
    index->rules.clear();
    index->count = 0;
}

// Directory names are compared as the file system does: case matters.
// The levels of the last rule whose directory is the path or one of its ancestors: the path cut
// before any "/", and "/" itself for an absolute path.
static uint32_t dir_index_policy(const DirIndex* index, const char* path, uint32_t levels) {
    if (index->rules.empty()) return levels;
    std::string p(path);
    bool found = false;
    uint32_t best = 0;
    auto consider = [&](const std::string& dir) {
        auto it = index->rules.find(dir);
        if (it == index->rules.end() || (found && it->second.order < best)) return;
        found = true;
        best = it->second.order;
        levels = it->second.levels;
    };
    consider(p);
    for (size_t k = 0; k < p.size(); k++)
        if (p[k] == '/') consider(p.substr(0, k));
    if (!p.empty() && p[0] == '/') consider("/");
    return levels;
}

void sec_init() {
    SecDirsCell = mem_root_block(ser_make_block(nullptr, 8));
    dir_index_clear(&StoredIndex);
}

static Series* dir_list() {
    if (!SecDirsCell || SecDirsCell->type != T_BLOCK) sec_init();
    return val_series(SecDirsCell);
}

static void clear_dirs() {
    ser_set_tail(dir_list(), 0);
    dir_index_clear(&StoredIndex);
}

// A stored level outside 1-4 counts as the strictest: the policy never fails open.
static uint32_t sane(uint32_t level) { return level >= SEC_ALLOW && level <= SEC_QUIT ? level : SEC_QUIT; }
static uint32_t part(uint32_t packed, int n) { return (packed >> (4 * n)) & 0xF; }

void sec_allow_all() {
    Security.library = Security.shell = Security.net = Security.registry = SEC_ALLOW;
    Security.file = 0x111;
    clear_dirs();
}

// A policy given on the command line restrains the user's code: it is held back while the
// system's own boot code and the user's start-up files run, and put in force by
// sec_apply_command_line before the --do text, the script and the console.
static SecurityPolicy CommandLinePolicy;
static bool CommandLineHeld;

void sec_boot_defaults() {
    Options.flags |= OPT_SECURED;
    if (Options.flags & OPT_SECURE_GIVEN) {
        CommandLinePolicy = Security;
        CommandLineHeld = true;
        sec_allow_all();
    } else {
        Security.file = 0x111;
    }
}

static void fold_parent_policy();

// The parent's levels hold from the same point as the command line's.
void sec_apply_command_line() {
    if (CommandLineHeld) {
        CommandLineHeld = false;
        Security = CommandLinePolicy;
        clear_dirs();
    }
    fold_parent_policy();
}

// Boot-only: the start-up code reaches it once, right before the user's own code runs.
static Cell* native_boot_secure(Context* frame, Position* pos) {
    sec_apply_command_line();
    return UnsetCell;
}

static void place_boot_native(Series* block, const Cell* native, uint32_t sym, int depth) {
    for (uint32_t i = 0; i < block->tail; i++) {
        Cell* c = ser_cell(block, i);
        if (c->type == T_WORD && sym_same(val_word_sym(c), sym)) {
            uint8_t markers = c->markers;
            *c = *native;
            c->markers = markers & MARK_NEWLINE;
        } else if ((c->type == T_BLOCK || c->type == T_PAREN) && depth < 16) {
            place_boot_native(val_series(c), native, sym, depth + 1);
        }
    }
}

// The step is no word a script could unset or redefine: the native value itself takes the
// place of the word `boot-secure` in the start-up block, and no global word keeps it.
void sec_define_boot_native() {
    Series* startup = boot_block(7);
    if (!startup) return;
    uint32_t sym = sym_intern("boot-secure", 0);
    boot_define_native("boot-secure", native_boot_secure, T_NATIVE);
    Cell* slot = ctx_global_value(sym);
    Cell native = *slot;
    val_init_unset(slot);
    GcProtect keep;
    gc_protect_value(&native);
    place_boot_native(startup, &native, sym, 0);
}

// The texts of the question and the refusal are the boot script's (block 5): operation n has
// the text n places after the secopts label.
static_assert(BT_SECOPTS_CREATE_A_NEW - BT_SECOPTS_OPEN_A_PORT_FOR_READ_ONLY == SEC_OP_LINK, "one text per operation");
static const char* op_text(int op) {
    return op >= 0 && op <= SEC_OP_LINK ? boot_text(BT_SECOPTS_OPEN_A_PORT_FOR_READ_ONLY + op) : "";
}

static int NoAsking;   // while above 0, what would ask or end the program is refused instead

bool sec_no_asking(bool on) {
    bool was = NoAsking > 0;
    NoAsking += on ? 1 : -1;
    if (NoAsking < 0) NoAsking = 0;
    return was;
}

// The question could not be answered or was answered Quit: the program ends, and standard
// error names the refused operation and how to allow it first, since the abort text names nothing.
static void name_refused(const std::string& refused) {
    std::fprintf(stderr, "Refused: %s (to allow it, run with -s, or use secure in the script)\n", refused.c_str());
}

[[noreturn]] static void abort_for(const std::string& refused) {
    name_refused(refused);
    err_fatal_exit("VANTU - Security Abort");
}

// The violation text names nothing either: the line before it says what was refused.
[[noreturn]] static void violation(const std::string& refused) {
    name_refused(refused);
    err_fatal_exit(boot_text(BT_SECURE_VANTU_SECURITY_VIOLATION));
}

// Puts the question to the user (refused is what the operation is, with its target); returns
// when allowed.
static void ask(const std::string& refused, const std::string& question, bool lowering) {
    if (NoAsking) err_raise(lowering ? ERR_NEW_LEVEL : ERR_SECURITY);
    if (Options.flags & (OPT_NO_CONSOLE | OPT_CGI)) violation(refused);
    std::string prompt = question;
    // a script launched from the download cache names where it came from
    if (Options.link_text && *Options.link_text) prompt = prompt + " (script from " + Options.link_text + ")";
    int answer = PortHooks.security_ask(prompt.c_str());
    switch (answer) {
    case 1: return;
    case 2: sec_allow_all(); return;
    case 0:
        if (lowering) err_raise(ERR_NEW_LEVEL);
        err_raise(ERR_SECURITY);
    default:
        abort_for(refused);   // quit, or no dialog can be shown
    }
}

static void apply_level(uint32_t level, int op, const char* target) {
    level = sane(level);
    if (level == SEC_ALLOW) return;
    std::string refused = std::string(op_text(op)) + target;
    switch (level) {
    case SEC_THROW: err_raise(ERR_SECURITY);
    case SEC_QUIT:
        if (NoAsking) err_raise(ERR_SECURITY);
        violation(refused);
    default:
        ask(refused, boot_text(BT_SECURE_SCRIPT_REQUESTS_PERMISSION_TO) + refused, false);
    }
}

// The rules are judged by a path's leading directories, which holds only for an absolute path
// with no "." or ".." step and no empty one: "/allowed/../etc" would pass as inside "/allowed".
static bool path_is_normal(const char* path) {
    if (path[0] != '/') return false;
    const char* p = path;
    while (*p) {   // p is at a '/'
        const char* c = p + 1;
        const char* e = c;
        while (*e && *e != '/') e++;
        size_t n = (size_t)(e - c);
        if (n == 0 && *e) return false;
        if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return false;
        p = e;
    }
    return true;
}

void sec_check_path(int op, const char* path) {
    if (!path_is_normal(path)) {
        Cell f;
        val_init_series(&f, T_FILE, ser_make_string(path, std::strlen(path)), 0);
        err_raise_arg1(ERR_ACCESS_INVALID_PATH, &f);
    }
    dir_list();
    int which = op == SEC_OP_READ ? 0 : 1;
    uint32_t level = sane(part(dir_index_policy(&StoredIndex, path, Security.file), which));
    // Delete, rename, make-dir and link act on the last name itself, never on what it points to.
    std::string real = resolve_links(path, op == SEC_OP_READ || op == SEC_OP_WRITE);
    std::string written = path;
    if (written.size() > 1 && written.back() == '/') written.pop_back();
    if (real == written) {
        apply_level(level, op, path);
        return;
    }
    level = std::max(level, sane(part(dir_index_policy(&StoredIndex, real.c_str(), Security.file), which)));
    apply_level(level, op, (written + " (" + real + ")").c_str());
}

void sec_check(int op, int access_class, const Cell* target) {
    std::string text = "unknown";
    if (target && type_is_any_string(target->type)) text = (const char*)val_series(target)->data + val_index(target);
    switch (access_class) {
    case SEC_LIBRARY: apply_level(Security.library, op, text.c_str()); return;
    case SEC_SHELL: apply_level(Security.shell, op, text.c_str()); return;
    case SEC_NET: apply_level(Security.net, op, text.c_str()); return;
    case SEC_REGISTRY: apply_level(Security.registry, op, text.c_str()); return;
    default: sec_check_path(op, text.c_str());
    }
}

// ---- the native ----

static int level_of_word(const Cell* w) {
    if (!type_is_any_word(w->type)) return 0;
    for (int i = 0; i < 4; i++)
        if (sym_same(val_word_sym(w), sym_intern(LevelNames[i], 0))) return i + 1;
    return 0;
}

static uint32_t access_bits(const Cell* w) {
    if (!type_is_any_word(w->type)) return 0;
    static const struct { const char* word; uint32_t bits; } words[] = {
        {"read", 1}, {"write", 2}, {"execute", 4}, {"all", 7}};
    for (auto& a : words)
        if (sym_same(val_word_sym(w), sym_intern(a.word, 0))) return a.bits;
    return 0;
}

// A level word (all three parts) or a block [level access ...]; unnamed parts stay 0.
static uint32_t parse_levels(const Cell* v) {
    int n = level_of_word(v);
    if (n) return (uint32_t)n * 0x111;
    if (v->type != T_BLOCK) err_raise_invalid_arg(v);
    Series* s = val_series(v);
    uint32_t packed = 0;
    for (uint32_t i = val_index(v); i < s->tail; i += 2) {
        Cell* lv = ser_cell(s, i);
        int level = level_of_word(lv);
        if (!level) err_raise_invalid_arg(lv);
        if (i + 1 >= s->tail) err_raise(ERR_NO_OP_ARG);
        Cell* acc = ser_cell(s, i + 1);
        uint32_t bits = 0;
        if (acc->type == T_BLOCK) {
            Series* a = val_series(acc);
            for (uint32_t k = val_index(acc); k < a->tail; k++) {
                uint32_t b = access_bits(ser_cell(a, k));
                if (!b) err_raise_invalid_arg(ser_cell(a, k));
                bits |= b;
            }
        } else {
            bits = access_bits(acc);
        }
        if (!bits) err_raise_invalid_arg(acc);
        for (int p = 0; p < 3; p++)
            if (bits & (1u << p)) packed = (packed & ~(0xFu << (4 * p))) | ((uint32_t)level << (4 * p));
    }
    return packed;
}

static uint32_t merge_parts(uint32_t over, uint32_t base) {
    uint32_t r = 0;
    for (int p = 0; p < 3; p++) {
        uint32_t v = part(over, p);
        r |= (v ? v : part(base, p)) << (4 * p);
    }
    return r;
}

static bool parts_lower(uint32_t now, uint32_t before) {
    for (int p = 0; p < 3; p++)
        if (sane(part(now, p)) < sane(part(before, p))) return true;
    return false;
}

static void append_level(Series* out, uint32_t level) {
    ser_append_word(out, sym_intern(LevelNames[sane(level) - 1], 0));
}

static void append_file_levels(Series* out, uint32_t packed) {
    uint32_t r = part(packed, 0), w = part(packed, 1), x = part(packed, 2);
    if (r == w && w == x) {
        append_level(out, r);
        return;
    }
    Series* b = ser_make_block(nullptr, 6);
    Cell bv;
    val_init_series(&bv, T_BLOCK, b, 0);
    *ser_append_cell(out) = bv;
    const char* names[3] = {"read", "write", "execute"};
    uint32_t parts[3] = {r, w, x};
    for (int p = 0; p < 3; p++) {
        append_level(b, parts[p]);
        ser_append_word(b, sym_intern(names[p], 0));
    }
}

static Series* policy_block() {
    GcHold hold;   // names and level blocks are made before they are appended
    Series* out = ser_make_block(nullptr, 16);
    Cell ov;
    val_init_series(&ov, T_BLOCK, out, 0);
    GcProtect keep;
    gc_protect_value(&ov);
    ser_append_word(out, sym_intern("net", 0));
    append_level(out, Security.net);
    ser_append_word(out, sym_intern("library", 0));
    append_level(out, Security.library);
    ser_append_word(out, sym_intern("shell", 0));
    append_level(out, Security.shell);
    ser_append_word(out, sym_intern("file", 0));
    append_file_levels(out, Security.file);
    Series* dirs = dir_list();
    for (uint32_t i = 0; i + 1 < dirs->tail; i += 2) {
        // A copy: the policy's own names are never handed to a script.
        Cell* stored = ser_cell(dirs, i);
        Series* name = val_series(stored);
        Cell d;
        val_init_series(&d, T_FILE, ser_make_string((const char*)name->data + val_index(stored), name->tail - val_index(stored)), 0);
        *ser_append_cell(out) = d;
        append_file_levels(out, (uint32_t)val_int(ser_cell(dirs, i + 1)));
    }
    return out;
}

static std::string dir_key(const Cell* key) {
    Series* full = file_full_path(NoneCell, key);
    std::string d((const char*)full->data, full->tail);
    if (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// A directory rule appended to a list and to its index alike.
static void append_rule(Series* list, DirIndex* index, const std::string& dir, uint32_t levels, bool resolve) {
    Cell dv;
    val_init_series(&dv, T_FILE, ser_make_string(dir.data(), dir.size()), 0);
    GcProtect keep;
    gc_protect_value(&dv);
    *ser_append_cell(list) = dv;
    val_init_integer(ser_append_cell(list), (int32_t)levels);
    dir_index_add(index, dir, levels, resolve);
}

Cell* native_secure(Context* frame, Position* pos) {
    Cell level = *arg(frame, SECURE_ARG_LEVEL);
    SecurityPolicy next = Security;
    Series* current = dir_list();
    if (type_is_any_word(level.type) && sym_same(val_word_sym(&level), sym_intern("query", 0))) {
        val_init_series(ResultCell, T_BLOCK, policy_block(), 0);
        return ResultCell;
    }
    // The new list starts as the current one; its index answers each rule's inherited levels.
    Series* new_dirs = ser_copy_block(current, 0, 0, false);
    Cell nd;
    val_init_series(&nd, T_BLOCK, new_dirs, 0);
    GcProtect keep;
    gc_protect_value(&nd);
    DirIndex new_index = StoredIndex;
    if (type_is_any_word(level.type)) {
        if (sym_same(val_word_sym(&level), sym_intern("none", 0))) {
            next.net = SEC_ALLOW;
            next.file = 0x111;
        } else {
            int n = level_of_word(&level);
            if (!n) err_raise_invalid_arg(&level);
            next.net = (uint32_t)n;
            next.file = (uint32_t)n * 0x111;
        }
    } else {
        Series* s = val_series(&level);
        for (uint32_t i = val_index(&level); i < s->tail; i += 2) {
            Cell key = *ser_cell(s, i);
            if (i + 1 >= s->tail) err_raise(ERR_NO_OP_ARG);
            Cell value = *ser_cell(s, i + 1);
            uint32_t packed = parse_levels(&value);
            if (key.type == T_WORD) {
                uint32_t sym = val_word_sym(&key);
                uint32_t* slot = sym_same(sym, sym_intern("net", 0))       ? &next.net
                                 : sym_same(sym, sym_intern("library", 0)) ? &next.library
                                 : sym_same(sym, sym_intern("shell", 0))   ? &next.shell
                                 : sym_same(sym, sym_intern("registry", 0)) ? &next.registry
                                                                            : nullptr;
                if (slot) {
                    if (!part(packed, 0)) err_raise_invalid_arg(&value);   // a class needs its level
                    *slot = part(packed, 0);
                    continue;
                }
                if (sym_same(sym, sym_intern("file", 0))) {
                    next.file = merge_parts(packed, next.file);
                    ser_set_tail(new_dirs, 0);
                    dir_index_clear(&new_index);
                    continue;
                }
                err_raise_invalid_arg(&key);
            }
            if (key.type != T_FILE) err_raise_invalid_arg(&key);
            std::string d = dir_key(&key);
            uint32_t levels = merge_parts(packed, dir_index_policy(&new_index, d.c_str(), next.file));
            append_rule(new_dirs, &new_index, d, levels, true);
        }
    }
    bool lower = sane(next.net) < sane(Security.net) || sane(next.library) < sane(Security.library) ||
                 sane(next.shell) < sane(Security.shell) || sane(next.registry) < sane(Security.registry) ||
                 parts_lower(next.file, Security.file);
    // Every directory either index names, where links led included.
    for (const DirIndex* index : {&new_index, &StoredIndex}) {
        for (const auto& rule : index->rules) {
            if (lower) break;
            const char* path = rule.first.c_str();
            lower = parts_lower(dir_index_policy(&new_index, path, next.file),
                                dir_index_policy(&StoredIndex, path, Security.file));
        }
    }
    // The settings in force before: taken ahead of the question, whose Allow All changes them.
    Series* before = policy_block();
    Cell bv;
    val_init_series(&bv, T_BLOCK, before, 0);
    gc_protect_value(&bv);
    if (lower) ask(op_text(SEC_OP_LOWER), boot_text(BT_SECURE_SCRIPT_REQUESTS_PERMISSION_TO_LOWER), true);
    Security = next;
    val_init_series(SecDirsCell, T_BLOCK, new_dirs, 0);   // the root cell now holds the new list
    StoredIndex = std::move(new_index);
    val_init_series(ResultCell, T_BLOCK, before, 0);
    return ResultCell;
}

// ---- the hand-over to a run this one starts ----

// The text: seven digits (library, shell, net, registry, then file read, write and execute),
// then per directory ";", its three digits, the length of its name, ":" and the name. Each
// directory that either index names carries the levels that hold there, so the deepest one
// holding a path gives that path's levels, whatever order the rules were set in.
static const size_t HandOverLimit = 100000;   // well below the kernel's bound on one argument

static char level_digit(uint32_t level) { return (char)('0' + sane(level)); }

bool sec_hand_over(std::string* out) {
    dir_list();
    std::string text;
    for (uint32_t level : {Security.library, Security.shell, Security.net, Security.registry}) text += level_digit(level);
    for (int p = 0; p < 3; p++) text += level_digit(part(Security.file, p));
    std::vector<std::string> dirs;
    for (const auto& rule : StoredIndex.rules) dirs.push_back(rule.first);
    std::sort(dirs.begin(), dirs.end());
    for (const std::string& d : dirs) {
        uint32_t levels = dir_index_policy(&StoredIndex, d.c_str(), Security.file);
        text += ';';
        for (int p = 0; p < 3; p++) text += level_digit(part(levels, p));
        text += std::to_string(d.size()) + ':' + d;
        if (text.size() > HandOverLimit) return false;
    }
    *out = std::move(text);
    return true;
}

static bool read_level(const char** t, uint32_t* level) {
    if (**t < '1' || **t > '4') return false;
    *level = (uint32_t)(*(*t)++ - '0');
    return true;
}

using DirLevels = std::vector<std::pair<std::string, uint32_t>>;

static bool parse_hand_over(const char* t, SecurityPolicy* policy, DirLevels* dirs) {
    uint32_t v[7];
    for (uint32_t& level : v)
        if (!read_level(&t, &level)) return false;
    *policy = SecurityPolicy{v[0], v[1], v[2], v[3], v[4] | v[5] << 4 | v[6] << 8};
    while (*t) {
        if (*t++ != ';') return false;
        uint32_t l[3];
        for (uint32_t& level : l)
            if (!read_level(&t, &level)) return false;
        if (*t < '0' || *t > '9') return false;
        size_t n = 0;
        while (*t >= '0' && *t <= '9') {
            n = n * 10 + (size_t)(*t++ - '0');
            if (n > HandOverLimit) return false;
        }
        if (*t++ != ':') return false;
        std::string d(t, strnlen(t, n));
        if (d.size() != n || !path_is_normal(d.c_str())) return false;
        t += n;
        dirs->emplace_back(d, l[0] | l[1] << 4 | l[2] << 8);
    }
    return true;
}

static size_t dir_depth(const std::string& d) { return d == "/" ? 0 : (size_t)std::count(d.begin(), d.end(), '/'); }

static uint32_t stricter_parts(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int p = 0; p < 3; p++) r |= std::max(sane(part(a, p)), sane(part(b, p))) << (4 * p);
    return r;
}

static bool shallower(const std::string& a, const std::string& b) {
    size_t da = dir_depth(a), db = dir_depth(b);
    return da != db ? da < db : a < b;
}

// This run's own policy and the one its parent handed over become one: every class, every
// file part and every directory gets the stricter of the two.
static void fold_parent_policy() {
    static bool folded;
    if (folded || !Options.parent_policy) return;
    folded = true;
    SecurityPolicy parent;
    DirLevels dirs;
    if (!parse_hand_over(Options.parent_policy, &parent, &dirs)) {
        // not a text this program wrote: the strictest policy, never none
        parent = SecurityPolicy{SEC_QUIT, SEC_QUIT, SEC_QUIT, SEC_QUIT, SEC_QUIT * 0x111};
        dirs.clear();
    }
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return shallower(a.first, b.first); });
    DirIndex from_parent;
    for (const auto& d : dirs) dir_index_add(&from_parent, d.first, d.second, false);
    std::vector<std::string> names;
    for (const DirIndex* index : {&from_parent, &StoredIndex})
        for (const auto& rule : index->rules) names.push_back(rule.first);
    std::sort(names.begin(), names.end(), shallower);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    DirLevels merged;
    for (const std::string& d : names)
        merged.emplace_back(d, stricter_parts(dir_index_policy(&from_parent, d.c_str(), parent.file),
                                              dir_index_policy(&StoredIndex, d.c_str(), Security.file)));
    Security.library = std::max(sane(Security.library), sane(parent.library));
    Security.shell = std::max(sane(Security.shell), sane(parent.shell));
    Security.net = std::max(sane(Security.net), sane(parent.net));
    Security.registry = std::max(sane(Security.registry), sane(parent.registry));
    Security.file = stricter_parts(Security.file, parent.file);
    clear_dirs();
    for (const auto& d : merged) append_rule(dir_list(), &StoredIndex, d.first, d.second, false);
}
