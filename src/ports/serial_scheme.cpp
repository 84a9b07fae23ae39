// The serial scheme: a line named port<n> (the n-th name of system/ports/serial) with speed,
// data bits, parity and stop bits from the URL, in any order, or from the port's fields;
// the port actions mapped to the serial device of ports/serial.h.
#include "port.h"
#include "ports/scheme.h"
#include "ports/serial_scheme.h"
#include "interp/boot.h"
#include "interp/literal.h"
#include "ports/serial.h"
#include "ports/wait.h"

// ---- fields ----

static bool word_spelled(const Cell* c, const char* name) {
    return type_is_any_word(c->type) && sym_same(val_word_sym(c), sym_intern(name, 0));
}

// The prefix must be given in lower-case letters: OR with 0x20 folds only the text, so "PORT2"
// matches "port". Only the start is compared, so "oddly" matches "odd" too.
static bool begins_nocase(const uint8_t* p, uint64_t n, const char* prefix) {
    uint64_t k = std::strlen(prefix);
    if (n < k) return false;
    for (uint64_t i = 0; i < k; i++)
        if ((p[i] | 0x20) != prefix[i]) return false;
    return true;
}

[[noreturn]] static void invalid(const Cell* value) {
    Cell v = *value;
    err_raise_arg1(ERR_INVALID_SPEC, &v);
}

// Runs at init, open and update, since the fields may change in between. It only reads them, and
// stops at the first one that fails.
void sch_serial_check(const Cell* port) {
    Cell* device = port_field(port, PO_DEVICE);
    // Only the first four letters are tested here. The number after them is left to choose_line,
    // so a bare "port" passes now and fails at open.
    if (!type_is_any_word(device->type) || std::strncmp(sym_name(val_word_sym(device)), "port", 4) != 0) invalid(device);
    Cell* speed = port_field(port, PO_SPEED);
    // A speed the line cannot be set to is refused here, before any device is touched.
    if (speed->type != T_INTEGER || serial_speed_constant(val_int(speed)) == B0) invalid(speed);
    Cell* bits = port_field(port, PO_DATA_BITS);
    if (bits->type != T_INTEGER || (val_int(bits) != 7 && val_int(bits) != 8)) invalid(bits);
    Cell* parity = port_field(port, PO_PARITY);
    if (!word_spelled(parity, "none") && !word_spelled(parity, "odd") && !word_spelled(parity, "even")) invalid(parity);
    Cell* stop = port_field(port, PO_STOP_BITS);
    if (stop->type != T_INTEGER || (val_int(stop) != 1 && val_int(stop) != 2)) invalid(stop);
}

// Fills a field only while it is none, so a value set by the URL or already in the port is kept.
static void set_default_word(Cell* field, const char* name) {
    if (field->type == T_NONE) val_init_word(field, sym_intern(name, 0));
}

static void set_default_integer(Cell* field, int32_t n) {
    if (field->type == T_NONE) val_init_integer(field, n);
}

// serial://port<n>/<speed>/<data-bits>/<parity>/<stop-bits>, the parts in any order.
static void parse_url(const Cell* port, const Cell* spec) {
    Series* s = val_series(spec);
    // An index past the tail is pulled back to it, which keeps n - i below from wrapping around.
    uint64_t i = val_index(spec) > s->tail ? s->tail : val_index(spec), n = s->tail;
    const uint8_t* p = s->data;
    // A zero byte is refused because choose_line later measures the device name with strlen.
    if (std::memchr(p + i, 0, n - i)) invalid(spec);
    while (i < n && p[i] != ':') i++;
    // Steps over the colon, then the slashes. Without a colon i is already at n, no parts are read
    // and the defaults apply.
    if (i < n) i++;
    while (i < n && p[i] == '/') i++;
    // Device and port-id are cleared so that no earlier line survives a URL that names none.
    // Speed, data bits, parity and stop bits keep their values unless a part replaces them.
    val_init_none(port_field(port, PO_DEVICE));
    val_init_none(port_field(port, PO_PORT_ID));
    while (i < n) {
        uint64_t start = i;
        while (i < n && p[i] != '/') i++;
        const uint8_t* part = p + start;
        uint64_t len = i - start;
        if (i < n) i++;
        if (len == 0) continue;   // serial://port1/ ends in an empty part
        Cell number;
        if (lit_integer(part, len, &number) && number.type == T_INTEGER) {
            int32_t v = val_int(&number);
            if (v < 3) *port_field(port, PO_STOP_BITS) = number;
            else if (v == 7 || v == 8) *port_field(port, PO_DATA_BITS) = number;
            else if (v >= 21) *port_field(port, PO_SPEED) = number;
            else invalid(spec);
        } else if (begins_nocase(part, len, "port")) {
            val_init_word(port_field(port, PO_DEVICE), sym_intern((const char*)part, len));
        } else if (begins_nocase(part, len, "none") || begins_nocase(part, len, "odd") || begins_nocase(part, len, "even")) {
            // The whole part is interned, not just the matched prefix, so "nonesuch" gets this far
            // but is refused by sch_serial_check.
            val_init_word(port_field(port, PO_PARITY), sym_intern((const char*)part, len));
        } else {
            invalid(spec);
        }
    }
}

static void serial_init(const Cell* port, const Cell* spec) {
    if (spec->type == T_URL) parse_url(port, spec);
    set_default_word(port_field(port, PO_DEVICE), "port1");
    set_default_integer(port_field(port, PO_SPEED), 9600);
    set_default_integer(port_field(port, PO_DATA_BITS), 8);
    set_default_word(port_field(port, PO_PARITY), "none");
    set_default_integer(port_field(port, PO_STOP_BITS), 1);
    sch_serial_check(port);
}

// port-id := the n-th name of system/ports/serial for the device port<n>.
static void choose_line(const Cell* port) {
    Cell* device = port_field(port, PO_DEVICE);
    if (!type_is_any_word(device->type)) invalid(device);
    const char* name = sym_name(val_word_sym(device));
    Cell number;
    uint64_t len = std::strlen(name);
    if (len <= 4 || !lit_integer((const uint8_t*)name + 4, len - 4, &number) || number.type != T_INTEGER) invalid(device);
    int32_t k = val_int(&number);
    Cell* names = boot_system_field("ports", "serial");
    if (k <= 0 || !names || names->type != T_BLOCK) invalid(device);
    Series* b = val_series(names);
    uint64_t from = val_index(names);
    // Names are counted from the block's index, starting at 1. With three names and index 0, port2
    // takes cell 1; with index 1 only two remain, so port3 is refused. Testing from against the
    // tail first keeps the subtraction from wrapping.
    if (from > b->tail || b->tail - from < (uint64_t)k) invalid(device);
    *port_field(port, PO_PORT_ID) = *ser_cell(b, from + (uint64_t)k - 1);
}

// ---- transfers ----

static Cell* serial_read_into(const Cell* port, Context* st, Cell* buffer) {
    if (!type_is_any_string(buffer->type)) err_raise_invalid_arg(buffer);
    int64_t num = port_state_int(st, PS_NUM);
    if (num <= 0) return port_count_result(0);
    // Caps one request, so a huge count cannot force an equally huge reservation.
    if (num > (int64_t)PORT_BUFFER_DEFAULT * 16) num = PORT_BUFFER_DEFAULT * 16;
    Series* b = val_series(buffer);
    ser_reserve(b, (uint64_t)num + 1);
    uint64_t room = b->allocated - b->tail - 1;   // one byte stays for the terminator
    uint64_t want = (uint64_t)num < room ? (uint64_t)num : room;
    int64_t n = serial_read(port, b, want);
    b = val_series(buffer);
    // The tail moves only when bytes arrived; on zero or a negative result the length stays as it
    // was and n goes to port_count_result.
    if (n > 0) {
        ser_set_tail(b, b->tail + (uint32_t)n);
        b->data[b->tail] = 0;
    }
    return port_count_result(n);
}

static Cell* serial_write_from(const Cell* port, Context* st, const Cell* value) {
    if (!type_is_any_string(value->type)) err_raise_invalid_arg(value);
    Cell v = *value;
    GcProtect keep;
    gc_protect_value(&v);
    Series* s = val_series(&v);
    uint64_t from = val_index(&v) > s->tail ? s->tail : val_index(&v);
    uint64_t len = s->tail - from;
    int64_t num = port_state_int(st, PS_NUM);
    // A negative count means everything from the index on. With 10 bytes, index 4 and a count of
    // 3, len drops from 6 to 3; a count of 20 leaves it at 6.
    if (num >= 0 && (uint64_t)num < len) len = (uint64_t)num;
    int64_t n = serial_write(port, s->data + from, len);
    return port_count_result(n);
}

// ---- the scheme ----

Cell* sch_serial(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: serial_init(&port, arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    case A_OPEN:
        sch_serial_check(&port);
        // Must come before serial_open, as it fills port-id from the device name.
        choose_line(&port);
        port_state_set_flags(st, port_state_flags(st) | PF_DIRECT);
        val_init_integer(port_state_field(st, PS_TAIL), 0);
        serial_open(&port);
        {
            Cell error;
            if (!err_try([&] { serial_set_modes(&port); }, &error)) {
                serial_close(&port);   // the slot is not left taken by a port that never opened
                err_throw(&error);
            }
        }
        return UnsetCell;
    case A_READ: return serial_read_into(&port, st, arg(frame, PORT_ACTION_ARG_VALUE));
    case A_WRITE: return serial_write_from(&port, st, arg(frame, PORT_ACTION_ARG_VALUE));
    case A_UPDATE:
        // Checked before the modes are set, so a bad field raises an error while the line keeps
        // its current settings.
        sch_serial_check(&port);
        serial_set_modes(&port);
        return UnsetCell;
    case A_CLOSE: serial_close(&port); return UnsetCell;
    case A_AWAKE: return NoneCell;
    default: port_bad_action(action);
    }
}

int sch_serial_wait(WaitItem* item, const Cell* port) {
    Context* st = port_state(port);
    int fd = serial_descriptor(port);
    if (!(port_state_flags(st) & PF_OPEN) || fd < 0) {
        item->kind = WAIT_INACTIVE;
        return 0;
    }
    // Input already pending answers 1 at once; otherwise the descriptor is handed to the wait
    // item.
    if (port_input_pending(st)) return 1;
    wait_item_for_fd(item, port, fd, 1);
    return 0;
}

static int SerialIndex = -1;

int serial_scheme_index() { return SerialIndex; }

static const SchemeRow SerialRow = {"serial", sch_serial, sch_serial_wait, serial_record_size(), serial_release};

void serial_scheme_declare() { port_declare_scheme_rows(&SerialRow, 1); }

void serial_scheme_register() { port_register_scheme_rows(&SerialRow, 1, &SerialIndex); }
