// The main native table: every subsystem registers its natives as rows {name, function}
// before boot, and each native spec of the boot script is bound to the row of its name.
// Relies on function.h for the calling convention.
#pragma once
#include "function.h"

void native_register(const NativeRow* rows, uint32_t count);   // a name already held panics naming it
void native_register_core();                                   // the natives of the core itself
const NativeRow* native_main_rows(uint32_t* count);
const NativeRow* native_find(const NativeRow* rows, uint32_t count, const char* name);   // null: none
// Every `name: native [spec]` of specs from index has a row by name and every row its spec, each
// name once; a fault panics naming the native. Answers the number of specs.
uint32_t native_check_table(Series* specs, uint32_t index, const NativeRow* rows, uint32_t count);

Cell* native_alias(Context* frame, Position* pos);
Cell* native_all(Context* frame, Position* pos);
Cell* native_any(Context* frame, Position* pos);
Cell* native_as_string(Context* frame, Position* pos);
Cell* native_as_binary(Context* frame, Position* pos);
Cell* native_bind(Context* frame, Position* pos);
Cell* native_bound_q(Context* frame, Position* pos);
Cell* native_break(Context* frame, Position* pos);
Cell* native_case(Context* frame, Position* pos);
Cell* native_catch(Context* frame, Position* pos);
Cell* native_checksum(Context* frame, Position* pos);
Cell* native_comment(Context* frame, Position* pos);
Cell* native_debase(Context* frame, Position* pos);
Cell* native_dehex(Context* frame, Position* pos);
Cell* native_exclude(Context* frame, Position* pos);
Cell* native_difference(Context* frame, Position* pos);
Cell* native_disarm(Context* frame, Position* pos);
Cell* native_do(Context* frame, Position* pos);
Cell* native_either(Context* frame, Position* pos);
Cell* native_else(Context* frame, Position* pos);
Cell* native_enbase(Context* frame, Position* pos);
Cell* native_exit(Context* frame, Position* pos);
Cell* native_foreach(Context* frame, Position* pos);
Cell* native_remove_each(Context* frame, Position* pos);
Cell* native_form(Context* frame, Position* pos);
Cell* native_get(Context* frame, Position* pos);
Cell* native_get_env(Context* frame, Position* pos);
Cell* native_halt(Context* frame, Position* pos);
Cell* native_if(Context* frame, Position* pos);
Cell* native_in(Context* frame, Position* pos);
Cell* native_intersect(Context* frame, Position* pos);
Cell* native_load(Context* frame, Position* pos);
Cell* native_loop(Context* frame, Position* pos);
Cell* native_minimum_of(Context* frame, Position* pos);
Cell* native_maximum_of(Context* frame, Position* pos);
Cell* native_mold(Context* frame, Position* pos);
Cell* native_new_line(Context* frame, Position* pos);
Cell* native_new_line_q(Context* frame, Position* pos);
Cell* native_not(Context* frame, Position* pos);
Cell* native_now(Context* frame, Position* pos);
Cell* native_parse(Context* frame, Position* pos);
Cell* native_prin(Context* frame, Position* pos);
Cell* native_print(Context* frame, Position* pos);
Cell* native_quit(Context* frame, Position* pos);
Cell* native_recycle(Context* frame, Position* pos);
Cell* native_reduce(Context* frame, Position* pos);
// What reduce answers for a value: a hash! or list! reduced comes out as one of its own, indexed.
Cell* native_reduce_series(const Cell* value);
Cell* native_compose(Context* frame, Position* pos);
Cell* native_construct(Context* frame, Position* pos);
Cell* native_repeat(Context* frame, Position* pos);
Cell* native_return(Context* frame, Position* pos);
Cell* native_reverse(Context* frame, Position* pos);
Cell* native_save(Context* frame, Position* pos);
Cell* native_script_q(Context* frame, Position* pos);
Cell* native_set(Context* frame, Position* pos);
Cell* native_shift(Context* frame, Position* pos);
Cell* native_switch(Context* frame, Position* pos);
Cell* native_throw(Context* frame, Position* pos);
Cell* native_to_hex(Context* frame, Position* pos);
Cell* native_trace(Context* frame, Position* pos);
Cell* native_try(Context* frame, Position* pos);
Cell* native_type_q(Context* frame, Position* pos);
Cell* native_union(Context* frame, Position* pos);
Cell* native_unique(Context* frame, Position* pos);
Cell* native_unless(Context* frame, Position* pos);
Cell* native_unprotect(Context* frame, Position* pos);
Cell* native_unset(Context* frame, Position* pos);
Cell* native_until(Context* frame, Position* pos);
Cell* native_use(Context* frame, Position* pos);
Cell* native_value_q(Context* frame, Position* pos);
Cell* native_while(Context* frame, Position* pos);
Cell* native_compress(Context* frame, Position* pos);
Cell* native_decompress(Context* frame, Position* pos);
Cell* native_exp(Context* frame, Position* pos);
Cell* native_log_10(Context* frame, Position* pos);
Cell* native_log_2(Context* frame, Position* pos);
Cell* native_log_e(Context* frame, Position* pos);
Cell* native_square_root(Context* frame, Position* pos);
Cell* native_cosine(Context* frame, Position* pos);
Cell* native_sine(Context* frame, Position* pos);
Cell* native_tangent(Context* frame, Position* pos);
Cell* native_arccosine(Context* frame, Position* pos);
Cell* native_arcsine(Context* frame, Position* pos);
Cell* native_arctangent(Context* frame, Position* pos);
Cell* native_protect(Context* frame, Position* pos);
Cell* native_lowercase(Context* frame, Position* pos);
Cell* native_uppercase(Context* frame, Position* pos);
Cell* native_entab(Context* frame, Position* pos);
Cell* native_detab(Context* frame, Position* pos);
Cell* native_run(Context* frame, Position* pos);
Cell* native_set_browser_path(Context* frame, Position* pos);
Cell* native_stats(Context* frame, Position* pos);
Cell* native_encloak(Context* frame, Position* pos);
Cell* native_decloak(Context* frame, Position* pos);
Cell* native_create_link(Context* frame, Position* pos);
Cell* native_do_browser(Context* frame, Position* pos);
