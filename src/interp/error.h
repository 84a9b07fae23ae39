// Error codes, raising and catch points. A raise unwinds with a C++ exception to the
// innermost catch point, which restores the interpreter state it saved.
// Relies on context.h; the catalogue itself is the system object's error field.
#pragma once
#include <string>
#include "interp/boot_errors.h"   // ErrorCode (ERR_*): the catalogue's codes, generated from the boot script
#include "context.h"

// Thrown to unwind: an error in ThrownValue, a halt back to the console or top level,
// or a quit/fatal exit back to the top level.
struct ErrorUnwind { };
struct HaltUnwind { };
struct QuitUnwind { int kind; };   // 1 quit, 2 fatal exit

struct CatchFrame {
    CatchFrame* previous;
    Position near_position;
    uint32_t frame_depth;
    uint32_t protect_tail;
    int hold;
    int trace_depth;
    const Cell* where;
    uint64_t call_depth;
};

extern CatchFrame* CatchPointer;
extern Cell* ThrownValue;
extern Cell* ErrorPrototype;
extern Cell* ErrorCell;
extern Cell* MissingValueCell;
extern Position NearPosition;
extern const Cell* WhereCell;
extern int TraceDepth;
extern int BootStage;
extern int ExitCode;
extern uint64_t CallDepth;

void err_catch_enter(CatchFrame* f);     // save state and make f the innermost catch point
void err_catch_leave(CatchFrame* f);     // normal exit: restore the catch pointer and position
void err_catch_restore(CatchFrame* f);   // after an unwind: restore everything saved

// Runs body under its own catch point. Returns true when it finished; false when an
// error was raised, which is then in *error (a copy of ThrownValue).
template <class F> bool err_try(F&& body, Cell* error) {
    CatchFrame frame;
    err_catch_enter(&frame);
    try {
        body();
    } catch (ErrorUnwind&) {
        err_catch_restore(&frame);
        if (error) *error = *ThrownValue;
        return false;
    } catch (...) {
        err_catch_restore(&frame);
        throw;
    }
    err_catch_leave(&frame);
    return true;
}

void err_init_prototype();
void err_make(int code);
void err_make_args(int code, const Cell* arg1, const Cell* arg2, const Position* at);
[[noreturn]] void err_raise(int code);
[[noreturn]] void err_raise_arg1(int code, const Cell* a);
[[noreturn]] void err_raise_arg2(int code, const Cell* a, const Cell* b);
[[noreturn]] void err_raise_arg3(int code, const Cell* a, const Cell* b, const Cell* c);
[[noreturn]] void err_raise_invalid_arg(const Cell* a);
[[noreturn]] void err_raise_text(int code, const char* text);   // arg1 a string of the text
[[noreturn]] void err_feature_na(const char* name);             // placeholders of later work
[[noreturn]] void err_throw(const Cell* error);
[[noreturn]] void err_print_halt(const Cell* error);
[[noreturn]] void err_halt();
[[noreturn]] void err_halt_text(int n);
[[noreturn]] void err_fatal_exit(const char* message);
void err_set_near(Cell* error, const Position* at);
bool err_arg1_is_error(const Cell* error);
void err_print(const Cell* error);
// The report's first line without its "** ": the category and the message ("Access Error:
// Writing to port x.txt"), the message cut as the report cuts it.
std::string err_report_line(const Cell* error);
int err_code(const Cell* error);
inline bool err_is_throw(const Cell* c) { return c->type == T_ERROR && c->p.obj.code < 3; }
Cell* type_error(Context* frame, int action);
