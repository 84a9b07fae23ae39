// The command-line parser: argv into the options record and the command-line security levels.
// Relies on nothing of the interpreter: it runs before the interpreter exists.
#include "options.h"

OptionsRecord Options;
SecurityPolicy Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};

// Option names and level words are ASCII; the interpreter's case tables are not filled yet.
static int same_name(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
        if (!x) return 1;
    }
}

// The same level for read, write and execute.
static uint32_t packed_file_levels(uint32_t level) { return level | level << 4 | level << 8; }

static const struct { const char* word; uint32_t level; } level_words[] = {
    {"allow", SEC_ALLOW}, {"ask", SEC_ASK}, {"throw", SEC_THROW}, {"quit", SEC_QUIT},
};

static uint32_t level_of_word(const char* word) {
    for (const auto& row : level_words)
        if (same_name(word, row.word)) return row.level;
    return 0;
}

// Long options that only set flags.
static const struct { const char* name; uint32_t flags; } long_flag_options[] = {
    {"nowindow", OPT_NO_CONSOLE},
    {"quiet", OPT_QUIET},
    {"cgi", OPT_CGI | OPT_QUIET | OPT_NO_CONSOLE},
    {"trace", OPT_TRACE},
    {"noinstall", OPT_NOINSTALL},
    {"no-install", OPT_NOINSTALL},
    {"reinstall", OPT_REINSTALL},
    {"uninstall", OPT_UNINSTALL},
    {"no-restart", OPT_NO_RESTART},
    {"nowandesk", OPT_NO_DESKTOP},
};

// Letters of a "-" group that only set flags.
static const struct { char letter; uint32_t flags; } letter_flag_options[] = {
    {'q', OPT_QUIET},
    {'c', OPT_CGI | OPT_QUIET | OPT_NO_CONSOLE},
    {'i', OPT_NOINSTALL},
    {'t', OPT_TRACE},
    {'u', OPT_UNINSTALL},
    {'v', OPT_NO_DESKTOP},
    {'w', OPT_NO_CONSOLE},
};

static const char** text_slot(OptionsRecord* options, const char* name) {
    if (same_name(name, "do")) return &options->do_text;
    if (same_name(name, "link")) return &options->link_text;
    if (same_name(name, "server")) return &options->server_text;
    if (same_name(name, "version")) return &options->version_text;
    return nullptr;
}

void options_parse(int argc, char** argv, OptionsRecord* options) {
    *options = OptionsRecord{};
    options->program_path = argc > 0 ? argv[0] : nullptr;
    options->flags = OPT_QUIET;
    bool security_locked = false;   // after -l, -s and --secure have no effect

    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') {
            const char* name = arg + 2;
            bool has_value = i + 1 < argc;   // an option missing its value is ignored
            if (*name == 0) {
                // Everything after "--" belongs to the script, never to the interpreter.
                options->script_index = i;
                return;
            }
            if (*name == '\r') continue;
            bool known = false;
            for (const auto& row : long_flag_options)
                if (same_name(name, row.name)) {
                    options->flags |= row.flags;
                    known = true;
                    break;
                }
            if (known) continue;
            if (same_name(name, "secure")) {
                if (!has_value) continue;
                const char* word = argv[++i];
                if (security_locked) continue;
                uint32_t level = level_of_word(word);
                if (level == 0) {
                    // A mistyped level must not switch the default policy off.
                    options->flags |= OPT_HELP;
                    continue;
                }
                Security.library = Security.shell = Security.net = level;
                Security.file = packed_file_levels(level);
                options->flags |= OPT_SECURE_GIVEN;
                continue;
            }
            if (same_name(name, "secure-cmd")) {
                Security.library = Security.shell = SEC_ASK;
                continue;
            }
            if (same_name(name, "parent-policy")) {
                // It only ever makes the policy stricter, so -l leaves it; the first one holds.
                if (!has_value) continue;
                i++;
                if (!options->parent_policy) options->parent_policy = argv[i];
                continue;
            }
            if (same_name(name, "script")) {
                if (!has_value) continue;
                options->script_index = i + 1;
                return;
            }
            if (const char** slot = text_slot(options, name)) {
                if (has_value) *slot = argv[++i];
                continue;
            }
            options->flags |= OPT_HELP;
            continue;
        }
        if (arg[0] == '-') {
            for (const char* letter = arg + 1; *letter; letter++) {
                bool known = false;
                for (const auto& row : letter_flag_options)
                    if (*letter == row.letter) {
                        options->flags |= row.flags;
                        known = true;
                        break;
                    }
                if (known || *letter == '\r') continue;
                if (*letter == 'l') {
                    security_locked = true;
                } else if (*letter == 's') {
                    if (security_locked) continue;
                    options->flags |= OPT_SECURE_GIVEN;
                    Security.net = SEC_ALLOW;
                    Security.file = packed_file_levels(SEC_ALLOW);
                } else {
                    options->flags |= OPT_HELP;
                }
            }
            continue;
        }
        if (arg[0] == '+') {
            for (const char* letter = arg + 1; *letter; letter++) {
                if (*letter == 'q') {
                    options->flags &= ~OPT_QUIET;
                } else if (*letter == 's') {
                    options->flags |= OPT_SECURE_GIVEN;
                    Security.net = SEC_ASK;
                    Security.file = packed_file_levels(SEC_ASK);
                } else if (*letter == 'i') {
                    options->flags |= OPT_REINSTALL;
                }
            }
            continue;
        }
        // The first plain argument is the script; the rest are its arguments.
        options->script_index = i;
        return;
    }
}
