// The file and directory schemes: init turns the spec into an absolute path split into path
// and target; the actions go to the file system device. The port layer does the buffering.
// Relies on port.h and the device of src/ports/file.h.
#include "port.h"
#include "ports/scheme.h"
#include "ports/file_scheme.h"
#include "ports/file.h"

// Serves two port schemes through one action switch each, sch_file and sch_directory, which share
// file_init_port. The port layer and the handlers pass values through state fields: PS_INDEX is
// the position, PS_NUM the count wanted and PS_TAIL the length. The file handler moves bytes by
// way of the device, while the directory handler works on a block of names held in PS_IN_BUFFER
// from open to close, changing the disk and then the block. Registration must run before
// file_scheme_index returns a usable index.
void file_init_port(const Cell* port, const Cell* spec) {
    Cell target = *spec;
    if (target.type != T_FILE) target = *port_field(port, PO_TARGET);
    if (target.type != T_FILE) err_raise_arg1(ERR_INVALID_SPEC, spec);
    GcProtect keep;
    gc_protect_value(&target);
    Cell base = *port_field(port, PO_PATH);
    // A spec that is itself a file must not be joined to a path left in the port, so the base is
    // dropped.
    if (spec->type == T_FILE) val_init_none(&base);
    Series* full = file_full_path(&base, &target);
    Cell fv;
    val_init_series(&fv, T_STRING, full, 0);
    // full is held only by this local cell until it is stored in the port, and the allocations
    // below could collect it.
    gc_protect_value(&fv);
    Context* st = port_state(port);
    Series* misc = ser_make_block(nullptr, 3);
    Cell mv;
    val_init_series(&mv, T_BLOCK, misc, 0);
    // The order in this block is fixed: 0, the state flags, then the full path.
    val_init_integer(ser_append_cell(misc), 0);
    val_init_integer(ser_append_cell(misc), (int32_t)port_state_flags(st));
    *ser_append_cell(misc) = fv;
    *port_state_field(st, PS_MISC) = mv;
    // Finds the length up to and including the last slash: for "/data/a.txt" cut stops at 6,
    // giving the path "/data/" and the target "a.txt". A path ending in a slash leaves the target
    // empty.
    uint64_t cut = full->tail;
    while (cut > 0 && full->data[cut - 1] != '/') cut--;
    val_init_series(port_field(port, PO_TARGET), T_FILE, ser_make_string((const char*)full->data + cut, full->tail - cut), 0);
    val_init_series(port_field(port, PO_PATH), T_FILE, ser_make_string((const char*)full->data, cut), 0);
}

// A read of part of a file reads what it returns, not the whole file: the port layer reads
// the size the open reports, here no more bytes than the part can take (a line end of CR LF or
// a /with text is several bytes to one character). Lines have no such bound: they are read as
// they are taken.
static void file_limit_part(const Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    // The low three flag bits must equal PF_READ exactly, so a port with another of those bits set
    // keeps its full size.
    if (!(fl & PF_PART) || (fl & 7) != PF_READ || (fl & (PF_SEEK | PF_DIRECT | PF_PASS_THRU))) return;
    if (fl & PF_LINES) {
        port_state_set_flags(st, fl | PF_DIRECT);
        return;
    }
    int64_t size = port_int64(port_field(port, PO_SIZE));
    if (size <= 0) return;   // a size the file system does not know: read to the end
    int64_t per = 1;
    if (!(fl & PF_BINARY)) {
        per = 2;
        Cell* with = port_state_field(st, PS_WITH);
        if ((fl & PF_WITH) && type_is_any_string(with->type)) {
            Series* w = val_series(with);
            // An index past the tail counts as no text, leaving per at 2; a /with text of 3 bytes
            // raises it to 3.
            int64_t n = w->tail > val_index(with) ? (int64_t)(w->tail - val_index(with)) : 0;
            if (n > per) per = n;
        }
    }
    int64_t part = port_state_int(st, PS_NUM);
    // Comparing part with size / per first means the product is only formed when it stays below
    // size, so it cannot overflow. With size 1000, per 2 and part 10 the result is 22 bytes, one
    // character's worth spare. A part of 0 or less asks for 1 byte, because 0 would mean an
    // unknown size.
    int64_t bytes = part <= 0 ? 1 : part >= size / per ? size : part * per + per;
    if (bytes >= size) return;
    if (bytes <= INT32_MAX) val_init_integer(port_field(port, PO_SIZE), (int32_t)bytes);
    else val_init_decimal(port_field(port, PO_SIZE), (double)bytes);
}

// Hands on the whole block series; the index of the argument is ignored.
static Series* pairs_arg(Context* frame) {
    Cell* p = arg(frame, PORT_ACTION_ARG_VALUE);
    if (p->type != T_BLOCK) err_raise_invalid_arg(p);
    return val_series(p);
}

Cell* sch_file(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: file_init_port(&port, arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    case A_OPEN:
        // Without /with, a single newline becomes the line end.
        if (!(port_state_flags(st) & PF_WITH)) val_init_string(port_state_field(st, PS_WITH), "\n", 1);
        val_init_integer(port_state_field(st, PS_TAIL), 0);
        file_open(&port);
        // Must follow file_open, since it lowers the size which that call reports.
        file_limit_part(&port, st);
        return UnsetCell;
    case A_READ: {
        Cell* buffer = arg(frame, PORT_ACTION_ARG_VALUE);
        if (!type_is_any_string(buffer->type)) err_raise_invalid_arg(buffer);
        Series* b = val_series(buffer);
        int64_t num = port_state_int(st, PS_NUM);
        if (num <= 0) return port_count_result(0);
        ser_reserve(b, (uint64_t)num + 1);
        // One byte is kept free behind the data, and the read is held to the room really there.
        uint64_t room = b->allocated - b->tail - 1;
        uint64_t want = (uint64_t)num < room ? (uint64_t)num : room;
        int64_t n = file_read(&port, b->data + b->tail, want);
        // A negative result leaves the buffer's tail as it was and goes to port_count_result.
        if (n > 0) ser_set_tail(b, b->tail + (uint32_t)n);
        return port_count_result(n);
    }
    case A_WRITE: {
        Cell* value = arg(frame, PORT_ACTION_ARG_VALUE);
        if (!type_is_any_string(value->type)) err_raise_invalid_arg(value);
        Series* s = val_series(value);
        uint64_t from = val_index(value) > s->tail ? s->tail : val_index(value);
        uint64_t len = s->tail - from;
        // Under PF_SEEK the count is ignored and the rest of the value is written. Otherwise a
        // negative count means no limit: 10 bytes at index 4 give 6 bytes for -1 and 3 bytes for
        // 3.
        if (!(port_state_flags(st) & PF_SEEK)) {
            int64_t num = port_state_int(st, PS_NUM);
            if (num >= 0 && (uint64_t)num < len) len = (uint64_t)num;
        }
        return port_count_result(file_write(&port, s->data + from, len));
    }
    case A_CLOSE: file_close(&port); return UnsetCell;
    case A_QUERY: file_query(&port); return NoneCell;
    case A_TRUNCATE: file_truncate(&port, 0); return UnsetCell;
    case A_CLEAR: {
        uint32_t fl = port_state_flags(st);
        // Clearing cuts the file at the current position, so it needs both a seekable port and one
        // open for writing or appending.
        if (!(fl & PF_SEEK) || !(fl & (PF_WRITE | PF_APPEND))) port_bad_action(action);
        int64_t at = port_state_int(st, PS_INDEX);
        file_truncate(&port, at);
        port_state_set_int(st, PS_TAIL, at);
        *ResultCell = port;
        return ResultCell;
    }
    case A_GET_MODES: file_get_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_SET_MODES: file_set_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_AWAKE: return NoneCell;
    default: port_bad_action(action);
    }
}

// Raises when the port holds no listing, as after close.
static Series* listing(Context* st) {
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (in->type != T_BLOCK) err_raise(ERR_PAST_END);
    return val_series(in);
}

Cell* sch_directory(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: file_init_port(&port, arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    case A_OPEN: {
        if (port_state_flags(st) & PF_NEW) file_make_dir(&port);
        // An existing listing is kept; the directory is read only when there is none. PF_NEW
        // creates the directory before this.
        if (port_state_field(st, PS_IN_BUFFER)->type != T_BLOCK) file_read_dir(&port, true);
        port_state_set_flags(st, port_state_flags(st) | PF_PASS_THRU);
        port_state_set_int(st, PS_TAIL, listing(st)->tail);
        return UnsetCell;
    }
    case A_PICK: {
        Series* b = listing(st);
        int64_t at = port_state_int(st, PS_INDEX);
        if (at < 0 || (uint64_t)at >= b->tail) return NoneCell;
        *ResultCell = *ser_cell(b, at);
        return ResultCell;
    }
    case A_FIND: case A_SELECT: {
        Series* b = listing(st);
        Cell in;
        val_init_series(&in, T_BLOCK, b, port_index(&port) > b->tail ? b->tail : port_index(&port));
        *arg(frame, ACTIONS_ARG_SUBJECT) = in;
        Cell r = *TypeHandlerTable[T_BLOCK](frame, action);
        *arg(frame, ACTIONS_ARG_SUBJECT) = port;
        // A result inside the listing becomes the port at that index, so a match at index 3
        // returns the port at 3. Other results, such as a selected value, are returned as they
        // are.
        if (r.type == T_BLOCK && val_series(&r) == b) {
            port_state_set_int(st, PS_TAIL, b->tail);
            *ResultCell = port;
            port_set_index(ResultCell, val_index(&r));
            return ResultCell;
        }
        *ResultCell = r;
        return ResultCell;
    }
    case A_COPY: {
        Series* b = listing(st);
        int64_t at = port_state_int(st, PS_INDEX), num = port_state_int(st, PS_NUM);
        if (at < 0) at = 0;
        uint64_t from = (uint64_t)at > b->tail ? b->tail : (uint64_t)at;
        // A negative or too large count takes everything from the position to the end.
        uint64_t n = num < 0 || (uint64_t)num > b->tail - from ? b->tail - from : (uint64_t)num;
        Series* c = ser_copy_block(b, from, n, false);
        // Makes a zero count give an empty block whatever the copy returned.
        if (n == 0) ser_set_tail(c, 0);
        val_init_series(ResultCell, T_BLOCK, c, 0);
        return ResultCell;
    }
    case A_REMOVE: {
        int64_t at = port_state_int(st, PS_INDEX), num = port_state_int(st, PS_NUM);
        // The index stays put because each removal shifts the next name down: at 1 with count 2,
        // the old entries 1 and 2 go. A negative count removes nothing.
        for (int64_t k = 0; k < num; k++) {
            Series* b = listing(st);
            if (at < 0 || (uint64_t)at >= b->tail) break;
            Cell name = *ser_cell(b, at);
            // The file goes before its entry, so an error raised here leaves the name listed.
            file_delete(&port, &name);
            ser_remove(listing(st), at, 1);
        }
        port_state_set_int(st, PS_TAIL, listing(st)->tail);
        *ResultCell = port;
        return ResultCell;
    }
    case A_CHANGE: {
        Series* b = listing(st);
        int64_t at = port_state_int(st, PS_INDEX);
        if (at < 0 || (uint64_t)at >= b->tail) err_raise(ERR_PAST_END);
        Cell v = *arg(frame, ACTION_CHANGE_ARG_VALUE);
        Cell name;
        if (v.type == T_STRING || v.type == T_FILE) {
            name = v;
        } else if (type_is_any_word(v.type)) {
            const char* t = sym_name(val_word_sym(&v));
            val_init_series(&name, T_FILE, ser_make_string(t, std::strlen(t)), 0);
        } else {
            err_raise_invalid_arg(&v);
        }
        GcProtect keep;
        // A name built from a word is referenced only from this local cell.
        gc_protect_value(&name);
        Cell old = *ser_cell(listing(st), at);
        file_rename(&port, &old, &name);
        Series* s = val_series(&name);
        uint64_t i = val_index(&name);
        // The entry gets its own string, taken from the value's index, so later edits to the
        // caller's string do not reach the listing.
        val_init_series(ser_cell(listing(st), at), T_FILE, ser_make_string((const char*)s->data + i, s->tail - i), 0);
        *ResultCell = port;
        port_set_index(ResultCell, (uint64_t)at + 1);
        return ResultCell;
    }
    // Dropping the block also makes the next open read the directory afresh.
    case A_CLOSE: val_init_unset(port_state_field(st, PS_IN_BUFFER)); return UnsetCell;
    case A_QUERY: file_query(&port); return NoneCell;
    case A_GET_MODES: file_get_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_SET_MODES: file_set_modes(&port, pairs_arg(frame)); return UnsetCell;
    case A_AWAKE: return NoneCell;
    default: port_bad_action(action);
    }
}

// Stays -1 until file_scheme_register has run.
static int FileIndex = -1;

int file_scheme_index() { return FileIndex; }

// Only the file scheme has a C record with a release function; a directory keeps its state in the
// port's fields.
static const SchemeRow FileRows[] = {
    {"file", sch_file, nullptr, file_record_size(), file_release},
    {"directory", sch_directory, nullptr, 0, nullptr},
};

void file_scheme_declare() { port_declare_scheme_rows(FileRows, 2); }

void file_scheme_register() {
    int indexes[2];
    port_register_scheme_rows(FileRows, 2, indexes);
    // Relies on the file row being first in FileRows.
    FileIndex = indexes[0];
}
