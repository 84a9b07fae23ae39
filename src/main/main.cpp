// The program entry: stack top, signal handlers, options, the boot, and the way out (the
// resolver and audio processes, started when first needed, then the exit status, or the
// program launch asked for).
// Relies on boot_run (interp/boot.h) and the process modules of src/ports.
#include "main/subsystems.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/eval.h"
#include "interp/options.h"
#include "ports/audio.h"
#include "ports/devterm.h"
#include "ports/process.h"
#include "ports/resolver.h"
#include "ports/signals.h"

int main(int argc, char** argv) {
    proc_heap_prepare();
    main_register_subsystems();   // every subsystem's rows, before anything else
    // The stack guard measures from main's frame: the machine stack, also under the sanitizer.
    eval_init_stack((char*)__builtin_frame_address(0));
    FatalExitArmed = 1;
    dev_term_save();
    sig_install();
    options_parse(argc, argv, &Options);

    int code = 0;
    try {
        code = boot_run(&Options, argc, argv);
    } catch (...) {
        dev_term_fatal_exit("VANTU Internal Error: unwind past the top level");
    }

    // Both helpers are told first, so that they end side by side rather than one after the other.
    sound_helper_request_stop();
    resolver_request_stop();
    sound_helper_stop();
    resolver_stop();
    dev_term_restore();
    if (ExecPath) return proc_run_exec();
    return proc_exit_status(code);
}
