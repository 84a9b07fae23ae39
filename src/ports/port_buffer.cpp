// Line-end conversion and write buffering: what a write leaves in the out buffer and when it
// goes to the scheme. Relies on port_action.cpp for the scheme's calls.
#include "port.h"
#include "ports/port_parts.h"
#include <cstring>

// ---- line ends ----

// Each whole occurrence of the terminator becomes one LF.
uint64_t port_convert_terminator(uint8_t* b, uint64_t n, const uint8_t* term, uint64_t tn) {
    // An empty terminator would match everywhere without moving i, and the loop would not end.
    if (tn == 0) return n;
    // Works in place: each step writes one byte and takes at least one, so o does not overtake i.
    // With CR LF as terminator, the 4 bytes a CR LF b become the 3 bytes a LF b.
    uint64_t o = 0;
    for (uint64_t i = 0; i < n;) {
        if (i + tn <= n && std::memcmp(b + i, term, tn) == 0) {
            b[o++] = '\n';
            i += tn;
        } else {
            b[o++] = b[i++];
        }
    }
    // When nothing was shortened o equals n, so the buffer needs room for one byte beyond its n.
    b[o] = 0;
    return o;
}

// Null tells the writers that LF goes out unchanged.
Series* port_with_text(Context* st) {
    Cell* w = port_state_field(st, PS_WITH);
    return type_is_any_string(w->type) ? val_series(w) : nullptr;
}

// An LF ends a line rather than separating two: a LF LF b gives a, an empty line and b, while a LF
// gives just a.
Series* port_split_lines(Series* text) {
    Series* block = ser_make_block(nullptr, 16);
    GcHold hold;
    uint64_t start = 0;
    for (uint64_t i = 0; i < text->tail; i++) {
        if (text->data[i] != '\n') continue;
        val_init_string(ser_append_cell(block), (const char*)text->data + start, i - start);
        start = i + 1;
    }
    // The last line may lack its LF; a text that ends in one adds no empty line here.
    if (start < text->tail) val_init_string(ser_append_cell(block), (const char*)text->data + start, text->tail - start);
    return block;
}

// ---- writing ----

uint64_t port_buffer_size(const Cell* port) {
    Cell* b = port_field(port, PO_BUFFER_SIZE);
    // A missing, zero or negative size falls back to the default.
    if (b->type == T_INTEGER && val_int(b) > 0) return (uint64_t)val_int(b);
    return PORT_BUFFER_DEFAULT;
}

// Writes len bytes of the value from its index, completing short writes; failures raise.
static void port_write_through(const Cell* port, Context* st, const Cell* value, uint64_t len) {
    // The index moves on in this copy, so the caller's value stays where it was.
    Cell v = *value;
    GcProtect keep;
    gc_protect_value(&v);
    while (len > 0) {
        port_state_set_int(st, PS_NUM, (int64_t)len);
        int64_t n = port_scheme_count(port, A_WRITE, &v);
        if (n <= 0) port_raise_write_error(port);
        // A count above what was asked is cut, as len would otherwise wrap below zero.
        if ((uint64_t)n > len) n = (int64_t)len;
        v.p.ser.index += (uint64_t)n;
        len -= (uint64_t)n;
    }
}

static void port_out_flush(const Cell* port, Context* st, Series* out) {
    if (!out->tail) return;
    Cell v;
    val_init_series(&v, T_STRING, out, 0);
    port_write_through(port, st, &v, out->tail);
    // Emptied only after the whole content is out; the memory is kept for the next fill.
    ser_set_tail(out, 0);
}

static void port_out_copy(const Cell* port, Context* st, Series* out, const uint8_t* b, uint64_t n, Series* term) {
    // One allocated byte stays unused, so 2049 allocated bytes give room for 2048; the lower limit
    // of 1 keeps a tiny buffer usable.
    uint64_t room = out->allocated > 1 ? out->allocated - 1 : 1;
    for (uint64_t i = 0; i < n; i++) {
        if (b[i] == '\n' && term) {
            for (uint32_t k = 0; k < term->tail; k++) {
                // Room is checked for each byte, so a terminator may be split between two flushes.
                if (out->tail >= room) port_out_flush(port, st, out);
                ser_append(out, term->data + k, 1);
            }
            continue;
        }
        if (out->tail >= room) port_out_flush(port, st, out);
        ser_append(out, b + i, 1);
    }
}

void port_buffer_write(const Cell* port_in, const Cell* value) {
    // The caller's cell may be overwritten during the scheme calls, so the port is copied first.
    Cell port = *port_in;
    Context* st = port_state(&port);
    uint32_t fl = port_state_flags(st);
    if (!(fl & (PF_WRITE | PF_APPEND))) return;
    Series* term = port_with_text(st);
    bool plain_lf = term && term->tail == 1 && term->data[0] == '\n';
    // Text that needs no line-end conversion is written straight from the caller's series, without
    // the out buffer.
    if (!(fl & PF_LINES) && type_is_any_string(value->type) && ((fl & PF_BINARY) || plain_lf || !term)) {
        Series* s = val_series(value);
        uint64_t n = s->tail > val_index(value) ? s->tail - val_index(value) : 0;
        if (n) port_write_through(&port, st, value, n);
        return;
    }
    Cell* ob = port_state_field(st, PS_OUT_BUFFER);
    if (ob->type != T_STRING) {
        Series* s = ser_make(port_buffer_size(&port) + 1, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_OUT_BUFFER), T_STRING, s, 0);
        ob = port_state_field(st, PS_OUT_BUFFER);
    }
    Series* out = val_series(ob);
    // A write that raised earlier can have left bytes here, which must not go out with this one.
    ser_set_tail(out, 0);
    if (fl & PF_LINES) {
        const Cell* items = value;
        uint64_t count = 1;
        if (type_is_any_block(value->type)) {
            Series* b = val_series(value);
            items = ser_cell(b, val_index(value));
            count = b->tail > val_index(value) ? b->tail - val_index(value) : 0;
        }
        for (uint64_t i = 0; i < count; i++) {
            const Cell* line = items + i;
            // The error comes before the last flush, so lines still in the buffer are not sent,
            // but those flushed when it filled up already are.
            if (!type_is_any_string(line->type)) err_raise(ERR_BLOCK_LINES);
            Series* s = val_series(line);
            uint64_t n = s->tail > val_index(line) ? s->tail - val_index(line) : 0;
            port_out_copy(&port, st, out, s->data + val_index(line), n, term);
            static const uint8_t lf = '\n';
            port_out_copy(&port, st, out, &lf, 1, term);
            // The block is looked up again after each line, because a flush calls the scheme and
            // the cells may have moved.
            items = type_is_any_block(value->type) ? ser_cell(val_series(value), val_index(value)) : value;
        }
    } else {
        if (!type_is_any_string(value->type)) return;
        Series* s = val_series(value);
        uint64_t n = s->tail > val_index(value) ? s->tail - val_index(value) : 0;
        port_out_copy(&port, st, out, s->data + val_index(value), n, term);
    }
    // Nothing is held over between writes; the buffer only joins the pieces of one call.
    port_out_flush(&port, st, out);
}
