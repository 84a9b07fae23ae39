// The X clipboard: the primary selection owned through a hidden window, cut buffer 0 as the
// fallback. Relies on the window layer's display, opened on demand.
#pragma once
#include <string>

typedef union _XEvent XEvent;   // Xlib's event, named without its header

void clip_init();
// Opens the display when DISPLAY names one that answers; false when there is none.
bool clip_display_ready();
void clip_write(const char* text, size_t length);
std::string clip_read();   // "" when nothing could be read or there is no display
// Latin-1 text and UTF-8, both ways (characters beyond Latin-1 become '?').
std::string clip_latin1_to_utf8(const std::string& text);
std::string clip_utf8_to_latin1(const std::string& text);
// Events of the selection window, handed over by the window layer's pump.
void clip_handle_event(XEvent* e);
