// The shell component: `call` runs a command through the user's shell as a child process,
// feeding and collecting its streams; and the exec request that `launch/quit` leaves for main.
// Relies on the port layer, the security policy and process.h.
#pragma once
#include "ports/port.h"
#include "interp/boot_components.h"

bool shell_component_init();
Cell* native_call(Context* frame, Position* pos);
// Records the program to run in place of this process and quits to the top level; main
// runs it after the shutdown.
[[noreturn]] void shell_request_exec(const char* path, const char* const* args);
// Quotes text for the shell so that it stays one word, every character taken literally.
void shell_quote(const char* text, uint64_t len, Series* out);

extern const NativeRow ShellNatives[NATIVE_COUNT_SHELL];   // as many as the component's specs
