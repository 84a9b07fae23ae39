// C paths for base functions called most (append, repend, join, rejoin, func, replace): run when the boot-time
// function is called with its body as at boot; and for the bodies closure gives the functions it
// makes. Relies on eval.h; function.cpp calls fast_run.
#pragma once
#include "eval.h"

enum { FAST_APPEND, FAST_REPEND, FAST_JOIN, FAST_REJOIN, FAST_THROW_ON_ERROR, FAST_FUNC, FAST_REPLACE, FAST_MAX };
enum { FAST_CLOSURE = FAST_MAX };   // not a row: a body closure made (SER_CLOSURE)
// Bodies of the boot-time functions with a C path; a slot is null when there is none.
extern Series* FastBodies[FAST_MAX];

void fast_reset();  // at boot, before anything: no C path until fast_init
void fast_init();   // at the end of boot: takes the functions and their bodies as they are
// Runs row i's C path (or the closure's) for a call of body whose arguments are in frame; false:
// evaluate the body.
bool fast_run(int i, Context* frame, const Series* body, Cell* out);
// func_make: a new body of a closure's shape (do make function! spec body words) is flagged.
void fast_note_body(Series* body);
// func's C path for a call whose two arguments the caller has, in two parts around the call's
// own steps: the function made (false, nothing counted or run: the general call must take it),
// then the body's counts and the answer.
bool fast_func_take(const Cell* spec, const Cell* body, Cell* fn);
void fast_func_answer(const Cell* fn, Cell* out);
// Off, closure's bodies are evaluated step by step (the tests compare the two).
void fast_closures(bool on);
// A script may now hold the body or the spec (reflection handed it out): the C path compares them
// with its snapshot on each call from then on.
void fast_escape(const Series* body);
void fast_escape_spec(const Series* body);   // the function's spec, by its body
// The body is about to run word by word (the C path declined, or a call from C skips it): the
// function's blocks may reach a script when its words are not as at boot (fast.cpp tells when).
void fast_word_by_word(const Series* body);
// An error is to hold these cells (its near, an argument): a block of a body or spec among them
// may reach a script from now on.
void fast_escape_part(const Cell* cell);
inline void fast_error_cells(const Cell* cells, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (type_is_block_like(cells[i].type) && cells[i].p.ser.series && (cells[i].p.ser.series->flags & SER_FAST_PART))
            fast_escape_part(&cells[i]);
}
// Script code runs where no call protocol sees it (a port closed by the collector): every row may
// have been reached.
void fast_escape_all();
// Most calls are of other bodies and stop at their flag.
inline int fast_find(const Series* body) {
    if (!(body->flags & (SER_FAST | SER_CLOSURE))) return -1;
    if (body->flags & SER_CLOSURE) return FAST_CLOSURE;
    for (int i = 0; i < FAST_MAX; i++)
        if (FastBodies[i] == body) return i;
    return -1;
}
