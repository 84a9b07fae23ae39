// Start-up steps of boot stage 1 (script arguments, system/options, the install word, the CGI
// variables) and the system object fields that script headers read.
// Relies on boot.h for the system object and the options record of options.h.
#pragma once
#include "boot.h"

struct OptionsRecord;

// Installs the stage-1 steps and the loader's header hooks; called once the system object exists.
void startup_init();
// The core's stage-1 steps: script arguments, system/options, the CGI variables.
void startup_stage1(OptionsRecord* options, int argc, char** argv);

void startup_set_args(int argc, char** argv, OptionsRecord* options);
void startup_apply_options(OptionsRecord* options, char** argv);
void startup_set_install_word(OptionsRecord* options);
void startup_read_cgi_environment();

// The name part (length) of an environment entry NAME=value; the value starts after its "=".
uint64_t startup_cgi_split_header(const char* entry, const char** value);
// The script argument as a value: url! for the http:, https: and ftp: schemes, else file! of its
// bytes with one leading % dropped.
void startup_script_value(const char* text, Cell* out);

// Field slot of an object held in a system field; null when either is absent.
Cell* startup_object_field(Cell* object, int slot);
Cell* startup_options_field(int slot);
Cell* startup_script_field(int slot);
