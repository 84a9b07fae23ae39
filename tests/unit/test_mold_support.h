// Helpers for the molder's tests: cells built directly, and the molded text as a std::string.
// Relies on the core being booted (boot_core_init) and on the collector staying off in tests.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/date.h"
#include "interp/error.h"
#include "interp/load.h"
#include "interp/mold.h"
#include "interp/money.h"
#include "interp/startup.h"
#include "interp/symbol.h"
#include "interp/boot_tables.h"

namespace moldtest {

inline void boot_for_test() {
    boot_core_init();
    load_init();
    mold_init();
    mold_reset();
}

// system/options/binary-base, which the molder reads for binaries.
inline void set_binary_base(int base) {
    if (Cell* f = startup_options_field(SYSOPT_BINARY_BASE)) val_init_integer(f, base);
}

inline std::string text_of(const Series* s) { return std::string((const char*)s->data, s->tail); }

inline std::string mold(const Cell& c, bool all = false, bool flat = false) {
    MoldOptions o = mold_options(all, flat);
    return text_of(mold_value(&c, nullptr, &o));
}
inline std::string mold_all(const Cell& c) { return mold(c, true); }
inline std::string mold_only(const Cell& c, bool flat = false) {
    MoldOptions o = mold_options(false, flat);
    return text_of(mold_block_only(&c, nullptr, &o));
}
inline std::string form(const Cell& c) { return text_of(mold_form_value(&c, nullptr, nullptr)); }

// The error code raised by body, or -1 when it returns normally.
template <class F> int raised(F&& body) {
    Cell error;
    if (err_try(body, &error)) return -1;
    return err_code(&error);
}

inline Cell str(int type, const std::string& text, uint64_t index = 0) {
    Cell c;
    val_init_series(&c, type, ser_make_string(text.data(), text.size()), index);
    return c;
}
inline Cell word(int type, const char* name) {
    Cell c;
    val_init_word_type(&c, type, sym_intern(name, 0));
    return c;
}
inline Cell w(const char* name) { return word(T_WORD, name); }
inline Cell integer(int n) {
    Cell c;
    val_init_integer(&c, n);
    return c;
}
inline Cell decimal(double d) {
    Cell c;
    val_init_decimal(&c, d);
    return c;
}
inline Cell char_cell(int code) {
    Cell c;
    val_init_char(&c, code);
    return c;
}
inline const Cell* ptr_of(const Cell& c) { return &c; }
inline Cell none() {
    Cell c;
    val_init_none(&c);
    return c;
}
inline Cell money(double amount, const char* denom = "") {
    Cell c;
    val_init_money(&c, amount, denom, (uint32_t)std::strlen(denom));
    return c;
}
inline Cell block(int type, std::vector<Cell> cells, uint64_t index = 0) {
    Cell c;
    val_init_series(&c, type, ser_make_block(cells.empty() ? nullptr : cells.data(), cells.size()), index);
    return c;
}
inline Cell blk(std::vector<Cell> cells) { return block(T_BLOCK, std::move(cells)); }
inline Cell nl(Cell c) {
    c.markers |= MARK_NEWLINE;
    return c;
}
inline Cell end_marked(Cell c) {       // the END cell of the block carries the new-line marker
    ser_cell(val_series(&c), val_series(&c)->tail)->markers |= MARK_NEWLINE;
    return c;
}
inline Cell binary(const std::vector<uint8_t>& bytes, uint64_t index = 0) {
    Cell c;
    val_init_series(&c, T_BINARY, ser_make_string((const char*)bytes.data(), bytes.size()), index);
    return c;
}

// An object (or port) over a context made here: slot 0 is self, then the fields in order.
inline Cell object(const std::vector<std::pair<const char*, Cell>>& fields, int type = T_OBJECT) {
    Context* ctx = new Context{};
    ctx->words = ser_make_block(nullptr, fields.size() + 1);
    ctx->values = ser_make_block(nullptr, fields.size() + 1);
    Cell self;
    val_init_object(&self, type, ctx);
    val_init_word(ser_append_cell(ctx->words), sym_intern("self", 0));
    *ser_append_cell(ctx->values) = self;
    for (auto& f : fields) {
        val_init_word(ser_append_cell(ctx->words), sym_intern(f.first, 0));
        *ser_append_cell(ctx->values) = f.second;
    }
    return self;
}

}  // namespace moldtest
