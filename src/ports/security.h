// The security policy: the checks each operation makes by its access class, the directory
// policies, the boot defaults and the command line, and how an "ask" reaches the user.
// Relies on the core's cells and series.
#pragma once
#include "interp/cell.h"
#include <string>

enum SecOperation {
    SEC_OP_READ = 0, SEC_OP_WRITE = 1, SEC_OP_DELETE = 2, SEC_OP_RENAME = 3, SEC_OP_MAKE_DIR = 4,
    SEC_OP_LOWER = 5, SEC_OP_SHELL = 6, SEC_OP_REGISTRY = 7, SEC_OP_LINK = 8,
};
enum SecClass { SEC_LIBRARY, SEC_SHELL, SEC_NET, SEC_REGISTRY, SEC_FILE };
void sec_check(int operation, int access_class, const Cell* target);
void sec_check_path(int operation, const char* path);   // file class, a NUL-terminated path
void sec_allow_all();
// The policy in force as one argument for a run this one starts, which holds it in addition
// to its own; false when it does not fit in one.
bool sec_hand_over(std::string* out);
void sec_boot_defaults();
void sec_apply_command_line();
void sec_define_boot_native();
void sec_init();
// While on (calls nest), an operation the policy would ask about or end the program for is
// refused with a security error instead: for work the user did not ask for, such as the
// console's completion. Returns whether it was on before.
bool sec_no_asking(bool on);
// How an "ask" is put to the user; null when no dialog can be shown. Answers 1 allow,
// 0 deny, 2 allow all, 3 quit.

// The port layer's natives of this file (rows of PortNatives).
Cell* native_secure(Context* frame, Position* pos);
