// Shared by the tests that drive the interpreter with text: evaluate, then mold the result,
// or give "error N" with the code of the error raised.
#pragma once
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"

inline std::string eval_molded(const char* text) {
    Cell r, e;
    if (!err_try([&] { r = *eval_do_cstring(text); }, &e)) return "error " + std::to_string(err_code(&e));
    gc_protect_value(&r);
    mold_reset();
    Series* s = mold_value(&r, nullptr, nullptr);
    gc_unprotect(1);
    return std::string((const char*)s->data, s->tail);
}
