// The clipboard: owner of the primary selection with the text written last (answering TARGETS,
// UTF8_STRING and STRING), reader through a conversion into "VANTU_Clip" with a deadline, and
// cut buffer 0. Relies on Xlib, the window layer's display and pump, and the wait loop.
#include "gui/clip.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "gui/window.h"
#include "interp/error.h"
#include "ports/console_input.h"
#include "ports/wait.h"
#include "gui/xlib.h"   // last: it routes the X calls below through its table

// State shared by the event handlers and the callers. ClipText holds Latin-1 bytes, and
// clip_answer serves them while ClipOwned is true. The reply fields carry a conversion's result
// from clip_take_reply, which runs inside the event pump, back to clip_request, which resets them
// before each conversion.
static std::string ClipText;      // what this program offers while it owns the selection
static bool ClipOwned;
// Set for a refusal too, while ClipGotText is set only when usable text came. An empty ClipReply
// can therefore be a successful answer.
static bool ClipReplied;
static bool ClipGotText;
static std::string ClipReply;

// Bytes from 0x80 up become two: 0xE9 gives 0xC3 0xA9.
std::string clip_latin1_to_utf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) out += (char)c;
        else { out += (char)(0xC0 | (c >> 6)); out += (char)(0x80 | (c & 0x3F)); }
    }
    return out;
}

std::string clip_utf8_to_latin1(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size();) {
        unsigned char c = (unsigned char)text[k];
        // The count of continuation bytes the lead byte announces, or -1 for a byte that cannot
        // start a sequence.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // For a multi-byte lead the limit is the text's size, so a sequence cut off at the end
        // gives '?'. A plain byte gets one more and always passes.
        if (extra < 0 || k + extra >= text.size() + (extra ? 0 : 1)) { out += '?'; k++; continue; }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
        // bytes. For 0xC3 0xA9, v starts at 3 and becomes 3 << 6 | 0x29 = 0xE9.
        uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int j = 1; j <= extra; j++) {
            unsigned char d = (unsigned char)text[k + j];
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            v = v << 6 | (d & 0x3F);
        }
        // Only the lead byte is skipped, so decoding resumes at the very next byte, which may
        // start a valid character.
        if (!ok) { out += '?'; k++; continue; }
        out += v <= 0xFF ? (char)v : '?';
        k += extra + 1;
    }
    return out;
}

void clip_init() {
    ClipText.clear();
    ClipOwned = false;
}

bool clip_display_ready() {
    if (WinDisplay.initialised) return true;
    // A throwaway connection tests the display, so win_display_init runs only after one has
    // opened.
    Display* probe = xlib_load() ? XOpenDisplay(nullptr) : nullptr;
    if (!probe) return false;
    XCloseDisplay(probe);
    win_display_init();
    return true;
}

// Offers the text twice: in cut buffer 0, which clip_read falls back on, and as the primary
// selection, whose requests clip_answer serves later from ClipText.
void clip_write(const char* text, size_t length) {
    if (!clip_display_ready()) return;
    DisplayState& d = WinDisplay;
    ClipText.assign(text, length);
    ClipOwned = true;
    XStoreBytes(d.display, text, (int)length);
    XSetSelectionOwner(d.display, XA_PRIMARY, d.selection_window, CurrentTime);
    XFlush(d.display);
}

static void clip_answer(XSelectionRequestEvent* r) {
    DisplayState& d = WinDisplay;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = r->display;
    reply.xselection.requestor = r->requestor;
    reply.xselection.selection = r->selection;
    reply.xselection.target = r->target;
    reply.xselection.time = r->time;
    // None tells the requestor it was refused. It stays so unless a branch below stores data, and
    // the notification is sent either way, after the property is written.
    reply.xselection.property = None;
    Atom property = r->property != None ? r->property : r->target;   // old clients name no property
    if (r->selection == XA_PRIMARY && ClipOwned) {
        if (r->target == d.targets) {
            // Xlib takes format 32 data as an array of longs, which is what Atom is, so the array
            // passes as it stands.
            Atom targets[3] = {d.targets, d.utf8_string, XA_STRING};
            XChangeProperty(d.display, r->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char*)targets, 3);
            reply.xselection.property = property;
        } else if (r->target == XA_STRING || r->target == d.utf8_string) {
            std::string bytes = r->target == XA_STRING ? ClipText : clip_latin1_to_utf8(ClipText);
            XChangeProperty(d.display, r->requestor, property, r->target, 8, PropModeReplace,
                            (const unsigned char*)bytes.data(), (int)bytes.size());
            reply.xselection.property = property;
        }
    }
    XSendEvent(d.display, r->requestor, False, 0, &reply);
    XFlush(d.display);
}

static void clip_take_reply(XSelectionEvent* s) {
    DisplayState& d = WinDisplay;
    if (s->selection != XA_PRIMARY) return;
    ClipReplied = true;
    // A refusal: ClipReplied is already true, which lets clip_read try another target.
    if (s->property == None) return;
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 64 MiB is read. Longer text leaves a remainder and
    // is rejected whole rather than cut; True deletes the property once it is read to its end.
    if (XGetWindowProperty(d.display, d.selection_window, s->property, 0, 0x1000000, True, AnyPropertyType,
                           &type, &format, &count, &left, &data) == Success) {
        if (format == 8 && left == 0 && (type == XA_STRING || type == d.utf8_string)) {
            std::string bytes((const char*)data, count);
            ClipReply = type == XA_STRING ? bytes : clip_utf8_to_latin1(bytes);
            ClipGotText = true;
        }
    }
    if (data) XFree(data);
}

void clip_handle_event(XEvent* e) {
    switch (e->type) {
    case SelectionRequest: clip_answer(&e->xselectionrequest); break;
    case SelectionNotify: clip_take_reply(&e->xselection); break;
    case SelectionClear: ClipOwned = false; ClipText.clear(); break;
    default: break;
    }
}

// The display's descriptor is waited on as an item of the request, not in a source's set:
// it may be opened past the descriptors a set can hold.
static void clip_display_readable(WaitItem*) {
    if (WinDisplay.display) win_pump_events(0, false);
}
static int clip_check(fd_set*, fd_set*, fd_set*) {
    // Xlib may already have read the reply into its own queue, and then the descriptor would not
    // signal it; hence the pump before the test.
    if (WinDisplay.display && !ClipReplied) win_pump_events(0, false);
    return ClipReplied;
}
static void clip_dispatch(fd_set*, fd_set*, fd_set*) {
    if (WinDisplay.display) win_pump_events(0, false);
}
static const WaitSource ClipSource = {"clipboard", wait_kind_bit(WAIT_CLIPBOARD), nullptr, clip_check, clip_dispatch};

// Asks the owner for the selection as target; waits for the answer, Escape or the deadline.
static bool clip_request(Atom target) {
    DisplayState& d = WinDisplay;
    ClipReplied = false;
    ClipGotText = false;
    ClipReply.clear();
    XConvertSelection(d.display, XA_PRIMARY, target, d.clip_property, d.selection_window, CurrentTime);
    XFlush(d.display);
    wait_source_register(&ClipSource);
    WaitListScope scope;
    WaitItem* reply = wait_item_alloc();
    reply->kind = WAIT_CLIPBOARD;
    wait_list_append(&scope.list, reply);
    WaitItem* escape = wait_item_alloc();
    escape->kind = WAIT_ESCAPE;
    wait_list_append(&scope.list, escape);
    WaitItem* timer = wait_item_alloc();
    wait_item_set_timer(timer, WIN_ANSWER_MS);   // an owner that never answers
    wait_list_append(&scope.list, timer);
    WaitItem* display = wait_item_alloc();
    wait_item_for_fd(display, nullptr, ConnectionNumber(d.display), 1);
    display->callback_mode = 1;
    display->callback = clip_display_readable;
    wait_list_append(&scope.list, display);
    // A wake-up for the display may bring unrelated events, so the wait repeats until the reply,
    // the timer or Escape.
    while (!ClipReplied) {
        int fired = wait_run(&scope.list);
        if (escape->flags & WAIT_FIRED) {
            con_clear_escape();
            err_halt();
        }
        if (fired == 0 || (timer->flags & WAIT_FIRED)) break;
    }
    return ClipGotText;
}

// Asks for UTF-8 first, and for STRING only if the owner replied without usable text; one that
// stays silent is not asked again. Either way, failure falls through to the cut buffer.
std::string clip_read() {
    if (!clip_display_ready()) return "";
    DisplayState& d = WinDisplay;
    if (XGetSelectionOwner(d.display, XA_PRIMARY) != None) {
        if (clip_request(d.utf8_string)) return ClipReply;
        if (ClipReplied && clip_request(XA_STRING)) return ClipReply;
    }
    int n = 0;
    char* bytes = XFetchBytes(d.display, &n);
    std::string text = bytes && n > 0 ? std::string(bytes, n) : std::string();
    if (bytes) XFree(bytes);
    return text;
}
