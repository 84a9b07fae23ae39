// The X11 window layer: the display connection and how 32-bit pixels become X pixels, top-level
// windows with an X image that mirrors each one, the event pump, the pointer and the Varo timer.
// Relies on Xlib, the pixel converters, the event queue (gui/event.h) and the wait loop.
#pragma once
#include <X11/Xlib.h>
#include <cstdint>
#include "gui/pixel.h"

struct FontRecord;

// Flags of a window, as the face manager keeps them for its window.
enum : uint32_t {
    WIN_OPEN = 1, WIN_ACTIVE = 2, WIN_RESIZE = 4, WIN_NO_TITLE = 8, WIN_NO_BORDER = 0x10,
    WIN_ALL_OVER = 0x40, WIN_WANTS_TIME = 0x80, WIN_ACTIVATE_ON_SHOW = 0x100,
    WIN_DESTROYED = 0x200,   // destroyed from outside: its close cannot be refused
};
// Display options read from the screen face.
enum : uint32_t { WIN_OPT_DITHER = 1, WIN_OPT_MONOCHROME = 2, WIN_OPT_EXCLUSIVE = 4, WIN_OPT_NO_SHM = 8 };
// Modifier bits of events and window records.
enum : uint8_t { MOD_SHIFT = 0x10, MOD_CONTROL = 0x20, MOD_DOUBLE = 0x40 };

struct DisplayState {
    Display* display;
    int screen;
    int depth;
    Visual* visual;
    Colormap colormap;
    bool colormap_created;
    bool initialised;
    uint32_t options;
    PixelConverter converter;
    bool palette_mode;
    unsigned long palette[256];
    int palette_count;
    int image_depth;
    int screen_width, screen_height;
    Window selection_window;
    Atom wm_delete_window, wm_protocols, clip_property, utf8_string, targets;
    struct WaitItem* connection_item;
    struct WaitItem* timer_item;
    uint32_t last_tick;
    FontRecord* fonts;
    FontRecord* fallback_font;
};
extern DisplayState WinDisplay;

// The double-click state of a window: 0 after a left press that may start a double click.
struct ClickState { int state; uint32_t last_time; };

struct WindowRecord {
    WindowRecord* next;
    Window window;
    int width, height, old_width, old_height;
    int x, y;
    XImage* image;
    GC gc;
    int slot;                   // the face manager's window index; below 0: queues no events
    double scale_x, scale_y;    // face units per device pixel
    uint32_t flags;             // WIN_*
    int min_width, min_height;  // 0: no minimum size
    uint32_t timer_start;
    int pointer_x, pointer_y;
    ClickState click;
    uint8_t modifiers;
    int motion_count;
    bool has_content;
    bool old_size_reported;
    bool exposed;
    bool reparented;            // inside a window manager's frame
};
extern WindowRecord* WinList;   // newest first

// What the face manager asks for when it opens a window.
struct WinRequest {
    int x, y, width, height;
    uint32_t flags;
    int min_width, min_height;
    WindowRecord* parent;
    const char* title;
    int slot;
    double scale_x, scale_y;
};

// Deadline of every wait for an answer of the X server (configure, selection).
enum { WIN_ANSWER_MS = 2000 };
// X carries positions in 16 signed bits and sizes of at most 32767 (beyond, Xlib wraps them):
// a window asked beyond them gets the nearest that X holds.
enum { WIN_MAX_SIZE = 32767, WIN_MIN_POSITION = -32768, WIN_MAX_POSITION = 32767 };
int win_clamp_size(int size);           // 1 .. WIN_MAX_SIZE
int win_clamp_position(int position);   // WIN_MIN_POSITION .. WIN_MAX_POSITION

void win_display_init();
void win_shutdown();
WindowRecord* win_open(const WinRequest* request);
void win_close(WindowRecord* w);
void win_move(WindowRecord* w, int dx, int dy);
void win_resize(WindowRecord* w, int dx, int dy);
void win_raise(WindowRecord* w);
void win_set_title(WindowRecord* w, const char* title);
void win_scroll(WindowRecord* w, int x, int y, int width, int height, int dx, int dy);
void win_get_size(WindowRecord* w, int* width, int* height);
// Converts and shows a rectangle of a 32-bit image of src_width pixels a row.
void win_blit(WindowRecord* w, int x, int y, int width, int height,
                    const uint32_t* source, int src_width, int src_height, int sx, int sy);
// Reads pending X events; with wait_for an event type, waits for it up to WIN_ANSWER_MS.
void win_pump_events(int wait_for, bool check);
void win_poll_pointer(WindowRecord* w);
void win_timer_set(WindowRecord* w, bool on);
void win_timer_stop();
void win_timer_tick();
WindowRecord* win_find_active();
uint32_t win_clock_ms();

// The pure steps of the pump, for the tables of tests.
// A key: its keysym and the text its lookup produced; true when it makes an event.
bool win_map_key(unsigned long keysym, const char* text, int text_length, int* character, int* key_word);
bool win_click_press(ClickState* c, uint32_t time);   // true for a double click
void win_click_motion(ClickState* c, uint32_t time);
// A released button: false when it makes no event; else the code and the event's y amount.
bool win_button_release(unsigned button, uint8_t modifiers, int* code, int* amount);
