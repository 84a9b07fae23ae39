// The file system device: POSIX calls for the file and directory schemes, each named file
// first passing the security policy. The descriptor lives in the port's C record.
// Relies on interp/port.h for the port's fields and the policy check.
#pragma once
#include "ports/port.h"

Series* file_full_path(const Cell* base, const Cell* file);   // NUL-terminated absolute path
void file_open(const Cell* port);
// A whole-file write: the next open of this file port writes a new file that its close puts in
// the target's place once file_replace_confirm says the whole content was written (a target
// that a new file would not keep as it was is written in place).
void file_replace_next_open(const Cell* port);
void file_replace_confirm(const Cell* port);
int64_t file_read(const Cell* port, uint8_t* buffer, uint64_t size);
int64_t file_write(const Cell* port, const uint8_t* bytes, uint64_t length);
void file_truncate(const Cell* port, int64_t offset);
void file_close(const Cell* port);
int file_query(const Cell* port);
void file_get_modes(const Cell* port, Series* pairs);
void file_set_modes(const Cell* port, Series* pairs);
void file_delete(const Cell* port, const Cell* name);
void file_rename(const Cell* port, const Cell* old_name, const Cell* new_name);
void file_make_dir(const Cell* port);
int64_t file_read_dir(const Cell* port, bool collect);
Series* file_current_dir();                       // ends in "/"
Series* file_expand_home(Series* path);           // a new string, or the same one when no "~"
void file_set_fd(const Cell* port, int fd);   // a standard stream, borrowed: never closed
void file_release(void* record);           // the file scheme's record: its descriptor closed
uint32_t file_record_size();
Series* file_to_local_path(const Cell* file);
Series* file_misc_path(const Cell* port);    // the absolute path the port was made with

// The port layer's natives of this file (rows of PortNatives).
Cell* native_to_local_file(Context* frame, Position* pos);
Cell* native_to_vantu_file(Context* frame, Position* pos);
