// The dispatch of events to the faces' feel functions: detect down the face tree, over on
// entering and leaving, engage on the engaged, focal or timed face. Relies on the face
// manager's window list and state cells, the compositor, the event queue and the core's calls.
#include "gui/dispatch.h"
#include <cmath>
#include "gui/comp.h"
#include "gui/event.h"
#include "gui/face_timer.h"
#include "gui/vidu.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/eval.h"
#include "interp/function.h"
#include "interp/series.h"
#include "interp/symbol.h"

// Sends one event through the faces' feels. dispatch_event asks the detect of the screen face,
// then of the window face, and both can replace or end the event. Pointer events go on to
// hit_test, which walks down the panes to a target face, asking the detect of the faces it enters;
// call_over and call_engage then climb from a face to its parents. The engaged and over root cells
// carry the pointer's state from one event to the next. Feels run script code that can close the
// window, so its slot in VaroWindows is looked up again after them.
static Cell* call_feel(const Cell* face, int feel_field) {
    Cell* feel = face_field(face, FACE_FEEL);
    return feel->type == T_OBJECT ? face_sub(feel, feel_field) : NoneCell;
}

// feel/detect of a face: the event to go on with, or false to end the dispatch.
static bool call_detect(const Cell* face, Cell* event) {
    // The function is copied out of the feel before the call, and the event is passed as a copy,
    // so only an event that detect returns replaces the caller's.
    Cell fn = *call_feel(face, FEEL_DETECT);
    if (!type_is_any_function(fn.type)) return true;
    Cell f = *face, e = *event;
    Cell result = *func_call(&fn, 2, &f, &e);
    if (result.type == T_NONE) return false;
    // A result that is neither none nor an event, such as true, lets the dispatch go on with the
    // event as it was.
    if (result.type == T_EVENT) *event = result;
    return true;
}

// Rewrites only the offset of a packed event. Each coordinate is stored in 16 bits, so it has to
// lie between -32768 and 32767.
static void set_event_offset(Cell* event, int x, int y) {
    EventFields e = event_unpack(event);
    e.x = (int16_t)x;
    e.y = (int16_t)y;
    event_pack(event, e);
}

// Runs the first engage found from the receiver upward, and only that one. A function gets the
// face that owns the engage, which may be an ancestor, then the action word and the event; a block
// is evaluated without arguments. The window face is asked only when it is itself the receiver.
// The limit of 64 levels ends the climb on a looped parent chain.
static void call_engage(const Cell* face_in, int word, const Cell* event) {
    Cell face = *face_in;
    ViduWindow* w = VaroWindows[event_unpack(event).window];
    if (!w) return;   // a feel closed the window
    Cell window_face = *face_window_cell(w, VW_FACE);
    // the receiver itself, then its ancestors below the window face
    for (int depth = 0; depth < 64 && face_is(&face) && (depth == 0 || !face_same(&face, &window_face)); depth++) {
        Cell fn = *call_feel(&face, FEEL_ENGAGE);
        if (fn.type == T_BLOCK) { eval_do_cells(&fn); return; }
        if (type_is_any_function(fn.type)) {
            Cell f = face, wd, e = *event;
            val_init_word(&wd, BootWordTable[word]);
            func_call(&fn, 3, &f, &wd, &e);
            return;
        }
        face = *face_field(&face, FACE_PARENT_FACE);
    }
}

// Reports entering (into true) or leaving to the face itself, then to its ancestors. The point
// stays relative to the first face all the way up. The climb ends at a face without a parent, at
// stop_at, or when a function answers none.
static void call_over(const Cell* face_in, bool into, int x, int y, const Cell* stop_at) {
    Cell origin = *face_in, face = *face_in;
    for (int depth = 0; depth < 64 && face_is(&face) && face_is(face_field(&face, FACE_PARENT_FACE)); depth++) {
        // When the pointer moves from a child onto its own parent, the parent is the new target
        // and must not be told that it was left.
        if (stop_at && depth > 0 && face_same(&face, stop_at)) return;
        Cell fn = *call_feel(&face, FEEL_OVER);
        Cell f = face, logic, at;
        val_init_logic(&logic, into);
        val_clear(&at, T_PAIR);
        at.p.pair.x = x;
        at.p.pair.y = y;
        if (depth == 0 && fn.type == T_BLOCK) eval_do_cells(&fn);
        else if (depth == 0 && type_is_any_function(fn.type)) {
            if (func_call(&fn, 3, &f, &logic, &at)->type == T_NONE) return;
        } else if (depth > 0 && type_is_any_function(fn.type)) {
            // an ancestor hears of its descendants only when its over takes the origin too
            Series* spec = fn.p.fn.spec;
            uint32_t words = 0;
            // Only words count, not the strings or type blocks of a spec: [face into at origin]
            // has four and is called, [face into at] has three and is passed over.
            for (uint32_t k = 0; spec && k < spec->tail; k++) words += type_is_any_word(ser_cell(spec, k)->type) ? 1 : 0;
            if (words >= 4 && func_call(&fn, 4, &f, &logic, &at, &origin)->type == T_NONE) return;
        }
        face = *face_field(&face, FACE_PARENT_FACE);
    }
}

// The face under the point (face units in the window face), or none; false when a detect ended it.
static bool hit_test(ViduWindow* w, Cell* event, Cell* target, int* origin_x, int* origin_y) {
    // The point is read once, so a detect that replaces the event further down does not move the
    // search. The running origin sums edges and offsets: with a window edge of 2x2 and a child
    // without a pane at 10x20, the origin is 12x22 and the point 15x30 becomes 3x8 in the child.
    EventFields e = event_unpack(event);
    int x = e.x, y = e.y;
    Cell face = *face_window_cell(w, VW_FACE);
    val_init_none(target);
    *origin_x = *origin_y = 0;
    // The path is emptied for this test and gains a child and its index for each function pane
    // that supplies a face.
    Series* hit = val_series(vidu_root(VIDU_ROOT_HIT_PATH));
    ser_remove(hit, 0, hit->tail);
    // Outside the backing the target stays none, yet the answer is true: a move there must still
    // take the over state from the last face.
    if (x < 0 || y < 0 || x >= w->backing_width || y >= w->backing_height) return true;
    *target = face;   // the window face is the first face entered: a click on it with nothing above reaches it
    for (int depth = 0; depth < 64; depth++) {
        int ex, ey, fw, fh;
        face_size(w, &face, &fw, &fh);
        if (face_edge(&face, fw, fh, &ex, &ey)) {
            x -= ex; y -= ey; *origin_x += ex; *origin_y += ey;
        }
        Cell pane = *face_field(&face, FACE_PANE);
        Cell found;
        val_init_none(&found);
        // A function pane is called twice: with the point it answers an index, and with that index
        // the child face. Anything but an integer from the first call means no child here.
        if (type_is_any_function(pane.type)) {
            Cell f = face, point;
            val_clear(&point, T_PAIR);
            point.p.pair.x = x;
            point.p.pair.y = y;
            Cell index = *func_call(&pane, 2, &f, &point);
            if (index.type == T_INTEGER) {
                Cell child = *func_call(&pane, 2, &f, &index);
                if (face_is(&child)) {
                    found = child;
                    *ser_append_cell(hit) = child;
                    *ser_append_cell(hit) = index;
                }
            }
        } else if (pane.type == T_BLOCK || pane.type == T_OBJECT) {
            // A pane block may start in the middle of its series, so counting begins at its index.
            // A single object counts as a pane of one face.
            uint32_t first = pane.type == T_BLOCK ? val_index(&pane) : 0;
            uint32_t count = pane.type == T_BLOCK ? val_series(&pane)->tail - first : 1;
            // Searched from the last face to the first, so that where siblings overlap the later
            // one gets the event.
            for (uint32_t k = count; k-- > 0;) {
                Cell child = pane.type == T_BLOCK ? *ser_cell(val_series(&pane), first + k) : pane;
                if (!face_is(&child) || face_field(&child, FACE_SHOW_Q)->type != T_LOGIC || !val_logic(face_field(&child, FACE_SHOW_Q))) continue;
                int ox = 0, oy = 0, cw = 0, chh = 0;
                face_pair(face_field(&child, FACE_OFFSET), &ox, &oy);
                face_pair(face_field(&child, FACE_SIZE), &cw, &chh);
                // The right and bottom borders are excluded: a face at 10 with width 5 takes 10 to
                // 14.
                if (x >= ox && y >= oy && x < ox + cw && y < oy + chh) { found = child; break; }
            }
        }
        if (!face_is(&found)) return true;   // the last entered face stays the target
        // The child becomes the target only after its detect lets the event pass. Its offset is
        // read afterwards, as the detect may have changed it.
        if (!call_detect(&found, event)) return false;
        int ox = 0, oy = 0;
        face_pair(face_field(&found, FACE_OFFSET), &ox, &oy);
        *target = found;
        x -= ox; y -= oy; *origin_x += ox; *origin_y += oy;
        Cell fp = *face_field(&found, FACE_PANE);
        if (fp.type == T_NONE) return true;
        face = found;
    }
    return true;
}

void dispatch_event(const Cell* event_in) {
    Cell event = *event_in;
    EventFields e = event_unpack(&event);
    ViduWindow* w = VaroWindows[e.window];
    if (!w || w->temporary || !w->record || !(w->record->flags & WIN_OPEN)) return;
    // Timer events do not count as activity.
    if (e.code != EV_TIME) EventActivity = true;
    Cell wface = *face_window_cell(w, VW_FACE);
    // The local copies must survive a collection while the feels run.
    GcProtect keep;
    gc_protect_value(&wface);
    gc_protect_value(&event);
    if (e.code == EV_RESIZE) {
        int fw = 0, fh = 0;
        face_pair(face_field(&wface, FACE_SIZE), &fw, &fh);
        // The record's size is turned into face units: a width of 800 at scale 1.25 gives 1000.
        // When the face already has that size the event ends here, before any detect. Otherwise
        // the new backing is made and drawn first, so the feels meet the new size.
        int xw = (int)std::lround(w->record->width * w->scale_x), xh = (int)std::lround(w->record->height * w->scale_y);
        if (xw == fw && xh == fh) return;
        Cell* size = face_field(&wface, FACE_SIZE);
        val_clear(size, T_PAIR);
        size->p.pair.x = xw;
        size->p.pair.y = xh;
        comp_window_image(w, &wface);
        comp_refresh(w);
    } else if (e.code == EV_OFFSET) {
        w->x = e.x;
        w->y = e.y;
        Cell* offset = face_field(&wface, FACE_OFFSET);
        val_clear(offset, T_PAIR);
        offset->p.pair.x = e.x;
        offset->p.pair.y = e.y;
    }
    Cell screen = *vidu_screen_face();
    // a window destroyed from outside is gone whatever its feels answer
    bool gone = e.code == EV_CLOSE && (w->record->flags & WIN_DESTROYED);
    if ((face_is(&screen) && !call_detect(&screen, &event)) || !call_detect(&wface, &event)) {
        // A detect may already have closed the window, so the slot is compared before closing it
        // here.
        if (gone && VaroWindows[e.window] == w && w->record) vidu_close_window(w);
        return;
    }
    if (VaroWindows[e.window] != w) return;
    // A detect may have put another event in place of this one, even one with another code, so the
    // fields are unpacked anew.
    e = event_unpack(&event);
    switch (e.code) {
    case EV_DOWN: case EV_ALT_DOWN: case EV_UP: case EV_ALT_UP: case EV_MOVE: {
        // A release with no engaged face has no receiver, so it ends before any child's detect is
        // asked.
        if ((e.code == EV_UP || e.code == EV_ALT_UP) && !face_is(vidu_root(VIDU_ROOT_ENGAGED))) return;
        Cell target;
        int ox, oy;
        if (!hit_test(w, &event, &target, &ox, &oy)) return;
        if (VaroWindows[e.window] != w) return;   // a detect closed the window
        GcProtect keep_target;
        gc_protect_value(&target);
        if (e.code == EV_MOVE) {
            Cell over = *vidu_root(VIDU_ROOT_OVER);
            // Leaving comes before entering, and the over cell is cleared between them, which lets
            // the entering test below succeed within the same move.
            if (face_is(&over) && !face_same(&over, &target)) {
                int px, py;
                face_window_offset(&over, &px, &py);
                call_over(&over, false, e.x - px, e.y - py, face_is(&target) ? &target : nullptr);
                val_init_none(vidu_root(VIDU_ROOT_OVER));
            }
            // Entering is reported once, or on each move when the window has the all-over flag.
            // The engaged face is left out; it hears over or away through its engage instead.
            if (face_is(&target) && (!face_is(vidu_root(VIDU_ROOT_OVER)) || (w->flags & WIN_ALL_OVER)) &&
                !face_same(&target, vidu_root(VIDU_ROOT_ENGAGED))) {
                call_over(&target, true, e.x - ox, e.y - oy, nullptr);
                *vidu_root(VIDU_ROOT_OVER) = target;
            }
        }
        int word;
        Cell receiver = target;
        if (e.code == EV_DOWN || e.code == EV_ALT_DOWN) {
            if (!face_is(&target)) return;
            *vidu_root(VIDU_ROOT_ENGAGED) = target;
            // Cleared without a leaving call, so that the first move after the release reports
            // entering again.
            val_init_none(vidu_root(VIDU_ROOT_OVER));
            word = e.code == EV_DOWN ? BW_DOWN : BW_ALT_DOWN;
            set_event_offset(&event, e.x - ox, e.y - oy);
        } else {
            // Moves and releases belong to the face that was pressed, wherever the pointer is now.
            // Offsets can therefore be negative: a face at 100x50 with the pointer at 90x60 gets
            // -10x10.
            Cell engaged = *vidu_root(VIDU_ROOT_ENGAGED);
            if (!face_is(&engaged)) return;
            receiver = engaged;
            if (e.code == EV_MOVE) word = face_same(&engaged, &target) ? BW_OVER : BW_AWAY;
            else word = e.code == EV_UP ? BW_UP : BW_ALT_UP;
            int px, py;
            face_window_offset(&engaged, &px, &py);
            set_event_offset(&event, e.x - px, e.y - py);
        }
        call_engage(&receiver, word, &event);
        // The face stays engaged while its engage handles the release. Releasing either button
        // ends the engagement.
        if (e.code == EV_UP || e.code == EV_ALT_UP) val_init_none(vidu_root(VIDU_ROOT_ENGAGED));
        break;
    }
    case EV_KEY: case EV_SCROLL_LINE: case EV_SCROLL_PAGE: {
        // Keys and scrolling follow the focus, not the pointer, and only when the focal face lies
        // in the event's window. A key also needs a string in the caret field.
        Cell focal = *vidu_field(VIDU_FOCAL_FACE);
        if (!face_is(&focal) || vidu_window_of_face(&focal) != w) return;
        if (e.code == EV_KEY && !type_is_any_string(vidu_field(VIDU_CARET)->type)) return;
        int word = e.code == EV_KEY ? BW_KEY : e.code == EV_SCROLL_LINE ? BW_SCROLL_LINE : BW_SCROLL_PAGE;
        call_engage(&focal, word, &event);
        break;
    }
    case EV_TIME: {
        // The list holds pairs of a face and its timer entry, hence the step of two. The timer
        // check gets the address of the entry's first half and can update it. The list is fetched
        // again after an engage, which may have changed it.
        Series* t = val_series(vidu_root(VIDU_ROOT_TIMERS));
        for (uint32_t k = 0; k + 1 < t->tail; k += 2) {
            Cell face = *ser_cell(t, k);
            Cell* entry = ser_cell(t, k + 1);
            if (vidu_window_of_face(&face) != w) continue;
            if (face_timer_fires((int64_t)e.time, &entry->p.pair.x, entry->p.pair.y)) {
                call_engage(&face, BW_VARO_TIME, &event);
                t = val_series(vidu_root(VIDU_ROOT_TIMERS));
            }
        }
        break;
    }
    // Reached only when the screen's and the window's detect let the close pass.
    case EV_CLOSE: vidu_close_window(w); break;
    default: break;
    }
}
