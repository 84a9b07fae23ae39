// The command line read into the options record, and the access levels it may set.
// Relies on nothing of the interpreter: it runs before the interpreter exists.
#pragma once
#include <cstdint>

enum OptionFlags : uint32_t {
    OPT_NO_CONSOLE = 0x1,       // no banner, no console loop
    OPT_TRACE = 0x4,            // value tracing on at stage 3
    OPT_QUIET = 0x10,           // no banner; the default
    OPT_CGI = 0x20,             // read the CGI environment
    OPT_HELP = 0x40,            // the start-up code prints the usage text
    OPT_NOINSTALL = 0x80,
    OPT_REINSTALL = 0x100,
    OPT_UNINSTALL = 0x200,
    OPT_NO_RESTART = 0x400,     // recorded only
    OPT_SECURED = 0x800,        // set by the security defaults at stage 2
    OPT_SECURE_GIVEN = 0x1000,  // the start-up code keeps its default policy out
    OPT_NO_DESKTOP = 0x8000,
};

struct OptionsRecord {
    uint32_t flags;             // OptionFlags
    uint32_t spare1;
    const char* program_path;   // argv[0]
    int32_t script_index;       // argv position of the script argument; 0 when none
    int32_t spare2;
    const char* do_text;        // the texts point into argv; null when not given
    const char* link_text;
    const char* server_text;
    const char* version_text;
    const char* parent_policy;  // the levels of the run that started this one
};

extern OptionsRecord Options;   // the one record of the process

// Levels of the security policy; a higher number is stricter.
enum SecurityLevel : uint32_t { SEC_ALLOW = 1, SEC_ASK = 2, SEC_THROW = 3, SEC_QUIT = 4 };

// One level per access class; file packs read in bits 0-3, write in 4-7, execute in 8-11.
// The command line writes it here; the security module owns every other use.
struct SecurityPolicy {
    uint32_t library;
    uint32_t shell;
    uint32_t net;
    uint32_t registry;
    uint32_t file;
};

extern SecurityPolicy Security;

void options_parse(int argc, char** argv, OptionsRecord* options);
