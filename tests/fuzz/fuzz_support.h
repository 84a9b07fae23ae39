// Shared by the fuzz targets: boots the core once (the subsystems' rows, stage 0, the base
// definitions, the compress port), runs text or code under a catch point, molds, and stops the
// run with a report when a property breaks. Relies on the core's boot, eval, load and mold.
#pragma once
#include "main/subsystems.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "crypt/crypt.h"
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/component.h"
#include "interp/context.h"
#include "interp/eval.h"
#include "interp/load.h"
#include "interp/mold.h"
#include "interp/symbol.h"
#include "ports/port.h"
#include "ports/compress_port.h"
#include "ports/security.h"
#include "ports/subsystem.h"

inline void fuzz_boot() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    main_register_subsystems();
    boot_core_init();
    boot_base_init();
    port_init();
    sec_init();
    compress_port_init();
}

// Text with its control bytes and NULs shown as \xNN, for the report.
inline std::string fuzz_shown(const std::string& text) {
    std::string s;
    char hex[8];
    for (unsigned char c : text) {
        if (c < 32 && c != '\n') std::snprintf(hex, sizeof hex, "\\x%02X", c), s += hex;
        else s += (char)c;
    }
    return s;
}

[[noreturn]] inline void fuzz_fail(const char* what, const std::string& a, const std::string& b = "") {
    std::fprintf(stderr, "\n** fuzz property broken: %s\n-- %s\n-- %s\n", what, fuzz_shown(a).c_str(),
                 fuzz_shown(b).c_str());
    std::fflush(stderr);
    std::abort();
}

// Runs body under a catch point; false and the error code in *code when it raised.
template <class F> bool fuzz_try(F&& body, int* code = nullptr) {
    Cell error;
    uint32_t protect = ProtectStack->tail;
    bool ok = err_try(body, &error);
    ProtectStack->tail = protect;
    if (!ok && code) *code = err_code(&error);
    return ok;
}

inline std::string fuzz_text(const Series* s) { return std::string((const char*)s->data, s->tail); }

// The molded (or formed) text of a value; false when molding raised.
inline bool fuzz_mold(const Cell* v, bool all, std::string* out, int* code = nullptr, bool form = false) {
    return fuzz_try([&] {
        gc_protect_value(v);
        mold_reset();
        MoldOptions o = mold_options(all, false);
        Series* s = form ? mold_form_value(v, nullptr, &o) : mold_value(v, nullptr, &o);
        *out = fuzz_text(s);
    }, code);
}

// Evaluates text; the result is copied to *result when given.
inline bool fuzz_eval(const std::string& text, Cell* result = nullptr, int* code = nullptr) {
    return fuzz_try([&] {
        Cell r = *eval_do_cstring(text.c_str());
        if (result) *result = r;
    }, code);
}

// Sets a global word (made on first use) to a value.
inline void fuzz_set(const char* name, const Cell* value) {
    uint32_t id = sym_intern(name, 0);
    if (ctx_global_slot(id) < 0) fuzz_eval(std::string(name) + ": none");
    *ctx_global_value(id) = *value;
}

inline void fuzz_set_bytes(const char* name, int type, const uint8_t* data, size_t size) {
    Cell v;
    val_init_series(&v, type, ser_make_string((const char*)data, size), 0);
    fuzz_set(name, &v);
}

// Reads input bytes one at a time; zeros once they run out.
struct FuzzInput {
    const uint8_t* data;
    size_t size, at = 0;
    FuzzInput(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    template <size_t N> const char* pick(const char* const (&table)[N]) { return table[byte() % N]; }
    // the rest of the input as text without NUL bytes (the end of text for the scanner)
    std::string rest_text() {
        std::string s;
        while (at < size) s += data[at] ? (char)data[at] : ' ', at++;
        return s;
    }
};

// A literal of the language for arbitrary bytes, whatever they hold.
inline std::string fuzz_binary_literal(const uint8_t* data, size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "#{";
    for (size_t i = 0; i < size; i++) s += hex[data[i] >> 4], s += hex[data[i] & 15];
    return s + "}";
}
