// The face manager: windows of faces in the window list, show and hide with their changes,
// registration of face trees, face timers and face-to-image. Relies on the compositor, the
// window layer, the event queue and the core's objects, series and function calls.
#include "gui/vidu.h"
#include "gui/vidu_screen.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include "gui/comp.h"
#include "gui/event.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/context.h"
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/function.h"
#include "interp/image.h"
#include "interp/memory.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include "interp/boot_slots_varo.h"
#include "interp/boot_texts.h"

// Keeps windows in step with the screen face's pane and with the faces shown in each. Showing the
// screen face closes windows whose face has left the pane and makes, opens and shows windows for
// new ones; showing another face finds its window, registers the tree if needed, records damage
// and leaves the refresh to the caller. Script values a window refers to live in blocks reached
// from VaroRoot, while the ViduWindow structs are plain heap objects in VaroWindows; one slot
// number serves both. vidu_init_system must run before a root cell is read.
ViduWindow* VaroWindows[VIDU_SLOTS];

// Cells indexed by window slot hold that window's block of cells, or none when the slot is free.
// The named VIDU_ROOT_ cells hold the over and engaged faces with their paths, and the timer list.
static Series* VaroRoot;

Cell* vidu_root(int k) { return ser_cell(VaroRoot, k); }

// A second call returns at once, so the native and vidu_window_make can both call it. The cells
// are set to none and the block is rooted before the inner blocks are made, so each of those is
// reachable as soon as it is stored.
void vidu_init_system() {
    if (VaroRoot) return;
    VaroRoot = ser_make(VIDU_ROOT_CELLS + 1, sizeof(Cell), false);
    for (int k = 0; k < VIDU_ROOT_CELLS; k++) val_init_none(ser_cell(VaroRoot, k));
    VaroRoot->tail = VIDU_ROOT_CELLS;
    ser_terminate(VaroRoot);
    mem_root_block(VaroRoot);
    for (int k : {VIDU_ROOT_OVER_PATH, VIDU_ROOT_ENGAGED_PATH, VIDU_ROOT_HIT_PATH, VIDU_ROOT_TIMERS})
        val_init_series(vidu_root(k), T_BLOCK, ser_make_block(nullptr, 0), 0);
}

// ---- faces ----

Cell* vidu_screen_face() {
    if (!SystemContext) return NoneCell;
    Cell* vidu = ctx_value(SystemContext, SYS_VIDU);
    if (vidu->type != T_OBJECT || ctx_slots(val_context(vidu)) <= VIDU_SCREEN_FACE) return NoneCell;
    return ctx_value(val_context(vidu), VIDU_SCREEN_FACE);
}

// Answers a pointer into the system object, or the shared NoneCell when there is no such slot. A
// caller that means to write must compare the pointer with NoneCell first, as vidu_screen_opened
// does, or it would overwrite the none that everyone else uses.
Cell* vidu_field(int k) {
    if (!SystemContext) return NoneCell;
    Cell* vidu = ctx_value(SystemContext, SYS_VIDU);
    if (vidu->type != T_OBJECT || ctx_slots(val_context(vidu)) <= (uint32_t)k) return NoneCell;
    return ctx_value(val_context(vidu), k);
}

// The display is open: the screen face takes the screen's size, and the window frame sizes
// are 0x0 (windows are placed and sized by their client area here).
void vidu_screen_opened(int width, int height) {
    Cell* screen = vidu_screen_face();
    if (!face_is(screen)) return;
    Cell* size = face_field(screen, FACE_SIZE);
    val_clear(size, T_PAIR);
    size->p.pair.x = width;
    size->p.pair.y = height;
    for (int k : {VIDU_TITLE_SIZE, VIDU_RESIZE_BORDER, VIDU_NO_RESIZE_BORDER}) {
        Cell* v = vidu_field(k);
        if (v == NoneCell) continue;
        val_clear(v, T_PAIR);
        v->p.pair.x = v->p.pair.y = 0;
    }
}

// A window still being made has none in VW_SHOWN, because vidu_window_make fills that cell last;
// the type test lets searches pass over such a window.
static bool shown_holds(const ViduWindow* w, const Cell* face) {
    Cell* shown = face_window_cell(w, VW_SHOWN);
    if (shown->type != T_BLOCK) return false;
    Series* s = val_series(shown);
    for (uint32_t k = 0; k < s->tail; k++)
        if (face_same(ser_cell(s, k), face)) return true;
    return false;
}

// The window's own face is compared apart from the shown list, since that list stays empty until
// vidu_register_faces has run. Temporary windows are found too, so a caller that cares must test
// for them.
ViduWindow* vidu_window_of_face(const Cell* face) {
    for (ViduWindow* w : VaroWindows)
        if (w && (face_same(face_window_cell(w, VW_FACE), face) || shown_holds(w, face))) return w;
    return nullptr;
}

// ---- windows ----

static bool option_word(const Cell* v, int bw) { return type_is_any_word(v->type) && sym_same(val_word_sym(v), BootWordTable[bw]); }

// Takes the lowest free slot, reads the face's options into flags and cells, and has the
// compositor make the backing image. The X window is not opened here: record is set later by
// open_window. On a bad option or a failed image the window is released before the error leaves,
// so no slot stays taken.
ViduWindow* vidu_window_make(const Cell* face) {
    vidu_init_system();
    int slot = 0;
    while (slot < VIDU_SLOTS && vidu_root(slot)->type == T_BLOCK) slot++;
    if (slot == VIDU_SLOTS) err_halt_text(BT_ERROR_TOO_MANY_WINDOWS);
    Series* cells = ser_make(VW_CELLS + 1, sizeof(Cell), false);
    for (int k = 0; k < VW_CELLS; k++) val_init_none(ser_cell(cells, k));
    cells->tail = VW_CELLS;
    ser_terminate(cells);
    // This root cell is what keeps the block reachable for the collector; w->cells is a plain
    // pointer in a heap struct.
    val_init_series(vidu_root(slot), T_BLOCK, cells, 0);
    ViduWindow* w = new ViduWindow{};
    w->slot = slot;
    w->cells = cells;
    w->clip = rgn_new();
    w->update = rgn_new();
    w->scale_x = w->scale_y = 1.0;
    VaroWindows[slot] = w;
    *face_window_cell(w, VW_FACE) = *face;
    Cell options = *face_field(face, FACE_OPTIONS);
    // The release has to come first, because the halt does not return and nothing after it would
    // give the slot back.
    auto halt = [&](int text) { vidu_window_release(w); err_halt_text(text); };
    if (options.type != T_NONE) {
        const Cell* items = &options;
        uint32_t count = 1;
        if (options.type == T_BLOCK) {
            // A block is read from its current index: index 1 with a tail of 4 gives three items.
            // A lone word is handled as a list of one.
            items = ser_cell(val_series(&options), val_index(&options));
            count = val_series(&options)->tail - val_index(&options);
        }
        for (uint32_t k = 0; k < count; k++) {
            const Cell* o = &items[k];
            if (!type_is_any_word(o->type)) halt(BT_ERROR_BAD_OPTION_VALUE);
            if (option_word(o, BW_RESIZE)) w->flags |= WIN_RESIZE;
            else if (option_word(o, BW_NO_TITLE)) w->flags |= WIN_NO_TITLE;
            else if (option_word(o, BW_NO_BORDER)) w->flags |= WIN_NO_BORDER;
            else if (option_word(o, BW_ALL_OVER)) w->flags |= WIN_ALL_OVER;
            else if (option_word(o, BW_ACTIVATE_ON_SHOW)) w->flags |= WIN_ACTIVATE_ON_SHOW;
            else if (option_word(o, BW_PARENT)) {
                // The option's value is the next item, so k moves past it here and the loop does
                // not take it for an option word. An option that ends the list without its value
                // halts.
                if (++k >= count) halt(BT_ERROR_BAD_PARENT_OPTION);
                const Cell* p = &items[k];
                if (p->type == T_WORD) p = ctx_word_get(p);
                // A none given as parent is stored as logic true, because a none cell already
                // means that no parent was asked for. open_window reads true as a request for the
                // active window.
                if (p->type == T_OBJECT) *face_window_cell(w, VW_PARENT) = *p;
                else if (p->type == T_NONE) val_init_logic(face_window_cell(w, VW_PARENT), true);
                else halt(BT_ERROR_BAD_PARENT_VALUE);
            } else if (option_word(o, BW_MIN_SIZE)) {
                if (++k >= count || items[k].type != T_PAIR) halt(BT_ERROR_BAD_MIN_SIZE);
                *face_window_cell(w, VW_MIN_SIZE) = items[k];
            } else halt(BT_ERROR_BAD_OPTION_VALUE);
        }
    }
    Cell* offset = face_field(face, FACE_OFFSET);
    // A face without a usable offset is put at 20x20, and the pair is written back so that the
    // face and the window agree from the start.
    if (!face_pair(offset, &w->x, &w->y)) {
        w->x = w->y = 20;
        val_clear(offset, T_PAIR);
        offset->p.pair.x = offset->p.pair.y = 20;
    }
    *face_field(face, FACE_OLD_OFFSET) = *offset;
    {
        // no backing image, no window: the slot is given back before the error goes on
        struct Release {
            ViduWindow* w;
            bool made;
            ~Release() { if (!made) vidu_window_release(w); }
        } release{w, false};
        comp_window_image(w, face);
        release.made = true;
    }
    val_init_series(face_window_cell(w, VW_SHOWN), T_BLOCK, ser_make_block(nullptr, 0), 0);
    return w;
}

// Accepts null. Clearing the root cell both frees the slot for the next window and drops the block
// of cells. It does not close the X window, so callers with an open record close that first, and w
// is dead afterwards.
void vidu_window_release(ViduWindow* w) {
    if (!w) return;
    if (VaroWindows[w->slot] == w) {
        VaroWindows[w->slot] = nullptr;
        val_init_none(vidu_root(w->slot));
    }
    rgn_free(w->clip);
    rgn_free(w->update);
    delete w;
}

// The path block is emptied in place, so the root cell goes on holding the same series.
static void forget_path(int face_cell, int path_cell) {
    val_init_none(vidu_root(face_cell));
    Cell* path = vidu_root(path_cell);
    if (path->type == T_BLOCK) ser_remove(val_series(path), 0, val_series(path)->tail);
}

static void clear_window_timers(ViduWindow* w);

// The timers go first, since their entries are matched through VW_FACE and VW_SHOWN, which are
// lost with the release. The face also leaves the screen's pane, so that a later show of the
// screen does not open it again. w is freed by the time this returns.
void vidu_close_window(ViduWindow* w) {
    clear_window_timers(w);
    if (w->record) {
        win_timer_set(w->record, false);
        if (w->record->flags & WIN_OPEN) win_close(w->record);
        w->record = nullptr;
    }
    Cell face = *face_window_cell(w, VW_FACE);
    GcProtect keep;
    gc_protect_value(&face);
    Cell* screen = vidu_screen_face();
    if (face_is(screen)) {
        Cell* pane = face_field(screen, FACE_PANE);
        if (pane->type == T_BLOCK) {
            Series* s = val_series(pane);
            for (uint32_t k = 0; k < s->tail; k++)
                if (face_same(ser_cell(s, k), &face)) { ser_remove(s, k, 1); break; }
        }
    }
    // The backing image's pixels go at once; nothing of a script's refers to them.
    Cell* image = face_window_cell(w, VW_IMAGE);
    if (image->type == T_IMAGE) ser_remove(val_series(image), 0, val_series(image)->tail);
    vidu_window_release(w);
    bool any = false;
    // Temporary windows do not count: they take no events, so once the last real window is gone
    // the queue can be emptied.
    for (ViduWindow* other : VaroWindows) any |= other != nullptr && !other->temporary;
    if (!any) event_queue_clear();
    // Over and engaged are dropped whichever window they belonged to, unlike in hide_face, which
    // first checks that they lie in the hidden tree.
    forget_path(VIDU_ROOT_OVER, VIDU_ROOT_OVER_PATH);
    forget_path(VIDU_ROOT_ENGAGED, VIDU_ROOT_ENGAGED_PATH);
}

// ---- registration and notices ----

template <class F> static void each_pane_face(const Cell* face, F&& fn) {
    // The pane is copied and protected because fn can run script code, through notify_faces, that
    // gives the face another pane while this walk is still going on.
    Cell pane = *face_field(face, FACE_PANE);
    GcProtect keep;
    gc_protect_value(&pane);
    if (pane.type == T_OBJECT) {
        if (face_is(&pane)) fn(&pane);
    } else if (pane.type == T_BLOCK) {
        // The tail is read again at each step, so a block that shrinks during a call ends the loop
        // early instead of being read past its end. Items that are not faces are skipped.
        for (uint32_t k = val_index(&pane); k < val_series(&pane)->tail; k++) {
            Cell child = *ser_cell(val_series(&pane), k);
            if (face_is(&child)) fn(&child);
        }
    } else if (type_is_any_function(pane.type)) {
        // A function pane is called once, with the face and index 1, and its answer stands for a
        // single child.
        Cell f = *face, index;
        val_init_integer(&index, 1);
        Cell child = *func_call(&pane, 2, &f, &index);
        if (face_is(&child)) fn(&child);
    }
}

static void set_face_timer(ViduWindow* w, const Cell* face, bool on);

// Rebuilds a window's shown list depth first, each parent before its children. A parent of none
// marks the window's root, which empties the list first; without that, every child would be found
// in its own old entry and raise the reuse error. A face that sits twice in the tree raises it on
// the second visit.
void vidu_register_faces(ViduWindow* w, const Cell* face, const Cell* parent) {
    if (!face_is(face)) return;
    Series* shown = val_series(face_window_cell(w, VW_SHOWN));
    if (parent->type == T_NONE) {
        ser_remove(shown, 0, shown->tail);
    } else {
        for (ViduWindow* other : VaroWindows)
            if (other && shown_holds(other, face)) {
                Cell text = *face_field(face, FACE_TEXT);
                err_raise_arg1(ERR_FACE_REUSED, &text);
            }
    }
    *ser_append_cell(shown) = *face;
    set_face_timer(w, face, true);
    *face_field(face, FACE_PARENT_FACE) = *parent;
    Cell self = *face;
    each_pane_face(&self, [&](const Cell* child) { vidu_register_faces(w, child, &self); });
}

// Runs the face's redraw and then its children's with the same word, show or hide. A block is
// evaluated; a function gets the face, the word and the face's offset in the window. The pane is
// read after the face's own redraw, so a redraw that changes the pane decides which children
// follow.
static void notify_faces(ViduWindow* w, const Cell* face, int word) {
    Cell* feel = face_field(face, FACE_FEEL);
    if (feel->type == T_OBJECT) {
        Cell redraw = *face_sub(feel, FEEL_REDRAW);
        if (redraw.type == T_BLOCK) eval_do_cells(&redraw);
        else if (type_is_any_function(redraw.type)) {
            Cell f = *face, wd, at;
            val_init_word(&wd, BootWordTable[word]);
            int x, y;
            face_window_offset(face, &x, &y);
            val_clear(&at, T_PAIR);
            at.p.pair.x = x;
            at.p.pair.y = y;
            func_call(&redraw, 3, &f, &wd, &at);
        }
    }
    Cell self = *face;
    each_pane_face(&self, [&](const Cell* child) { notify_faces(w, child, word); });
}

// ---- face timers ----

static int timer_find(const Cell* face) {
    // The timer list is flat, two cells to a timer: the face, then a pair with a clock reading in
    // x and the interval in milliseconds in y. The answer is the index of the face cell, so the
    // pair is at one more, and -1 means no timer.
    Series* t = val_series(vidu_root(VIDU_ROOT_TIMERS));
    for (uint32_t k = 0; k + 1 < t->tail; k += 2)
        if (face_same(ser_cell(t, k), face)) return (int)k;
    return -1;
}

// The window's own timer runs while timer_count is above zero. Going from 2 to 1 leaves it
// running; going from 1 to 0 turns it off.
static void timer_remove(ViduWindow* w, int at) {
    ser_remove(val_series(vidu_root(VIDU_ROOT_TIMERS)), at, 2);
    if (w && w->timer_count > 0 && --w->timer_count == 0 && w->record) win_timer_set(w->record, false);
}

// Adds, changes or removes the face's entry according to its rate. The interval starts at -1, so
// turning the timer off, or a rate that is neither an integer nor a time, ends in removal.
static void set_face_timer(ViduWindow* w, const Cell* face, bool on) {
    int at = timer_find(face);
    Cell* rate = face_field(face, FACE_RATE);
    int interval = -1;
    // An integer rate is a number of times a second: 10 gives 100 ms and 30 gives 33. Zero or less
    // gives 1 ms, and a rate above 1000 divides down to 0, which still counts as a timer because
    // just a negative interval removes one.
    if (on && rate->type == T_INTEGER) interval = val_int(rate) > 0 ? 1000 / val_int(rate) : 1;
    else if (on && rate->type == T_TIME) interval = (int)((int64_t)rate->p.time.seconds * 1000 + rate->p.time.nanos / 1000000);
    if (interval < 0) {
        if (at >= 0) timer_remove(w, at);
        return;
    }
    if (at < 0) {
        Series* t = val_series(vidu_root(VIDU_ROOT_TIMERS));
        *ser_append_cell(t) = *face;
        Cell* entry = ser_append_cell(t);
        val_clear(entry, T_PAIR);
        entry->p.pair.x = (int32_t)win_clock_ms();
        entry->p.pair.y = interval;
        w->timer_count++;
    } else {
        // An existing entry keeps its clock reading and gets just the new interval, and
        // timer_count must not grow, as the face is counted already.
        ser_cell(val_series(vidu_root(VIDU_ROOT_TIMERS)), at + 1)->p.pair.y = interval;
    }
    // Before the window is open there is no record to switch; open_window then starts the timer
    // from timer_count.
    if (w->record) win_timer_set(w->record, true);
}

// Drops the entries of the window's face and of each face on its shown list. Removing two cells
// brings the next entry to k, so k moves on just when nothing was removed. The count is zeroed at
// once, and the caller turns the window's timer off.
static void clear_window_timers(ViduWindow* w) {
    Series* t = val_series(vidu_root(VIDU_ROOT_TIMERS));
    for (uint32_t k = 0; k + 1 < t->tail;) {
        Cell* f = ser_cell(t, k);
        if (face_same(f, face_window_cell(w, VW_FACE)) || shown_holds(w, f)) ser_remove(t, k, 2);
        else k += 2;
    }
    w->timer_count = 0;
}

static void clear_tree_timers(ViduWindow* w, const Cell* face) {
    int at = timer_find(face);
    if (at >= 0) timer_remove(w, at);
    Cell self = *face;
    each_pane_face(&self, [&](const Cell* child) { clear_tree_timers(w, child); });
}

// ---- show and hide ----

static std::string window_title(ViduWindow* w, const Cell* face) {
    std::string title = "VANTU - ";
    Cell* text = face_field(face, FACE_TEXT);
    const Cell* source = text;
    // The title text comes from the face, then from the system's script title; if neither is a
    // string, the prefix stands alone.
    if (!type_is_any_string(text->type) && SystemContext) {
        Cell* script = ctx_value(SystemContext, SYS_SCRIPT);
        source = script->type == T_OBJECT ? face_sub(script, SYSSCRIPT_TITLE) : NoneCell;
    }
    if (type_is_any_string(source->type)) {
        Series* s = val_series(source);
        // The index can lie past the tail of a string that was shortened: index 9 with a tail of 5
        // becomes 5, and nothing is appended.
        uint32_t i = std::min(val_index(source), s->tail);
        title.append((const char*)s->data + i, s->tail - i);
    }
    return title;
}

// The display's options come from the screen face before the display opens.
static void read_display_options() {
    // Options are read until the display is initialised and then stay as they are. Words not known
    // here are ignored, whereas an unknown window option halts in vidu_window_make.
    if (WinDisplay.initialised) return;
    Cell* screen = vidu_screen_face();
    if (!face_is(screen)) return;
    Cell* options = face_field(screen, FACE_OPTIONS);
    const Cell* items = options;
    uint32_t count = 1;
    if (options->type == T_BLOCK) {
        items = ser_cell(val_series(options), val_index(options));
        count = val_series(options)->tail - val_index(options);
    }
    uint32_t flags = 0;
    for (uint32_t k = 0; k < count; k++) {
        if (option_word(&items[k], BW_DITHER)) flags |= WIN_OPT_DITHER;
        else if (option_word(&items[k], BW_MONOCHROME)) flags |= WIN_OPT_MONOCHROME;
        else if (option_word(&items[k], BW_EXCLUSIVE_COLORS)) flags |= WIN_OPT_EXCLUSIVE;
        else if (option_word(&items[k], BW_DISABLE_SHARED_MEMORY)) flags |= WIN_OPT_NO_SHM;
    }
    WinDisplay.options = flags;
}

// Turns the window's cells into a request and opens it. A parent object is used if some window
// shows that face, otherwise the window has no parent. The title string must live until win_open
// returns, because the request holds just a pointer to its characters.
static void open_window(ViduWindow* w, const Cell* face) {
    read_display_options();
    WindowRecord* parent = nullptr;
    Cell* p = face_window_cell(w, VW_PARENT);
    if (p->type == T_OBJECT) {
        ViduWindow* pw = vidu_window_of_face(p);
        if (pw) parent = pw->record;
    } else if (p->type == T_LOGIC) {
        parent = win_find_active();
    }
    std::string title = (w->flags & WIN_NO_TITLE) ? "" : window_title(w, face);
    int mx = 0, my = 0;
    face_pair(face_window_cell(w, VW_MIN_SIZE), &mx, &my);
    WinRequest r{w->x, w->y, (int)std::lround(w->width / 1.0), (int)std::lround(w->height / 1.0), w->flags, mx, my,
                 parent, title.c_str(), w->slot, w->scale_x, w->scale_y};
    // The backing size is divided by the scale to get device pixels: 900 at a scale of 1.5 asks
    // for 600.
    r.width = (int)std::lround(w->backing_width / w->scale_x);
    r.height = (int)std::lround(w->backing_height / w->scale_y);
    WindowRecord* rec = win_open(&r);
    w->record = rec;
    Cell* screen = vidu_screen_face();
    if (face_is(screen)) {   // the screen face tells the screen's size in pixels
        Cell* size = face_field(screen, FACE_SIZE);
        size->p.pair.x = WinDisplay.screen_width;
        size->p.pair.y = WinDisplay.screen_height;
    }
    w->flags |= WIN_OPEN | WIN_ACTIVE;
    if (w->timer_count) win_timer_set(rec, true);
}

static ViduWindow* show_face(const Cell* face_in, bool no_register);

// A window face asking more than X holds gets, in its own fields, the window it will have.
static void clamp_window_face(const Cell* face) {
    Cell* size = face_field(face, FACE_SIZE);
    int x, y;
    if (face_pair(size, &x, &y)) {
        if (x > WIN_MAX_SIZE) size->p.pair.x = WIN_MAX_SIZE;
        if (y > WIN_MAX_SIZE) size->p.pair.y = WIN_MAX_SIZE;
    }
    Cell* offset = face_field(face, FACE_OFFSET);
    if (face_pair(offset, &x, &y)) {
        offset->p.pair.x = win_clamp_position(x);
        offset->p.pair.y = win_clamp_position(y);
    }
}

// Works in three passes: check the pane, close windows whose face is gone, then open the new
// faces. Checking first means a bad entry halts before any window has been touched, and closing
// before opening frees slots for the newcomers.
static void sync_screen() {
    Cell screen = *vidu_screen_face();
    GcProtect keep;
    gc_protect_value(&screen);
    Cell pane = *face_field(&screen, FACE_PANE);
    if (pane.type != T_BLOCK) err_halt_text(BT_ERROR_MAIN_FACE_PANE);
    Series* s = val_series(&pane);
    for (uint32_t k = val_index(&pane); k < s->tail; k++)
        if (!face_is(ser_cell(s, k))) err_halt_text(BT_ERROR_BAD_FACE_IN);
    for (ViduWindow* w : VaroWindows) {
        if (!w || w->temporary) continue;
        bool present = false;
        for (uint32_t k = val_index(&pane); k < s->tail; k++) present |= face_same(ser_cell(s, k), face_window_cell(w, VW_FACE));
        if (!present) vidu_close_window(w);
    }
    for (uint32_t k = val_index(&pane); k < s->tail; k++) {
        Cell face = *ser_cell(s, k);
        bool has = false;
        for (ViduWindow* w : VaroWindows) has |= w && !w->temporary && face_same(face_window_cell(w, VW_FACE), &face);
        // A face that already has a window is passed over, not shown again. For the same reason a
        // face listed twice opens once: its second entry finds the window made for the first.
        if (has) continue;
        clamp_window_face(&face);
        GcProtect keep_face;
        gc_protect_value(&face);
        ViduWindow* w = nullptr;
        {
            // A face whose window cannot be opened leaves the pane as it was before it came.
            struct Leave {
                Series* pane;
                Cell face;
                bool opened;
                ~Leave() {
                    if (opened) return;
                    for (uint32_t k = 0; k < pane->tail; k++)
                        if (face_same(ser_cell(pane, k), &face)) {
                            ser_remove(pane, k, 1);
                            break;
                        }
                }
            } leave{s, face, false};
            w = vidu_window_make(&face);
            {
                // A window whose X side cannot be made gives its slot back before the halt goes on.
                struct Release {
                    ViduWindow* w;
                    bool opened;
                    ~Release() { if (!opened) vidu_window_release(w); }
                } release{w, false};
                // If this fails, release runs first and gives the slot back, then leave takes the
                // face out of the pane. Each flag is set just after its step has succeeded, so a
                // finished window is left alone by both.
                open_window(w, &face);
                release.opened = true;
            }
            leave.opened = true;
        }
        // This has to follow open_window, since show_face answers null for a window without an
        // open record and would neither register nor damage anything.
        show_face(&face, false);
        comp_refresh(w);
    }
}

// Brings one face up to date: window size and place, timer, registration, then either a move by
// copying or a full redraw notice with damage. Answers the window the caller must refresh, or null
// for the screen face, whose new windows sync_screen refreshes itself, and for a face without an
// open window.
static ViduWindow* show_face(const Cell* face_in, bool no_register) {
    if (!face_is(face_in)) err_raise(ERR_FACE_ERROR);
    Cell face = *face_in;
    GcProtect keep;
    gc_protect_value(&face);
    if (face_same(&face, vidu_screen_face())) {
        sync_screen();
        return nullptr;
    }
    ViduWindow* w = vidu_window_of_face(&face);
    if (!w || !w->record || !(w->record->flags & WIN_OPEN)) return nullptr;
    bool is_window = face_same(&face, face_window_cell(w, VW_FACE));
    if (is_window) {
        int fw, fh, fx, fy;
        if (face_pair(face_field(&face, FACE_SIZE), &fw, &fh) && (fw != w->width || fh != w->height)) {
            *face_field(&face, FACE_SIZE) = *face_field(&face, FACE_OLD_SIZE);
            win_resize(w->record, (int)std::lround((fw - w->width) / w->scale_x), (int)std::lround((fh - w->height) / w->scale_y));
        }
        if (face_pair(face_field(&face, FACE_OFFSET), &fx, &fy) && (fx != w->x || fy != w->y)) {
            win_move(w->record, fx - w->x, fy - w->y);
            // The position is read back because the window may not land exactly where it was asked
            // to. With the face left at the wanted offset, the next show would see a difference
            // and move it again.
            w->x = w->record->x;
            w->y = w->record->y;
            Cell* offset = face_field(&face, FACE_OFFSET);
            offset->p.pair.x = w->x;
            offset->p.pair.y = w->y;
        }
        if ((w->flags & WIN_ACTIVATE_ON_SHOW) && !(w->record->flags & WIN_ACTIVE)) win_raise(w->record);
    }
    set_face_timer(w, &face, true);
    // hide_face does nothing visible with a face unless this is true.
    val_init_logic(face_field(&face, FACE_SHOW_Q), true);
    // One bit to each change word: 1 offset, 2 text, 4 activate, 8 maximize, 0x10 minimize, 0x20
    // restore. The masks further down depend on these values.
    uint32_t changes = 0;
    Cell ch = *face_field(&face, FACE_CHANGES);
    auto change = [&](const Cell* v) {
        if (option_word(v, BW_OFFSET)) changes |= 1;
        else if (option_word(v, BW_TEXT)) changes |= 2;
        else if (option_word(v, BW_ACTIVATE)) changes |= 4;
        else if (option_word(v, BW_MAXIMIZE)) changes |= 8;
        else if (option_word(v, BW_MINIMIZE)) changes |= 0x10;
        else if (option_word(v, BW_RESTORE)) changes |= 0x20;
    };
    if (ch.type == T_BLOCK) {
        for (uint32_t k = val_index(&ch); k < val_series(&ch)->tail; k++) change(ser_cell(val_series(&ch), k));
    } else {
        change(&ch);
    }
    // The hints serve one show; the next show without new ones redraws the face in full.
    val_init_none(face_field(&face, FACE_CHANGES));
    // Offset, text and activate say that the tree is the same as before, so the walk that
    // registers it again is skipped.
    if (changes & 7) no_register = true;
    Cell pane = *face_field(&face, FACE_PANE);
    if (!no_register && (type_is_any_function(pane.type) || pane.type == T_OBJECT || pane.type == T_BLOCK)) {
        // Registration starts from the window's face even when a child is shown, because the list
        // is rebuilt as a whole. Registering the child alone, with its parent, would find it on
        // the list already and raise the reuse error.
        Cell window_face = *face_window_cell(w, VW_FACE);
        vidu_register_faces(w, &window_face, NoneCell);
    }
    // The pixels of a face that is not opaque also hold what lies behind it, so they cannot be
    // carried to a new place. With the bit cleared, the face goes to the redraw below instead.
    if (!comp_face_opaque(&face)) changes &= ~1u;
    if ((changes & 2) && is_window && !(w->flags & WIN_NO_TITLE)) win_set_title(w->record, window_title(w, &face).c_str());
    if (changes & 1) {
        int ox, oy, px, py;
        Cell* oo = face_field(&face, FACE_OLD_OFFSET);
        if (face_pair(face_field(&face, FACE_OFFSET), &ox, &oy) && face_pair(oo, &px, &py) && (ox != px || oy != py)) {
            // Move by copying: what stays visible is moved in the backing image and on the screen.
            Region* now = comp_face_clip_region(w, &face, false, false);
            // The region at the old place is found by giving the face its old offset for one call;
            // the new offset must be back before anything else reads the face.
            Cell keep = *face_field(&face, FACE_OFFSET);
            *face_field(&face, FACE_OFFSET) = *oo;
            Region* before = comp_face_clip_region(w, &face, false, false);
            *face_field(&face, FACE_OFFSET) = keep;
            int dx = ox - px, dy = oy - py;
            Region* moved = rgn_new();
            rgn_copy(moved, before);
            rgn_translate(moved, dx, dy);
            rgn_intersect(moved, now);                  // visible before and after, at the new place
            Cell image = *face_window_cell(w, VW_IMAGE);
            const ImageHeader* h = img_header(&image);
            uint32_t* px_data = img_pixels(&image);
            // Rectangles are copied in an order that never overwrites a source still to be read.
            // Moving down by 10 with target bands 10-19 and 20-29, the second reads rows 10-19, so
            // it must go before the first writes them. Moving right does the same with the spans
            // of a band.
            RegionNode* bands = dy > 0 ? rgn_reverse(moved->first) : moved->first;
            for (RegionNode* b = bands; b; b = b->next) {
                RegionNode* spans = dx > 0 ? rgn_reverse(b->first) : b->first;
                for (RegionNode* sp = spans; sp; sp = sp->next) {
                    int rx = sp->low, ry = b->low, rw = sp->high - sp->low + 1, rh = b->high - b->low + 1;
                    // Both edges are rounded and the width is their difference, so neighbouring
                    // spans meet without a gap. At a scale of 1.5, span 0-4 covers pixels 0 to 2
                    // and span 5-9 starts at 3.
                    int ddx = (int)std::lround(rx / w->scale_x), ddy = (int)std::lround(ry / w->scale_y);
                    int dw = (int)std::lround((rx + rw) / w->scale_x) - ddx, dh = (int)std::lround((ry + rh) / w->scale_y) - ddy;
                    int sdx = ddx - (int)std::lround(dx / w->scale_x), sdy = ddy - (int)std::lround(dy / w->scale_y);
                    // memmove checks no bounds, so a rectangle whose source or target leaves the
                    // backing image is passed over whole.
                    if (sdx < 0 || sdy < 0 || ddx < 0 || ddy < 0 || sdx + dw > h->width || ddx + dw > h->width ||
                        sdy + dh > h->height || ddy + dh > h->height || dw <= 0 || dh <= 0)
                        continue;
                    for (int r = 0; r < dh; r++) {
                        // Rows follow the same rule inside a rectangle: moving down with dh 5,
                        // they run 4, 3, 2, 1, 0. Overlap within a row is left to memmove.
                        int row = dy > 0 ? dh - 1 - r : r;
                        memmove(px_data + (size_t)(ddy + row) * h->width + ddx, px_data + (size_t)(sdy + row) * h->width + sdx, (size_t)dw * 4);
                    }
                    // The screen gets the same move as the backing image, so the two stay alike
                    // without sending the pixels again.
                    win_scroll(w->record, sdx, sdy, dw, dh, ddx - sdx, ddy - sdy);
                }
                if (dx > 0) b->first = rgn_reverse(spans);
            }
            // Bands and spans go back to their first order, because moved is still used as a
            // region by the subtraction below.
            if (dy > 0) moved->first = rgn_reverse(bands);
            // What must still be drawn: the old place not covered now, and the new place not copied.
            Region* fresh = rgn_new();
            // For an unclipped face 100 wide moved right by 10 from x 0, the old place less the
            // new one is 0-9 and all of 10-109 was copied, so just that strip is drawn again.
            rgn_copy(fresh, before);
            rgn_subtract(fresh, now);
            rgn_union(w->update, fresh);
            rgn_copy(fresh, now);
            rgn_subtract(fresh, moved);
            rgn_union(w->update, fresh);
            rgn_free(fresh);
            rgn_free(moved);
            rgn_free(before);
            rgn_free(now);
            *oo = *face_field(&face, FACE_OFFSET);
        }
    }
    // The mask leaves the offset and minimize bits, so with either of them the redraw is skipped:
    // a moved face has its damage already. A show without hints has no bits set and is redrawn in
    // full.
    if (!(changes & ~(uint32_t)(2 | 4 | 8 | 0x20))) {
        notify_faces(w, &face, BW_SHOW);
        comp_damage_face(w, &face);
    }
    if (changes & 4) win_raise(w->record);
    return w;
}

// Answers the window to refresh, or null when nothing on it changes. A window's own face is not
// hidden here; its window closes when the face has left the screen's pane and the screen face is
// shown.
static ViduWindow* hide_face(const Cell* face_in) {
    if (!face_is(face_in)) err_raise(ERR_FACE_ERROR);
    Cell face = *face_in;
    GcProtect keep;
    gc_protect_value(&face);
    ViduWindow* w = vidu_window_of_face(&face);
    if (!w) return nullptr;
    // The timers stop before the tests below, so this happens even when the answer is null.
    clear_tree_timers(w, &face);
    if (!w->record || !(w->record->flags & WIN_OPEN)) return nullptr;
    if (face_same(&face, face_window_cell(w, VW_FACE))) return nullptr;
    Cell* show = face_field(&face, FACE_SHOW_Q);
    if (show->type != T_LOGIC || !val_logic(show)) return nullptr;
    auto in_tree = [&](const Cell* target) {
        // Climbs from the target through the parent links set at registration, ending at the
        // window's face, whose parent is none. The hidden face itself counts as part of its tree.
        for (Cell f = *target; face_is(&f); f = *face_field(&f, FACE_PARENT_FACE))
            if (face_same(&f, &face)) return true;
        return false;
    };
    if (face_is(vidu_root(VIDU_ROOT_OVER)) && in_tree(vidu_root(VIDU_ROOT_OVER))) forget_path(VIDU_ROOT_OVER, VIDU_ROOT_OVER_PATH);
    if (face_is(vidu_root(VIDU_ROOT_ENGAGED)) && in_tree(vidu_root(VIDU_ROOT_ENGAGED))) forget_path(VIDU_ROOT_ENGAGED, VIDU_ROOT_ENGAGED_PATH);
    comp_damage_face(w, &face);
    // The flag changes between the damage and the notices, so redraw code called with the hide
    // word already sees the face as not shown.
    val_init_logic(show, false);
    notify_faces(w, &face, BW_HIDE);
    return w;
}

// Faces of one window that follow each other share a refresh, which waits until another window
// comes up or the block ends. Three faces from windows 1, 1 and 2 refresh window 1 once and then
// window 2.
Cell* native_show(Context* frame, Position*) {
    Cell v = *arg(frame, SHOW_ARG_FACE);
    if (v.type == T_BLOCK) {
        ViduWindow* last = nullptr;
        for (uint32_t k = val_index(&v); k < val_series(&v)->tail; k++) {
            Cell f = *ser_cell(val_series(&v), k);
            if (f.type == T_WORD) f = *ctx_word_get(&f);
            ViduWindow* w = show_face(&f, false);
            if (last && w != last) comp_refresh(last);
            if (w) last = w;
        }
        comp_refresh(last);
    } else {
        comp_refresh(show_face(&v, false));
    }
    return UnsetCell;
}

// Windows are marked by slot and refreshed after the last face is hidden, once each however many
// faces they lost. The slot is looked up again then, since redraw code run in between may have
// closed the window.
Cell* native_hide(Context* frame, Position*) {
    Cell v = *arg(frame, HIDE_ARG_FACE);
    bool touched[VIDU_SLOTS] = {};
    auto one = [&](const Cell* f) {
        ViduWindow* w = hide_face(f);
        if (w) touched[w->slot] = true;
    };
    if (v.type == T_BLOCK) {
        for (uint32_t k = val_index(&v); k < val_series(&v)->tail; k++) {
            Cell f = *ser_cell(val_series(&v), k);
            if (f.type == T_WORD) f = *ctx_word_get(&f);
            one(&f);
        }
    } else {
        one(&v);
    }
    for (int k = 0; k < VIDU_SLOTS; k++)
        if (touched[k] && VaroWindows[k]) comp_refresh(VaroWindows[k]);
    return UnsetCell;
}

Cell* native_init_vidu_system(Context*, Position*) {
    vidu_init_system();
    return UnsetCell;
}

// ---- face to image ----

static int dev(double v, double scale) { return (int)std::lround(v / scale); }

// A face in a real window gets a copy of its part of the backing image, as last drawn, with no new
// drawing. Any other face is drawn into a temporary window, whose image becomes the answer.
Cell* vidu_face_to_image(const Cell* face_in) {
    if (!face_is(face_in)) return NoneCell;
    Cell face = *face_in;
    GcProtect keep;
    gc_protect_value(&face);
    int fw, fh;
    if (face_pair(face_field(&face, FACE_SIZE), &fw, &fh) && (fw < 0 || fh < 0)) err_raise(ERR_FACE_ERROR);
    ViduWindow* w = vidu_window_of_face(&face);
    if (w && !w->temporary) {
        int x, y, width, height;
        face_window_offset(&face, &x, &y);
        // The backing image starts at the window face's own corner, so that face's place on the
        // screen must not count.
        if (val_context(&face) == val_context(face_window_cell(w, VW_FACE))) x = y = 0;
        face_size(w, &face, &width, &height);
        Cell backing = *face_window_cell(w, VW_IMAGE);
        Cell out;
        {
            GcProtect keep_backing;
            gc_protect_value(&backing);
            out = *img_make(nullptr, std::lround(width / w->scale_x), std::lround(height / w->scale_y));
        }
        img_clear(&out);
        // Clipped to the backing image: a face reaching past it copies only what it holds.
        const ImageHeader* bh = img_header(&backing);
        const ImageHeader* oh = img_header(&out);
        // The copy is cut to what both images hold. With dx -5, an output 50 wide and a backing
        // image 200 wide, sx0 is 0, cw is 45 and the pixels land from column 5; the columns before
        // it stay cleared.
        int dx = dev(x, w->scale_x), dy = dev(y, w->scale_y);
        int sx0 = std::max(0, dx), sy0 = std::max(0, dy);
        int cw = std::min(bh->width, dx + oh->width) - sx0, ch = std::min(bh->height, dy + oh->height) - sy0;
        if (cw > 0 && ch > 0) img_copy_rect(&out, sx0 - dx, sy0 - dy, cw, ch, &backing, sx0, sy0);
        *ResultCell = out;
        return ResultCell;
    }
    // Off screen: a window of its own for the drawing, released however the drawing ends.
    Cell show = *face_field(&face, FACE_SHOW_Q), flags = *face_field(&face, FACE_FACE_FLAGS);
    // Registering the face as a root sets its parent to none, so the old parent is kept here and
    // put back by Release.
    Cell parent = *face_field(&face, FACE_PARENT_FACE);   // drawn alone, it stays in its pane
    gc_protect_value(&parent);
    ViduWindow* temp = vidu_window_make(&face);
    struct Release {
        ViduWindow* w;
        Cell face, flags, parent;
        ~Release() {
            *face_field(&face, FACE_FACE_FLAGS) = flags;
            vidu_window_release(w);
            *face_field(&face, FACE_PARENT_FACE) = parent;
        }
    } release{temp, face, flags, parent};
    // The mark makes sync_screen, the window count at closing and vidu_event_face pass over this
    // window.
    temp->temporary = true;
    temp->flags |= WIN_NO_TITLE;
    vidu_register_faces(temp, &face, NoneCell);
    val_init_logic(face_field(&face, FACE_SHOW_Q), true);
    // The flags are zero just for this drawing; Release writes the old value back even when the
    // drawing raises an error.
    val_init_integer(face_field(&face, FACE_FACE_FLAGS), 0);
    (void)show;
    comp_damage_face(temp, &face);
    comp_render_face(temp, &face, 0, 0);
    *ResultCell = *face_window_cell(temp, VW_IMAGE);
    Cell out = *ResultCell;
    return (*ResultCell = out, ResultCell);
}

// The window layer's event_face row: the window face of a slot.
void vidu_event_face(int slot, Cell* out) {
    // For a slot that is out of range, empty or temporary, out is left untouched, so a caller that
    // needs a known value sets it beforehand.
    if (slot >= 0 && slot < VIDU_SLOTS && VaroWindows[slot] && !VaroWindows[slot]->temporary) *out = *face_window_cell(VaroWindows[slot], VW_FACE);
}

// Closes every window without the work of vidu_close_window: panes, timers and the event queue
// stay as they are. The X window goes before the release, which empties the slot in the table
// being walked.
void vidu_shutdown_windows() {
    for (ViduWindow*& w : VaroWindows)
        if (w) {
            if (w->record && (w->record->flags & WIN_OPEN)) win_close(w->record);
            w->record = nullptr;
            vidu_window_release(w);
        }
}

Cell* native_local_request_file(Context*, Position*) { err_feature_na("local-request-file"); }
