// event! values: the packed cell the window layer writes and the event port hands out, and the
// queue of events waiting for the event port. Relies on the cell layout only.
#pragma once
#include <cstdint>
#include "interp/cell.h"

enum EventCode : uint8_t {
    EV_DOWN, EV_ALT_DOWN, EV_UP, EV_ALT_UP, EV_MOVE, EV_KEY, EV_SCROLL_LINE, EV_SCROLL_PAGE,
    EV_TIME, EV_CLOSE, EV_RESIZE, EV_OFFSET, EV_ACTIVE, EV_INACTIVE, EV_SHOW, EV_HIDE,
    EV_MINIMIZE, EV_MAXIMIZE, EV_CODE_COUNT
};
// Key words by their position in the Varo section of the boot words.
enum : uint8_t {
    KEY_RIGHT = 13, KEY_LEFT = 15, KEY_DOWN = 26, KEY_UP = 28, KEY_HOME = 42, KEY_END = 43,
    KEY_PAGE_UP = 44, KEY_PAGE_DOWN = 45, KEY_F1 = 48, KEY_F12 = 59,
};

struct EventFields {
    uint8_t modifiers;    // high nibble only
    uint8_t code;
    uint8_t key_char;
    uint8_t key_word;
    uint8_t window;
    int16_t x, y;
    uint32_t time;
};

void event_pack(Cell* out, const EventFields& e);
EventFields event_unpack(const Cell* event);

struct WindowRecord;
// Queues an event of a window, its device-pixel offset scaled to face units (scroll amounts
// are not); a window with no slot queues nothing; a time event replaces a waiting one.
void queue_event(WindowRecord* w, int code, int character, int key_word, int x, int y,
                 uint8_t modifiers, uint32_t time);
uint32_t event_queue_count();
bool event_queue_pick(Cell* out);   // oldest first; false when empty
void event_queue_clear();
// Set by each dispatched event other than time; read and cleared by the event port.
extern bool EventActivity;
// The window face of a window slot (into out), filled by the face manager; none without it.

// The event! datatype's handler and its row.
Cell* type_event(Context* frame, int action);
void event_register_type();
