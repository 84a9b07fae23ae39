// Callable values: argument frames from specs, make function!, natives bound by name,
// and the call protocol with refinements, recursion and the catch/throw attributes.
// Relies on eval.h and context.h.
#pragma once
#include "eval.h"

// One native of a table: the name of its spec in the boot script or a component, and its code.
struct NativeRow {
    const char* name;
    NativeFn function;
};

// The rows `native` binds from while native specs are evaluated: the main rows for boot block 1,
// a component's own rows while it loads; null at any other time.
extern const NativeRow* NativeTableCurrent;
extern uint32_t NativeTableSize;

Context* func_make_frame(Context* parent, Series* spec, uint32_t index);
Cell* func_make(const Cell* spec, const Cell* body, Context* parent);
// The rest of func_make, from its private copy of a sound spec (held by the caller) on.
Cell* func_make_from(Series* spec_copy, const Cell* body, Context* parent);
// The rest again, with the frame already made from that spec.
Cell* func_make_in(Series* spec_copy, Context* frame, const Cell* body);
// The function of a spec copy, its frame and a body already copied and bound to the frame.
Cell* func_make_made(Series* spec_copy, Context* frame, Series* body_copy);
// True when func_make raises no error for the spec.
bool func_spec_sound(const Cell* spec);
// func_make when it raises nothing for the spec and body (checked in the same walk as the
// copy), else null with nothing made; null also for specs of many keys.
Cell* func_make_sound(const Cell* spec, const Cell* body, Context* parent);
Cell* func_apply_plain(const Cell* fn, Position* pos, const Cell* naming);
// The plain call with a frame of its own, and without (a control native's: CTX_FRAMELESS).
void __attribute__((noinline)) func_apply_frame(const Cell* fn, Position* pos, const Cell* naming, Cell* out);
void __attribute__((noinline)) func_apply_frameless(const Cell* fn, Position* pos, const Cell* naming, Cell* out);
// The plain call of an action with a frame of at most FUNC_LIGHT_SLOTS slots: none of its own.
enum { FUNC_LIGHT_SLOTS = 24 };
void __attribute__((noinline)) func_apply_light(const Cell* fn, Position* pos, const Cell* naming, Cell* out);
// A native of the table gets its frame: its call is marked frameless when it may be.
void func_note_native(Context* frame, NativeFn fn);
// As func_apply_plain, writing the result into out (a cell of the caller's, not a result cell).
// Only the choice: each of the two calls saves and restores what it needs itself.
inline __attribute__((always_inline)) void func_apply_plain_into(const Cell* fn, Position* pos, const Cell* naming, Cell* out) {
    if (fn->type != T_FUNCTION && EvalDirect) {   // a function, the commonest, goes straight on
        if (fn->type == T_NATIVE && (fn->p.fn.frame->flags & CTX_FRAMELESS)) return func_apply_frameless(fn, pos, naming, out);
        if (fn->type == T_ACTION && fn->p.fn.frame->words->tail <= FUNC_LIGHT_SLOTS) return func_apply_light(fn, pos, naming, out);
    }
    func_apply_frame(fn, pos, naming, out);
}
// The call of a function whose spec is only words from a compiled step (compiled.h's records).
struct CmpExpr;
struct CmpBody;
void func_apply_compiled(const Cell* fn, const CmpExpr* call, CmpBody* b, Position* pos, const Cell* naming, Cell* out);
// The check of a plain spec's argument k that is an error, unset or end: false for a
// throw-class value (the call's answer), else it raises.
bool func_arg_sound(const Cell* fn, uint32_t k, const Cell* naming, Cell* slot);
Cell* func_apply_general(const Cell* fn, Position* pos, const Cell* naming, const Cell* refinements);
// Off: an action's plain call takes a frame of its own as any other call (for the tests).
void func_light_actions(bool on);
// Off: form and mold take a frame of their own as any other native (for the tests).
void func_light_natives(bool on);
// A call from the position: the plain call when there are no refinements, no call tracing
// and a frame; the general one otherwise (both give the same answers).
inline Cell* func_apply(const Cell* fn, Position* pos, const Cell* naming, const Cell* refinements) {
    if (!refinements && !TraceCalls && fn->p.fn.frame && fn->type != T_ROUTINE) return func_apply_plain(fn, pos, naming);
    return func_apply_general(fn, pos, naming, refinements);
}
inline __attribute__((always_inline)) void func_apply_into(const Cell* fn, Position* pos, const Cell* naming, Cell* out) {
    if (!TraceCalls && fn->p.fn.frame && fn->type != T_ROUTINE) func_apply_plain_into(fn, pos, naming, out);
    else *out = *func_apply_general(fn, pos, naming, nullptr);
}
Cell* func_call_array(const Cell* fn, const Cell* const* args, int count);
// The call of a function a closure's body made, with the arguments its get-word parameters took.
void func_apply_taken(const Cell* fn, const Cell* args, uint32_t count, const Position* call, Cell* out);
// The same call of a function made for it alone, held by the caller: without the frame set-up
// that only another call of it could see.
void func_call_made(const Cell* fn, const Cell* args, uint32_t count, const Position* call, Cell* out);
// Off, a made function's body of one func step takes the general step (the tests compare the two).
void func_made_func_steps(bool on);
Cell* func_call(const Cell* fn, int count, ...);
Cell* func_handle_exit(const Cell* fn, Cell* result, const Position* call);
void func_copy_rebind(Cell* fn, Context* from, Context* to);
bool func_has_attribute(const Cell* fn, uint32_t symbol);
// Reflection hands the spec out: its type blocks are read as they stand at each check from then on.
void func_spec_out(Series* spec);
void func_reset_cache();   // at boot: the cache of value lists is emptied
// The collector marks the cached value lists (empty, so only the lists themselves), and the
// compiled blocks the records keep (compiled.h).
void func_mark_cache(void (*mark)(Series* list));
// Argument access for natives: slot n of the frame (0-based, spec order), given by the slot names
// generated from the specs (CHECKSUM_ARG_DATA). The sanitizer build stops on a slot past the
// frame, naming the slot as the caller wrote it.
#ifdef VANTU_SANITIZE
[[noreturn]] void func_slot_past(Context* frame, int n, const char* name);
inline Cell* arg(Context* frame, int n, const char* name) {
    if (n < 0 || (uint64_t)n >= frame->values->tail) func_slot_past(frame, n, name);
    return ser_cell(frame->values, n);
}
inline bool ref_on(Context* frame, int n, const char* name) { Cell* c = arg(frame, n, name); return c->type == T_LOGIC && val_logic(c); }
#define arg(frame, n) arg(frame, n, #n)
#define ref_on(frame, n) ref_on(frame, n, #n)
#else
inline Cell* arg(Context* frame, int n) { return ser_cell(frame->values, n); }
inline bool ref_on(Context* frame, int n) { Cell* c = ser_cell(frame->values, n); return c->type == T_LOGIC && val_logic(c); }
#endif
