// A port's awake field and the modes every port answers (get-modes and set-modes), the rest
// passed to the scheme. Relies on port_action.cpp for the scheme's calls.
#include "port.h"
#include "ports/port_parts.h"
#include "interp/eval.h"

// ---- awake and modes ----

Cell* port_awake(const Cell* port) {
    // The result is whatever the awake block or function gave; a field holding anything else
    // answers none.
    Cell* aw = port_field(port, PO_AWAKE);
    if (aw->type == T_BLOCK) {
        // Evaluated from a copy of the cell, since the code it runs may put another value in the
        // port's awake field.
        Cell b = *aw;
        return eval_do_block(val_series(&b), val_index(&b));
    }
    if (aw->type == T_FUNCTION) {
        Cell fn = *aw;
        Context* f = fn.p.fn.frame;
        // Counts the words before the first refinement, which are the required arguments: a frame
        // of port, /local and n counts 1.
        uint32_t params = 0;
        for (uint32_t k = 0; f && k < f->words->tail; k++) {
            if (ctx_key(f, k)->type == T_REFINEMENT) break;
            params++;
        }
        // Only a function that takes exactly one required argument can be handed the port; with
        // another count it is not called and the answer is none.
        if (params == 1) {
            const Cell* args[1] = {port};
            return func_call_array(&fn, args, 1);
        }
    }
    return NoneCell;
}

// A true value turns `sets` on and `clears` off, and get-modes tests `sets` alone. A row that is
// not settable can be asked about, but set-modes raises an error for it.
struct GenericMode { const char* word; uint32_t sets; uint32_t clears; bool settable; };
static const GenericMode GenericModes[] = {
    {"read", PF_READ, 0, false},       {"write", PF_WRITE, 0, false}, {"binary", PF_BINARY, 0, true},
    {"lines", PF_LINES, PF_BINARY, true}, {"no-wait", PF_NO_WAIT, 0, true}, {"direct", PF_DIRECT, 0, false},
};

static const GenericMode* port_generic_mode(uint32_t symbol) {
    for (const GenericMode& m : GenericModes)
        if (sym_same(symbol, sym_intern(m.word, 0))) return &m;
    // Null tells the callers that the word is not one of the table's, so it is left for the
    // scheme.
    return nullptr;
}

// Builds a block of set-word and value pairs, fills in what the flags can answer, and lets the
// scheme fill in the rest of the same block. A single word gets its bare value back, a block gets
// the pairs.
Cell* port_action_get_modes(Context* frame, const Cell* port, Context* st) {
    Cell modes = *arg(frame, PORT_ACTION_ARG_VALUE);
    bool single = type_is_any_word(modes.type);
    Series* pairs = ser_make_block(nullptr, 8);
    Cell pv;
    val_init_series(&pv, T_BLOCK, pairs, 0);
    GcProtect keep;
    gc_protect_value(&pv);
    if (single) {
        Cell* w = ser_append_cell(pairs);
        val_init_word_type(w, T_SET_WORD, val_word_sym(&modes));
        val_init_unset(ser_append_cell(pairs));
    } else if (modes.type == T_BLOCK) {
        Series* s = val_series(&modes);
        // A block that starts with a set-word is read in steps of two and its values are skipped,
        // so a result of get-modes can be asked again: [read: x lines: y] asks the same as [read
        // lines].
        bool paired = val_index(&modes) < s->tail && ser_cell(s, val_index(&modes))->type == T_SET_WORD;
        for (uint32_t i = val_index(&modes); i < s->tail; i += paired ? 2 : 1) {
            Cell w = *ser_cell(s, i);
            if (!type_is_any_word(w.type)) err_raise_invalid_arg(&w);
            Cell* k = ser_append_cell(pairs);
            val_init_word_type(k, T_SET_WORD, val_word_sym(&w));
            val_init_unset(ser_append_cell(pairs));
        }
    } else {
        err_raise_invalid_arg(&modes);
    }
    uint32_t fl = port_state_flags(st);
    bool rest = false;
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        uint32_t sym = val_word_sym(ser_cell(pairs, i));
        const GenericMode* m = port_generic_mode(sym);
        if (m) {
            val_init_logic(ser_cell(pairs, i + 1), (fl & m->sets) != 0);
        } else if (sym_same(sym, sym_intern("port-modes", 0))) {
            Series* b = ser_make_block(nullptr, 6);
            Cell bv;
            val_init_series(&bv, T_BLOCK, b, 0);
            for (const GenericMode& g : GenericModes) ser_append_word(b, sym_intern(g.word, 0));
            *ser_cell(pairs, i + 1) = bv;
        } else {
            rest = true;
        }
    }
    // One call serves however many words are left; the scheme receives the whole block, pairs
    // already answered included.
    if (rest) port_scheme_call(port, A_GET_MODES, &pv, nullptr, nullptr);
    if (single) {
        *ResultCell = *ser_cell(pairs, 1);
        return ResultCell;
    }
    *ResultCell = pv;
    return ResultCell;
}

// All values are evaluated before the first flag changes, so an error in an expression leaves the
// modes as they were.
Cell* port_action_set_modes(Context* frame, const Cell* port, Context* st) {
    Cell modes = *arg(frame, PORT_ACTION_ARG_VALUE);
    if (modes.type != T_BLOCK) err_raise_invalid_arg(&modes);
    // [word: value ...], each value evaluated; consecutive set-words share the next value
    Series* pairs = ser_make_block(nullptr, 8);
    Cell pv;
    val_init_series(&pv, T_BLOCK, pairs, 0);
    GcProtect keep;
    gc_protect_value(&pv);
    Position pos{val_series(&modes), val_index(&modes)};
    while (!eval_at_end(&pos)) {
        uint32_t first = pairs->tail;
        while (!eval_at_end(&pos) && eval_at(&pos)->type == T_SET_WORD) {
            Cell w = *eval_at(&pos);
            *ser_append_cell(pairs) = w;
            val_init_unset(ser_append_cell(pairs));
            pos.index++;
        }
        if (eval_at_end(&pos)) err_raise(ERR_NO_OP_ARG);
        if (first == pairs->tail) {
            Cell bad = *eval_at(&pos);
            err_raise_invalid_arg(&bad);
        }
        Cell v = *eval_next(&pos, false);
        if (v.type == T_ERROR) {
            // A throw is handed back as the result for the caller to pass on, while an ordinary
            // error is raised here.
            if (err_is_throw(&v)) {
                *ResultCell = v;
                return ResultCell;
            }
            err_throw(&v);
        }
        // `first` is where this run of set-words began: [binary: no-wait: true] stores true at
        // both 1 and 3.
        for (uint32_t i = first; i < pairs->tail; i += 2) *ser_cell(pairs, i + 1) = v;
    }
    for (uint32_t i = 0; i + 1 < pairs->tail;) {
        Cell w = *ser_cell(pairs, i);
        const GenericMode* m = port_generic_mode(val_word_sym(&w));
        if (!m) {
            i += 2;
            continue;
        }
        Cell v = *ser_cell(pairs, i + 1);
        if (v.type != T_LOGIC) err_raise_invalid_arg(&v);
        Cell word;
        val_init_word(&word, val_word_sym(&w));
        if (!m->settable) err_raise_invalid_arg(&word);
        // Binary and lines exclude each other. Binary's half is written here because PF_LINES in
        // its row's `clears` would make a false binary turn lines on.
        if (val_logic(&v)) port_set_flag_bits(st, m->sets, m->sets == PF_BINARY ? PF_LINES : m->clears);
        else port_set_flag_bits(st, m->clears, m->sets);
        // The next pair moves down to i, so i stays; only the pairs the scheme must handle are
        // stepped over and remain.
        ser_remove(pairs, i, 2);
    }
    if (pairs->tail) port_scheme_call(port, A_SET_MODES, &pv, nullptr, nullptr);
    return UnsetCell;
}
