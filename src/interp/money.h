// money! cells: a double amount and a denomination of up to three bytes, NUL-padded.
// Relies on cell.h only.
#pragma once
#include "cell.h"

enum { MONEY_DENOM_MAX = 3 };

inline double money_amount(const Cell* c) { return c->p.money.value; }
inline const char* money_denom(const Cell* c) { return c->p.money.denom; }   // NUL-terminated
inline uint32_t money_denom_length(const Cell* c) {
    uint32_t n = 0;
    while (n < MONEY_DENOM_MAX && c->p.money.denom[n]) n++;
    return n;
}
// Sets the denomination from len bytes (at most three are kept; the rest of the four is NUL).
inline void money_set_denom(Cell* c, const char* text, uint32_t len) {
    std::memset(c->p.money.denom, 0, sizeof c->p.money.denom);
    for (uint32_t i = 0; i < len && i < MONEY_DENOM_MAX; i++) c->p.money.denom[i] = text[i];
}
inline void val_init_money(Cell* c, double amount, const char* denom, uint32_t len) {
    val_clear(c, T_MONEY);
    c->p.money.value = amount;
    money_set_denom(c, denom, denom ? len : 0);
}
