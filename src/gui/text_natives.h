// The text natives of Varo.
#pragma once
#include "interp/function.h"

// Natives that answer none when the face is unusable, except size-text, which answers 0x0.
Cell* native_size_text(Context* frame, Position* pos);
Cell* native_textinfo(Context* frame, Position* pos);
Cell* native_offset_to_caret(Context* frame, Position* pos);
Cell* native_caret_to_offset(Context* frame, Position* pos);
