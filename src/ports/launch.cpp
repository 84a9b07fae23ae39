// browse and launch: hand a target to the user's browser, or start the interpreter again,
// beside this run or in its place after it ends. Arguments are passed as they are, never
// through a shell; both start another program, so both pass the shell check of the policy,
// and a launched run gets this run's policy on top of its own.
// Relies on the process calls of src/ports and the file device for local paths.
#include <cstdio>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/natives_misc.h"
#include "interp/options.h"
#include "port.h"
#include "ports/launch.h"
#include "ports/security.h"
#include "ports/file.h"
#include "ports/process.h"
#include "ports/shell.h"
#include "interp/function.h"
#include "interp/boot_slots_core.h"

static std::string text_of(const Cell* v) {
    Series* s = val_series(v);
    uint64_t i = val_index(v);
    return std::string((const char*)s->data + i, s->tail > i ? s->tail - i : 0);
}

static std::string home_dir() {
    Cell* user = boot_system_value(SYS_USER);
    if (user && user->type == T_OBJECT) {
        Context* ctx = val_context(user);
        int64_t slot = ctx_find_symbol(ctx, sym_intern("home", 0));
        if (slot > 0 && type_is_any_string(ctx_value(ctx, slot)->type)) return text_of(ctx_value(ctx, slot));
    }
    return "";
}

// In the remote-control command the target must not end the openURL call or add to it.
static std::string remote_safe(const std::string& target) {
    std::string out;
    for (unsigned char c : target) {
        if (c == '(' || c == ')' || c == ',' || c == '"' || c == '\'' || c <= ' ' || c >= 127) {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out;
}

Cell* native_browse(Context* frame, Position* pos) {
    Cell target_value = *arg(frame, BROWSE_ARG_VALUE);
    bool only = ref_on(frame, BROWSE_REF_ONLY);
    if (!BrowserPathCell || !type_is_any_string(BrowserPathCell->type)) return UnsetCell;
    std::string browser = text_of(BrowserPathCell);
    if (browser.empty()) return UnsetCell;
    sec_check(SEC_OP_SHELL, SEC_SHELL, &target_value);
    std::string target;
    if (target_value.type == T_FILE) {
        Cell full;
        val_init_series(&full, T_FILE, file_full_path(nullptr, &target_value), 0);
        GcProtect keep;
        gc_protect_value(&full);
        Cell local;
        val_init_series(&local, T_STRING, file_to_local_path(&full), 0);
        target = text_of(&local);
    } else {
        target = text_of(&target_value);
    }
    std::string home = home_dir();
    if (!home.empty() && home.back() != '/') home += '/';
    std::vector<std::string> args{browser};
    if (!home.empty() && proc_file_exists((home + ".netscape/lock").c_str())) {
        args.push_back("-remote");
        std::string safe = remote_safe(target);
        args.push_back(only ? "openURL(" + safe + ")" : "openURL(" + safe + ", new-window)");
    } else {
        args.push_back(target);
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    proc_spawn(browser.c_str(), argv.data(), false);   // failures are not reported
    return UnsetCell;
}

Cell* native_launch(Context* frame, Position* pos) {
    Cell value = *arg(frame, LAUNCH_ARG_VALUE);
    std::string text = text_of(&value);
    // The child would read a leading - or + as its own options.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) err_raise_invalid_arg(&value);
    bool reboot = ref_on(frame, LAUNCH_REF_REBOOT), uninstall = ref_on(frame, LAUNCH_REF_UNINSTALL), link = ref_on(frame, LAUNCH_REF_LINK);
    bool quit = ref_on(frame, LAUNCH_REF_QUIT), secure_cmd = ref_on(frame, LAUNCH_REF_SECURE_CMD), install = ref_on(frame, LAUNCH_REF_INSTALL);
    std::string program = Options.program_path ? Options.program_path : "vantu";
    if (reboot) {
        size_t cut = program.find_last_of("/\\");
        program = cut == std::string::npos ? "vanx" : program.substr(0, cut + 1) + "vanx";
    }
    std::vector<std::string> args{program};
    if (uninstall) args.push_back("-u");
    if (install) args.push_back("+i");
    if (secure_cmd) args.push_back("--secure-cmd");
    if (link) {
        args.push_back("--link");
        args.push_back(text_of(arg(frame, LAUNCH_ARG_URL)));
    }
    args.push_back("-l");
    args.push_back(text);
    // Starting a program is judged at the shell level, restricted child or not.
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    Cell command;
    val_init_series(&command, T_STRING, ser_make_string(line.c_str(), line.size()), 0);
    GcProtect keep;
    gc_protect_value(&command);
    sec_check(SEC_OP_SHELL, SEC_SHELL, &command);
    // The new run holds this run's policy (as the answer above left it) on top of its own: it
    // is never less restricted than this one.
    std::string policy;
    if (!sec_hand_over(&policy)) err_raise(ERR_SECURITY);
    args.insert(args.end() - 2, {"--parent-policy", policy});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (quit) shell_request_exec(program.c_str(), argv.data());
    proc_spawn(program.c_str(), argv.data(), true);
    return UnsetCell;
}
