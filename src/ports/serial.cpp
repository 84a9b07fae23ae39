// The serial device: a table of four open lines with their current and earlier settings, the
// line modes made from the port's fields, and reads and writes that wait in the wait loop.
// Relies on wait.h and clock.h for waiting, console_input.h for the Escape text.
#include "serial.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "clock.h"
#include "console_input.h"
#include "wait.h"
#include "interp/boot.h"
#include "interp/symbol.h"
#include "ports/security.h"

struct SerialLine {
    int descriptor;
    bool in_use;
    uint32_t handle;            // what the port's misc holds: open count × 4 + slot
    struct termios current;
    struct termios saved;
};

static SerialLine Lines[SERIAL_SLOTS];
static uint32_t OpenCount;

static const struct { int64_t speed; speed_t constant; } Speeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

speed_t serial_speed_constant(int64_t speed) {
    for (auto& s : Speeds)
        if (s.speed == speed) return s.constant;
    return B0;
}

bool serial_build_modes(const SerialSettings* s, struct termios* t) {
    speed_t constant = serial_speed_constant(s->speed);
    if (constant == B0) return false;
    tcflag_t c = CLOCAL | CREAD | (s->data_bits == 7 ? CS7 : CS8);
    if (s->stop_bits == 2) c |= CSTOPB;
    if (s->parity == SERIAL_PARITY_EVEN) c |= PARENB;
    if (s->parity == SERIAL_PARITY_ODD) c |= PARENB | PARODD;
    if (s->rts_cts) c |= CRTSCTS;
    t->c_cflag = c;
    cfsetispeed(t, constant);
    cfsetospeed(t, constant);
    return true;
}

bool serial_device_path(const uint8_t* name, uint64_t n, char* out, uint64_t room) {
    if (n == 0 || n + 6 > room || std::memchr(name, 0, n)) return false;
    const uint8_t* slash = (const uint8_t*)std::memchr(name, '/', n);
    if (slash) {
        // Only the pseudo-terminal slaves live below /dev and stand in for a line.
        if (slash - name != 3 || std::memcmp(name, "pts", 3) != 0 || slash + 1 == name + n) return false;
        for (const uint8_t* p = slash + 1; p < name + n; p++)
            if (*p < '0' || *p > '9') return false;
    } else if ((n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    std::memcpy(out, "/dev/", 5);
    std::memcpy(out + 5, name, n);
    out[5 + n] = 0;
    return true;
}

// ---- the port's fields ----

// The port's C record: the handle of its line. The misc field only mirrors it.
struct SerialRecord {
    uint32_t handle;
    bool has_line;
    const Series* filled;   // the buffer the last read added to; compared only, never read
};

static SerialLine* line_by_handle(uint32_t handle) {
    SerialLine* l = &Lines[handle % SERIAL_SLOTS];
    return l->in_use && l->handle == handle ? l : nullptr;
}

static SerialLine* line_of(const Cell* port) {
    auto* r = (SerialRecord*)port_record(port, serial_scheme_index());
    return r && r->has_line ? line_by_handle(r->handle) : nullptr;   // a stale copy of a closed port has none
}

static void line_close(SerialLine* l) {
    tcflush(l->descriptor, TCIFLUSH);
    tcsetattr(l->descriptor, TCSANOW, &l->saved);
    close(l->descriptor);
    l->descriptor = -1;
    l->in_use = false;
}

void serial_release(void* record) {
    auto* r = (SerialRecord*)record;
    if (!r->has_line) return;
    r->has_line = false;
    if (SerialLine* l = line_by_handle(r->handle)) line_close(l);
}

uint32_t serial_record_size() { return sizeof(SerialRecord); }

int serial_descriptor(const Cell* port) {
    SerialLine* l = line_of(port);
    return l ? l->descriptor : -1;
}

int serial_lines_open() {
    int n = 0;
    for (auto& l : Lines) n += l.in_use;
    return n;
}

static bool word_is(const Cell* c, const char* name) {
    return type_is_any_word(c->type) && sym_same(val_word_sym(c), sym_intern(name, 0));
}

void serial_port_settings(const Cell* port, SerialSettings* s) {
    Cell* speed = port_field(port, PO_SPEED);
    Cell* bits = port_field(port, PO_DATA_BITS);
    Cell* stop = port_field(port, PO_STOP_BITS);
    Cell* parity = port_field(port, PO_PARITY);
    Cell* flow = port_field(port, PO_RTS_CTS);
    s->speed = speed->type == T_INTEGER ? val_int(speed) : 9600;
    s->data_bits = bits->type == T_INTEGER ? val_int(bits) : 8;
    s->stop_bits = stop->type == T_INTEGER ? val_int(stop) : 1;
    s->parity = word_is(parity, "even") ? SERIAL_PARITY_EVEN : word_is(parity, "odd") ? SERIAL_PARITY_ODD : SERIAL_PARITY_NONE;
    s->rts_cts = flow->type == T_LOGIC && val_logic(flow);
}

[[noreturn]] static void cannot_open(const Cell* port) {
    Cell id = *port_field(port, PO_PORT_ID);
    err_raise_arg1(ERR_CANNOT_OPEN, &id);
}

// ---- open and close ----

void serial_open(const Cell* port) {
    auto* r = (SerialRecord*)port_record_need(port, serial_scheme_index());
    int slot = 0;
    while (slot < SERIAL_SLOTS && Lines[slot].in_use) slot++;
    if (slot == SERIAL_SLOTS) cannot_open(port);
    Cell* id = port_field(port, PO_PORT_ID);
    char path[SERIAL_PATH_MAX];
    const uint8_t* name = nullptr;
    uint64_t length = 0;
    if (type_is_any_word(id->type)) {
        name = (const uint8_t*)sym_name(val_word_sym(id));
        length = std::strlen((const char*)name);
    } else if (type_is_any_string(id->type)) {
        Series* s = val_series(id);
        uint64_t from = val_index(id) > s->tail ? s->tail : val_index(id);
        name = s->data + from;
        length = s->tail - from;
    }
    if (!name || !serial_device_path(name, length, path, sizeof path)) cannot_open(port);
    // The device is opened for reading and writing: the file policy's write part holds.
    sec_check_path(SEC_OP_WRITE, path);
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannot_open(port);
    SerialLine* l = &Lines[slot];
    if (tcgetattr(fd, &l->saved) != 0) {   // not a terminal line: nothing of it is touched
        close(fd);
        cannot_open(port);
    }
    l->descriptor = fd;
    l->in_use = true;
    l->handle = (++OpenCount & 0x1FFFFFFF) * SERIAL_SLOTS + (uint32_t)slot;
    r->handle = l->handle;
    r->has_line = true;
    val_init_integer(port_state_field(port_state(port), PS_MISC), (int32_t)l->handle);
    std::memset(&l->current, 0, sizeof l->current);
    l->current.c_iflag = IGNPAR;
    l->current.c_cflag = CRTSCTS | CLOCAL | CREAD | CS8;
    cfsetispeed(&l->current, B9600);
    cfsetospeed(&l->current, B9600);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &l->current);
}

void serial_set_modes(const Cell* port) {
    SerialLine* l = line_of(port);
    if (!l) return;
    SerialSettings s;
    serial_port_settings(port, &s);
    if (!serial_build_modes(&s, &l->current)) {
        Cell speed = *port_field(port, PO_SPEED);
        err_raise_arg1(ERR_INVALID_SPEC, &speed);
    }
    tcflush(l->descriptor, TCIFLUSH);
    tcsetattr(l->descriptor, TCSANOW, &l->current);
}

void serial_close(const Cell* port) {
    SerialLine* l = line_of(port);
    val_init_none(port_state_field(port_state(port), PS_MISC));
    if (auto* r = (SerialRecord*)port_record(port, serial_scheme_index())) r->has_line = false;
    if (l) line_close(l);
}

// ---- transfers ----

static int64_t timeout_ms(const Cell* port) {
    Cell* t = port_field(port, PO_TIMEOUT);
    if (t->type != T_INTEGER || val_int(t) <= 0) return -1;
    return (int64_t)val_int(t) * 1000;
}

// Waits until the line is ready for the direction (a NET-style flag: 1 read, 2 write); false
// when the time left runs out. Escape halts. The time counts from `start`.
static bool wait_line(const Cell* port, int fd, uint32_t direction, int64_t limit, uint32_t start) {
    int64_t left = -1;
    if (limit >= 0) {
        left = limit - (int64_t)(uint32_t)(clock_ms() - start);
        if (left <= 0) return false;
    }
    bool escaped;
    int fired = wait_descriptor(port, fd, direction, left, &escaped);
    if (escaped) {
        con_show_escape();
        err_halt();
    }
    return fired != 0;
}

static bool hung_up(int fd) {
    struct pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) < 0)
        if (errno != EINTR) return true;
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

int64_t serial_read(const Cell* port, Series* buffer, uint64_t size) {
    SerialLine* l = line_of(port);
    if (!l) return SERIAL_FAILED;
    if (size == 0) return 0;
    auto* r = (SerialRecord*)port_record(port, serial_scheme_index());
    // A read that goes on filling the buffer of bytes already read (one copy's next read)
    // ends it with those bytes on a hang-up or time-out: the failure comes at the next read,
    // which meets it again.
    bool continuing = r->filled == buffer && buffer->tail > 0;
    r->filled = nullptr;
    int64_t limit = timeout_ms(port);
    uint32_t start = clock_ms();
    for (;;) {
        // The buffer is taken anew after each wait: the collector may have run meanwhile.
        ssize_t n = read(l->descriptor, buffer->data + buffer->tail, size);
        if (n > 0) {
            r->filled = buffer;
            return n;
        }
        if (n < 0 && errno == EINTR) continue;
        // A hung-up or failed line stays failed: waiting on it would spin. Raw reads give 0
        // both for no data and after a hang-up, so the line is asked which it is.
        if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || hung_up(l->descriptor))
            return continuing ? SERIAL_NO_DATA : SERIAL_FAILED;
        if (port_state_flags(port_state(port)) & PF_NO_WAIT) return SERIAL_NO_DATA;
        if (!wait_line(port, l->descriptor, 1, limit, start)) {
            if (continuing) return SERIAL_NO_DATA;
            err_raise(ERR_SERIAL_TIMEOUT);
        }
        l = line_of(port);
        if (!l) return SERIAL_FAILED;
    }
}

int64_t serial_write(const Cell* port, const uint8_t* bytes, uint64_t length) {
    SerialLine* l = line_of(port);
    if (!l) return 0;
    int64_t limit = timeout_ms(port);
    uint32_t start = clock_ms();
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = write(l->descriptor, bytes + done, length - done);
        if (n > 0) {
            done += (uint64_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;   // the port layer reports it
        // Flow control holds the line: wait for room instead of blocking the process.
        if (!wait_line(port, l->descriptor, 2, limit, start)) err_raise(ERR_SERIAL_TIMEOUT);
        l = line_of(port);
        if (!l) break;
    }
    return (int64_t)done;
}

// ---- boot ----

void serial_set_defaults() {
    Cell* serial = boot_system_field("ports", "serial");
    if (!serial) return;
    Series* names = ser_make_block(nullptr, 2);
    val_init_series(serial, T_BLOCK, names, 0);   // held by system/ports before words are added
    ser_append_word(names, sym_intern("ttyC0", 0));
    ser_append_word(names, sym_intern("ttyC1", 0));
}
