// event! cells and the event queue. Event cells hold no references, so the queue is a plain
// array beside the collector. Relies on the window layer's records for slots and scales.
#include "gui/event.h"
#include <vector>
#include "gui/window.h"

static std::vector<Cell> EventQueue;   // oldest first

void event_pack(Cell* out, const EventFields& e) {
    val_clear(out, T_EVENT);
    out->p.word[0] = (uint64_t)(e.modifiers & 0xF0) | (uint64_t)e.code << 8 | (uint64_t)e.key_char << 16 |
                     (uint64_t)e.key_word << 24 | (uint64_t)e.window << 32;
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
    e.x = (int16_t)(uint16_t)c->p.word[1];
    e.y = (int16_t)(uint16_t)(c->p.word[1] >> 16);
    e.time = (uint32_t)c->p.word[2];
    return e;
}

void queue_event(WindowRecord* w, int code, int character, int key_word, int x, int y,
                 uint8_t modifiers, uint32_t time) {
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
        e.x = (int16_t)(int)(x * w->scale_x + 0.5);
        e.y = (int16_t)(int)(y * w->scale_y + 0.5);
    }
    e.time = time;
    if (code == EV_TIME)
        for (size_t k = 0; k < EventQueue.size(); k++)
            if (event_unpack(&EventQueue[k]).code == EV_TIME) { EventQueue.erase(EventQueue.begin() + k); break; }
    Cell c;
    event_pack(&c, e);
    EventQueue.push_back(c);
}

uint32_t event_queue_count() { return (uint32_t)EventQueue.size(); }

bool event_queue_pick(Cell* out) {
    if (EventQueue.empty()) return false;
    *out = EventQueue.front();
    EventQueue.erase(EventQueue.begin());
    return true;
}

void event_queue_clear() { EventQueue.clear(); }
