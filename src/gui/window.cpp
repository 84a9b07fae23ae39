// The X11 window layer: display start-up with its visual, palette and converter, windows and
// their X images, blits, the event pump, pointer polling and the Varo timer.
// Relies on Xlib, the wait loop (ports/wait.h), the event queue and the error system's halts.
#include "gui/window.h"
#include "gui/vidu_screen.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/time.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "gui/clip.h"
#include "gui/event.h"
#include "gui/font.h"
#include "interp/error.h"
#include "interp/host.h"
#include "interp/image.h"
#include "ports/wait.h"
#include "interp/boot_texts.h"
#include "gui/xlib.h"   // last: it routes the X calls below through its table

// The one display connection. A null display field means none is open, and win_pump_events,
// win_close and win_shutdown test it before they call Xlib.
DisplayState WinDisplay;
// Open windows, newest first. Each record is owned by this list from win_open until win_close
// unlinks and frees it.
WindowRecord* WinList;

[[noreturn]] static void win_halt() {
    err_halt_text(BT_ERROR_BAD_FACE_IN);   // the boot text of every visual and image failure
}

// Each result is greater than the last, so events queued within one millisecond still get
// distinct, rising times: if the clock stands at 120 for two calls, they return 120 and 121.
// Counting starts at the second of the first call.
uint32_t win_clock_ms() {
    static int64_t first_seconds = -1;
    static uint32_t previous;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (first_seconds < 0) first_seconds = tv.tv_sec;
    uint32_t now = (uint32_t)((tv.tv_sec - first_seconds) * 1000 + tv.tv_usec / 1000);
    if (now <= previous) now = previous + 1;
    previous = now;
    return now;
}

// Returning from the handler lets the program go on; Xlib's own default handler would end the
// process on a protocol error, such as a request for a window another client has destroyed.
static int win_ignore_error(Display* d, XErrorEvent* e) {
    char text[256];
    XGetErrorText(d, e->error_code, text, sizeof text);   // fetched only; protocol errors are ignored
    return 0;
}

// ---- display start-up ----

static bool win_alloc_color(unsigned short r, unsigned short g, unsigned short b, unsigned long* pixel) {
    // Channels run from 0 to 65535. XAllocColor fails when a shared colormap has no room for the
    // color, and then *pixel stays unset, so a caller stores it only after a true result.
    XColor c{};
    c.red = r; c.green = g; c.blue = b;
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(WinDisplay.display, WinDisplay.colormap, &c)) return false;
    *pixel = c.pixel;
    return true;
}

// palette_count must equal the number of pixels really allocated. Resetting it lets the next
// attempt fill the array from the start and makes a second call do nothing.
static void win_free_palette() {
    if (WinDisplay.palette_count)
        XFreeColors(WinDisplay.display, WinDisplay.colormap, WinDisplay.palette, WinDisplay.palette_count, 0);
    WinDisplay.palette_count = 0;
}

// The shared palette of a display of 8 bits or fewer: a color cube, or grey levels.
static void win_build_palette(bool* monochrome) {
    // Tries a color cube for the full depth, then for one bit less each time down to 3, because
    // other clients may already hold cells of the default colormap. If no cube fits, it tries grey
    // levels the same way. The converter is set only for the attempt that succeeds.
    DisplayState& d = WinDisplay;
    d.colormap = DefaultColormap(d.display, d.screen);
    // Depths 1 and 2 have been turned to monochrome by win_display_init, so this stops depths 3
    // and 4 unless monochrome was asked for.
    if (d.depth <= 4 && !*monochrome) win_halt();
    if (!*monochrome) {
        for (int depth = d.depth; depth >= 3; depth--) {
            int rb, gb, bb;
            pix_palette_bits(depth, &rb, &gb, &bb);
            int nr = 1 << rb, ng = 1 << gb, nb = 1 << bb;
            bool ok = true;
            // The loop order fixes the palette index: red varies slowest, blue fastest. With 3, 3
            // and 2 bits, the color r=1, g=2, b=3 lands at 1*32 + 2*4 + 3 = 43. The converter's
            // result is used as this index in win_blit, so the two must agree.
            for (int r = 0; r < nr && ok; r++)
                for (int g = 0; g < ng && ok; g++)
                    for (int b = 0; b < nb && ok; b++) {
                        unsigned long pixel;
                        // Levels are spread evenly with both ends exact: for 8 levels, level 1
                        // gives 65535/7 = 9362 and level 7 gives 65535. The division needs at
                        // least one bit per channel.
                        ok = win_alloc_color(r * 65535 / (nr - 1), g * 65535 / (ng - 1), b * 65535 / (nb - 1), &pixel);
                        if (ok) d.palette[d.palette_count++] = pixel;
                    }
            if (ok) {
                pix_from_palette(&d.converter, rb, gb, bb);
                return;
            }
            // Gives back the part of the cube that was allocated, so that the smaller attempt
            // doesn't compete with it for cells.
            win_free_palette();
        }
        *monochrome = true;
    }
    // By now *monochrome is true, which also reaches the caller and its later choice of converter.
    // With 4 bits there are 16 greys in steps of 65535/15 = 4369; the last attempt, 1 bit, needs
    // just black and white.
    for (int bits = d.depth > 8 ? 8 : d.depth; bits >= 1; bits--) {
        int n = 1 << bits;
        bool ok = true;
        for (int k = 0; k < n && ok; k++) {
            unsigned long pixel;
            unsigned short v = (unsigned short)(k * 65535 / (n - 1));
            ok = win_alloc_color(v, v, v, &pixel);
            if (ok) d.palette[d.palette_count++] = pixel;
        }
        if (ok) {
            pix_set_grey(&d.converter, bits);
            return;
        }
        win_free_palette();
    }
    win_halt();
}

// The wait loop can't rely on the socket alone: Xlib may already have read events into its own
// queue, and the descriptor then looks idle. XPending counts those too.
static int win_connection_ready() {
    if (!WinDisplay.display) return 0;   // the connection was lost
    XFlush(WinDisplay.display);
    return XPending(WinDisplay.display);
}

// The connection broke (the server went away, or our client was killed from outside): Xlib
// would end the process with its own words and nothing flushed. The program ends here as on a
// quit, the dead display never touched again, so that shutdown closes and flushes the ports.
static int win_connection_lost(Display* lost) {
    // Clearing the pointer comes before the throw, so that the cleanup run during the unwinding
    // sees no display and win_close frees just the memory of each window.
    if (lost == WinDisplay.display) {
        WinDisplay.display = nullptr;
        WinDisplay.initialised = false;
    }
    static const char why[] = "The connection to the X display was closed\n";
    Host.write_output(why, sizeof why - 1);
    // An exit code that was already set is kept.
    if (ExitCode == 0) ExitCode = 1;
    // Xlib ends the process if this handler returns, so it has to leave by an exception.
    throw QuitUnwind{2};
}

// The pump merely counts motion; the tick that follows turns the count into an EV_MOVE in the same
// pass instead of leaving it for the timer.
static void win_connection_callback(WaitItem*) {
    win_pump_events(0, false);
    win_timer_tick();
}

// Does nothing while a display is open, so win_open can call it each time. The order matters: the
// visual and depth are settled first, since the converter, the colormap and the windows are made
// from them, and initialised is set once everything else is in place.
void win_display_init() {
    DisplayState& d = WinDisplay;
    if (d.initialised) return;
    bool dither = d.options & WIN_OPT_DITHER, monochrome = d.options & WIN_OPT_MONOCHROME;
    bool exclusive = d.options & WIN_OPT_EXCLUSIVE;
    d.display = xlib_load() ? XOpenDisplay(nullptr) : nullptr;
    if (!d.display) {
        // The line says what is wrong; the screen pane's text would only mislead.
        static const char why[] = "Cannot open the X display\n";
        Host.write_output(why, sizeof why - 1);
        err_halt();
    }
    d.screen = DefaultScreen(d.display);
    d.screen_width = DisplayWidth(d.display, d.screen);
    d.screen_height = DisplayHeight(d.display, d.screen);
    d.depth = DefaultDepth(d.display, d.screen);
    d.visual = DefaultVisual(d.display, d.screen);
    // Zero marks the colormap as not chosen yet. win_build_palette puts the default one here;
    // otherwise it is picked further down, once the visual is final.
    d.colormap = 0;
    d.palette_mode = false;
    XSetErrorHandler(win_ignore_error);
    XSetIOErrorHandler(win_connection_lost);

    if (d.depth == 1) monochrome = true;
    // On a shallow screen a 16-bit true-color visual is preferred if the server offers one, so a
    // screen with a default depth of 8 can still get 16-bit windows and needs no palette.
    if (d.depth <= 15) {
        XVisualInfo want{}, *found;
        int n = 0;
        want.screen = d.screen;
        want.depth = 16;
        found = XGetVisualInfo(d.display, VisualScreenMask | VisualDepthMask, &want, &n);
        if (found && n > 0 && found[0].c_class == TrueColor) {
            d.visual = found[0].visual;
            d.depth = 16;
        } else {
            if (d.depth <= 2) monochrome = true;
            // Exclusive use avoids the shared palette: pixels are computed from the visual's own
            // masks or as greys. Without it the colors have to be allocated from the default
            // colormap.
            if (exclusive) {
                // A true-color (or static grey) visual of this depth, with a colormap of our own.
                want.depth = d.depth;
                want.c_class = monochrome ? StaticGray : TrueColor;
                XVisualInfo* own = XGetVisualInfo(d.display, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
                if (!own || n == 0) win_halt();
                d.visual = own[0].visual;
                XFree(own);
            } else {
                d.palette_mode = true;
                win_build_palette(&monochrome);
            }
        }
        if (found) XFree(found);
    }
    d.image_depth = d.depth;
    int formats = 0;
    XPixmapFormatValues* f = XListPixmapFormats(d.display, &formats);
    for (int k = 0; k < formats; k++)
        if (f[k].depth == d.depth) d.image_depth = f[k].depth;
    if (f) XFree(f);
    // The masks stay zero for a shared palette, where a pixel is an index and has no red, green
    // and blue fields.
    uint32_t rm = 0, gm = 0, bm = 0;
    if (d.depth > 8 || exclusive) {
        rm = (uint32_t)d.visual->red_mask; gm = (uint32_t)d.visual->green_mask; bm = (uint32_t)d.visual->blue_mask;
        if (!monochrome) pix_from_masks(&d.converter, rm, gm, bm);
    }
    // In palette mode win_build_palette has already set the grey levels to the number of bits it
    // could allocate, which may be fewer than the depth, so they must not be set again here.
    if (monochrome && !d.palette_mode) pix_set_grey(&d.converter, d.depth > 8 ? 8 : d.depth);
    pix_use(&d.converter, pix_choose(d.depth, exclusive, dither, monochrome, d.palette_mode, rm, gm, bm));

    d.wm_delete_window = XInternAtom(d.display, "WM_DELETE_WINDOW", False);
    d.wm_protocols = XInternAtom(d.display, "WM_PROTOCOLS", False);
    d.utf8_string = XInternAtom(d.display, "UTF8_STRING", False);
    d.targets = XInternAtom(d.display, "TARGETS", False);
    // A window with a visual other than its parent's needs a colormap made for that visual.
    // colormap_created records that it is ours, so that win_shutdown never frees the screen's
    // default one.
    if (!d.colormap) {
        d.colormap = d.visual == DefaultVisual(d.display, d.screen)
                         ? DefaultColormap(d.display, d.screen)
                         : XCreateColormap(d.display, RootWindow(d.display, d.screen), d.visual, AllocNone);
        d.colormap_created = d.colormap != DefaultColormap(d.display, d.screen);
    }
    // An unmapped 1 by 1 window that belongs to no WindowRecord. The pump recognises its events by
    // this id and hands them to clip_handle_event.
    d.selection_window = XCreateSimpleWindow(d.display, RootWindow(d.display, d.screen), 0, 0, 1, 1, 0,
                                             BlackPixel(d.display, d.screen), WhitePixel(d.display, d.screen));
    d.clip_property = XInternAtom(d.display, "VANTU_Clip", False);
    // An item can outlive a lost connection, because win_shutdown returns early when the display
    // is null. It is then kept and given the new descriptor, so the wait loop doesn't hold two
    // items for the display.
    if (!d.connection_item) {
        WaitItem* item = wait_item_alloc();
        item->kind = WAIT_READY_TEST;
        item->value = ConnectionNumber(d.display);
        item->callback_mode = 1;
        item->callback = win_connection_callback;
        item->ready_test = win_connection_ready;
        wait_standing_add(item);
        d.connection_item = item;
    } else {
        d.connection_item->value = ConnectionNumber(d.display);
    }
    d.initialised = true;
    vidu_screen_opened(d.screen_width, d.screen_height);
}

// Whatever belongs to the connection is released before XCloseDisplay, windows first because
// win_close still uses the display. After a lost connection the window records are freed and the
// rest is skipped.
void win_shutdown() {
    DisplayState& d = WinDisplay;
    while (WinList) win_close(WinList);
    if (!d.display) return;
    if (d.connection_item) { wait_standing_remove(d.connection_item); d.connection_item = nullptr; }
    win_timer_stop();
    XDestroyWindow(d.display, d.selection_window);
    font_free_all();
    win_free_palette();
    if (d.colormap_created) XFreeColormap(d.display, d.colormap);
    d.colormap_created = false;
    XCloseDisplay(d.display);
    d.display = nullptr;
    d.initialised = false;
}

// ---- windows ----

int win_clamp_size(int size) { return size < 1 ? 1 : size > WIN_MAX_SIZE ? WIN_MAX_SIZE : size; }

int win_clamp_position(int position) {
    return position < WIN_MIN_POSITION ? WIN_MIN_POSITION : position > WIN_MAX_POSITION ? WIN_MAX_POSITION : position;
}

// Returns a zeroed image that the caller owns. XDestroyImage frees the pixel data along with the
// structure, so the data must come from the malloc family.
static XImage* win_make_ximage(int width, int height) {
    DisplayState& d = WinDisplay;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Passing 0 for the line length lets Xlib compute it with rows padded to 32 bits: 5 pixels of
    // 16 bits are 80 bits and take 12 bytes. Code that steps through rows must use bytes_per_line,
    // not width times pixel size.
    XImage* image = XCreateImage(d.display, d.visual, d.image_depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image) win_halt();
    image->data = (char*)calloc((size_t)image->bytes_per_line, (size_t)height);
    if (!image->data) { XDestroyImage(image); win_halt(); }
    // win_blit stores the low byte first whatever the server prefers; with this field set,
    // XPutImage swaps the bytes where the server needs it.
    image->byte_order = LSBFirst;
    return image;
}

// Null for a window that win_close has already unlinked; events for it can still be waiting in
// Xlib's queue, and the pump drops them.
static WindowRecord* win_of(Window window) {
    for (WindowRecord* w = WinList; w; w = w->next)
        if (w->window == window) return w;
    return nullptr;
}

// Writes the whole set of properties from the record, so win_set_title also renews the position
// and size hints. The position and size in the record must be current before the call.
static void win_set_hints(WindowRecord* w, const char* title) {
    DisplayState& d = WinDisplay;
    XSizeHints* size = XAllocSizeHints();
    XWMHints* hints = XAllocWMHints();
    XClassHint* cls = XAllocClassHint();
    if (!size || !hints || !cls) win_halt();
    XTextProperty name{}, icon{};
    char* title_text = (char*)(title ? title : "");
    char icon_text[] = "VANTU";
    char* icon_ptr = icon_text;
    XStringListToTextProperty(&title_text, 1, &name);
    XStringListToTextProperty(&icon_ptr, 1, &icon);
    cls->res_name = title_text;
    cls->res_class = title_text;
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    // The user-position and user-size flags ask the window manager to keep the requested place
    // instead of choosing one itself.
    size->flags = USPosition | USSize | PPosition | PSize;
    size->x = w->x; size->y = w->y; size->width = w->width; size->height = w->height;
    if (w->flags & WIN_RESIZE) {
        if (w->min_width > 0) { size->flags |= PMinSize; size->min_width = w->min_width; size->min_height = w->min_height; }
    } else {
        // Equal minimum and maximum sizes are how a client tells the window manager that the
        // window can't be resized.
        size->flags |= PMinSize | PMaxSize;
        size->min_width = size->max_width = w->width;
        size->min_height = size->max_height = w->height;
    }
    XSetWMProperties(d.display, w->window, &name, &icon, nullptr, 0, size, hints, cls);
    if (name.value) XFree(name.value);
    if (icon.value) XFree(icon.value);
    XFree(size); XFree(hints); XFree(cls);
}

WindowRecord* win_open(const WinRequest* r) {
    win_display_init();
    DisplayState& d = WinDisplay;
    WindowRecord* w = (WindowRecord*)calloc(1, sizeof(WindowRecord));
    if (!w) win_halt();
    // No position is known yet; -1 lies outside the window, so the first position polled inside it
    // counts as a move.
    w->pointer_x = w->pointer_y = -1;
    w->click.state = -1;
    w->x = win_clamp_position(r->x);
    w->y = win_clamp_position(r->y);
    w->width = win_clamp_size(r->width);
    w->height = win_clamp_size(r->height);
    w->old_width = w->width; w->old_height = w->height;
    // These two flags are this layer's own state and are not taken from the request. They are set
    // at the end, so while win_open waits for the first Expose the pump queues no close request
    // for this window.
    w->flags = r->flags & ~(WIN_OPEN | WIN_ACTIVE);
    w->min_width = r->min_width; w->min_height = r->min_height;
    w->slot = r->slot;
    w->scale_x = r->scale_x > 0 ? r->scale_x : 1.0;
    w->scale_y = r->scale_y > 0 ? r->scale_y : 1.0;
    Window root = RootWindow(d.display, d.screen);
    // A simple window inherits depth, visual and colormap from the root. When ours differ, the
    // server refuses the window unless colormap and border pixel are given explicitly.
    if (d.depth > 15 && d.visual == DefaultVisual(d.display, d.screen)) {
        w->window = XCreateSimpleWindow(d.display, root, w->x, w->y, w->width, w->height, 4,
                                        BlackPixel(d.display, d.screen), WhitePixel(d.display, d.screen));
    } else {
        XSetWindowAttributes a{};
        a.colormap = d.colormap;
        a.border_pixel = BlackPixel(d.display, d.screen);
        a.background_pixel = WhitePixel(d.display, d.screen);
        w->window = XCreateWindow(d.display, root, w->x, w->y, w->width, w->height, 4, d.depth, InputOutput,
                                  d.visual, CWColormap | CWBorderPixel | CWBackPixel, &a);
    }
    // The former head is saved as the possible owner below. The record must be linked before the
    // pump runs, because win_of finds windows through this list and the awaited Expose would
    // otherwise be dropped.
    WindowRecord* previous = WinList;
    w->next = WinList;
    WinList = w;
    // A window without title and border stands for its parent, or for the window opened before it.
    if ((w->flags & WIN_NO_TITLE) && (w->flags & WIN_NO_BORDER)) {
        WindowRecord* owner = r->parent ? r->parent : previous;
        if (owner) XSetTransientForHint(d.display, w->window, owner->window);
    } else if (r->parent) {
        XSetTransientForHint(d.display, w->window, r->parent->window);
    }
    win_set_hints(w, r->title);
    XSetWMProtocols(d.display, w->window, &d.wm_delete_window, 1);
    // Input is selected before the window is mapped, so that the first Expose isn't missed. With
    // the motion hint the server sends a single MotionNotify and then stays quiet until the
    // pointer is queried, which win_poll_pointer does; without that query further motion would go
    // unreported.
    XSelectInput(d.display, w->window, KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 PointerMotionHintMask | ExposureMask | StructureNotifyMask | FocusChangeMask);
    XGCValues gv{};
    gv.foreground = BlackPixel(d.display, d.screen);
    w->gc = XCreateGC(d.display, w->window, GCForeground, &gv);
    w->image = win_make_ximage(w->width, w->height);
    XMapWindow(d.display, w->window);
    // Until the first Expose (with or without a window manager), so that the first drawing
    // reaches the screen at once; the wait has a deadline.
    win_pump_events(Expose, false);
    win_poll_pointer(w);
    w->flags |= WIN_OPEN | WIN_ACTIVE;
    return w;
}

// The record is freed, so w must not be used afterwards. The server side is skipped when the
// connection is lost; the image and the record are memory of this process and are freed either
// way.
void win_close(WindowRecord* w) {
    DisplayState& d = WinDisplay;
    w->flags &= ~WIN_OPEN;
    if (d.display) {
        XFreeGC(d.display, w->gc);
        XDestroyWindow(d.display, w->window);
        XFlush(d.display);
    }
    if (w->image) XDestroyImage(w->image);
    for (WindowRecord** link = &WinList; *link; link = &(*link)->next)
        if (*link == w) { *link = w->next; break; }
    free(w);
}

// Many motion reports collapse into one EV_MOVE at the pointer's present place. A zero count costs
// no round trip to the server, and an unchanged position queues nothing.
void win_poll_pointer(WindowRecord* w) {
    if (w->motion_count == 0) return;
    w->motion_count = 0;
    Window root, child;
    int rx, ry, x, y;
    unsigned mask;
    if (!XQueryPointer(WinDisplay.display, w->window, &root, &child, &rx, &ry, &x, &y, &mask)) return;
    if (x != w->pointer_x || y != w->pointer_y) {
        w->pointer_x = x;
        w->pointer_y = y;
        event_queue_add(w, EV_MOVE, 0, 0, x, y, w->modifiers, win_clock_ms());
    }
}

void win_move(WindowRecord* w, int dx, int dy) {
    // The sum is taken in 64 bits, as two large ints could overflow: 2000000000 + 2000000000
    // becomes INT32_MAX and is then cut to WIN_MAX_POSITION.
    w->x = win_clamp_position((int)std::clamp<int64_t>((int64_t)w->x + dx, INT32_MIN, INT32_MAX));
    w->y = win_clamp_position((int)std::clamp<int64_t>((int64_t)w->y + dy, INT32_MIN, INT32_MAX));
    XMoveWindow(WinDisplay.display, w->window, w->x, w->y);
    // The record already holds the new place, and the pump takes the awaited ConfigureNotify as
    // the answer, so it queues no EV_OFFSET for it.
    win_pump_events(ConfigureNotify, false);
    // Moving the window changes the pointer's position relative to it even if the mouse stays
    // still, so a poll is forced.
    w->motion_count = 1;
    win_poll_pointer(w);
}

static void win_replace_image(WindowRecord* w, int width, int height) {
    if (w->image) XDestroyImage(w->image);
    // Cleared before the allocation, which can halt, so that the record never points at an image
    // already destroyed.
    w->image = nullptr;
    w->image = win_make_ximage(width, height);
    w->width = width;
    w->height = height;
    // The new image is blank. An Expose must not paint it over the window before win_blit has
    // drawn something.
    w->has_content = false;
}

// Asks the server, whose size can be ahead of the record while a ConfigureNotify is still on its
// way; the record is the fallback when the query fails.
void win_get_size(WindowRecord* w, int* width, int* height) {
    Window root;
    int x, y;
    unsigned ww = 0, hh = 0, border, depth;
    if (XGetGeometry(WinDisplay.display, w->window, &root, &x, &y, &ww, &hh, &border, &depth)) {
        *width = (int)ww;
        *height = (int)hh;
    } else {
        *width = w->width;
        *height = w->height;
    }
}

void win_resize(WindowRecord* w, int dx, int dy) {
    Display* dp = WinDisplay.display;
    // Takes in size changes that are already under way, so that dx and dy apply to the window's
    // real size. From 640 by 480, a change of 10 and -500 gives 650 by 1, as -20 is clamped to 1.
    XSync(dp, False);
    win_pump_events(0, false);
    int width, height;
    win_get_size(w, &width, &height);
    width = win_clamp_size((int)std::clamp<int64_t>((int64_t)width + dx, INT32_MIN, INT32_MAX));
    height = win_clamp_size((int)std::clamp<int64_t>((int64_t)height + dy, INT32_MIN, INT32_MAX));
    // The X image, and the backing image the new size brings, stay within the image limit:
    // beyond it the resize is refused before anything changes.
    if ((uint64_t)width * (uint64_t)height > IMG_MAX_PIXELS) err_raise(ERR_NO_MEMORY);
    XSizeHints* size = XAllocSizeHints();
    if (!size) win_halt();
    long supplied = 0;
    // The present hints are fetched first so that fields not set below keep their values. If there
    // are none, the structure is still zeroed from XAllocSizeHints.
    XGetWMNormalHints(dp, w->window, size, &supplied);
    size->flags |= PSize;
    size->width = width;
    size->height = height;
    if (!(w->flags & WIN_RESIZE)) {
        size->flags |= PMinSize | PMaxSize;
        size->min_width = w->min_width > 0 ? w->min_width : 1;
        size->min_height = w->min_height > 0 ? w->min_height : 1;
        size->max_width = 1000;
        size->max_height = 1000;
    }
    XSetWMNormalHints(dp, w->window, size);
    XFree(size);
    // The size before the change is kept so that the pump can tell an answer that still reports
    // it. win_replace_image then puts the new size in the record before the wait begins.
    w->old_width = w->width;
    w->old_height = w->height;
    XResizeWindow(dp, w->window, width, height);
    win_replace_image(w, width, height);
    w->old_size_reported = false;
    win_pump_events(ConfigureNotify, true);
    // Some window managers answer with the old size. Going from 300 by 200 to 400 by 200, a notify
    // of 300 by 200 sets the flag, and the window is unmapped, resized and mapped again, at most
    // four times; another size or no answer ends the loop.
    for (int tries = 0; tries < 4 && w->old_size_reported; tries++) {
        w->old_size_reported = false;
        XUnmapWindow(dp, w->window);
        XSync(dp, False);
        XResizeWindow(dp, w->window, width, height);
        XMapWindow(dp, w->window);
        win_pump_events(ConfigureNotify, true);
    }
    // Queued here because the pump consumes the awaited ConfigureNotify without queuing a resize.
    event_queue_add(w, EV_RESIZE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
    win_poll_pointer(w);
}

void win_raise(WindowRecord* w) { XRaiseWindow(WinDisplay.display, w->window); }

void win_set_title(WindowRecord* w, const char* title) { win_set_hints(w, title); }

// Moves the pixels both on the screen and in the X image, since a later Expose repaints from the
// image and would otherwise bring back the old position.
void win_scroll(WindowRecord* w, int x, int y, int width, int height, int dx, int dy) {
    XCopyArea(WinDisplay.display, w->window, w->window, w->gc, x, y, width, height, x + dx, y + dy);
    XImage* im = w->image;
    // The same rows inside the X image, clipped to it on both sides.
    int sx = x, sy = y, tx = x + dx, ty = y + dy;
    // Each cut shifts source and target together, so their distance stays dx and dy. With x=0,
    // width=100 and dx=-10 the target starts at -10; width becomes 90, the source starts at 10 and
    // the target at 0.
    if (sx < 0) { width += sx; tx -= sx; sx = 0; }
    if (tx < 0) { width += tx; sx -= tx; tx = 0; }
    if (sy < 0) { height += sy; ty -= sy; sy = 0; }
    if (ty < 0) { height += ty; sy -= ty; ty = 0; }
    if (sx + width > im->width) width = im->width - sx;
    if (tx + width > im->width) width = im->width - tx;
    if (sy + height > im->height) height = im->height - sy;
    if (ty + height > im->height) height = im->height - ty;
    if (width <= 0 || height <= 0) return;
    int bpp = im->bits_per_pixel;
    if (bpp < 8) return;   // 1-bit images are redrawn rather than moved
    size_t bytes = (size_t)width * bpp / 8;
    for (int k = 0; k < height; k++) {
        // Rows are taken in the order that reads each before it is overwritten: from the top when
        // moving up, from the bottom when moving down. With dy=2, copying row 0 first would
        // destroy row 2 before its turn. Overlap within a row is left to memmove.
        int row = dy < 0 ? k : height - 1 - k;
        memmove(im->data + (size_t)(ty + row) * im->bytes_per_line + (size_t)tx * bpp / 8,
                im->data + (size_t)(sy + row) * im->bytes_per_line + (size_t)sx * bpp / 8, bytes);
    }
}

void win_blit(WindowRecord* w, int x, int y, int width, int height,
                    const uint32_t* source, int src_width, int src_height, int sx, int sy) {
    XImage* im = w->image;
    // A rectangle that doesn't fit the image or the source is refused as a whole, not clipped; the
    // caller must clip beforehand or nothing is drawn.
    if (!im || x < 0 || y < 0 || width <= 0 || height <= 0) return;
    if (x + width > im->width || y + height > im->height) return;
    if (sx < 0 || sy < 0 || sx + width > src_width || sy + height > src_height) return;
    DisplayState& d = WinDisplay;
    const PixelConverter* c = &d.converter;
    int bpp = im->bits_per_pixel;
    for (int i = 0; i < height; i++) {
        const uint32_t* from = source + (size_t)(sy + i) * src_width + sx;
        uint8_t* to = (uint8_t*)im->data + (size_t)(y + i) * im->bytes_per_line;
        for (int j = 0; j < width; j++) {
            // The last argument alternates like a chessboard, counted from the blit's own corner:
            // 0 at i=0, j=0, 1 at i=0, j=1 and 0 again at i=1, j=1. It gives a dithering converter
            // its two phases.
            unsigned long p = c->convert(c, from[j], (i ^ j) & 1);
            // In palette mode the converter yields an index, and the server's pixel for it was
            // stored by win_build_palette.
            if (d.palette_mode) p = d.palette[p & 0xFF];
            int col = x + j;
            // The low byte goes first to match the image's LSBFirst order: the 16-bit pixel 0x1234
            // is stored as 0x34, 0x12.
            switch (bpp) {
            case 8: to[col] = (uint8_t)p; break;
            case 16: to[col * 2] = (uint8_t)p; to[col * 2 + 1] = (uint8_t)(p >> 8); break;
            case 24: to[col * 3] = (uint8_t)p; to[col * 3 + 1] = (uint8_t)(p >> 8); to[col * 3 + 2] = (uint8_t)(p >> 16); break;
            case 32: memcpy(to + col * 4, &p, 4); break;
            default: XPutPixel(im, col, y + i, p);
            }
        }
    }
    w->has_content = true;
    // Before the first Expose the drawing stays in the image, and the pump's Expose case puts it
    // on the screen.
    if (w->exposed) {
        XPutImage(d.display, w->window, w->gc, im, x, y, x, y, width, height);
        XSync(d.display, False);
    }
}

// ---- the pure steps of the pump ----

bool win_map_key(unsigned long keysym, const char* text, int text_length, int* character, int* key_word) {
    *character = 0;
    *key_word = 0;
    if (keysym >= 0xFFE1 && keysym <= 0xFFEE) return false;   // shift, control, lock, meta, alt, super, hyper
    // Named keys are tested before the text, because a key such as Delete can also come with a
    // control character. Shift and Tab together arrive as a keysym of their own, which is turned
    // back into a plain tab; the shift remains visible in the modifiers.
    switch (keysym) {
    case XK_ISO_Left_Tab: *character = '\t'; return true;
    case XK_Home: *key_word = KEY_HOME; return true;
    case XK_Left: *key_word = KEY_LEFT; return true;
    case XK_Up: *key_word = KEY_UP; return true;
    case XK_Right: *key_word = KEY_RIGHT; return true;
    case XK_Down: *key_word = KEY_DOWN; return true;
    case XK_Prior: *key_word = KEY_PAGE_UP; return true;
    case XK_Next: *key_word = KEY_PAGE_DOWN; return true;
    case XK_End: *key_word = KEY_END; return true;
    case XK_Delete: *character = 127; return true;
    default: break;
    }
    // Relies on the twelve KEY_F values being consecutive, as the X keysyms are: F3 gives KEY_F1 +
    // 2.
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        *key_word = (int)(KEY_F1 + (keysym - XK_F1));
        return true;
    }
    // Takes the first byte as a value from 0 to 255. A key with neither a word nor text gives
    // false, and the pump queues nothing for it.
    if (text_length > 0) {
        *character = (uint8_t)text[0];
        return true;
    }
    return false;
}

// State 0 means a first press is waiting for a second, -1 that none is. Presses at 1000 and 1300
// make a double click, and one at 1500 starts anew because the double reset the state. The
// unsigned difference stays right when the server's time wraps.
bool win_click_press(ClickState* c, uint32_t time) {
    if (c->state == 0 && time - c->last_time <= 500) {
        c->state = -1;
        return true;
    }
    c->state = 0;
    c->last_time = time;
    return false;
}

// Motion between two presses cancels the double click.
void win_click_motion(ClickState* c, uint32_t time) {
    c->last_time = time;
    c->state = -1;
}

// The X server reports the wheel as buttons 4 and 5, and the pump acts on their release, so a
// notch counts once. Plain button 4 gives -3 lines, with shift -1; button 5 with control gives 1
// page, and control wins over shift.
bool win_button_release(unsigned button, uint8_t modifiers, int* code, int* amount) {
    *amount = 0;
    switch (button) {
    case 1: *code = EV_UP; return true;
    case 3: *code = EV_ALT_UP; return true;
    case 4: case 5:
        if (modifiers & MOD_CONTROL) { *code = EV_SCROLL_PAGE; *amount = 1; }
        else { *code = EV_SCROLL_LINE; *amount = (modifiers & MOD_SHIFT) ? 1 : 3; }
        if (button == 4) *amount = -*amount;
        return true;
    default: return false;
    }
}

static uint8_t win_modifiers(unsigned state) {
    return (uint8_t)(((state & ShiftMask) ? MOD_SHIFT : 0) | ((state & ControlMask) ? MOD_CONTROL : 0));
}

// ---- the pump ----

static bool win_next_event(XEvent* e, bool waiting, uint32_t deadline) {
    // Returns false when the queue is empty and there is nothing to wait for, or at the deadline.
    // The queue is tested again after each poll, as the socket can wake for data that yields no
    // event. The deadline is checked first, so the timeout is always positive.
    Display* dp = WinDisplay.display;
    while (!XPending(dp)) {
        if (!waiting) return false;
        uint32_t now = win_clock_ms();
        if (now >= deadline) return false;
        struct pollfd p{ConnectionNumber(dp), POLLIN, 0};
        poll(&p, 1, (int)(deadline - now));
    }
    XNextEvent(dp, e);
    return true;
}

// With wait_for 0 it handles what is queued and returns. Otherwise it goes on until an event of
// that type arrives or WIN_ANSWER_MS has passed, handling other events normally meanwhile, and
// after the answer it still empties the queue. The check argument matters just for a resize.
void win_pump_events(int wait_for, bool check) {
    DisplayState& d = WinDisplay;
    if (!d.display) return;
    XFlush(d.display);
    bool waiting = wait_for != 0;
    uint32_t deadline = win_clock_ms() + WIN_ANSWER_MS;   // then go on with the requested geometry
    XEvent e;
    while (win_next_event(&e, waiting, deadline)) {
        if (e.xany.window == d.selection_window) {
            clip_handle_event(&e);
            if (e.type == wait_for) waiting = false;
            continue;
        }
        WindowRecord* w = win_of(e.xany.window);
        if (!w) continue;
        switch (e.type) {
        case KeyPress: {
            w->modifiers = win_modifiers(e.xkey.state);
            char text[8];
            KeySym keysym = 0;
            int n = XLookupString(&e.xkey, text, sizeof text, &keysym, nullptr);
            int ch, word;
            if (win_map_key(keysym, text, n, &ch, &word))
                event_queue_add(w, EV_KEY, ch, word, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            break;
        }
        case ButtonPress: {
            // Buttons count only in an active window; a press that arrives before the focus is
            // ignored.
            if (!(w->flags & WIN_ACTIVE)) break;
            w->modifiers = win_modifiers(e.xbutton.state);
            if (e.xbutton.button == 1) {
                // The double flag goes into a copy, so it marks this press alone and doesn't stick
                // to later events through w->modifiers.
                uint8_t mods = w->modifiers;
                if (win_click_press(&w->click, (uint32_t)e.xbutton.time)) mods |= MOD_DOUBLE;
                event_queue_add(w, EV_DOWN, 0, 0, e.xbutton.x, e.xbutton.y, mods, win_clock_ms());
            } else if (e.xbutton.button == 3) {
                event_queue_add(w, EV_ALT_DOWN, 0, 0, e.xbutton.x, e.xbutton.y, w->modifiers, win_clock_ms());
            }
            break;
        }
        case ButtonRelease: {
            if (!(w->flags & WIN_ACTIVE)) break;
            w->modifiers = win_modifiers(e.xbutton.state);
            int code, amount;
            if (!win_button_release(e.xbutton.button, w->modifiers, &code, &amount)) break;
            // Scroll events carry the signed amount in the place of y, not a position.
            if (code == EV_SCROLL_LINE || code == EV_SCROLL_PAGE)
                event_queue_add(w, code, 0, 0, 0, amount, w->modifiers, win_clock_ms());
            else
                event_queue_add(w, code, 0, 0, e.xbutton.x, e.xbutton.y, w->modifiers, win_clock_ms());
            break;
        }
        case MotionNotify:
            win_click_motion(&w->click, (uint32_t)e.xmotion.time);
            w->modifiers = win_modifiers(e.xmotion.state);
            w->motion_count++;
            break;
        case FocusIn:
            // Acts on a change of state alone. win_open marks the window active itself, so a
            // FocusIn that arrives after it returns queues nothing.
            if (!(w->flags & WIN_ACTIVE)) {
                w->flags |= WIN_ACTIVE;
                event_queue_add(w, EV_ACTIVE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            }
            break;
        case FocusOut:
            if (w->flags & WIN_ACTIVE) {
                w->flags &= ~WIN_ACTIVE;
                // The far-off move goes in before EV_INACTIVE. It isn't stored in the record, so
                // pointer_x and pointer_y keep the last real position for the events that follow.
                event_queue_add(w, EV_MOVE, 0, 0, 32767, 32767, w->modifiers, win_clock_ms());
                event_queue_add(w, EV_INACTIVE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            }
            break;
        case Expose:
            w->exposed = true;
            if (w->has_content) {
                int x = e.xexpose.x, y = e.xexpose.y, ww = e.xexpose.width, hh = e.xexpose.height;
                // The window can already be larger than the image when this arrives. With an image
                // 300 wide, an exposed strip at x=280 of width 40 is cut to 20.
                if (x + ww > w->image->width) ww = w->image->width - x;
                if (y + hh > w->image->height) hh = w->image->height - y;
                if (ww > 0 && hh > 0) XPutImage(d.display, w->window, w->gc, w->image, x, y, x, y, ww, hh);
            }
            break;
        case ConfigureNotify: {
            int nw = e.xconfigure.width, nh = e.xconfigure.height;
            // This is the answer to our own move or resize, whose values the record already holds,
            // so it ends the wait without queuing anything. The old size counts as a refusal only
            // when it differs from the requested one; a resize to the same size needs no retry.
            if (waiting && wait_for == ConfigureNotify) {
                if (check && nw == w->old_width && nh == w->old_height && (nw != w->width || nh != w->height))
                    w->old_size_reported = true;
                waiting = false;
                break;
            }
            // The size was changed from outside. The old picture is dropped with its image, so the
            // window has no content until it is drawn again.
            if (nw != w->width || nh != w->height) {
                win_replace_image(w, nw, nh);
                event_queue_add(w, EV_RESIZE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            }
            // A reparented window's real events tell its place in the frame; the screen position
            // comes in the window manager's synthetic ones.
            if ((e.xconfigure.send_event || !w->reparented) && (e.xconfigure.x != w->x || e.xconfigure.y != w->y)) {
                w->x = e.xconfigure.x;
                w->y = e.xconfigure.y;
                event_queue_add(w, EV_OFFSET, 0, 0, w->x, w->y, w->modifiers, win_clock_ms());
            }
            break;
        }
        case ReparentNotify:
            w->reparented = e.xreparent.parent != RootWindow(d.display, d.screen);
            break;
        case ClientMessage:
            // The window manager only asks for a close; the window stays open until win_close is
            // called.
            if (e.xclient.message_type == d.wm_protocols && (Atom)e.xclient.data.l[0] == d.wm_delete_window &&
                (w->flags & WIN_OPEN))
                event_queue_add(w, EV_CLOSE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            break;
        case DestroyNotify:
            // destroyed by another client (not by win_close, which forgets the window first)
            if (e.xdestroywindow.window == w->window && (w->flags & WIN_OPEN) && !(w->flags & WIN_DESTROYED)) {
                // Keeps a second notify from queuing another EV_CLOSE.
                w->flags |= WIN_DESTROYED;
                event_queue_add(w, EV_CLOSE, 0, 0, w->pointer_x, w->pointer_y, w->modifiers, win_clock_ms());
            }
            break;
        default: break;
        }
        if (e.type == wait_for) waiting = false;
    }
}

// ---- pointer and timer ----

static void win_timer_callback(WaitItem*) { win_timer_tick(); }

// The windows share one timer item, and each has its own flag. Switching off clears just the flag;
// win_timer_tick stops the timer once it finds no window that wants it.
void win_timer_set(WindowRecord* w, bool on) {
    if (!on) { w->flags &= ~WIN_WANTS_TIME; return; }
    if (w->flags & WIN_WANTS_TIME) return;
    w->flags |= WIN_WANTS_TIME;
    w->timer_start = win_clock_ms();
    if (!WinDisplay.timer_item) {
        WaitItem* item = wait_item_alloc();
        wait_item_set_timer(item, 20);
        item->callback_mode = 1;
        item->callback = win_timer_callback;
        wait_standing_add(item);
        WinDisplay.timer_item = item;
        // Starts the 50 ms count from now, not from a tick that may lie far back.
        WinDisplay.last_tick = win_clock_ms();
    }
}

void win_timer_stop() {
    if (WinDisplay.timer_item) wait_standing_remove(WinDisplay.timer_item);
    WinDisplay.timer_item = nullptr;
}

// Runs from the timer and after each pump by the connection callback, so calls come at uneven
// times. EV_TIME is queued when a 50 ms boundary has been passed: from 1030 to 1040 both divide to
// 20 and nothing happens, while 1060 gives 21. A long gap yields one event per window, not a
// backlog.
void win_timer_tick() {
    for (WindowRecord* w = WinList; w; w = w->next) win_poll_pointer(w);
    uint32_t t = win_clock_ms(), l = WinDisplay.last_tick;
    if (WinDisplay.timer_item && l / 50 < t / 50) {
        bool wanted = false;
        for (WindowRecord* w = WinList; w; w = w->next)
            if (w->flags & WIN_WANTS_TIME) {
                wanted = true;
                event_queue_add(w, EV_TIME, 0, 0, w->pointer_x, w->pointer_y, 0, t);
            }
        if (!wanted) win_timer_stop();
    }
    WinDisplay.last_tick = t;
}

// Several windows can be marked active at once, since win_open sets the flag without waiting for a
// focus change; the slot decides between them. Null when none is active.
WindowRecord* win_find_active() {
    WindowRecord* found = nullptr;   // the active window of the lowest slot
    for (WindowRecord* w = WinList; w; w = w->next)
        if ((w->flags & WIN_ACTIVE) && (!found || w->slot < found->slot)) found = w;
    return found;
}
