// Whole-file reads and writes, the current directory and the environment list: the stand-in
// for the file device until the file scheme exists. Relies on POSIX and series.h.
#pragma once
#include "interp/series.h"

enum { DEV_FILE_CANNOT_OPEN = -1, DEV_FILE_WRITE_FAILED = -2 };

// Reads the named file into a new byte series (NUL-terminated); <0 when it cannot be read.
int64_t dev_read_whole_file(const char* path, Series** out);
// Writes the bytes as the whole new content of the file, replacing an old one.
int64_t dev_write_whole_file(const char* path, const uint8_t* bytes, uint64_t length);
// The current directory as a byte series ending in "/"; <0 when unknown.
int64_t dev_current_directory(Series** out);
// The process environment as NAME=value entries, ended by null.
char** dev_environment();
