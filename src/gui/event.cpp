// event! cells, the event queue (the core's rooted block) and the event! datatype.
// Relies on the window layer's records for slots and scales, the series and boot word tables.
#include "gui/event.h"
#include "gui/gui_hooks.h"
#include "gui/window.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/error.h"
#include "interp/function.h"
#include "interp/memory.h"
#include "interp/series.h"
#include "interp/number.h"
#include "interp/symbol.h"
#include "interp/types.h"

// Window events are packed into the three payload words of an event! cell and wait as such cells
// in one series, EventQueue: adding appends at the tail and picking takes the head, so they leave
// in order of arrival. Scripts read a cell through the datatype handler, where picks, ordinals and
// path words all become one field number that event_field answers by unpacking the cell. Fields
// can't be set through a path.
bool EventActivity;

// Word 0 holds, from the low byte up, modifiers, code, character, key word and window slot;
// event_unpack must mirror any change here.
void event_pack(Cell* out, const EventFields& e) {
    val_clear(out, T_EVENT);
    out->p.word[0] = (uint64_t)(e.modifiers & 0xF0) | (uint64_t)e.code << 8 | (uint64_t)e.key_char << 16 |
                     (uint64_t)e.key_word << 24 | (uint64_t)e.window << 32;
    // Going through uint16_t stops sign extension: an x of -1 is stored as 0xFFFF instead of
    // flooding the bits of y.
    out->p.word[1] = (uint64_t)(uint16_t)e.x | (uint64_t)(uint16_t)e.y << 16;
    out->p.word[2] = e.time;
}

EventFields event_unpack(const Cell* c) {
    EventFields e;
    uint64_t w = c->p.word[0];
    e.modifiers = (uint8_t)w;
    e.code = (uint8_t)(w >> 8);
    e.key_char = (uint8_t)(w >> 16);
    e.key_word = (uint8_t)(w >> 24);
    e.window = (uint8_t)(w >> 32);
    // The int16_t cast restores the sign, so 0xFFFF reads as -1 again.
    e.x = (int16_t)(uint16_t)c->p.word[1];
    e.y = (int16_t)(uint16_t)(c->p.word[1] >> 16);
    e.time = (uint32_t)c->p.word[2];
    return e;
}

void event_queue_add(WindowRecord* w, int code, int character, int key_word, int x, int y,
                     uint8_t modifiers, uint32_t time) {
    // The slot is packed into a single byte, hence the limit of 255.
    if (!w || w->slot < 0 || w->slot > 255) return;
    EventFields e{};
    e.modifiers = modifiers & 0xF0;
    e.code = (uint8_t)code;
    e.key_char = (uint8_t)character;
    e.key_word = (uint8_t)key_word;
    e.window = (uint8_t)w->slot;
    if (code == EV_SCROLL_LINE || code == EV_SCROLL_PAGE) {
        e.x = (int16_t)x;
        e.y = (int16_t)y;
    } else {
        // Adding 0.5 before truncation rounds offsets from zero up to the nearest unit: 101 at
        // scale 0.5 gives 50.5, then 51.
        e.x = (int16_t)(int)(x * w->scale_x + 0.5);
        e.y = (int16_t)(int)(y * w->scale_y + 0.5);
    }
    e.time = time;
    // The new time event doesn't inherit the old one's place but goes to the tail, behind whatever
    // arrived in between.
    if (code == EV_TIME)   // at most one time event waits, the newest
        for (uint32_t k = 0; k < EventQueue->tail; k++)
            if (event_unpack(ser_cell(EventQueue, k)).code == EV_TIME) { ser_remove(EventQueue, k, 1); break; }
    Cell c;
    event_pack(&c, e);
    *ser_append_cell(EventQueue) = c;
}

uint32_t event_queue_count() { return EventQueue ? EventQueue->tail : 0; }

// When the queue is empty, out is left untouched.
bool event_queue_pick(Cell* out) {
    if (!event_queue_count()) return false;
    *out = *ser_cell(EventQueue, 0);
    ser_remove(EventQueue, 0, 1);
    return true;
}

void event_queue_clear() {
    if (EventQueue) ser_remove(EventQueue, 0, EventQueue->tail);
}

// ---- the event! datatype ----

static const uint16_t EventCodeWords[EV_CODE_COUNT] = {
    BW_DOWN, BW_ALT_DOWN, BW_UP, BW_ALT_UP, BW_MOVE, BW_KEY, BW_SCROLL_LINE, BW_SCROLL_PAGE,
    BW_VARO_TIME, BW_CLOSE, BW_RESIZE, BW_OFFSET, BW_ACTIVE, BW_INACTIVE, BW_SHOW, BW_HIDE,
    BW_MINIMIZE, BW_MAXIMIZE,
};

// Results other than none share ResultCell, so a later call overwrites them.
static Cell* event_field(const Cell* event, int n) {
    EventFields e = event_unpack(event);
    Cell* out = ResultCell;
    switch (n) {
    case 1:
        if (e.code >= EV_CODE_COUNT) return NoneCell;
        val_init_word(out, BootWordTable[EventCodeWords[e.code]]);
        return out;
    case 2:
        if (e.code != EV_KEY) return NoneCell;
        // A nonzero key word is an offset from BW_W_V and wins over the character; zero means a
        // plain character key.
        if (e.key_word && BW_W_V + e.key_word < BW_COUNT) val_init_word(out, BootWordTable[BW_W_V + e.key_word]);
        else val_init_char(out, e.key_char);
        return out;
    case 3:
        val_clear(out, T_PAIR);
        out->p.pair.x = e.x;
        out->p.pair.y = e.y;
        return out;
    // Times from 2^31 up come out negative: 3000000000 reads as -1294967296.
    case 4: val_init_integer(out, (int32_t)e.time); return out;
    case 5: val_init_logic(out, e.modifiers & MOD_SHIFT); return out;
    case 6: val_init_logic(out, e.modifiers & MOD_CONTROL); return out;
    case 7:
        val_init_none(out);
        GuiHooks.event_face(e.window, out);
        return out;
    case 8: val_init_logic(out, e.modifiers & MOD_DOUBLE); return out;
    default: return NoneCell;
    }
}

// The order of words must match the cases of event_field: BW_OFFSET at index 2 returns 3, the
// pair. Zero means no match.
static int event_path_field(const Cell* word) {
    static const uint16_t words[8] = {BW_VARO_TYPE, BW_KEY, BW_OFFSET, BW_VARO_TIME, BW_SHIFT, BW_CONTROL, BW_FACE, BW_DOUBLE_CLICK};
    for (int k = 0; k < 8; k++)
        if (sym_same(val_word_sym(word), BootWordTable[words[k]])) return k + 1;
    return 0;
}

Cell* type_event(Context* frame, int action) {
    const Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_MAKE: case A_TO: {
        val_clear(ResultCell, T_EVENT);
        return ResultCell;
    }
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        const Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        // Time takes part too, so two otherwise identical clicks at different times are unequal. A
        // value of another type is unequal, not an error.
        bool same = b->type == T_EVENT && a->p.word[0] == b->p.word[0] && a->p.word[1] == b->p.word[1] &&
                    a->p.word[2] == b->p.word[2];
        bool negated = action == A_NOT_EQUAL || action == A_STRICT_NOT_EQUAL;
        val_init_logic(ResultCell, negated ? !same : same);
        return ResultCell;
    }
    case A_PICK: {
        int32_t n;
        if (!num_pick_index(arg(frame, ACTION_PICK_ARG_INDEX), &n)) return NoneCell;
        return event_field(a, n);
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH: case A_SIXTH: case A_SEVENTH:
        // Relies on the ordinal actions having consecutive codes: A_THIRD yields field 3.
        return event_field(a, action - A_FIRST + 1);
    case A_PATH: {
        const Cell* word = arg(frame, ACTION_PATH_ARG_SELECTOR);
        bool setting = arg(frame, ACTION_PATH_ARG_SETTING)->type != T_UNSET;
        int n = type_is_any_word(word->type) ? event_path_field(word) : 0;
        // Unknown selectors raise an error here, whereas a pick outside the fields gives none.
        if (setting || n == 0) err_raise_arg1(ERR_INVALID_PATH, word);
        return event_field(a, n);
    }
    default: type_raise_cannot_use(T_EVENT, action);
    }
}

void event_register_type() { type_register_handler({T_EVENT, type_event, nullptr}); }
