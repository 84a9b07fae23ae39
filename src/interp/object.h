// Handlers of the word, object and function datatypes and the object field helpers.
// Relies on context.cpp for objects and symbol.cpp for word comparison.
#pragma once
#include "context.h"

int object_word_compare(const Cell* a, const Cell* b, bool case_sensitive);
Series* object_field_pairs(Context* obj);
Cell* object_changed_words(Context* obj, bool clear, Cell* out);
Cell* type_word(Context* frame, int action);
Cell* type_object(Context* frame, int action);
Cell* type_function(Context* frame, int action);
void object_init_handlers();
