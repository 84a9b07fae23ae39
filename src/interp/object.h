// Words, objects and functions as values: their action handlers, word ordering, object
// field listings, and the natives that bind words and make objects.
// Relies on context.h for binding and object construction, function.h for frames.
#pragma once
#include "function.h"

// Sign of a against b by spelling; without case, words sharing a canonical symbol are equal.
int word_compare(const Cell* a, const Cell* b, bool case_sensitive);
// A new block of [set-word value] for every field after self, the set-words bound to the object.
Series* object_field_pairs(Context* object);
// Block of the words whose slots were assigned since made (or since the last clear), bound to
// the object, or null when there are none; with clear, those slots count as unchanged again.
Series* ctx_changed_words(Context* object, bool clear);

Cell* type_word(Context* frame, int action);
Cell* type_object(Context* frame, int action);
Cell* type_function(Context* frame, int action);

Cell* native_bind(Context* frame, Position* pos);
Cell* native_in(Context* frame, Position* pos);
Cell* native_construct(Context* frame, Position* pos);
