// Reading: the whole-content read at open, open and close, and the direct reads with their
// read-ahead buffer. Relies on port_action.cpp for the scheme's calls and port_buffer.cpp for
// line ends.
#include "port.h"
#include "ports/port_parts.h"
#include "ports/scheme.h"
#include <cstring>

// ---- reading ----

// One device read of up to num bytes appended to the buffer; the CR-pending rule applied.
static int64_t port_read(const Cell* port, Context* st, Cell* buffer) {
    // Loops for one case: the last read ended in a CR and this one brought only its LF. Dropping
    // it leaves a count of 0, which a caller would take for the end of data, so the device is read
    // again.
    for (;;) {
        Series* b = val_series(buffer);
        uint64_t before = b->tail;
        int64_t n = port_scheme_count(port, A_READ, buffer);
        b = val_series(buffer);
        uint32_t fl = port_state_flags(st);
        if (n > 0 && (fl & PF_CR_PENDING)) {
            // The flag goes whatever the byte is, as only the very next byte can complete the CR.
            port_set_flag_bits(st, 0, PF_CR_PENDING);
            if (before < b->tail && b->data[before] == '\n') {
                ser_remove(b, before, 1);
                if (--n == 0) continue;
            }
        }
        return n;
    }
}

// The read action of the layer (read-io): direct ports hand out read-ahead bytes first.
Cell* port_action_read(Context* frame, const Cell* port, Context* st) {
    Cell* buffer = arg(frame, PORT_ACTION_ARG_VALUE);
    uint32_t fl = port_state_flags(st);
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if ((fl & PF_DIRECT) && type_is_any_string(in->type) && val_series(in)->tail && type_is_any_string(buffer->type)) {
        Series* ib = val_series(in);
        int64_t want = port_state_int(st, PS_NUM);
        // With 10 bytes held, a PS_NUM of 4 takes 4 and leaves 6 without a device read. A PS_NUM
        // of 25 takes all 10 and asks the device for the other 15. Zero or less takes all that is
        // held.
        uint64_t take = want > 0 && (uint64_t)want < ib->tail ? (uint64_t)want : ib->tail;
        ser_append(val_series(buffer), ib->data, take);
        ser_remove(ib, 0, (int64_t)take);
        if ((int64_t)take >= want) {
            val_init_integer(ResultCell, (int32_t)take);
            return ResultCell;
        }
        port_state_set_int(st, PS_NUM, want - (int64_t)take);
        Cell b = *buffer;
        int64_t n = port_read(port, st, &b);
        // A negative device result is passed on as it is; otherwise the count covers both sources,
        // so 10 held bytes and 5 read ones give 15.
        val_init_integer(ResultCell, (int32_t)(n < 0 ? n : (int64_t)take + n));
        return ResultCell;
    }
    Cell b = *buffer;
    int64_t n = port_read(port, st, &b);
    val_init_integer(ResultCell, (int32_t)n);
    return ResultCell;
}

// Whole content of a buffered port at open.
static void port_read_content(const Cell* port, Context* st) {
    Cell* sz = port_field(port, PO_SIZE);
    int64_t size = port_int64(sz);
    Cell in = *port_state_field(st, PS_IN_BUFFER);
    Series* s = val_series(&in);
    uint32_t fl = port_state_flags(st);
    if (fl & PF_READ) {
        // A positive size is read up to that many bytes. Zero is taken as unknown and read in
        // default steps until the device gives nothing. A negative size reads nothing.
        if (size >= 0) {
            for (;;) {
                int64_t want = size > 0 ? size - (int64_t)s->tail : (int64_t)PORT_BUFFER_DEFAULT;
                if (size > 0 && want <= 0) break;
                if (want > PORT_BUFFER_DEFAULT * 64) want = PORT_BUFFER_DEFAULT * 64;
                ser_reserve(s, (uint64_t)want + 1);
                // PS_NUM carries the request to the scheme, so it is set anew before each read.
                port_state_set_int(st, PS_NUM, want);
                int64_t n = port_read(port, st, &in);
                s = val_series(&in);
                if (n == -1) port_raise_read_error(port);
                // Data shorter than the size field promised ends the loop here, with what was read
                // kept.
                if (n < 1) break;
            }
        }
        if (!(fl & PF_BINARY)) {
            Series* term = (fl & PF_WITH) ? port_with_text(st) : nullptr;
            uint64_t n = term ? port_convert_terminator(s->data, s->tail, term->data, term->tail)
                              : ser_convert_line_ends(s->data, s->tail);
            // The conversion works in place and returns the new length; without this the tail
            // would still cover bytes left over from the old text.
            ser_set_tail(s, (uint32_t)n);
            if (fl & PF_LINES) {
                Series* lines = port_split_lines(s);
                val_init_series(port_state_field(st, PS_IN_BUFFER), T_BLOCK, lines, 0);
            }
        } else {
            // Binary content keeps its bytes untouched, line ends included; only the type of the
            // cell changes.
            port_state_field(st, PS_IN_BUFFER)->type = T_BINARY;
        }
        // Taken after the conversion and the split, so for a lines port it is the length of the
        // block and not of the text.
        port_state_set_int(st, PS_TAIL, val_series(port_state_field(st, PS_IN_BUFFER))->tail);
    } else {
        // A port not opened for reading starts with an empty buffer of the kind its modes call
        // for. With both flags set the block wins, being set last.
        if (fl & PF_BINARY) port_state_field(st, PS_IN_BUFFER)->type = T_BINARY;
        if (fl & PF_LINES) val_init_series(port_state_field(st, PS_IN_BUFFER), T_BLOCK, ser_make_block(nullptr, 8), 0);
        port_state_set_int(st, PS_TAIL, 0);
    }
}

Cell* port_action_open(Context* frame, Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    if (fl & PF_OPEN) {
        Cell t = *port_target_value(port);
        err_raise_arg1(ERR_ALREADY_OPEN, &t);
    }
    // The scheme's C record exists before its open runs. A failed open frees the record it
    // made; one the scheme made at init keeps what the script set (an ssl port's secure mode).
    // A connect still in progress keeps its socket for the next open to complete: that port
    // is listed as open meanwhile, so that the collector and the exit close it.
    int func = (int)port_state_int(st, PS_FUNC);
    // A handler that is an object has no scheme row here, so no C record is made for it.
    const SchemeRow* row = port_field(port, PO_HANDLER)->type == T_OBJECT ? nullptr : port_scheme_row(func);
    bool made = row && row->record_size && !port_record(port, func);
    if (made) port_record_make(port, func);
    Cell error;
    if (!err_try([&] { port_scheme_action(frame, A_OPEN); }, &error)) {
        if (port_has_record(port)) {
            if (port_state_flags(st) & PF_CONNECTING) port_open_list_add(port);
            else if (made) port_record_release(port);
        }
        err_throw(&error);
    }
    // Line writing needs a terminator, so a scheme or script that left no string here gets a
    // single LF.
    if (!type_is_any_string(port_state_field(st, PS_WITH)->type)) val_init_string(port_state_field(st, PS_WITH), "\n", 1);
    port_set_flag_bits(st, PF_OPEN, PF_CLOSED);
    // Listed before the content is read: if that read raises an error, the port is already marked
    // open and can still be found and closed through the list.
    port_open_list_add(port);
    // Read again because the scheme's open may have changed the flags.
    fl = port_state_flags(st);
    if (!(fl & (PF_SEEK | PF_PASS_THRU | PF_DIRECT))) {
        int64_t size = port_int64(port_field(port, PO_SIZE));
        // One byte more than a known size. A size that is zero, negative or too large only gets
        // the default room, and the reading loop reserves more as it goes.
        uint64_t room = size > 0 && size < (int64_t)MAX_DATA_BYTES ? (uint64_t)size + 1 : (uint64_t)PORT_BUFFER_DEFAULT;
        Series* s = ser_make(room, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_IN_BUFFER), T_STRING, s, 0);
        port_read_content(port, st);
    }
    port_set_index(port, 0);
    // A seek port opened to append starts at its tail, so that the first write goes after the
    // existing data.
    if ((fl & PF_SEEK) && (fl & PF_APPEND)) port_set_index(port, (uint64_t)port_state_int(st, PS_TAIL));
    *ResultCell = *port;
    return ResultCell;
}

// Writes back a changed buffer, runs the scheme's close, then frees the record whatever failed.
// The first error is kept and thrown only at the end, when the port is off the open list and
// marked closed.
void port_action_close(Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    // A second close does nothing, but a port marked closed that still holds a record goes on, so
    // that the record is freed.
    if ((fl & PF_CLOSED) && !(fl & PF_OPEN) && !port_has_record(port)) return;
    Cell error;
    bool failed = false;
    // Only a buffered port holds its whole content, and a changed one is written back by
    // truncating the target and writing the buffer anew.
    if ((fl & PF_OPEN) && (fl & PF_DIRTY) && !(fl & (PF_PASS_THRU | PF_DIRECT | PF_SEEK))) {
        // Never rewrite after a failed truncate: the old content would keep a stale tail.
        Cell r = *port_do_action_guarded(port, A_TRUNCATE, nullptr, nullptr, nullptr);
        if (r.type == T_ERROR && !err_is_throw(&r)) {
            failed = true;
            error = r;
        } else {
            Cell in = *port_state_field(st, PS_IN_BUFFER);
            if (type_is_series(in.type)) {
                // The write starts from the head of the buffer, wherever the cell's index stood.
                in.p.ser.index = 0;
                failed = !err_try([&] { port_buffer_write(port, &in); }, &error);
            }
        }
    }
    Cell r;
    // After an earlier failure the close's own error is not stored: if both the truncate and the
    // close fail, the truncate's error is the one thrown.
    bool closed = err_try([&] { r = *port_scheme_action_for(port, A_CLOSE); }, failed ? nullptr : &error);
    if (!closed) failed = true;
    port_record_release(port);   // also after a failed close: the record's descriptor goes
    // PF_KEEP is the one flag that outlives the close; open, dirty and the mode flags are dropped.
    port_state_set_flags(st, PF_CLOSED | (fl & PF_KEEP));
    port_open_list_remove(port);
    val_init_unset(port_state_field(st, PS_IN_BUFFER));
    if (failed) err_throw(&error);
}

// ---- direct reads ----

static Series* port_ahead_buffer(const Cell* port, Context* st) {
    // Open makes no buffer for a direct port, so the first use makes it here. Callers fetch the
    // series again after a device read, since the buffer may have been enlarged.
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_any_string(in->type)) {
        Series* s = ser_make(port_buffer_size(port) + 1, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_IN_BUFFER), T_STRING, s, 0);
    }
    return val_series(port_state_field(st, PS_IN_BUFFER));
}

// Converts the bytes from `from` to the tail in place: a CR becomes LF and marks CR pending,
// a LF completing a pending CR is dropped; with /with the terminator becomes one LF.
static void port_ahead_convert(Context* st, Series* b, uint64_t from) {
    uint32_t fl = port_state_flags(st);
    if (fl & PF_WITH) {
        Series* t = port_with_text(st);
        // The whole buffer is converted, not just the new bytes, because a terminator may have
        // been split between two reads.
        if (t) ser_set_tail(b, (uint32_t)port_convert_terminator(b->data, b->tail, t->data, t->tail));
        return;
    }
    bool pending = fl & PF_CR_PENDING;
    // `o` never passes i, so writing in place is sound. The bytes a CR LF b become a LF b; a read
    // ending in CR leaves an LF and the flag, and an LF that opens the next read is dropped.
    uint64_t o = from;
    for (uint64_t i = from; i < b->tail; i++) {
        uint8_t c = b->data[i];
        if (pending && c == '\n') {
            pending = false;
            continue;
        }
        pending = false;
        if (c == '\r') {
            c = '\n';
            pending = true;
        }
        b->data[o++] = c;
    }
    ser_set_tail(b, (uint32_t)o);
    port_set_flag_bits(st, pending ? (uint32_t)PF_CR_PENDING : 0, pending ? 0 : (uint32_t)PF_CR_PENDING);
}

// One device read into the read-ahead buffer; false when the device gave nothing.
// A full buffer is enlarged first, so a long line never reads as the end of data.
static bool port_ahead_fill_once(const Cell* port, Context* st) {
    Series* b = port_ahead_buffer(port, st);
    // Asks for as much again as the buffer holds, or one buffer size if that is more, so a very
    // long line takes few enlargements.
    if (b->allocated < b->tail + 4) ser_reserve(b, b->tail > port_buffer_size(port) ? b->tail : port_buffer_size(port));
    b = val_series(port_state_field(st, PS_IN_BUFFER));
    // At least 4 bytes are spare by now, so the room is at least 2: the unsigned subtraction
    // cannot wrap and the device is never asked for 0 bytes.
    uint64_t room = b->allocated - b->tail - 2;
    uint64_t from = b->tail;
    port_state_set_int(st, PS_NUM, (int64_t)room);
    Cell bc = *port_state_field(st, PS_IN_BUFFER);
    int64_t n = port_scheme_count(port, A_READ, &bc);
    if (n < 1) {
        port_set_flag_bits(st, PF_DEVICE_EMPTY, 0);
        // Zero is the end of data and stops later reads. Another negative value below -1 means
        // nothing for now: PF_END stays clear and a later call tries the device again.
        if (n == 0) port_set_flag_bits(st, PF_END, 0);
        if (n == -1) port_raise_read_error(port);
        return false;
    }
    port_set_flag_bits(st, 0, PF_DEVICE_EMPTY);
    port_ahead_convert(st, val_series(port_state_field(st, PS_IN_BUFFER)), from);
    return true;
}

static int64_t port_find_lf(Series* b) {
    void* p = std::memchr(b->data, '\n', b->tail);
    return p ? (uint8_t*)p - b->data : -1;
}

// PF_DEVICE_EMPTY does not count as the end, since such a device may still give more.
static bool port_at_end(Context* st) { return port_state_flags(st) & PF_END; }

// Takes one line (without its LF) from the read-ahead buffer; false when there is none.
static bool port_ahead_line(const Cell* port, Context* st, Cell* out) {
    for (;;) {
        Series* b = port_ahead_buffer(port, st);
        int64_t lf = port_find_lf(b);
        if (lf >= 0) {
            // Copied out before the removal shifts the bytes. With ab LF cd held, lf is 2: the
            // line is ab, 3 bytes go and cd stays.
            val_init_string(out, (const char*)b->data, (uint64_t)lf);
            ser_remove(val_series(port_state_field(st, PS_IN_BUFFER)), 0, lf + 1);
            return true;
        }
        if (port_at_end(st) || !port_ahead_fill_once(port, st)) {
            b = port_ahead_buffer(port, st);
            // A last line without an LF is handed out only at the end of data. If the device
            // merely had nothing, the part stays in the buffer for a later call to complete.
            if (!port_at_end(st) || b->tail == 0) return false;
            val_init_string(out, (const char*)b->data, b->tail);
            ser_set_tail(val_series(port_state_field(st, PS_IN_BUFFER)), 0);
            return true;
        }
    }
}

// Reads straight from the device, past the read-ahead buffer, until count bytes have come or the
// device gives less than 1. A negative count reads one buffer size at a time with no limit.
static Cell* port_read_ahead_device(const Cell* port, Context* st, int64_t count, int action) {
    uint32_t fl = port_state_flags(st);
    Series* s = ser_make((count > 0 ? (uint64_t)count : port_buffer_size(port)) + 1, 1, true);
    ser_set_tail(s, 0);
    Cell buf;
    val_init_series(&buf, T_STRING, s, 0);
    GcProtect keep;
    gc_protect_value(&buf);
    int64_t got = 0, last = 0;
    for (;;) {
        int64_t want = count < 0 ? (int64_t)port_buffer_size(port) : count - got;
        if (want <= 0) break;
        ser_reserve(val_series(&buf), (uint64_t)want + 1);
        port_state_set_int(st, PS_NUM, want);
        last = port_scheme_count(port, A_READ, &buf);
        if (last == -1) port_raise_read_error(port);
        if (last < 1) break;
        got += last;
        // Moves the position of a seek port by what was really read, so a short read leaves it
        // right for the next request.
        if (fl & PF_SEEK) port_state_set_int(st, PS_INDEX, port_state_int(st, PS_INDEX) + last);
    }
    s = val_series(&buf);
    if (action == A_SKIP) {
        val_init_integer(ResultCell, (int32_t)got);
        return ResultCell;
    }
    // None stands for the end of data. A copy that got nothing because the device had nothing yet
    // (a negative result) returns an empty series instead.
    if (s->tail == 0 && last == 0) return NoneCell;
    if (action == A_PICK) {
        if (s->tail == 0) return NoneCell;
        if (fl & PF_BINARY) val_init_integer(ResultCell, s->data[0]);
        else val_init_char(ResultCell, s->data[0]);
        return ResultCell;
    }
    val_init_series(ResultCell, (fl & PF_BINARY) ? T_BINARY : T_STRING, s, 0);
    return ResultCell;
}

// Reads for direct and seek ports: count units (-1 all), for skip, pick or copy.
Cell* port_read_ahead(const Cell* port, Context* st, int64_t count, int action) {
    uint32_t fl = port_state_flags(st);
    if (fl & (PF_BINARY | PF_SEEK)) return port_read_ahead_device(port, st, count, action);
    if (fl & PF_LINES) {
        if (action == A_PICK) {
            Cell line;
            if (!port_ahead_line(port, st, &line)) return NoneCell;
            *ResultCell = line;
            return ResultCell;
        }
        Series* block = ser_make_block(nullptr, 8);
        Cell bv;
        val_init_series(&bv, T_BLOCK, block, 0);
        GcProtect keep;
        gc_protect_value(&bv);
        int64_t n = 0;
        // Each round consumes a line; skip only counts them, while copy also keeps them. A
        // negative count goes on until no line is left.
        for (; count < 0 || n < count; n++) {
            Cell line;
            if (!port_ahead_line(port, st, &line)) break;
            if (action == A_COPY) *ser_append_cell(val_series(&bv)) = line;
        }
        if (action == A_SKIP) {
            val_init_integer(ResultCell, (int32_t)n);
            return ResultCell;
        }
        // An empty block, unlike none, tells the caller that more may come.
        if (n == 0 && port_at_end(st)) return NoneCell;
        *ResultCell = bv;
        return ResultCell;
    }
    // text: units are characters
    for (;;) {
        Series* b = port_ahead_buffer(port, st);
        // A pick needs one character and a copy or skip needs count of them. A negative count is
        // never satisfied, so it reads until the end or until the device gives nothing.
        bool enough = action == A_PICK ? b->tail >= 1 : (count >= 0 && (int64_t)b->tail >= count);
        if (enough || port_at_end(st)) break;
        if (!port_ahead_fill_once(port, st)) break;
    }
    Series* b = port_ahead_buffer(port, st);
    if (action == A_PICK) {
        if (b->tail == 0) return NoneCell;
        val_init_char(ResultCell, b->data[0]);
        ser_remove(b, 0, 1);
        return ResultCell;
    }
    // Takes what there is when the device fell short: count 10 with 4 held gives 4.
    uint64_t take = count < 0 || (uint64_t)count > b->tail ? b->tail : (uint64_t)count;
    if (action == A_SKIP) {
        ser_remove(b, 0, (int64_t)take);
        val_init_integer(ResultCell, (int32_t)take);
        return ResultCell;
    }
    if (take == 0 && port_at_end(st)) return NoneCell;
    Series* out = ser_copy_bytes(b, 0, take);
    if (take == 0) ser_set_tail(out, 0);
    ser_remove(val_series(port_state_field(st, PS_IN_BUFFER)), 0, (int64_t)take);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}

bool port_input_pending(Context* st) {
    uint32_t fl = port_state_flags(st);
    // A port that is not direct, or has reached its end, counts as pending, so that a caller goes
    // on to read and finds the data or the end.
    if (!(fl & PF_DIRECT) || (fl & PF_END)) return true;
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_any_string(in->type)) return false;
    Series* b = val_series(in);
    if (!b->tail) return false;
    if (fl & PF_LINES) {
        for (uint32_t i = 0; i < b->tail; i++) {
            // An LF at the head may stand for a CR whose own LF is still to come, so it does not
            // count as a line while the CR is pending; a later line end does.
            if (i == 0 && b->data[0] == '\n' && (fl & PF_CR_PENDING)) continue;
            if (b->data[i] == '\n' || b->data[i] == '\r') return true;
        }
        return false;
    }
    // For text a single held byte is enough, except that same lone LF with its CR pending.
    return !(b->tail == 1 && b->data[0] == '\n' && (fl & PF_CR_PENDING));
}
