// Sanitizer defaults for the sanitizer build; a value in ASAN_OPTIONS or UBSAN_OPTIONS
// still overrides them. Leak reports are off: the memory pools keep their segments for the
// life of the process, so every run would report them.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
