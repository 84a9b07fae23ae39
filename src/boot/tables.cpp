// Build-time generator: reads the boot script and the components and writes the headers of every
// number the system reads from them by position, one per concern beside OUTPUT.h (actions, boot
// words, texts, system-object slots, error codes, each subsystem's frame slots, the fields of the
// objects components define); OUTPUT.h includes them all.
// Usage: vantu_tables BOOT.vn OUTPUT.h [NAME=FILE[+FILE...] ...], one argument per component.
// Needs nothing of the interpreter: the reader of boot_script.h.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "boot_script.h"

using namespace boot_script;

namespace {

bool is_set_word(const Node& n) { return n.kind == 'w' && n.text.size() > 1 && n.text.back() == ':' && n.text[0] != ':'; }
std::string bare(const Node& n) { return is_set_word(n) ? n.text.substr(0, n.text.size() - 1) : n.text; }

// A word as a C identifier: upper case, hyphens and camel-case humps as underscores,
// ? as _Q, ~ as _T, * as _PTR; the lone operator words get names of their own.
std::string ident(const std::string& word) {
    if (word == "-") return "MINUS";
    if (word == "|") return "BAR";
    std::string out;
    char prev = 0;
    for (char c : word) {
        std::string piece;
        if (c >= 'a' && c <= 'z') piece = std::string(1, (char)(c - 32));
        else if (c >= 'A' && c <= 'Z') piece = (prev >= 'a' && prev <= 'z' ? "_" : "") + std::string(1, c);
        else if (c >= '0' && c <= '9') piece = std::string(1, c);
        else if (c == '?') piece = "_Q";
        else if (c == '~') piece = "_T";
        else if (c == '*') piece = "_PTR";
        else if (c == '!') piece = "_X";
        else piece = "_";
        for (char p : piece)
            if (!(p == '_' && (out.empty() || out.back() == '_'))) out += p;
        prev = c;
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty()) fail("no identifier for word '" + word + "'");
    return out;
}

// Field names of an object spec in slot order (slot 0, self, not included).
std::vector<std::string> fields_of(const std::vector<Node>& spec) {
    std::vector<std::string> f;
    std::set<std::string> seen;
    for (const Node& n : spec)
        if (is_set_word(n) && seen.insert(bare(n)).second) f.push_back(bare(n));
    return f;
}

// The spec block of the object made for a field: field: make object! [...] or make proto [...].
const std::vector<Node>* object_spec(const std::vector<Node>& spec, const std::string& field) {
    const std::vector<Node>* found = nullptr;
    for (size_t i = 0; i + 3 < spec.size(); i++)
        if (spec[i].text == field + ":" && spec[i + 1].text == "make" && spec[i + 3].kind == 'b') found = &spec[i + 3].items;
    return found;
}

// The spec block of the object a component makes for a set-word or set-path, which may share
// its value with others: face: system/standard/face: make object! [...].
const std::vector<Node>* defined_spec(const std::vector<Node>& top, const std::string& target) {
    const std::vector<Node>* found = nullptr;
    for (size_t i = 0; i < top.size(); i++) {
        if (top[i].text != target + ":") continue;
        size_t k = i + 1;
        while (k < top.size() && is_set_word(top[k])) k++;
        if (k + 2 < top.size() && top[k].text == "make" && top[k + 2].kind == 'b') found = &top[k + 2].items;
    }
    return found;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text of FILE[+FILE...]: the parts joined in that order, each begun on a line of its own.
std::string read_parts(const std::string& paths) {
    std::string text;
    for (size_t from = 0; from <= paths.size();) {
        size_t plus = paths.find('+', from);
        if (plus == std::string::npos) plus = paths.size();
        text += read_file(paths.substr(from, plus - from));
        if (!text.empty() && text.back() != '\n') text += '\n';
        from = plus + 1;
    }
    return text;
}

// The generated headers, one per concern, so that an edit of one part of the script recompiles
// only the files reading that part; names stay unique across all of them.
struct Output {
    std::map<std::string, std::string> files;   // header name -> its text
    std::vector<std::string> order;
    std::string* current = nullptr;
    std::map<std::string, std::string> names;   // each name and what it was derived from
    void to(const std::string& file, const std::string& what) {
        auto [at, fresh] = files.insert({file, ""});
        current = &at->second;
        if (!fresh) return;
        order.push_back(file);
        *current = "// Generated at build time from the boot script and the components: " + what + ".\n"
                   "// Do not edit; change the scripts and rebuild.\n#pragma once\n\n";
    }
    void line(const std::string& s) { *current += s + "\n"; }
    void constant(const std::string& name, long value, const std::string& note = "", const std::string& from = "") {
        std::string origin = from.empty() ? note : from;
        auto [at, fresh] = names.insert({name, origin});
        if (!fresh) fail("name " + name + " derived twice: from " + (at->second.empty() ? "another table" : at->second) +
                         " and from " + (origin.empty() ? "another table" : origin));
        line("    " + name + " = " + std::to_string(value) + "," + (note.empty() ? "" : "   // " + note));
    }
};

// Rows of boot_spec_slots, one for every native and action spec given names of slots.
std::string SlotRows;

// The words of a function spec that take a slot of its frame, in slot order: words, get-words,
// lit-words and refinements, as the frame is made from the spec at run time.
std::vector<std::string> slot_words(const std::vector<Node>& spec) {
    std::vector<std::string> words;
    for (const Node& n : spec) {
        if (n.kind != 'w' || n.text.empty()) continue;
        if (is_set_word(n)) fail("the spec holds the set-word " + n.text);
        char c = n.text[0];
        if ((c >= '0' && c <= '9') || c == '+' || c == '#' || c == '%') continue;
        words.push_back(n.text);
    }
    return words;
}

// The native and action specs of a script's top level: name: native [spec] (or action).
std::vector<std::pair<std::string, const std::vector<Node>*>> specs_of(const std::vector<Node>& nodes, const char* kind) {
    std::vector<std::pair<std::string, const std::vector<Node>*>> found;
    for (size_t k = 0; k + 2 < nodes.size(); k++)
        if (is_set_word(nodes[k]) && nodes[k + 1].text == kind && nodes[k + 2].kind == 'b')
            found.push_back({bare(nodes[k]), &nodes[k + 2].items});
    return found;
}

// The slots of one spec: PREFIX_ARG_WORD for an argument (a refinement's own too), PREFIX_REF_WORD
// for a refinement, PREFIX_SLOT_COUNT for the frame's size. Its row in SlotRows holds the spec's
// words, for the check at run time against the frame the spec makes.
void slot_enum(Output& out, const std::string& source, const std::string& kind,
               const std::string& name, const std::vector<Node>& spec, const std::string& prefix) {
    std::vector<std::string> words = slot_words(spec);
    std::string from = kind + " " + name + (source.empty() ? "" : " of " + source);
    std::string list;
    for (size_t k = 0; k < words.size(); k++) {
        const std::string& w = words[k];
        bool refinement = w[0] == '/';
        std::string plain = w.substr(w[0] == '/' || w[0] == ':' || w[0] == '\'' ? 1 : 0);
        out.constant(prefix + (refinement ? "_REF_" : "_ARG_") + ident(plain), (long)k, name + " " + w, from);
        list += (k ? " " : "") + w;
    }
    out.constant(prefix + "_SLOT_COUNT", (long)words.size(), "", from);
    SlotRows += "    {\"" + source + "\", \"" + kind + "\", \"" + name + "\", \"" + list + "\", " +
            std::to_string(words.size()) + "},\n";
}

// One enum of slots: prefix_SELF 0, then the fields, then prefix_COUNT.
void object_enum(Output& out, const std::string& what, const std::vector<Node>* spec, const std::string& prefix) {
    if (!spec) fail("the boot script has no object " + what);
    out.line("// " + what + "; slot 0 is self.");
    out.line("enum : int {");
    out.constant(prefix + "SELF", 0);
    std::vector<std::string> f = fields_of(*spec);
    for (size_t i = 0; i < f.size(); i++) out.constant(prefix + ident(f[i]), (long)i + 1);
    out.constant(prefix + "COUNT", (long)f.size() + 1);
    out.line("};\n");
}

// The words of a text, for its name: runs of letters and digits; a format code counts by its letter.
std::vector<std::string> text_words(const std::string& text) {
    std::vector<std::string> words;
    std::string w;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            w += c;
            continue;
        }
        if (!w.empty()) words.push_back(ident(w));
        w.clear();
    }
    if (!w.empty()) words.push_back(ident(w));
    return words;
}

std::string joined(const std::vector<std::string>& words, size_t k) {
    std::string s;
    for (size_t i = 0; i < k && i < words.size(); i++) s += (i ? "_" : "") + words[i];
    return s;
}

// Texts are named BT_ + their label + their first three words (a first word repeating the
// label is left out), with more words while another text of the label starts the same way.
void texts_enum(Output& out, const std::vector<Node>& block) {
    struct Text { size_t position; std::vector<std::string> words; };
    std::vector<std::pair<std::string, std::vector<Text>>> groups;
    out.line("// Block 5 texts by index; the labels are elements too.");
    out.line("enum BootText : int {");
    std::vector<std::string> names(block.size());
    for (size_t i = 0; i < block.size(); i++) {
        const Node& n = block[i];
        if (is_set_word(n)) {
            groups.push_back({ident(bare(n)), {}});
            names[i] = "BT_" + ident(bare(n)) + "_LABEL";
            continue;
        }
        if (n.kind != 's') fail("text " + std::to_string(i) + " is not a string");
        if (groups.empty()) fail("text " + std::to_string(i) + " has no label");
        std::vector<std::string> words = text_words(n.text);
        if (!words.empty() && words[0] == groups.back().first) words.erase(words.begin());
        groups.back().second.push_back({i, words});
    }
    for (auto& [label, texts] : groups)
        for (const Text& t : texts) {
            size_t k = std::min<size_t>(3, t.words.size());
            for (;; k++) {
                bool clash = false;
                for (const Text& u : texts)
                    if (&u != &t && joined(u.words, k) == joined(t.words, k)) clash = true;
                if (!clash || k >= t.words.size()) break;
            }
            names[t.position] = "BT_" + label + (k ? "_" + joined(t.words, k) : "");
        }
    for (size_t i = 0; i < block.size(); i++)
        out.constant(names[i], (long)i, block[i].kind == 's' ? "\"" + block[i].text + "\"" : block[i].text);
    out.constant("BT_COUNT", (long)block.size());
    out.line("};\n");
}

// The objects that components define and the system reads by position: the object's path
// from the system object, the component that makes it and the prefix of its names.
struct ComponentObject { const char* component; const char* path; const char* prefix; };
const ComponentObject component_objects_read[] = {
    {"graphics", "system/standard/face", "FACE_"}, {"graphics", "system/standard/face/edge", "EDGE_"},
    {"graphics", "system/standard/face/font", "FONT_"}, {"graphics", "system/standard/face/para", "PARA_"},
    {"graphics", "system/standard/face/feel", "FEEL_"},
    {"varo", "system/vidu", "VIDU_"}, {"varo", "system/vidu/line-info", "LINEINFO_"},
};

// The spec of the object at a path: the longest leading part of it the component sets, then
// the fields under that.
const std::vector<Node>* component_spec(const std::vector<Node>& top, const std::string& path) {
    for (size_t cut = path.size(); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
        const std::vector<Node>* spec = defined_spec(top, path.substr(0, cut));
        std::stringstream rest(cut < path.size() ? path.substr(cut + 1) : "");
        for (std::string field; spec && std::getline(rest, field, '/');) spec = object_spec(*spec, field);
        if (spec) return spec;
    }
    return nullptr;
}

// Components are given as NAME=FILE, the files of one joined by +.
void component_objects(Output& out, int count, char** args) {
    std::vector<std::pair<std::string, std::vector<Node>>> components;
    for (int k = 0; k < count; k++) {
        std::string a = args[k];
        size_t eq = a.find('=');
        if (eq == std::string::npos) fail("component argument without a name: " + a);
        std::vector<Node> top;
        for (size_t from = eq + 1; from <= a.size();) {
            size_t plus = a.find('+', from);
            std::string file = a.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
            std::vector<Node> part = read_script(read_file(file));
            top.insert(top.end(), part.begin(), part.end());
            if (plus == std::string::npos) break;
            from = plus + 1;
        }
        components.push_back({a.substr(0, eq), top});
    }
    out.to("boot_components.h", "the native counts of the components and the objects they make");
    out.line("// Native specs of each component, bound to its native table.");
    out.line("enum : int {");
    for (auto& [name, nodes] : components) {
        int natives = 0;
        for (size_t k = 0; k + 2 < nodes.size(); k++)
            if (is_set_word(nodes[k]) && nodes[k + 1].text == "native" && nodes[k + 2].kind == 'b') natives++;
        out.constant("NATIVE_COUNT_" + ident(name), natives);
    }
    out.line("};\n");
    for (auto& [name, nodes] : components) {
        out.to("boot_slots_" + name + ".h", "the frame slots of the natives of the component " + name);
        out.line("enum : int {");
        for (auto& [native, spec] : specs_of(nodes, "native")) slot_enum(out, name, "native", native, *spec, ident(native));
        out.line("    " + ident(name) + "_SLOT_NAMES_END");   // a component may have no natives
        out.line("};");
    }
    out.to("boot_components.h", "");
    std::string rows;
    for (const ComponentObject& o : component_objects_read) {
        const std::vector<Node>* top = nullptr;
        for (auto& [name, nodes] : components)
            if (name == o.component) top = &nodes;
        if (!top) fail(std::string("the component ") + o.component + " was not given");
        const std::vector<Node>* spec = component_spec(*top, o.path);
        if (!spec) fail(std::string("the component ") + o.component + " makes no object " + o.path);
        object_enum(out, std::string(o.path) + ", made by the component " + o.component, spec, o.prefix);
        std::string prefix = o.prefix;
        std::string list = "boot_fields_" + prefix.substr(0, prefix.size() - 1);
        out.line("static const char* const " + list + "[] = {");
        std::string names = "   ";
        for (const std::string& f : fields_of(*spec)) names += " \"" + f + "\",";
        out.line(names);
        out.line("};\n");
        rows += std::string("    {\"") + o.component + "\", \"" + o.path + "\", " + list + ", " + prefix + "COUNT - 1},\n";
    }
    out.line("// Checked when the component has loaded: the field names at the positions above.");
    out.line("struct BootObjectFields { const char* component; const char* path; const char* const* fields; int count; };");
    out.line("static const BootObjectFields boot_object_fields[] = {");
    *out.current += rows;
    out.line("};");
}

}  // namespace

static int generate(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BOOT.vn[+PART.vn...] OUTPUT.h [NAME=FILE[+FILE...] ...]\n", argv[0]);
        return 2;
    }
    std::vector<Node> top = read_script(read_parts(argv[1]));
    if (top.size() != 1 || top[0].kind != 'b' || top[0].items.size() != 8) fail("the boot script is not one block of eight blocks");
    const std::vector<Node>& blocks = top[0].items;
    for (const Node& b : blocks)
        if (b.kind != 'b') fail("a block of the boot script is not a block");

    Output out;
    out.to("boot_actions.h", "the actions, their frame slots and the counts of the boot script's blocks");

    // Block 0: actions numbered from 1, then the infix operators.
    const std::vector<Node>& b0 = blocks[0].items;
    std::vector<std::string> actions;
    size_t i = 0;
    for (; i + 2 < b0.size() && is_set_word(b0[i]) && b0[i + 1].text == "action" && b0[i + 2].kind == 'b'; i += 3)
        actions.push_back(bare(b0[i]));
    int operators = 0;
    for (; i + 2 < b0.size() && b0[i].text == "infix" && b0[i + 1].kind == 's'; i += 3) operators++;
    if (i != b0.size()) fail("block 0 holds more than actions and infix operators");
    // Block 1: native specs.
    const std::vector<Node>& b1 = blocks[1].items;
    int natives = 0;
    for (size_t k = 0; k + 2 < b1.size(); k++)
        if (is_set_word(b1[k]) && b1[k + 1].text == "native" && b1[k + 2].kind == 'b') natives++;

    out.line("enum : int {");
    out.constant("BOOT_ACTION_COUNT", (long)actions.size());
    out.constant("BOOT_OPERATOR_COUNT", operators);
    out.constant("BOOT_NATIVE_COUNT", natives);
    out.line("};\n");

    // The port actions continue the numbering of block 0; they have no action words of their own.
    static const char* const port_actions[] = {"init", "open", "read", "write", "update", "close", "query",
                                               "truncate", "awake", "get-sub-port", "get-modes", "set-modes"};
    size_t port_count = sizeof port_actions / sizeof port_actions[0];
    std::vector<std::string> all = actions;
    all.insert(all.end(), port_actions, port_actions + port_count);
    out.line("// Actions are numbered from 1 in block 0, then the port actions; 0 is a type test.");
    out.line("// A word's ? or ~ is left out of its name unless another action then has the same one.");
    out.line("enum Action : int {");
    out.constant("A_TYPE_TEST", 0);
    for (size_t k = 0; k < all.size(); k++) {
        std::string word = all[k];
        if (word.size() > 1 && (word.back() == '?' || word.back() == '~')) {
            std::string plain = word.substr(0, word.size() - 1);
            bool taken = false;
            for (const std::string& other : all) taken |= other == plain;
            if (!taken) word = plain;
        }
        out.constant("A_" + ident(word), (long)k + 1, all[k]);
    }
    out.constant("A_MAX", (long)all.size() + 1, "action numbers run 0 .. A_MAX - 1");
    out.line("};\n");
    out.line("// Frame slots of each action, by the name of its number: ACTION_INSERT_ARG_SERIES.");
    out.line("enum : int {");
    for (size_t k = 0; k + 2 < b0.size() && is_set_word(b0[k]) && b0[k + 1].text == "action"; k += 3) {
        std::string word = bare(b0[k]);
        std::string plain = word;
        if (word.size() > 1 && (word.back() == '?' || word.back() == '~')) {
            bool taken = false;
            for (const std::string& other : all) taken |= other == word.substr(0, word.size() - 1);
            if (!taken) plain = word.substr(0, word.size() - 1);
        }
        slot_enum(out, "", "action", word, b0[k + 2].items, "ACTION_" + ident(plain));
        std::vector<std::string> slots = slot_words(b0[k + 2].items);
        if (slots.empty() || slots[0][0] == '/') fail("the action " + word + " takes no value first");
        if (word == "path") {
            if (slots.size() != 2) fail("the action path takes other than a value and a selector");
            out.constant("ACTION_PATH_ARG_SETTING", 2, "path: the value a set-path sets, in the slot the evaluator adds",
                         "action path");
        }
    }
    out.constant("ACTIONS_ARG_SUBJECT", 0, "every action: the value it is sent to", "the actions");
    out.line("};\n");
    out.to("boot_slots_core.h", "the frame slots of the boot script's natives and of its functions run natively");
    out.line("// Frame slots of each native of the boot script: CHECKSUM_ARG_DATA, CHECKSUM_REF_TCP.");
    out.line("enum : int {");
    for (auto& [native, spec] : specs_of(b1, "native")) slot_enum(out, "", "native", native, *spec, ident(native));
    out.line("};\n");
    out.to("boot_actions.h", "");
    out.line("// Port actions have no specs: their frame holds the port, then the values the caller gives.");
    out.line("enum : int {");
    out.constant("PORT_ACTION_ARG_VALUE", 1, "", "the port actions");
    out.constant("PORT_ACTION_ARG_VALUE2", 2, "", "the port actions");
    out.constant("PORT_ACTION_ARG_VALUE3", 3, "", "the port actions");
    out.line("};\n");
    out.to("boot_slots_core.h", "");
    out.line("// Frame slots of the functions of block 2 the interpreter runs natively (see fast.cpp).");
    out.line("enum : int {");
    const std::vector<Node>& b2 = blocks[2].items;
    for (const char* function : {"append", "repend", "join", "rejoin", "func"}) {
        const std::vector<Node>* spec = nullptr;
        for (size_t k = 0; k + 3 < b2.size(); k++)
            if (b2[k].text == std::string(function) + ":") {
                if (b2[k + 1].text == "func" && b2[k + 2].kind == 'b') spec = &b2[k + 2].items;
                if (b2[k + 1].text == "make" && b2[k + 2].text == "function!" && b2[k + 3].kind == 'b') spec = &b2[k + 3].items;
            }
        if (!spec) fail(std::string("block 2 defines no function ") + function);
        slot_enum(out, "", "function", function, *spec, ident(function));
    }
    out.line("};\n");
    out.to("boot_actions.h", "");
    out.line("enum : int {");
    out.constant("BOOT_PORT_ACTION_COUNT", (long)port_count);
    out.constant("BOOT_ALL_ACTION_COUNT", (long)all.size());
    out.line("};\n");
    out.line("// Word of each action (0 has none).");
    out.line("static const char* const boot_action_names[A_MAX] = {");
    out.line("    nullptr,");
    for (const std::string& a : all) out.line("    \"" + a + "\",");
    out.line("};\n");

    // Block 4: the boot words, in sections begun by marker set-words; a word met again in a
    // later section is named after that section (BW_VARO_TIME), never after its position.
    const std::vector<Node>& b4 = blocks[4].items;
    out.to("boot_words.h", "the boot words");
    out.line("// Boot word list: entry n is the symbol of word n. The marker set-words give 0;");
    out.line("// the closing set-word is not read. A word met again in a later section carries");
    out.line("// the section's name.");
    out.line("enum BootWord : int {");
    std::set<std::string> words, section_words;
    std::string section;
    for (size_t k = 0; k < b4.size(); k++) {
        if (b4[k].kind != 'w') fail("boot word " + std::to_string(k) + " is not a word");
        std::string word = ident(bare(b4[k]));
        std::string name = "BW_" + word;
        if (!section_words.insert(word).second)
            fail("the boot word " + b4[k].text + " stands twice in one section");
        if (!words.insert(name).second) {
            if (section.empty()) fail("the boot word " + b4[k].text + " stands twice before the first section");
            name = "BW_" + section + "_" + word;
            if (!words.insert(name).second) fail("two boot words are both named " + name);
        }
        out.constant(name, (long)k, b4[k].text);
        if (is_set_word(b4[k]) && k > 0) {   // a marker: what follows is its section
            section = word == "W_V" ? "VARO" : word == "DW" ? "DRAW" : word;
            section_words.clear();
        }
    }
    bool closing_marker = !b4.empty() && is_set_word(b4.back());
    out.constant("BW_COUNT", (long)b4.size(), "elements of block 4");
    out.constant("BW_TABLE_SIZE", (long)b4.size() - (closing_marker ? 1 : 0), "entries of the word table");
    out.line("};\n");
    // Spelled out for the tables that name a boot word twice, by position and by its text: the
    // build compares the two (draw commands), the boot names a word left without its row.
    out.line("// Each boot word as written (a marker without its colon).");
    out.line("inline constexpr const char* boot_word_names[BW_COUNT] = {");
    for (const Node& n : b4) {
        std::string text;
        for (char ch : bare(n)) text += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        out.line("    \"" + text + "\",");
    }
    out.line("};\n");

    out.to("boot_texts.h", "the texts of the boot script");
    texts_enum(out, blocks[5].items);

    // Block 3: the system object and the sub-objects system code reads by slot.
    const std::vector<Node>* sys = object_spec(blocks[3].items, "system");
    out.to("boot_system.h", "the fields of the system object and of the objects below it");
    object_enum(out, "Fields of the system object", sys, "SYS_");
    struct Sub { const char* path; const char* prefix; };
    static const Sub subs[] = {
        {"options", "SYSOPT_"}, {"options/cgi", "SYSCGI_"}, {"user", "SYSUSER_"}, {"script", "SYSSCRIPT_"},
        {"console", "SYSCONSOLE_"}, {"ports", "SYSPORTS_"}, {"network", "SYSNET_"}, {"locale", "SYSLOCALE_"},
        {"error", "ERRCAT_"}, {"standard", "STD_"}, {"standard/script", "STDSCRIPT_"}, {"standard/port", "PO_"},
        {"standard/port-flags", "STDPFLAGS_"}, {"standard/email", "STDEMAIL_"}, {"standard/error", "EF_"},
        {"standard/port-state", "PS_"}, {"standard/compress", "STDCOMPRESS_"}, {"standard/checksum", "STDCHECKSUM_"},
        {"standard/net-interface", "STDNETIF_"}, {"standard/shell", "STDSHELL_"}, {"standard/crypt", "STDCRYPT_"},
        {"standard/crypt-dh", "STDDH_"}, {"standard/crypt-dsa", "STDDSA_"}, {"standard/crypt-dsa-sig", "STDDSASIG_"},
        {"standard/crypt-rsa", "STDRSA_"},
    };
    for (const Sub& sub : subs) {
        const std::vector<Node>* spec = sys;
        std::string path = sub.path;
        for (size_t from = 0; spec;) {
            size_t slash = path.find('/', from);
            spec = object_spec(*spec, path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        // The catalogue's categories go with the error codes: error.h needs nothing else.
        out.to(path == "error" ? "boot_errors.h" : "boot_system.h", path == "error" ? "the error codes and the catalogue's categories" : "");
        object_enum(out, "system/" + path, spec, sub.prefix);
    }

    // The error catalogue: messages per category (a category that is no object holds none).
    const std::vector<Node>* catalogue = object_spec(*sys, "error");
    out.to("boot_errors.h", "");
    out.line("// Messages per category of the error catalogue, in category order.");
    out.line("static const int boot_error_message_counts[ERRCAT_COUNT - 1] = {");
    std::string counts = "   ";
    for (const std::string& category : fields_of(*catalogue)) {
        const std::vector<Node>* c = object_spec(*catalogue, category);
        size_t n = c ? fields_of(*c).size() : 0;
        if (c && n < 2) fail("error category " + category + " lacks its code and type");
        counts += " " + std::to_string(c ? n - 2 : 0) + ",";
    }
    out.line(counts);
    out.line("};\n");

    // Error codes: category n (from 0) holds codes n * 100 on, in message order. An id met in
    // an earlier category carries its own category's name.
    out.line("enum ErrorCode : int {");
    std::set<std::string> ids;
    std::vector<std::string> categories = fields_of(*catalogue);
    for (size_t n = 0; n < categories.size(); n++) {
        const std::vector<Node>* c = object_spec(*catalogue, categories[n]);
        if (!c) continue;
        std::vector<std::string> f = fields_of(*c);
        if (f[0] != "code" || f[1] != "type") fail("error category " + categories[n] + " does not open with code and type");
        for (size_t i = 0; i + 1 < c->size(); i++)
            if ((*c)[i].text == "code:" && (*c)[i + 1].text != std::to_string(n * 100))
                fail("error category " + categories[n] + " does not have the code " + std::to_string(n * 100));
        if (f.size() - 2 > 100) fail("error category " + categories[n] + " holds more than 100 messages");
        // A field given twice makes one slot: the earlier message would be lost and the codes after it move.
        std::set<std::string> seen;
        for (const Node& field : *c)
            if (is_set_word(field) && !seen.insert(bare(field)).second)
                fail("the error id " + bare(field) + " stands twice in the category " + categories[n]);
        for (size_t m = 2; m < f.size(); m++) {
            std::string name = "ERR_" + ident(f[m]);
            if (!ids.insert(name).second) name = "ERR_" + ident(categories[n]) + "_" + ident(f[m]);
            out.constant(name, (long)(n * 100 + m - 2), categories[n] + "/" + f[m]);
        }
    }
    out.line("};\n");

    component_objects(out, argc - 3, argv + 3);

    out.to("boot_spec_slots.h", "the words of every spec given slot names");
    out.line("// The words of every spec given slot names, in slot order (source \"\" is the boot");
    out.line("// script), checked at run time against the frame each spec makes.");
    out.line("struct BootSpecSlots { const char* source; const char* kind; const char* name; const char* words; int count; };");
    out.line("static const BootSpecSlots boot_spec_slots[] = {");
    *out.current += SlotRows;
    out.line("};");

    // The header of them all, for a file that reads many parts.
    std::string dir = argv[2];
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
    std::vector<std::string> parts = out.order;
    out.to(argv[2] + (slash == std::string::npos ? 0 : slash + 1), "every part below");
    for (const std::string& part : parts) out.line("#include \"interp/" + part + "\"");

    // Each written only when it changed, so that an edit of the script elsewhere rebuilds nothing.
    for (auto& [name, text] : out.files) {
        std::string path = dir + name;
        std::ifstream old(path, std::ios::binary);
        std::stringstream previous;
        if (old) previous << old.rdbuf();
        if (old && previous.str() == text) continue;
        old.close();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) fail("cannot write " + path);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return generate(argc, argv);
    } catch (const BootScriptError& e) {
        std::fprintf(stderr, "vantu_tables: %s\n", e.what());
        return 1;
    }
}
