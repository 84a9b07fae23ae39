// The serial device: up to four terminal lines under /dev open at once, each in raw mode with
// the port's speed, character size, parity, stop bits and flow control, its earlier settings
// put back at the close; reads and writes wait only in the wait loop. Relies on interp/port.h.
#pragma once
#include <termios.h>
#include "ports/port.h"

enum { SERIAL_SLOTS = 4, SERIAL_NO_DATA = -4, SERIAL_FAILED = -1, SERIAL_PATH_MAX = 64 };
enum SerialParity { SERIAL_PARITY_NONE, SERIAL_PARITY_ODD, SERIAL_PARITY_EVEN };

struct SerialSettings {
    int speed;        // bits per second
    int data_bits;    // 7 or 8
    int parity;       // SerialParity
    int stop_bits;    // 1 or 2
    bool rts_cts;
};

// The termios constant of a speed, or B0 when the line has none for it.
speed_t serial_speed_constant(int64_t speed);
// Control flags and both speeds made anew from the settings; the other fields stay.
// False (and t untouched) when the speed has no constant.
bool serial_build_modes(const SerialSettings* settings, struct termios* t);
// "/dev/" and the name, when the name stays a device of /dev: one path component, or a
// pseudo-terminal "pts/<n>". False for anything else (other directories, "..", NUL).
bool serial_device_path(const uint8_t* name, uint64_t length, char* out, uint64_t room);
// The settings in the port's fields (checked by the scheme before).
void serial_port_settings(const Cell* port, SerialSettings* out);

void serial_open(const Cell* port);   // cannot-open (500) with port-id
void serial_set_modes(const Cell* port);
// Bytes read at the buffer's tail (the tail is left alone), at least 1; SERIAL_NO_DATA with
// the no-wait flag; SERIAL_FAILED when the line failed. Raises serial-timeout (518).
int64_t serial_read(const Cell* port, Series* buffer, uint64_t size);
// Bytes written; waits while the line is not ready, up to the port's timeout (518).
int64_t serial_write(const Cell* port, const uint8_t* bytes, uint64_t length);
void serial_close(const Cell* port);
void serial_release(void* record);          // the serial scheme's record: its line closed
uint32_t serial_record_size();
int serial_scheme_index();
int serial_descriptor(const Cell* port);   // -1 when the port holds no open line
int serial_lines_open();
void serial_set_defaults();             // system/ports/serial: [ttyC0 ttyC1]
