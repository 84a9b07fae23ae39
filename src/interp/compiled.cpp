// Compiled function bodies: records of a body's steps and the runners that follow them.
// Every runner keeps the real position as it goes, so a record that no longer fits hands the step
// to the general evaluator at its start; a step that then ends elsewhere taints the body, and the
// levels around it go on generally from where it did end.
// Relies on eval_step.h and function.h; debug.h for the verify panic.
#include "compiled.h"
#include <unordered_map>
#include <vector>
#include "context.h"
#include "debug.h"
#include "function.h"
#include "host.h"
#include "natives_control.h"
#include "object.h"

struct CmpBlock;
enum { CMP_REG_SLOTS = 8 };   // slots of a frame whose recursive calls keep them on the C stack

// K_WOL: a word, an operator word and an integer literal or a word, nothing after (`n < 2`,
// `count + k`) as one node;
// K_FUNC: a call of a function whose spec is only words; K_CHOOSE: either, if or unless on a
// K_WOL condition and literal blocks, nothing after; K_SET: a set-word and its value's step;
// K_PATH: `object/method args`, a method whose spec is only words (path_call_compile).
enum : uint8_t { K_LIT, K_WORD, K_CALL, K_PAREN, K_WOL, K_FUNC, K_CHOOSE, K_SET, K_PATH };

struct CmpExpr {
    uint8_t kind;
    bool holds;      // a compiled block lies in its extent: a general run of it may hand that out
    bool chain;      // operator words follow the primary
    uint8_t pure;    // its fast path runs no code (a loop's records need no check after it): its steps
    uint32_t path_sym, path_slot;   // K_PATH: the selector and its slot in the object
    uint32_t start, mid, end;   // mid: the primary's end, where its operators start
    // The callee compiled against: the same one, read after the step's checks, keeps the arity.
    uint8_t fn_type;
    Context* fn_frame;
    void* fn_code;
    uint8_t blocks;  // K_CHOOSE: the literal blocks after the condition
    bool unless;     // K_CHOOSE: a false condition chooses
    CmpBlock* branch[2];   // K_CHOOSE: its blocks' records, the true one first
    bool quick;      // K_WOL, not in verify mode: an argument may take the node's shortest path
    bool regs;       // K_FUNC: a recursive call of the callee may keep its arguments on the C stack
    bool lit_arg;    // K_FUNC, K_PATH: one argument, a literal without operators (cmp_call_quick)
    std::vector<CmpExpr*> args;
    std::vector<CmpBlock*> operands;   // per operator of the chain: its paren's block, or none
    CmpBlock* sub;   // a paren's block
    CmpBlock* block; // the block it is a step of (verify mode)
};

struct CmpBlock {
    Series* series;
    CmpBody* body;
    uint32_t head, tail;
    std::vector<CmpExpr*> steps;   // a compiled prefix: the rest of the block runs generally
    const CmpExpr* one;            // the block's only step, when it covers the block
    bool one_call;                 // that step is a K_FUNC node without operators
    bool one_quiet;                // that step is a literal or a word, without operators
    bool one_set;                  // that step is a set-word of a K_WOL node
    bool one_pair;                 // that step is `(call) op (call)`, each paren a block of one call
    bool one_choose;               // that step is a K_CHOOSE node, in a function's body
    std::vector<Cell> cells;       // as compiled, from head (verify mode, loops)
};

struct CmpBody {
    Series* body;
    bool valid;
    CmpBlock* top;
    std::vector<CmpBlock*> blocks;
    std::vector<CmpExpr*> exprs;
    bool loop = false;   // a loop's records: its cells are checked, not kept private
};

// A pure step with its words' bindings taken when the records were made: a word's binding is
// its cell's context and index, and the loop's cells are compared with those it was compiled
// from before its records run (a pure block changes none), so only the slot is checked against
// its context's list as it stands, and the values read from there.
enum : uint8_t { PO_LIT, PO_WORD, PO_WOL };
struct CmpPureOp {
    uint8_t kind;
    uint8_t ticks;
    uint32_t start;       // the step's index in its block
    Context* target;      // a set-word's context, or none
    uint32_t target_slot;
    Context* ctx[3];      // the word, the operator word, a word operand (none: the literal)
    uint32_t slot[3];
    const Cell* literal;  // PO_LIT: the step's cell as compiled; PO_WOL: an integer operand
    uint8_t action;       // PO_WOL: the operator's action when the records were made
};

// What a pure block's ops read but no op of the loop writes: the contexts' value lists (none
// shrinks while no code runs), the targets' protection, the operators' values and the integer
// handler. Checked once at a block run's start; while they hold, the ops read values only.
struct CmpOpsGuard {
    std::vector<std::pair<Context*, uint32_t>> lists;   // a context and the slots its ops read
    std::vector<std::pair<Context*, uint32_t>> targets;
    std::vector<std::pair<Context*, uint32_t>> operators;
    std::vector<uint8_t> actions;                        // per operator slot, its settled action
    bool integers;   // an op adds or compares integers: the built-in handler
    bool usable;     // no op of the loop sets an operator's word: the guard holds for a whole run
};

// A loop's records: its blocks (condition and body) in one record set.
struct CmpLoop {
    CmpBody* body;
    int count;
    CmpBlock* tops[2];
    bool pure[2];   // every step of the block compiled and pure: running it changes no cell
    int last;       // the block run last, or -1: the next run checks first
    // Per block: it is one path call that loop_path runs, the path's cells as compiled and its
    // selector's canon (loop_path takes it while they still match).
    bool one[2];
    Cell path[2][2];
    uint32_t canon[2];
    std::vector<CmpPureOp> ops[2];   // a pure block's steps, as run_pure_ops takes them
    CmpOpsGuard guard[2];
    bool turn;   // a condition and a body, both with ops: cmp_loop_while_turn takes its turns
    // The last while turn ran both blocks' ops with their guards holding, and no code has run
    // since: the next turn's guards hold too.
    bool held;
};
bool CmpLoopDirty;
static std::vector<CmpLoop*> CmpLoops;   // the loops running from records, innermost last
static bool loop_check(CmpBody* b);
static bool path_call_compile(CmpBlock* k, Series* s, uint32_t i, int depth, CmpExpr* e);
static bool path_call_run(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out);
// At a node boundary of a loop's records, after a node that may have run code.
static inline __attribute__((always_inline)) void loop_after(CmpBody* b, const CmpExpr* prev) {
    if (__builtin_expect(b->loop, 0) && (!prev->pure || CmpLoopDirty)) {
        CmpLoopDirty = false;
        loop_check(b);
    }
}

uint8_t CmpMode = CMP_UNREAD;
CmpArgs CmpPending;
const Position* CmpPendingAt;

static std::unordered_map<const Series*, CmpBody*> CmpBodies;
static std::unordered_map<const Series*, CmpBlock*> CmpBlocks;   // blocks below a body's top
const Series* CmpSeen[CMP_SEEN];

// The last body entered: most calls are of the body called just before.
static const Series* CmpLastSeries;
static CmpBody* CmpLastBody;

void cmp_read_mode() {
    const char* v = Host.env_get ? Host.env_get("VANTU_COMPILED") : nullptr;
    // On unless turned off (0); the sanitizer build checks every compiled step against its cells.
#ifdef VANTU_SANITIZE
    uint8_t mode = CMP_VERIFY;
#else
    uint8_t mode = CMP_ON;
#endif
    if (v && v[0] == '0' && !v[1]) mode = CMP_OFF;
    else if (v && std::strcmp(v, "verify") == 0) mode = CMP_VERIFY;
    else if (v && v[0] == '1' && !v[1]) mode = CMP_ON;
    CmpMode = mode;
}

static void free_body(CmpBody* b) {
    for (CmpExpr* e : b->exprs) delete e;
    for (CmpBlock* k : b->blocks) {
        if (k->series && k != b->top) {
            CmpBlocks.erase(k->series);
            k->series->flags &= (uint8_t)~SER_COMPILED;
        }
        delete k;
    }
    if (CmpLastBody == b) {
        CmpLastBody = nullptr;
        CmpLastSeries = nullptr;
    }
    delete b;
}

void cmp_set_mode(uint8_t mode) {
    for (auto& [s, b] : CmpBodies) {
        const_cast<Series*>(s)->flags &= (uint8_t)~SER_COMPILED;
        free_body(b);
    }
    CmpBodies.clear();
    for (const Series*& seen : CmpSeen) seen = nullptr;
    CmpBlocks.clear();
    for (CmpLoop* l : CmpLoops) l->body->valid = false;
    CmpMode = mode;
}

static CmpBody* body_of(const Series* s) {
    if (s == CmpLastSeries) return CmpLastBody;
    auto it = CmpBodies.find(s);
    if (it == CmpBodies.end()) return nullptr;
    CmpLastSeries = s;
    CmpLastBody = it->second;
    return it->second;
}

static CmpBody* owner_of(const Series* s) {
    if (CmpBody* b = body_of(s)) return b;
    auto it = CmpBlocks.find(s);
    return it == CmpBlocks.end() ? nullptr : it->second->body;
}

void cmp_escape(const Series* s) {
    if (s->flags & SER_COMPILED) {
        if (CmpBody* b = owner_of(s)) b->valid = false;
        return;
    }
    if (CmpMode == CMP_OFF || s->width != sizeof(Cell)) return;
    // Not compiled yet: noted as reached by the flag alone (no records), so that no body compiles
    // it from now on and, run as a body or block, it runs generally.
    const_cast<Series*>(s)->flags |= SER_COMPILED;
}

void cmp_handed_slow(const Cell* fn, const Cell* arg, const Series* code, uint32_t at) {
    Series* s = arg->p.ser.series;
    (void)fn;
    if (!s || (s->flags & SER_COMPILED) || at >= code->tail) return;
    const Cell* c = ser_cell(code, at);
    if (c->type == arg->type && c->p.ser.series == s) cmp_escape(s);
}

void cmp_escape_all() {
    for (auto& [s, b] : CmpBodies) b->valid = false;
    for (CmpLoop* l : CmpLoops) l->body->valid = false;
}

void cmp_forget(Series* s) {
    auto it = CmpBodies.find(s);
    if (it != CmpBodies.end()) {
        CmpBody* b = it->second;
        CmpBodies.erase(it);
        b->top = nullptr;
        free_body(b);
        return;
    }
    auto k = CmpBlocks.find(s);
    if (k != CmpBlocks.end()) {
        k->second->body->valid = false;
        k->second->series = nullptr;
        CmpBlocks.erase(k);
    }
}

void cmp_mark(void (*mark)(Series* block)) {
    for (const Series*& seen : CmpSeen) seen = nullptr;   // the sweep may free any of them
    for (auto& [s, b] : CmpBodies)
        if (!b->valid)
            for (CmpBlock* k : b->blocks)
                if (k->series && k != b->top) mark(k->series);
    for (CmpLoop* l : CmpLoops)
        for (CmpBlock* k : l->body->blocks)
            if (k->series) mark(k->series);
}

bool cmp_body_compiled(const Series* body) {
    CmpBody* b = (body->flags & SER_COMPILED) ? body_of(body) : nullptr;
    return b && b->top;
}

bool cmp_body_valid(const Series* body) {
    CmpBody* b = (body->flags & SER_COMPILED) ? body_of(body) : nullptr;
    return b && b->top && b->valid;
}

// ---- compiling ----

enum { CMP_DEPTH_MAX = 24 };

static CmpBlock* compile_block(CmpBody* b, Series* s, uint32_t head, int depth);

// A block of the body's code its own records may run: one no other body or block claims.
static CmpBlock* compile_sub(CmpBody* b, const Cell* c, int depth) {
    Series* s = val_series(c);
    if (!s || s->width != sizeof(Cell) || (s->flags & (SER_COMPILED | SER_FAST | SER_FAST_PART | SER_CLOSURE))) return nullptr;
    if (val_index(c) > s->tail) return nullptr;
    return compile_block(b, s, val_index(c), depth + 1);
}

static bool callee_known(const Cell* v) {
    return (v->type == T_FUNCTION || v->type == T_NATIVE || v->type == T_ACTION) && v->p.fn.frame;
}

// The plain call takes evaluated words up to the first refinement; any other key is not compiled.
static bool callee_arity(const Cell* v, uint32_t* arity) {
    Context* frame = v->p.fn.frame;
    uint32_t n = 0;
    for (uint32_t k = 0; k < frame->words->tail; k++) {
        const Cell* key = ctx_key(frame, k);
        if (key->type == T_REFINEMENT) break;
        if (key->type != T_WORD) return false;
        n++;
    }
    *arity = n;
    return true;
}

static bool runs_literal_blocks(const Cell* v) {
    return v->type == T_NATIVE && (v->p.fn.native == native_either || v->p.fn.native == native_if ||
                                   v->p.fn.native == native_unless);
}

static CmpExpr* compile_expr(CmpBlock* k, Series* s, uint32_t i, int depth);

// One operand of an operator (a step without operators): a literal, a paren or a word holding a
// value; anything else ends the compiled prefix.
static bool compile_operand(CmpBody* b, Series* s, uint32_t i, int depth, bool* holds, CmpBlock** sub) {
    *sub = nullptr;
    if (i >= s->tail) return false;
    const Cell* c = ser_cell(s, i);
    if (eval_classes.literal[c->type]) return true;
    if (c->type == T_PAREN) {
        if (!(*sub = compile_sub(b, c, depth))) return false;
        *holds = true;
        return true;
    }
    if (c->type == T_WORD) {
        const Cell* v = ctx_word_get_quiet(c);
        return v && eval_classes.plain_value[v->type];
    }
    return false;
}

static CmpExpr* compile_expr(CmpBlock* k, Series* s, uint32_t i, int depth) {
    CmpBody* b = k->body;
    if (depth > CMP_DEPTH_MAX || i >= s->tail) return nullptr;
    const Cell* c = ser_cell(s, i);
    CmpExpr e{};
    e.start = i;
    e.end = i + 1;
    if (eval_classes.literal[c->type]) {
        e.kind = K_LIT;
    } else if (c->type == T_PAREN) {
        e.kind = K_PAREN;
        e.sub = compile_sub(b, c, depth);
        if (!e.sub) return nullptr;
        e.holds = true;
    } else if (c->type == T_SET_WORD) {
        // The value's step takes the operators after it.
        if (!ctx_word_get_quiet(c)) return nullptr;
        CmpExpr* value = compile_expr(k, s, i + 1, depth + 1);
        if (!value) return nullptr;
        e.kind = K_SET;
        e.holds = value->holds;
        e.args.push_back(value);
        e.end = value->end;
    } else if (c->type == T_PATH) {
        if (!path_call_compile(k, s, i, depth, &e)) return nullptr;
    } else if (c->type == T_WORD) {
        const Cell* v = ctx_word_get_quiet(c);
        if (!v) return nullptr;
        if (eval_classes.plain_value[v->type]) {
            e.kind = K_WORD;
            const Cell* operand = ser_cell(s, i + 2);
            // Its words bound: while the body holds, its cells and so their bindings stay as they are.
            if (eval_operator_word(ser_cell(s, i + 1)) && i + 2 < s->tail && ctx_word_get_quiet(ser_cell(s, i + 1)) &&
                (operand->type == T_INTEGER ||
                 (operand->type == T_WORD && !eval_operator_word(operand) && ctx_word_get_quiet(operand))) &&
                !eval_operator_word(ser_cell(s, i + 3))) {
                e.kind = K_WOL;
                e.end = i + 3;
            }
        } else if (callee_known(v)) {
            uint32_t arity;
            if (!callee_arity(v, &arity)) return nullptr;
            e.kind = K_CALL;
            uint32_t flags = v->p.fn.frame->flags;
            if (v->type == T_FUNCTION && (flags & CTX_PLAIN_SPEC) && (flags >> 8 & 0xff) == arity &&
                (flags >> 16 & 0xff) == v->p.fn.frame->words->tail)
                e.kind = K_FUNC;
            e.fn_type = v->type;
            e.fn_frame = v->p.fn.frame;
            e.fn_code = v->p.fn.other;
            // Frames never grow, and the callee checked at each call has this body.
            e.regs = e.kind == K_FUNC && v->p.fn.frame->words->tail <= CMP_REG_SLOTS &&
                     !(v->p.fn.body->flags & (SER_FAST | SER_CLOSURE));
            bool blocks = runs_literal_blocks(v);
            uint32_t at = i + 1;
            for (uint32_t n = 0; n < arity; n++) {
                CmpExpr* a = compile_expr(k, s, at, depth + 1);
                if (!a) return nullptr;
                if (blocks && n > 0 && ser_cell(s, at)->type == T_BLOCK) {
                    a->sub = compile_sub(b, ser_cell(s, at), depth);
                    if (!a->sub) return nullptr;
                    a->holds = true;
                }
                e.holds |= a->holds;
                e.args.push_back(a);
                at = a->end;
            }
            e.end = at;
            if (blocks && (v->p.fn.frame->flags & CTX_FRAMELESS) && arity >= 2 && e.args[0]->kind == K_WOL) {
                e.kind = K_CHOOSE;
                e.unless = v->p.fn.native == native_unless;
                e.blocks = v->p.fn.native == native_either ? 2 : 1;
                // Literal blocks with no operator after them: the native checks any other value.
                for (uint32_t n = 1; n <= e.blocks && n < arity; n++)
                    if (!e.args[n]->sub || e.args[n]->kind != K_LIT || e.args[n]->chain) e.kind = K_CALL;
                if (arity != 1u + e.blocks) e.kind = K_CALL;
                if (e.kind == K_CHOOSE)
                    for (uint32_t n = 1; n <= e.blocks; n++) e.branch[n - 1] = e.args[n]->sub;
            }
        } else {
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // The operators after the primary, each with its one-step operand.
    e.mid = e.end;
    while (e.end < s->tail && eval_operator_word(ser_cell(s, e.end))) {
        CmpBlock* sub;
        if (!compile_operand(b, s, e.end + 1, depth, &e.holds, &sub)) return nullptr;
        e.operands.push_back(sub);
        e.chain = true;
        e.end += 2;
    }
    if (e.chain && e.kind == K_CHOOSE) e.kind = K_CALL;
    if (!e.chain) {
        if (e.kind == K_LIT || e.kind == K_WORD) e.pure = 1;
        else if (e.kind == K_WOL) e.pure = 2;
        else if (e.kind == K_SET && e.args[0]->pure) e.pure = (uint8_t)(1 + e.args[0]->pure);
    }
    e.quick = e.kind == K_WOL && CmpMode != CMP_VERIFY;
    e.lit_arg = (e.kind == K_FUNC || e.kind == K_PATH) && e.args.size() == 1 && e.args[0]->kind == K_LIT &&
                !e.args[0]->chain && CmpMode != CMP_VERIFY;
    e.block = k;
    CmpExpr* made = new CmpExpr(std::move(e));
    b->exprs.push_back(made);
    return made;
}

static CmpBlock* compile_block(CmpBody* b, Series* s, uint32_t head, int depth) {
    if (depth > CMP_DEPTH_MAX) return nullptr;
    CmpBlock* k = new CmpBlock{s, b, head, s->tail, {}, nullptr, false, false, false, false, false, {}};
    b->blocks.push_back(k);
    s->flags |= SER_COMPILED;
    if (b->body != s) CmpBlocks[s] = k;
    // A loop's records are checked against these at every turn; a body's only in verify mode.
    if (CmpMode == CMP_VERIFY || b->loop)
        for (uint32_t i = head; i < s->tail; i++) k->cells.push_back(*ser_cell(s, i));
    uint32_t i = head;
    while (i < s->tail) {
        size_t blocks = b->blocks.size();
        CmpExpr* e = compile_expr(k, s, i, depth);
        if (!e) {
            // The step runs generally, and may hand its blocks to anything: none stays compiled.
            while (b->blocks.size() > blocks) {
                CmpBlock* sub = b->blocks.back();
                b->blocks.pop_back();
                CmpBlocks.erase(sub->series);
                sub->series->flags &= (uint8_t)~SER_COMPILED;
                delete sub;
            }
            break;
        }
        k->steps.push_back(e);
        i = e->end;
    }
    // In verify mode every block takes the block loop, which checks each step's cells first.
    if (k->steps.size() == 1 && k->steps[0]->start == head && k->steps[0]->end == k->tail && CmpMode != CMP_VERIFY) {
        k->one = k->steps[0];
        k->one_call = k->one->kind == K_FUNC && !k->one->chain;
        k->one_quiet = (k->one->kind == K_LIT || k->one->kind == K_WORD) && !k->one->chain;
        k->one_set = k->one->kind == K_SET && k->one->args[0]->kind == K_WOL;
        k->one_choose = k->one->kind == K_CHOOSE && !b->loop;
        const CmpExpr* one = k->one;
        k->one_pair = one->kind == K_PAREN && one->operands.size() == 1 && one->operands[0] && !b->loop &&
                      one->sub->one_call && one->operands[0]->one_call && ctx_word_get_quiet(ser_cell(s, one->mid));
    }
    return k;
}

// The first call of a body notes it; the second compiles it, for the calls after it.
void cmp_body_first(Series* body) {
    if (CmpMode == CMP_UNREAD) {
        cmp_read_mode();
        if (CmpMode == CMP_OFF) return;
    }
    const Series*& seen = cmp_seen_slot(body);
    if (seen != body) {
        seen = body;
        return;
    }
    seen = nullptr;
    auto it = CmpBodies.find(body);
    if (it != CmpBodies.end()) free_body(it->second);   // a freed series' address, reused
    CmpBody* b = new CmpBody{body, true, nullptr, {}, {}};
    CmpBodies[body] = b;
    b->top = compile_block(b, body, 0, 0);
}

// ---- running ----

// A step whose cells changed while its body was not tainted: an escape point that was missed.
[[noreturn]] static void __attribute__((noinline)) verify_failed(const CmpBlock* k, uint32_t index) {
    Cell block;
    val_init_series(&block, T_BLOCK, k->series, k->head);
    dbg_printf("compiled step differs from its block at index %d: %r\n", (int)index, &block);
    dbg_panic(PANIC_CORRUPT, index < k->series->tail ? (int)ser_cell(k->series, index)->type : (int)T_END, (int)index);
}

static bool same_cell(const Cell* a, const Cell* b) {
    uint64_t x[4], y[4];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    x[0] &= ~(uint64_t)HEADER_MARKERS;
    y[0] &= ~(uint64_t)HEADER_MARKERS;
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
}

static void __attribute__((noinline)) verify_step(const CmpBlock* k, const CmpExpr* e) {
    if (k->series->tail != k->tail) verify_failed(k, k->series->tail);
    for (uint32_t i = e->start; i < e->end; i++)
        if (!same_cell(ser_cell(k->series, i), &k->cells[i - k->head])) verify_failed(k, i);
}

static inline void taint(CmpBody* b) { b->valid = false; }

// The step's count and checks, as the general step makes them before it looks at the cell.
static inline __attribute__((always_inline)) void step_prologue(Position* pos) {
    EvalValues++;
    if (__builtin_expect(eval_attention_any() || EvalCountdown <= 1, 0)) eval_step_slow(pos);
    else EvalCountdown--;
}

// A block loop's tick, inlined on the compiled paths: it falls due once in ten.
static inline __attribute__((always_inline)) void block_tick() {
    if (__builtin_expect(--EvalCountdown <= 0, 0)) eval_countdown_due();
}

// The general step from its start, its count and checks already made.
template <bool Arg>
static void __attribute__((noinline)) step_general(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    if (e->holds) taint(b);
    eval_value(pos, out);
    if (eval_operator_word(eval_at(pos))) eval_infix(pos, out);
    if (Arg) val_copy_clear(out, out, HEADER_NEWLINE);
    if (pos->index != e->end) taint(b);
    CmpLoopDirty = true;
}

// The value of a word a node was compiled from, which was bound then: while the body holds its
// cell, and so its binding, is as it was, and only the slot is checked against the context.
static inline __attribute__((always_inline)) const Cell* bound_value(const Cell* word) {
    Context* ctx = word->p.wrd.context;
    uint64_t slot = word->p.wrd.index;
    return slot < ctx->values->tail ? ctx_value(ctx, slot) : nullptr;
}

static inline bool callee_same(const CmpExpr* e, const Cell* v) {
    return v->p.fn.frame == e->fn_frame && v->p.fn.other == e->fn_code && v->type == e->fn_type;
}

static void run_block(CmpBlock* k, Series* block, uint32_t index, Cell* out, bool held);
static void run_single(CmpBlock* k, Cell* out, bool held);
template <bool Held>
static inline __attribute__((always_inline)) void run_single_at(CmpBlock* k, Cell* out);
template <bool Held, bool Into, bool Restore>
static inline __attribute__((always_inline)) void run_single_into(CmpBlock* k, Cell* out);
template <bool Restore>
static inline __attribute__((always_inline)) void run_choose_body(CmpBlock* k, Cell* out);
// A compiled block of the body, entered where it was compiled.
static inline __attribute__((always_inline)) void run_sub(CmpBlock* k, Cell* out, bool held) {
    if (k->one) run_single(k, out, held);
    else run_block(k, k->series, k->head, out, held);
}

// Nothing asks for the general forms, nor for a step's checks but the countdown: a node whose
// work runs no code takes each of its steps as a count and a tick. A tick that falls due runs no
// code either (the stack guard and the polls raise or exit, or return with nothing changed).
static inline __attribute__((always_inline)) bool quiet() {
    return !eval_attention_any() && EvalPlain;
}
static inline __attribute__((always_inline)) void quiet_step() {
    EvalValues++;
    if (__builtin_expect(--EvalCountdown <= 0, 0)) eval_countdown_due();
}

// A K_WOL node's value when the general steps would give it without running code: the word holds
// an integer, the operator word an op! whose built-in integer answer there is (no overflow), and
// the operand is an integer or a word holding one.
// Its words were bound when it was compiled, and its cells are as they were while the body holds
// (the callers' check): only the slot is checked against its context as it stands.
// Truth: only whether the value is true is wanted (a condition): a comparison gives it without
// making the logic! value, and an integer answer is always true.
template <bool Truth = false>
static inline __attribute__((always_inline)) bool wol_node(const Series* s, const CmpExpr* e, Cell* out, bool* truth = nullptr) {
    const Cell* w = ser_cell(s, e->start);
    Context* ctx = w->p.wrd.context;
    if (w->p.wrd.index >= ctx->values->tail) return false;
    const Cell* v = ctx_value(ctx, w->p.wrd.index);
    if (v->type != T_INTEGER || TypeHandlerTable[T_INTEGER] != type_integer) return false;
    const Cell* ow = w + 1;
    Context* octx = ow->p.wrd.context;
    if (ow->p.wrd.index >= octx->values->tail) return false;
    const Cell* op = ctx_value(octx, ow->p.wrd.index);
    if (op->type != T_OP) return false;
    const Cell* operand = w + 2;
    if (operand->type == T_WORD) {
        Context* rctx = operand->p.wrd.context;
        if (operand->p.wrd.index >= rctx->values->tail) return false;
        operand = ctx_value(rctx, operand->p.wrd.index);
        if (operand->type != T_INTEGER) return false;
    }
    if constexpr (Truth) {
        int32_t x = val_int(v), y = val_int(operand);
        switch ((int)op->p.fn.action) {
        case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: *truth = x == y; return true;
        case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: *truth = x != y; return true;
        case A_GREATER: *truth = x > y; return true;
        case A_LESSER: *truth = x < y; return true;
        case A_GREATER_OR_EQUAL: *truth = x >= y; return true;
        case A_LESSER_OR_EQUAL: *truth = x <= y; return true;
        default: *truth = true; return eval_scalar_direct((int)op->p.fn.action, v, operand, out);
        }
    }
    return eval_scalar_direct((int)op->p.fn.action, v, operand, out);
}

static inline __attribute__((always_inline)) bool wol_value(const Series* s, const CmpExpr* e, Cell* out) {
    return wol_node<false>(s, e, out);
}

// A K_WOL node run without code, when it can be: its counts, as the general steps take them.
static inline __attribute__((always_inline)) bool wol_run(const CmpExpr* e, Position* pos, Cell* out) {
    if (!(quiet() && wol_value(pos->series, e, out))) return false;
    // The word's step, the operator's call and its operand's step.
    if (__builtin_expect(EvalCountdown > 2, 1)) {
        EvalValues += 2;
        EvalFunctions++;
        EvalCountdown -= 2;
    } else {
        quiet_step();
        EvalFunctions++;
        quiet_step();
    }
    pos->index = e->end;
    return true;
}

// Pair: the call is a paren's one step in a pair node, which puts near back itself, and out is
// a cell of the node's own that nothing reads while the call runs.
template <bool Pair>
static void __attribute__((noinline)) call_regs(const Cell* fn_in, const CmpExpr* e, CmpBody* b, Position* pos,
                                                const Cell* naming, Cell* out);
static void __attribute__((noinline)) rest_general(Position* pos, Cell* result);

// A K_FUNC node's call once its callee passed and no switch asks for the general forms (the
// caller's test of EvalPlain): on the C stack while an outer call holds the frame, else the
// compiled call. Tracing may have been switched on inside.
static inline __attribute__((always_inline)) void call_func(const Cell* v, const CmpExpr* e, CmpBody* b, Position* pos,
                                                            const Cell* at, Cell* out) {
    Cell naming = *at;
    pos->index++;
    if (e->regs && (v->p.fn.frame->flags & CTX_IN_USE)) call_regs<false>(v, e, b, pos, &naming, out);
    else func_apply_compiled(v, e, b, pos, &naming, out);
    if (TraceValues) eval_trace_result(out);
}

// A block loop's step that is a K_FUNC node without operators: run_expr<false, true>'s steps for it.
static inline __attribute__((always_inline)) void run_func_step(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    step_prologue(pos);
    const Cell* at = ser_cell(pos->series, e->start);
    const Cell* v = bound_value(at);
    if (!v || !callee_same(e, v) || !EvalPlain) return step_general<false>(e, b, pos, out);
    call_func(v, e, b, pos, at, out);
    if (__builtin_expect(pos->index != e->end || !b->valid, 0) && eval_operator_word(eval_at(pos))) eval_infix(pos, out);
    if (__builtin_expect(pos->index != e->end, 0)) taint(b);
}

// A paren of one call, as run_single runs it, in the node that holds it: its block loop's tick,
// count and near, its step, and what the loop does after it. The step writes out only when it ends.
static inline __attribute__((always_inline)) void run_paren(CmpBlock* k, CmpBody* b, Cell* out) {
    const CmpExpr* one = k->one;
    if (!(k->one_call && b->valid && k->series->tail == k->tail)) return run_sub(k, out, true);
    block_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    Position pos{k->series, k->head};
    NearPosition.series = k->series;
    NearPosition.index = k->head;
    run_func_step(one, b, &pos, out);
    if (out->type == T_ERROR) {
        if (err_code(out) > 2) err_throw(out);
    } else if (__builtin_expect(pos.index != k->tail || !b->valid, 0)) {
        rest_general(&pos, out);
    }
    NearPosition = saved;
}

// run_paren for a pair node's operand, with run_func_step's step: near before it is the
// pair's step start (near_series, near_index), put back from there; out is the node's own cell
// (call_regs' Pair). What the step and the block loop check after the call is one test while
// the call ended where it was compiled, left the body holding and no switch asks for more.
static inline __attribute__((always_inline)) void run_pair_paren(CmpBlock* k, CmpBody* b, Cell* out, Series* near_series,
                                                                 uint32_t near_index) {
    const CmpExpr* one = k->one;   // a call: one_pair holds only such parens
    if (!(b->valid && k->series->tail == k->tail)) return run_sub(k, out, true);
    Position pos{k->series, k->head};
    if (__builtin_expect(EvalCountdown > 2 && !eval_attention_any(), 1)) {
        // Neither the block's tick nor its step's falls due.
        EvalCountdown -= 2;
        EvalBlocks++;
        EvalValues++;
        NearPosition.series = k->series;
        NearPosition.index = k->head;
    } else {
        block_tick();
        EvalBlocks++;
        NearPosition.series = k->series;
        NearPosition.index = k->head;
        step_prologue(&pos);
    }
    const Cell* at = ser_cell(k->series, one->start);
    const Cell* v = bound_value(at);
    if (!v || !callee_same(one, v) || !EvalPlain) {
        step_general<false>(one, b, &pos, out);
    } else {
        Cell naming = *at;
        pos.index++;
        if (one->regs && (v->p.fn.frame->flags & CTX_IN_USE)) call_regs<true>(v, one, b, &pos, &naming, out);
        else func_apply_compiled(v, one, b, &pos, &naming, out);
        if (__builtin_expect(!(pos.index == one->end && b->valid && EvalPlain), 0)) {
            if (TraceValues) eval_trace_result(out);
            if ((pos.index != one->end || !b->valid) && eval_operator_word(eval_at(&pos))) {
                // The call left near in its body: the operator raises from this step.
                NearPosition.series = k->series;
                NearPosition.index = k->head;
                eval_infix(&pos, out);
            }
            if (pos.index != one->end) taint(b);
        } else {
            if (out->type == T_ERROR && err_code(out) > 2) err_throw(out);
            NearPosition.series = near_series;
            NearPosition.index = near_index;
            return;
        }
    }
    if (out->type == T_ERROR) {
        if (err_code(out) > 2) err_throw(out);
    } else if (__builtin_expect(pos.index != k->tail || !b->valid, 0)) {
        rest_general(&pos, out);
    }
    NearPosition.series = near_series;
    NearPosition.index = near_index;
}

// The operators of a step, each looked up after its left operand; where one is not where it was
// compiled (an operand took more cells), the general loop goes on from there.
static inline __attribute__((always_inline)) void run_chain(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    uint32_t at = e->mid;
    while (at < e->end && pos->index == at) {
        const Cell* word = ser_cell(pos->series, at);
        // A loop's operand that ran code may have changed the cells after it.
        if (__builtin_expect(b->loop, 0) && !eval_operator_word(word)) return taint(b);
        const Cell* op = ctx_word_get_quiet(word);
        if (!op || op->type != T_OP) return eval_infix(pos, out);   // its error, as the general loop raises it
        CmpBlock* sub = e->operands[(at - e->mid) / 2];
        if (sub && b->loop) loop_check(b);
        if (sub && b->valid && !eval_attention_any()) {
            // A paren operand, as apply_infix takes it: the operator's count, the paren's step and
            // its compiled block, then the operator applied to both values.
            Cell op_value = *op;
            EvalFunctions++;
            Cell lhs = *out;
            Cell rhs;
            if (lhs.type >= T_NONE && lhs.type <= T_TUPLE && lhs.type != T_EVENT) {
                quiet_step();
                pos->index = at + 2;
                run_paren(sub, b, &rhs);
            } else {
                GcProtect keep;
                gc_protect_value(&lhs);
                quiet_step();
                pos->index = at + 2;
                run_paren(sub, b, &rhs);
            }
            // Two integers: the integer handler's answer straight, as eval_infix_values gives it.
            if (!(lhs.type == T_INTEGER && rhs.type == T_INTEGER && EvalPlain &&
                  TypeHandlerTable[T_INTEGER] == type_integer &&
                  eval_scalar_direct((int)op_value.p.fn.action, &lhs, &rhs, out)))
                eval_infix_values(&op_value, &lhs, &rhs, out);
        } else {
            eval_infix_one(op, pos, out);
        }
        at += 2;
    }
    // A step that left the body tainted may have put an operator after it.
    if ((pos->index != e->end || !b->valid || b->loop) && eval_operator_word(eval_at(pos))) eval_infix(pos, out);
}

// A block loop's step `(call) op (call)` (one_pair), as run_expr<false, true> takes it: the step's
// count, the first paren straight into the left value, then the operator and its paren operand
// as run_chain applies them. Where the body no longer holds, run_chain goes on from the operator.
static inline __attribute__((always_inline)) void run_pair(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    step_prologue(pos);
    const Cell* at = ser_cell(pos->series, e->start);
    Series* paren = val_series(at);
    uint32_t index = val_index(at);
    pos->index++;
    Cell lhs;
    if (e->sub->series == paren && index == e->sub->head) run_pair_paren(e->sub, b, &lhs, pos->series, e->start);
    else eval_do_block_into(paren, index, &lhs);
    const Cell* op;
    CmpBlock* sub = e->operands[0];
    // The body holds: the operator's cell is as compiled, its word bound.
    if (__builtin_expect(!(b->valid && !eval_attention_any() && (op = bound_value(ser_cell(pos->series, e->mid))) &&
                           op->type == T_OP), 0)) {
        *out = lhs;
        run_chain(e, b, pos, out);
        if (__builtin_expect(pos->index != e->end, 0)) taint(b);
        return;
    }
    Cell op_value = *op;
    EvalFunctions++;
    Cell rhs;
    if (lhs.type >= T_NONE && lhs.type <= T_TUPLE && lhs.type != T_EVENT) {
        quiet_step();
        pos->index = e->end;
        run_pair_paren(sub, b, &rhs, pos->series, e->start);
    } else {
        GcProtect keep;
        gc_protect_value(&lhs);
        quiet_step();
        pos->index = e->end;
        run_pair_paren(sub, b, &rhs, pos->series, e->start);
    }
    if (!(lhs.type == T_INTEGER && rhs.type == T_INTEGER && EvalPlain && TypeHandlerTable[T_INTEGER] == type_integer &&
          eval_scalar_direct((int)op_value.p.fn.action, &lhs, &rhs, out)))
        eval_infix_values(&op_value, &lhs, &rhs, out);
    // A step that left the body tainted may have put an operator after it.
    if (__builtin_expect(!b->valid, 0)) {
        if (eval_operator_word(eval_at(pos))) eval_infix(pos, out);
        if (pos->index != e->end) taint(b);
    }
}

static void run_value(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out);

// A recursive call's activation: while an outer call of the same function holds the frame's own
// value list (and a protected copy of the function), the arguments go into cells on the C stack,
// which a record standing for a value list gives the frame while the body runs. No frame stack
// entry and no list of the pool: the chain of live ones is marked by the collector (cmp_mark_regs)
// and a raise passing through puts the frame's list back. Function frames never grow, and nothing
// keeps a frame's list past its call, so the record may be seen by any code the body runs.
struct CmpRegs {
    Series list;
    Series* saved;   // the frame's list the call found, which only this call may hold now
    CmpRegs* prev;
    Cell slots[CMP_REG_SLOTS + 1];
};
static CmpRegs* CmpRegTop;

void cmp_mark_regs(void (*mark)(Series* list)) {
    // Outside the pool, a record keeps the mark of the last collection: it is cleared first.
    for (CmpRegs* r = CmpRegTop; r; r = r->prev) {
        r->list.flags &= (uint8_t)~SER_MARK;
        mark(&r->list);
        if (r->saved && r->saved->external) r->saved->flags &= (uint8_t)~SER_MARK;
        mark(r->saved);
    }
}

static bool __attribute__((noinline)) call_arg_steps(const CmpExpr* call, CmpBody* b, uint32_t k, Position* pos, Cell* slot);
// A block whose one step is a literal or a word holding a plain value runs no code: the block
// loop's tick and count, its near, the step's count and the value, written out. False: the
// block is not of that shape as it stands.
static inline __attribute__((always_inline)) bool run_quiet(CmpBlock* k, CmpBody* b, Cell* out) {
    const CmpExpr* one = k->one;
    if (!k->one_quiet || !b->valid || k->series->tail != k->tail) return false;
    const Cell* c = ser_cell(k->series, one->start);
    const Cell* v = c;
    if (one->kind == K_WORD) {
        Context* ctx = c->p.wrd.context;   // bound when compiled, and the cell is as it was
        if (c->p.wrd.index >= ctx->values->tail) return false;
        v = ctx_value(ctx, c->p.wrd.index);
        if (!eval_classes.plain_value[v->type]) return false;
    }
    if (v->type == T_ERROR || eval_attention_any()) return false;
    if (__builtin_expect(EvalCountdown > 2, 1)) {
        // Neither tick falls due: nothing can raise, so near need not move.
        EvalCountdown -= 2;
        EvalBlocks++;
        EvalValues++;
        if (one->kind == K_LIT) val_copy_clear(out, v, HEADER_MARKERS);
        else *out = *v;
        return true;
    }
    block_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    NearPosition.series = k->series;
    NearPosition.index = k->head;
    quiet_step();
    if (one->kind == K_LIT) val_copy_clear(out, v, HEADER_MARKERS);
    else *out = *v;
    NearPosition = saved;
    return true;
}

static void __attribute__((noinline)) rest_general(Position* pos, Cell* result);
static void run_step(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out);

// After a node of a loop's records that ran code: an operator the code put after it applies,
// as the general step looks for one there (the records did not compile one).
static inline __attribute__((always_inline)) void loop_operator_after(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    if (__builtin_expect(b->loop, 0) && !e->chain && pos->index == e->end && eval_operator_word(eval_at(pos))) {
        taint(b);
        eval_infix(pos, out);
    }
}

// The block either, if or unless chose on a true or false condition, and its run (K_CHOOSE); Step:
// as run_expr's.
template <bool Step>
static inline __attribute__((always_inline)) void run_chosen(const CmpExpr* e, CmpBody* b, bool truth, Cell* out) {
    bool chosen = truth != e->unless;
    if (chosen || e->blocks == 2) {
        CmpBlock* sub = e->branch[chosen ? 0 : 1];
        if (run_quiet(sub, b, out)) {
        } else if (Step && sub->one && b->valid && sub->series->tail == sub->tail) {
            // The block loop's tick, count and near, and its one step, in this node.
            block_tick();
            EvalBlocks++;
            Position at_sub{sub->series, sub->head};
            NearPosition.series = sub->series;
            NearPosition.index = sub->head;
            if (sub->one_pair) run_pair(sub->one, b, &at_sub, out);
            else run_step(sub->one, b, &at_sub, out);
            if (out->type == T_ERROR) {
                if (err_code(out) > 2) err_throw(out);
            } else if (__builtin_expect(at_sub.index != sub->series->tail || !b->valid, 0)) {
                rest_general(&at_sub, out);
            }
        } else {
            run_sub(sub, out, true);
        }
    } else {
        val_init_none(out);
    }
}

// Step: the step is one of a block loop's, near set to its start and out the loop's own result,
// and nothing after it reads near before the loop sets or restores it: a one-step block it runs
// may take near and out as they are, with nothing to put back.
template <bool Arg, bool Step = false>
static inline __attribute__((always_inline)) void run_expr(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    // Tainted before the step, the caller ran it generally; value tracing shows at the same
    // moments on this path (the step's line in the prologue, the operators' in their calls).
    const Cell* at = ser_cell(pos->series, e->start);
    if (e->kind == K_WOL) {
        if (wol_run(e, pos, out)) return;
        step_prologue(pos);
        return step_general<Arg>(e, b, pos, out);
    }
    if (e->kind == K_CHOOSE) {
        const Cell* v = bound_value(at);
        Cell cond;
        bool truth;
        if (v && callee_same(e, v) && quiet() &&
            wol_node<true>(pos->series, e->args[0], &cond, &truth)) {
            // The native's step and call, its condition's two steps and operator, and the steps
            // of its blocks, as its frameless call takes them; then the chosen block.
            const Cell* saved_where = WhereCell;
            int steps = 3 + e->blocks;
            CallDepth++;
            if (__builtin_expect(EvalCountdown > steps, 1)) {
                EvalValues += (uint64_t)steps;
                EvalFunctions += 2;
                EvalCountdown -= steps;
            } else {
                CallDepth--;   // as the native's call has it at its own step
                quiet_step();
                EvalFunctions++;
                CallDepth++;
                quiet_step();
                EvalFunctions++;
                quiet_step();
                for (uint8_t n = 0; n < e->blocks; n++) quiet_step();
            }
            pos->index = e->end;
            run_chosen<Step>(e, b, truth, out);
            CallDepth--;
            WhereCell = saved_where;
            // Tracing switched on inside the chosen block.
            if (__builtin_expect(!EvalPlain, 0)) {
                if (TraceCalls && TraceDepth > 0) TraceDepth--;
                if (TraceValues) eval_trace_result(out);
            }
            // A loop's chosen block may have put an operator after the node (near is the
            // step's again: a chosen step run in the node leaves it at its block).
            if (b->loop && eval_operator_word(eval_at(pos))) {
                if (Step) {
                    NearPosition.series = pos->series;
                    NearPosition.index = e->start;
                }
                eval_infix(pos, out);
            }
            if (Arg) val_copy_clear(out, out, HEADER_NEWLINE);
            if (__builtin_expect(pos->index != e->end, 0)) taint(b);
            return;
        }
    }
    step_prologue(pos);
    bool clear = Arg;
    switch (e->kind) {
    case K_LIT:
        pos->index++;
        val_copy_clear(out, at, HEADER_MARKERS);
        clear = false;
        break;
    case K_WORD:
    case K_WOL: {
        const Cell* v = bound_value(at);
        if (!v || !eval_classes.plain_value[v->type]) return step_general<Arg>(e, b, pos, out);
        pos->index++;
        if (Arg) val_copy_clear(out, v, HEADER_NEWLINE);
        else *out = *v;
        clear = false;
        break;
    }
    case K_FUNC: {
        const Cell* v = bound_value(at);
        if (!v || !callee_same(e, v) || !EvalPlain) return step_general<Arg>(e, b, pos, out);
        call_func(v, e, b, pos, at, out);
        loop_operator_after(e, b, pos, out);
        break;
    }
    case K_CALL:
    case K_CHOOSE: {
        const Cell* v = bound_value(at);
        if (!v || !callee_same(e, v) || !EvalPlain) return step_general<Arg>(e, b, pos, out);
        Cell naming = *at;
        pos->index++;
        CmpPending = CmpArgs{e, b};
        CmpPendingAt = pos;
        func_apply_plain_into(v, pos, &naming, out);
        CmpPendingAt = nullptr;
        if (TraceValues) eval_trace_result(out);
        loop_operator_after(e, b, pos, out);
        break;
    }
    case K_SET: {
        // `word: a op b` that runs no code: the value's node and the store, as the general
        // set-word step takes them (the set-word's own step counted above).
        const CmpExpr* value = e->args[0];
        if (value->kind == K_WOL && !Arg && b->valid) {
            Context* ctx = at->p.wrd.context;   // bound when compiled, and the cell is as it was
            uint64_t slot = at->p.wrd.index;
            if (slot < ctx->values->tail && !(ctx_key(ctx, slot)->markers & MARK_PROTECTED) &&
                wol_run(value, pos, out)) {
                // A tick due in the node runs no code: the slot is as it was checked.
                val_copy_clear(ctx_value(ctx, slot), out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
                return;
            }
        }
        // As the general set-word step: the word must be defined, its value's step runs (from its
        // records while they fit), then the store.
        Cell word = *at;
        if (!ctx_word_get_quiet(&word)) return step_general<Arg>(e, b, pos, out);
        pos->index++;
        if (!(b->valid && pos->index == value->start)) eval_step_within(pos, out);
        else if (!(value->kind == K_WOL && wol_run(value, pos, out))) run_value(value, b, pos, out);
        if (out->type == T_UNSET || out->type == T_END) err_raise_arg1(ERR_NEED_VALUE, &word);
        if (!err_is_throw(out)) {
            Cell* v = ctx_word_get_quiet(&word);
            if (v && !(ctx_key(word.p.wrd.context, word.p.wrd.index)->markers & MARK_PROTECTED))
                val_copy_clear(v, out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
            else
                ctx_word_set(&word, out);
        }
        if (Arg) val_copy_clear(out, out, HEADER_NEWLINE);
        if (__builtin_expect(pos->index != e->end, 0)) taint(b);
        return;
    }
    case K_PATH:
        if (!path_call_run(e, b, pos, out)) return step_general<Arg>(e, b, pos, out);
        loop_operator_after(e, b, pos, out);
        break;
    case K_PAREN: {
        Series* paren = val_series(at);
        uint32_t index = val_index(at);
        pos->index++;
        if (e->sub->series == paren && index == e->sub->head) run_paren(e->sub, b, out);
        else eval_do_block_into(paren, index, out);
        loop_operator_after(e, b, pos, out);
        break;
    }
    }
    if (e->chain) {
        run_chain(e, b, pos, out);
        clear = Arg;
    } else if (__builtin_expect(pos->index != e->end || !b->valid, 0) && eval_operator_word(eval_at(pos))) {
        eval_infix(pos, out);
        clear = Arg;
    }
    if (clear) val_copy_clear(out, out, HEADER_NEWLINE);
    if (__builtin_expect(pos->index != e->end, 0)) taint(b);
}

void cmp_chosen(const CmpArgs* args, uint32_t k, Series* block, uint32_t index, Cell* out) {
    const CmpExpr* call = args->expr;
    if (call && k < call->args.size() && args->body->valid) {
        CmpBlock* sub = call->args[k]->sub;
        if (sub && sub->series == block && sub->head == index) return run_sub(sub, out, true);
    }
    cmp_run_block(block, index, out);
}

void cmp_arg(CmpArgs* args, uint32_t k, Position* pos, Cell* slot) {
    const CmpExpr* call = args->expr;
    CmpBody* b = args->body;
    if (__builtin_expect(b->loop, 0) && k > 0 && k <= call->args.size()) loop_after(b, call->args[k - 1]);
    if (k < call->args.size() && b->valid && pos->index == call->args[k]->start) {
        if (CmpMode == CMP_VERIFY) verify_step(call->block, call->args[k]);
        run_expr<true>(call->args[k], b, pos, slot);
        if (!b->valid) args->expr = nullptr;
        return;
    }
    args->expr = nullptr;
    eval_arg_step(pos, slot);
}

// A set-word's value: a step of its own.
static void __attribute__((noinline)) run_value(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    run_expr<false>(e, b, pos, out);
}

// The one step of a block a node runs in itself, as a block loop's step.
static void __attribute__((noinline)) run_step(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    run_expr<false, true>(e, b, pos, out);
}

bool cmp_call_arg(const CmpExpr* call, CmpBody* b, uint32_t k, Position* pos, Cell* slot) {
    // The commonest argument, a word-operator step that runs no code, without the frame of the
    // runner for every shape.
    const CmpExpr* a = call->args[k];
    if (__builtin_expect(b->loop, 0) && k > 0) loop_after(b, call->args[k - 1]);
    if (a->quick && b->valid && pos->index == a->start && a->end <= pos->series->tail &&
        wol_run(a, pos, slot))
        return true;
    if (a->kind == K_LIT && !a->chain && b->valid && pos->index == a->start && a->end <= pos->series->tail &&
        CmpMode != CMP_VERIFY && !eval_attention_any() && EvalCountdown > 1) {
        // A literal, as the argument step takes it when no check falls due.
        EvalValues++;
        EvalCountdown--;
        val_copy_clear(slot, ser_cell(pos->series, a->start), HEADER_MARKERS);
        pos->index++;
        return true;
    }
    return call_arg_steps(call, b, k, pos, slot);
}

static bool call_arg_steps(const CmpExpr* call, CmpBody* b, uint32_t k, Position* pos, Cell* slot) {
    const CmpExpr* a = call->args[k];
    if (b->valid && pos->index == a->start && a->end <= pos->series->tail) {
        if (CmpMode == CMP_VERIFY) verify_step(call->block, a);
        run_expr<true>(a, b, pos, slot);
        return b->valid;
    }
    eval_arg_step(pos, slot);
    return false;
}

// The steps of func_apply_compiled with the arguments in a CmpRegs: the same counts, checks,
// where and answer.
template <bool Pair>
static void call_regs(const Cell* fn_in, const CmpExpr* e, CmpBody* b, Position* pos, const Cell* naming, Cell* out) {
    Cell fn = *fn_in;
    Context* frame = fn.p.fn.frame;
    Series* body = fn.p.fn.body;
    uint32_t n = (uint32_t)e->args.size();   // the plain words: the rest of the slots are none
    uint32_t slots = frame->words->tail;
    const Cell* saved_where = WhereCell;
    uint32_t after_name = pos->index;
    EvalFunctions++;
    CallDepth++;
    CmpRegs regs;
    // The collector marks the list up to its tail: it covers the arguments written so far, and
    // the rest of the slots once the frame takes it.
    regs.list = Series{0, (uint32_t)((slots + 1) * sizeof(Cell)), (uint8_t*)regs.slots, sizeof(Cell), 0, 0, 1, 0};
    regs.prev = CmpRegTop;
    CmpRegTop = &regs;
    Series* saved = frame->values;
    regs.saved = saved;
    uint32_t depth = FrameStack->tail;
    Cell local;
    Cell* result = Pair ? out : &local;   // a pair's own cell takes the answer as the body makes it
    try {
        bool compiled = true;
        bool quick = n > 0;   // every argument ran no code: the checks its nodes made still hold
        const CmpExpr* first = n ? e->args[0] : nullptr;
        // One argument whose node runs no code (`n - 1`): nothing can collect while it runs, and its
        // value (an integer or logic) is one the slot takes.
        uint32_t from = n == 1 && first->quick && b->valid && pos->index == first->start && wol_run(first, pos, &regs.slots[0]);
        for (uint32_t k = from; k < n; k++) {
            Cell* slot = &regs.slots[k];
            val_init_none(slot);
            regs.list.tail = k + 1;
            if (compiled) {
                const CmpExpr* a = e->args[k];
                // The body holds: its blocks are as compiled, so the node's cells are all there.
                if (!(a->quick && b->valid && pos->index == a->start && wol_run(a, pos, slot))) {
                    quick = false;
                    compiled = call_arg_steps(e, b, k, pos, slot);
                }
            } else {
                eval_arg_step(pos, slot);
            }
            if (slot->type > T_ERROR || func_arg_sound(&fn, k, naming, slot)) continue;
            CmpRegTop = regs.prev;
            CallDepth--;
            *out = *slot;
            if (TraceCalls && TraceDepth > 0) TraceDepth--;
            WhereCell = saved_where;
            return;
        }
        for (uint32_t k = n; k < slots; k++) val_init_none(&regs.slots[k]);
        val_init_end(&regs.slots[slots]);
        regs.list.tail = slots;
        frame->values = &regs.list;
        WhereCell = naming;
        if (body->flags & SER_COMPILED) {
            // The body entered straight from its records: a function calling itself has them at
            // hand, and its arguments' quick steps checked the switches and the records hold.
            CmpBody* callee = body == b->body ? b : body_of(body);
            if ((quick && callee == b) ||
                (callee && callee->top && callee->valid && EvalPlain)) {
                // A pair's node puts near back itself.
                if (callee->top->one_choose) run_choose_body<!Pair>(callee->top, result);
                else if (callee->top->one) run_single_into<true, true, !Pair>(callee->top, result);
                else run_block(callee->top, body, 0, result, true);
            }
            else
                eval_block_steps(body, 0, result, true);
        } else {
            cmp_run_body(body, result);
        }
        frame->values = saved;
    } catch (...) {
        // Entries of calls inside this one restore lists of theirs, which may be this record.
        ctx_unwind_frames(depth);
        frame->values = saved;
        CmpRegTop = regs.prev;
        throw;
    }
    CmpRegTop = regs.prev;
    CallDepth--;
    if (result->type == T_ERROR) {
        Position call_pos{pos->series, after_name - 1};
        *out = *func_handle_exit(&fn, result, &call_pos);
    } else if (!Pair) {
        *out = *result;
    }
    if (__builtin_expect(!EvalPlain, 0) && TraceCalls && TraceDepth > 0) TraceDepth--;   // switched on inside
    WhereCell = saved_where;
}

// The block loop of eval_block_steps, its steps from the records while they fit.
static void run_block(CmpBlock* k, Series* block, uint32_t index, Cell* out, bool held) {
    block_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    Position pos{block, index};
    if (!held) gc_protect_block(block);
    Cell result;
    val_init_unset(&result);
    if (index > block->tail) pos.index = block->tail;
    CmpBody* b = k->body;
    size_t step = 0, steps = k->steps.size();
    bool verify = CmpMode == CMP_VERIFY;
    while (pos.index < block->tail && !eval_at_end(&pos)) {
        NearPosition.series = pos.series;
        NearPosition.index = pos.index;
        if (__builtin_expect(b->loop, 0) && step > 0 && step < steps) loop_after(b, k->steps[step - 1]);
        if (step < steps && b->valid && pos.index == k->steps[step]->start &&
            (verify ? (verify_step(k, k->steps[step]), true) : block->tail == k->tail)) {
            run_expr<false, true>(k->steps[step++], b, &pos, &result);
        } else {
            step = steps;
            eval_step(&pos, false, &result);
        }
        if (result.type == T_ERROR) {
            if (err_code(&result) <= 2) break;
            err_throw(&result);
        }
    }
    if (!held) gc_unprotect(1);
    NearPosition = saved;
    *out = result;
}

// The steps after a compiled one that did not end where it was compiled, or left its body
// tainted: the block loop's, from there.
static void __attribute__((noinline)) rest_general(Position* pos, Cell* result) {
    while (!eval_at_end(pos)) {
        NearPosition.series = pos->series;
        NearPosition.index = pos->index;
        eval_step(pos, false, result);
        if (result->type == T_ERROR) {
            if (err_code(result) <= 2) break;
            err_throw(result);
        }
    }
}

// A block of one compiled step: the block loop's work around it, its one turn written out.
// Into: out is a cell of the caller's own that nothing reads while the step runs (not the result
// cell), so the step may write it as it goes.
// Restore false: the caller puts near back itself, and nothing reads it before then.
template <bool Held, bool Into = false, bool Restore = true>
static inline __attribute__((always_inline)) void run_single_into(CmpBlock* k, Cell* out) {
    constexpr bool held = Held;
    Series* block = k->series;
    CmpBody* b = k->body;
    if (!b->valid || block->tail != k->tail) return run_block(k, block, k->head, out, held);
    block_tick();
    EvalBlocks++;
    Position saved;
    if (Restore) saved = NearPosition;
    Position pos{block, k->head};
    if (!held) gc_protect_block(block);
    NearPosition.series = block;
    NearPosition.index = k->head;
    Cell local;
    Cell* result = Into ? out : &local;
    run_expr<false, true>(k->one, b, &pos, result);
    if (result->type == T_ERROR) {
        if (err_code(result) > 2) err_throw(result);
    } else if (__builtin_expect(pos.index != block->tail || !b->valid, 0)) {
        rest_general(&pos, result);
    }
    if (!held) gc_unprotect(1);
    if (Restore) NearPosition = saved;
    if (!Into) *out = local;
}
template <bool Held>
static inline __attribute__((always_inline)) void run_single_at(CmpBlock* k, Cell* out) {
    run_single_into<Held>(k, out);
}

// A function's body whose one step is a K_CHOOSE node (`either n < 2 [n] [...]`) when no tick falls
// due on its block or the node: the block loop's tick and count and the node's counts in one,
// then the chosen block, as run_single_into and the node take them. Nothing raises before the
// chosen block's first tick, so near is set to the step only where that tick may fall due;
// Restore false: the caller puts near back itself. Anything else goes as run_single_into.
template <bool Restore>
static inline __attribute__((always_inline)) void run_choose_body(CmpBlock* k, Cell* out) {
    Series* block = k->series;
    CmpBody* b = k->body;
    const CmpExpr* e = k->one;
    int steps = 3 + e->blocks;
    const Cell* v;
    Cell cond;
    bool truth;
    // The block's tick falling due may raise attention, which the node's checks must see.
    if (!(b->valid && block->tail == k->tail && EvalCountdown > 1 && (v = bound_value(ser_cell(block, e->start))) &&
          callee_same(e, v) && quiet() && wol_node<true>(block, e->args[0], &cond, &truth)))
        return run_single_into<true, true, Restore>(k, out);
    Position saved;
    if (Restore) saved = NearPosition;
    EvalBlocks++;
    const Cell* saved_where = WhereCell;
    if (__builtin_expect(EvalCountdown > steps + 1, 1)) {
        EvalValues += (uint64_t)steps;
        EvalFunctions += 2;
        EvalCountdown -= steps + 1;
        CallDepth++;
        if (EvalCountdown <= 2) {
            NearPosition.series = block;
            NearPosition.index = e->start;
        }
    } else {
        // Tick by tick, as the node takes them.
        EvalCountdown--;   // the block's, not due
        NearPosition.series = block;
        NearPosition.index = e->start;
        quiet_step();
        EvalFunctions++;
        CallDepth++;
        quiet_step();
        EvalFunctions++;
        quiet_step();
        for (uint8_t n = 0; n < e->blocks; n++) quiet_step();
    }
    run_chosen<true>(e, b, truth, out);
    CallDepth--;
    WhereCell = saved_where;
    if (__builtin_expect(!EvalPlain, 0)) {
        if (TraceCalls && TraceDepth > 0) TraceDepth--;
        if (TraceValues) eval_trace_result(out);
    }
    if (out->type == T_ERROR) {
        if (err_code(out) > 2) err_throw(out);
    } else if (__builtin_expect(!b->valid, 0)) {
        Position pos{block, e->end};
        rest_general(&pos, out);
    }
    if (Restore) NearPosition = saved;
}

static void run_single(CmpBlock* k, Cell* out, bool held) {
    if (held) run_single_at<true>(k, out);
    else run_single_at<false>(k, out);
}

// A body of one step `word: a op b` (a method's `count: count + k`) when no tick falls due and the
// step runs no code: the block loop's tick and count, the set-word's step, its value's node and
// the store, as run_single_into takes them. Nothing can raise, so near need not move. False:
// nothing done, the block runs as ever.
static inline __attribute__((always_inline)) bool set_quick(CmpBlock* k, CmpBody* b, Cell* out) {
    Series* s = k->series;
    if (EvalCountdown <= 4 || !b->valid || s->tail != k->tail || eval_attention_any()) return false;
    const CmpExpr* one = k->one;
    const Cell* at = ser_cell(s, one->start);
    Context* ctx = at->p.wrd.context;   // bound when compiled, and the cell is as it was
    uint64_t slot = at->p.wrd.index;
    if (slot >= ctx->values->tail || (ctx_key(ctx, slot)->markers & MARK_PROTECTED) || !wol_value(s, one->args[0], out))
        return false;
    EvalCountdown -= 4;
    EvalBlocks++;
    EvalValues += 3;
    EvalFunctions++;
    val_copy_clear(ctx_value(ctx, slot), out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
    return true;
}

void cmp_body_flagged(Series* body, Cell* out) {
    CmpBody* b = body_of(body);
    if (!b || !EvalPlain || CmpMode == CMP_OFF) return eval_block_steps(body, 0, out, true);
    if (!b->top || !b->valid) return eval_block_steps(body, 0, out, true);
    // out is the call's own result cell, which nothing reads while the body runs.
    CmpBlock* top = b->top;
    if (top->one_set && set_quick(top, b, out)) return;
    if (top->one_choose) run_choose_body<true>(top, out);
    else if (top->one) run_single_into<true, true>(top, out);
    else run_block(top, body, 0, out, true);
}

void cmp_block_flagged(Series* block, uint32_t index, Cell* out) {
    auto it = CmpBlocks.find(block);
    if (it == CmpBlocks.end() || !it->second->body->valid || it->second->body->loop || index != it->second->head || CmpMode == CMP_OFF)
        return eval_block_steps(block, index, out, false);
    run_sub(it->second, out, false);
}

// A tick of cmp_call_quick that falls due: near and where as the general steps have them there
// (a poll or the stack guard may raise).
static void __attribute__((noinline, cold)) quick_due(const Series* near, uint32_t index, const Cell* where) {
    Position saved = NearPosition;
    const Cell* saved_where = WhereCell;
    NearPosition.series = const_cast<Series*>(near);
    NearPosition.index = index;
    WhereCell = where;
    CallDepth++;
    eval_countdown_due();
    CallDepth--;
    NearPosition = saved;
    WhereCell = saved_where;
}

// The steps of the call and its body one by one, for a countdown that falls due inside it:
// each tick where the general steps take it, with their near and where.
static void __attribute__((noinline)) quick_ticks(const Position* pos, const Cell* naming, Series* body) {
    EvalValues++;   // the argument's step, near and where still the caller's
    if (--EvalCountdown <= 0) quick_due(NearPosition.series, NearPosition.index, WhereCell);
    if (--EvalCountdown <= 0) quick_due(NearPosition.series, NearPosition.index, naming);   // the body's block
    EvalBlocks++;
    EvalValues++;   // the set-word's step
    if (--EvalCountdown <= 0) quick_due(body, 0, naming);
    EvalValues++;   // the word's step and the operator's call
    if (--EvalCountdown <= 0) quick_due(body, 0, naming);
    EvalFunctions++;
    EvalValues++;   // the operand's step
    if (--EvalCountdown <= 0) quick_due(body, 0, naming);
    (void)pos;
}

// A call of one literal argument whose callee's body is one set-word of a word-operator node
// (a method's `count: count + k`), when none of its steps can run code: the literal written
// into the frame's own slot, the node's value stored, and the counts and ticks of the general
// steps. No frame-stack entry, in-use mark or protection of the callee: nothing in between can
// collect, run code or unwind but a tick that falls due, which sees near and where as the
// general steps show them and finds nothing to undo. False: nothing done (the slot of a frame
// not in use may hold the literal, which the general call writes again).
bool cmp_call_quick(const Cell* fn, const CmpExpr* e, CmpBody* b, Position* pos, const Cell* naming, Cell* out) {
    if (!e->lit_arg || !b->valid || !EvalPlain || eval_attention_any()) return false;
    Series* body = fn->p.fn.body;
    Context* frame = fn->p.fn.frame;
    Series* values = frame->values;
    if ((body->flags & (SER_COMPILED | SER_FAST | SER_CLOSURE)) != SER_COMPILED || (frame->flags & CTX_IN_USE) ||
        frame->words->tail != 1 || values->tail != 1 || values->allocated < 2 * sizeof(Cell))
        return false;
    const CmpExpr* a = e->args[0];
    if (pos->index != a->start || a->end > pos->series->tail) return false;
    const Cell* literal = ser_cell(pos->series, a->start);
    if (literal->type <= T_ERROR) return false;
    CmpBody* cb = body_of(body);
    if (!cb || !cb->valid || !cb->top || !cb->top->one_set || body->tail != cb->top->tail || CmpMode == CMP_OFF) return false;
    const CmpExpr* one = cb->top->one;
    const Cell* at = ser_cell(body, one->start);
    Context* ctx = at->p.wrd.context;   // bound when compiled, and the cell is as it was
    uint64_t slot = at->p.wrd.index;
    if (slot >= ctx->values->tail || (ctx_key(ctx, slot)->markers & MARK_PROTECTED)) return false;
    Cell* arg = ser_cells(values);
    val_copy_clear(arg, literal, HEADER_MARKERS);
    val_init_end(arg + 1);
    Cell value;   // out is written only once the call is made
    if (!wol_value(body, one->args[0], &value)) return false;
    // The call's count, the argument's step, the block's tick and count, the set-word's step,
    // the node's two steps and its operator's call.
    if (__builtin_expect(EvalCountdown > 5, 1)) {
        EvalCountdown -= 5;
        EvalValues += 4;
        EvalFunctions += 2;
        EvalBlocks++;
    } else {
        EvalFunctions++;
        quick_ticks(pos, naming, body);
    }
    val_copy_clear(ctx_value(ctx, slot), &value, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
    *out = value;
    pos->index = a->end;
    return true;
}

// ---- the path-call node ----

// `word/selector args`: the word holds an object (its handler the built-in one) whose field is a
// function of a spec of only words, called as the path's fast read in eval_path calls it.
static bool path_call_compile(CmpBlock* k, Series* s, uint32_t i, int depth, CmpExpr* e) {
    const Cell* c = ser_cell(s, i);
    Series* ps = val_series(c);
    uint32_t pi = val_index(c);
    if (!ps || ps->width != sizeof(Cell) || ps->tail != pi + 2) return false;
    const Cell* head = ser_cell(ps, pi);
    const Cell* selector = head + 1;
    if (head->type != T_WORD || selector->type != T_WORD) return false;
    const Cell* var = ctx_word_get_quiet(head);
    if (!var || var->type != T_OBJECT || TypeHandlerTable[T_OBJECT] != type_object) return false;
    Context* ctx = val_context(var);
    if (!ctx || ctx == GlobalContext) return false;
    int64_t slot = ctx_find_slot(ctx, selector);
    if (slot < 0) return false;
    const Cell* v = ctx_value(ctx, (uint32_t)slot);
    if (v->type != T_FUNCTION || !v->p.fn.frame) return false;
    uint32_t arity;
    if (!callee_arity(v, &arity)) return false;
    uint32_t flags = v->p.fn.frame->flags;
    if (!((flags & CTX_PLAIN_SPEC) && (flags >> 8 & 0xff) == arity && (flags >> 16 & 0xff) == v->p.fn.frame->words->tail))
        return false;
    e->kind = K_PATH;
    e->path_sym = val_word_sym(selector);
    e->path_slot = (uint32_t)slot;
    e->fn_type = v->type;
    e->fn_frame = v->p.fn.frame;
    e->fn_code = v->p.fn.other;
    uint32_t at = i + 1;
    for (uint32_t n = 0; n < arity; n++) {
        CmpExpr* a = compile_expr(k, s, at, depth + 1);
        if (!a) return false;
        e->holds |= a->holds;
        e->args.push_back(a);
        at = a->end;
    }
    e->end = at;
    return true;
}

// The path's cells are read as they stand (a path is a series of its own, which a block's
// records do not cover): false, with nothing done, where the general step must take it.
static bool path_call_run(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    const Cell* at = ser_cell(pos->series, e->start);
    if (at->type != T_PATH || !EvalPlain) return false;
    Series* ps = val_series(at);
    uint32_t pi = val_index(at);
    if (!ps || ps->tail != pi + 2) return false;
    const Cell* head = ser_cell(ps, pi);
    const Cell* selector = head + 1;
    if (head->type != T_WORD || selector->type != T_WORD || val_word_sym(selector) != e->path_sym) return false;
    const Cell* var = ctx_word_get_quiet(head);
    if (!var || var->type != T_OBJECT || TypeHandlerTable[T_OBJECT] != type_object) return false;
    Context* ctx = val_context(var);
    // The slot ctx_find_slot would find: keys are unique in a context, so the first match.
    if (!ctx || ctx == GlobalContext || e->path_slot >= ctx->words->tail ||
        ctx_key(ctx, e->path_slot)->p.key.canon != sym_canon(e->path_sym))
        return false;
    const Cell* v = ctx_value(ctx, e->path_slot);
    if (!callee_same(e, v)) return false;
    Cell naming = *selector;
    pos->index++;
    func_apply_compiled(v, e, b, pos, &naming, out);
    if (TraceValues) eval_trace_result(out);
    return true;
}

// ---- loop records ----

// Cells as they were copied, bit for bit.
static inline __attribute__((always_inline)) bool loop_cells_same(const Cell* a, const Cell* b, size_t n) {
#ifdef __SSE2__
    __m128i diff = _mm_setzero_si128();
    const __m128i* x = (const __m128i*)(const void*)a;
    const __m128i* y = (const __m128i*)(const void*)b;
    for (const __m128i* end = x + 2 * n; x < end; x += 2, y += 2)
        diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                                               _mm_xor_si128(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xffff;
#else
    return std::memcmp(a, b, n * sizeof(Cell)) == 0;
#endif
}

// Each block's cells as compiled, parents before the blocks they hold: a block whose cells
// still match holds its sub-blocks alive, so no freed one is read.
static bool loop_check(CmpBody* b) {
    if (!b->valid) return false;
    for (CmpBlock* k : b->blocks) {
        Series* s = k->series;
        if (!s || s->tail != k->tail) {
            b->valid = false;
            return false;
        }
        // Loop blocks are short: a cell a step beats a call of memcmp.
        if (!loop_cells_same(ser_cell(s, k->head), k->cells.data(), k->tail - k->head)) {
            b->valid = false;
            return false;
        }
    }
    return true;
}

// A loop whose only block is one path call `o/m args` and holds no other block: loop_path runs
// it for less than the general step takes (in verify mode the block loop, which checks each
// step). A plain function call or a native's costs as much from records as generally, whose
// block loop and call are as lean.
static bool loop_path_block(const CmpBody* b, const CmpBlock* k, int count) {
    if (count != 1 || b->blocks.size() != 1 || k->steps.size() != 1) return false;
    const CmpExpr* e = k->steps[0];
    return e->kind == K_PATH && !e->chain && e->start == k->head && e->end == k->tail;
}

static std::vector<CmpPureOp> pure_ops(const CmpBlock* k);
static void ops_guard(CmpLoop* l);

CmpLoop* cmp_loop_make(Series* const* blocks, const uint32_t* heads, int count) {
    if (CmpMode == CMP_UNREAD) cmp_read_mode();
    // Boot code's loops are short and run once: as its bodies, none gets records.
    if (CmpMode == CMP_OFF || count < 1 || count > 2 || BootStage <= 2) return nullptr;
    for (int n = 0; n < count; n++) {
        Series* s = blocks[n];
        if (!s || s->width != sizeof(Cell) || heads[n] > s->tail ||
            (s->flags & (SER_COMPILED | SER_FAST | SER_FAST_PART | SER_CLOSURE)))
            return nullptr;
    }
    if (count == 2 && blocks[0] == blocks[1]) return nullptr;
    CmpBody* b = new CmpBody{blocks[0], true, nullptr, {}, {}};
    b->loop = true;
    CmpLoop* l = new CmpLoop{b, count, {nullptr, nullptr}, {false, false}, -1, {false, false}, {}, {0, 0}, {}, {}, false, false};
    // Records pay for their checks only with steps that run no code: a loop of calls alone
    // runs as fast generally.
    bool steps = false;
    for (int n = 0; n < count; n++) {
        // A block the first one holds as a compiled sub-block is not compiled twice.
        if (blocks[n]->flags & SER_COMPILED) {
            l->count = n;
            break;
        }
        CmpBlock* k = compile_block(b, blocks[n], heads[n], 0);
        if (n == 0) b->top = k;
        l->tops[n] = k;
        // A block of one if, either or unless on a word-operator-integer condition: its node
        // costs less than the general call.
        for (const CmpExpr* e : k->steps)
            steps |= e->pure > 0 || (e->kind == K_CHOOSE && k->steps.size() == 1 && e->end == k->tail);
        if (loop_path_block(b, k, count)) {
            steps = true;
            if (k->one) {
                const Cell* at = ser_cell(k->series, k->one->start);
                l->one[n] = true;
                std::memcpy(l->path[n], ser_cell(val_series(at), val_index(at)), sizeof l->path[n]);
                l->canon[n] = sym_canon(k->one->path_sym);
            }
        }
        bool pure = !k->steps.empty() ? k->steps.back()->end == k->tail : k->head == k->tail;
        for (const CmpExpr* e : k->steps) pure = pure && e->pure;
        l->pure[n] = pure;
        if (pure && CmpMode != CMP_VERIFY) l->ops[n] = pure_ops(k);
    }
    if (!steps || l->count < count) {
        cmp_loop_free(l);
        return nullptr;
    }
    l->turn = count == 2 && !l->ops[0].empty() && !l->ops[1].empty();
    ops_guard(l);
    CmpLoops.push_back(l);
    return l;
}

// A pure step's value without code, and the word it sets: false where the value is not to be
// had so (an overflow, a word changed type or protected), and its general step must run.
static inline __attribute__((always_inline)) bool pure_value(const Series* s, const CmpExpr* e, Cell* out, Cell** target) {
    const Cell* c = ser_cell(s, e->start);
    *target = nullptr;
    if (e->kind == K_SET) {
        *target = ctx_word_get_quiet(c);
        if (!*target || (ctx_key(c->p.wrd.context, c->p.wrd.index)->markers & MARK_PROTECTED)) return false;
        e = e->args[0];
        c++;
    }
    if (e->kind == K_WOL) return wol_value(s, e, out);
    if (e->kind == K_LIT) {
        if (c->type == T_ERROR) return false;
        val_copy_clear(out, c, HEADER_MARKERS);
        return true;
    }
    Context* ctx = c->p.wrd.context;
    if ((c->flags & CELL_UNBOUND) || !ctx || c->p.wrd.index >= ctx->values->tail) return false;
    const Cell* w = ctx_value(ctx, c->p.wrd.index);
    if (!eval_classes.plain_value[w->type] || w->type == T_ERROR) return false;
    *out = *w;
    return true;
}

// A block of pure steps, as the block loop runs it: each step's counts and ticks in the general
// order, near set only where a check falls due (nothing else can raise), no protection (nothing
// but a due check can collect, and the loop's frame holds its blocks). A step whose value is
// not to be had without code, or that meets a flag asking for attention, runs as a block loop's
// step, and where it then ends elsewhere the rest of the block goes the general way.
// Its steps from first on, result the block's value so far and saved the near to put back.
static void __attribute__((noinline)) run_pure_steps(CmpBlock* k, size_t first, Cell* result, const Position* saved,
                                                     bool near, Cell* out) {
    Series* s = k->series;
    CmpBody* b = k->body;
    for (size_t n = first; n < k->steps.size(); n++) {
        const CmpExpr* e = k->steps[n];
        Cell* target;
        int ticks = e->pure;
        if (__builtin_expect(!eval_attention_any(), 1) && pure_value(s, e, result, &target)) {
            if (__builtin_expect(EvalCountdown > ticks, 1)) {
                EvalValues += (uint32_t)ticks;
                EvalCountdown -= ticks;
            } else {
                near = true;
                NearPosition.series = s;
                NearPosition.index = e->start;
                for (int t = 0; t < ticks; t++) {
                    EvalValues++;
                    eval_countdown_tick();
                }
            }
            // The operator's call.
            if (ticks > 1 && (e->kind == K_WOL || e->args[0]->kind == K_WOL)) EvalFunctions++;
            if (target) val_copy_clear(target, result, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
            continue;
        }
        near = true;
        Position pos{s, e->start};
        NearPosition = pos;
        gc_protect_block(s);
        bool on = b->valid && quiet();
        if (on) run_step(e, b, &pos, result);
        if (!on || pos.index != e->end || !b->valid) {
            // The general steps may run code: the next block run checks the cells first.
            CmpLoopDirty = true;
            rest_general(&pos, result);
            gc_unprotect(1);
            break;
        }
        gc_unprotect(1);
    }
    if (near) NearPosition = *saved;
    *out = *result;
}

static void run_pure(CmpBlock* k, Cell* out) {
    eval_countdown_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    Cell result;
    val_init_unset(&result);
    run_pure_steps(k, 0, &result, &saved, false, out);
}

// The ops of a block of pure steps, or none where one is not of their shapes.
static std::vector<CmpPureOp> pure_ops(const CmpBlock* k) {
    std::vector<CmpPureOp> ops;
    for (const CmpExpr* e : k->steps) {
        CmpPureOp op{};
        op.ticks = e->pure;
        op.start = e->start;
        const Cell* c = &k->cells[e->start - k->head];
        if (e->kind == K_SET) {
            op.target = c->p.wrd.context;
            op.target_slot = (uint32_t)c->p.wrd.index;
            e = e->args[0];
            c++;
        }
        if (e->kind == K_LIT) {
            if (c->type == T_ERROR) return {};
            op.kind = PO_LIT;
            op.literal = c;
        } else {
            for (int n = 0; n < (e->kind == K_WOL ? 3 : 1); n++) {
                if (n == 2 && c[2].type == T_INTEGER) {
                    op.literal = &c[2];
                    break;
                }
                if ((c[n].flags & CELL_UNBOUND) || !c[n].p.wrd.context) return {};
                op.ctx[n] = c[n].p.wrd.context;
                op.slot[n] = (uint32_t)c[n].p.wrd.index;
            }
            op.kind = e->kind == K_WOL ? PO_WOL : PO_WORD;
            op.action = 0xff;
            if (op.kind == PO_WOL && op.slot[1] < op.ctx[1]->values->tail) {
                const Cell* o = ctx_value(op.ctx[1], op.slot[1]);
                if (o->type == T_OP && o->p.fn.action < 0xff) op.action = (uint8_t)o->p.fn.action;
            }
        }
        ops.push_back(op);
    }
    return ops;
}

// The guard of each block's ops: a pair once per context or slot, the largest slot per list.
static void guard_note(std::vector<std::pair<Context*, uint32_t>>* pairs, Context* ctx, uint32_t slot, bool largest) {
    for (auto& p : *pairs)
        if (p.first == ctx && (largest || p.second == slot)) {
            p.second = largest ? std::max(p.second, slot) : slot;
            return;
        }
    pairs->push_back({ctx, slot});
}

static void ops_guard(CmpLoop* l) {
    // An op that sets an operator's word changes what a later op applies: such loops check each op.
    std::vector<std::pair<Context*, uint32_t>> targets, operators;
    for (int n = 0; n < l->count; n++)
        for (const CmpPureOp& op : l->ops[n]) {
            if (op.target) targets.push_back({op.target, op.target_slot});
            if (op.kind == PO_WOL) operators.push_back({op.ctx[1], op.slot[1]});
        }
    bool usable = true;
    for (auto& t : targets)
        for (auto& o : operators) usable = usable && t != o;
    for (int n = 0; n < l->count; n++) {
        CmpOpsGuard* g = &l->guard[n];
        g->integers = false;
        g->usable = usable;
        for (const CmpPureOp& op : l->ops[n]) {
            if (op.target) {
                guard_note(&g->lists, op.target, op.target_slot, true);
                guard_note(&g->targets, op.target, op.target_slot, false);
            }
            if (op.kind == PO_LIT) continue;
            for (int w = 0; w < (op.kind == PO_WOL ? 3 : 1); w++)
                if (op.ctx[w]) guard_note(&g->lists, op.ctx[w], op.slot[w], true);
            if (op.kind == PO_WOL) {
                g->integers = true;
                std::pair<Context*, uint32_t> word{op.ctx[1], op.slot[1]};
                size_t k = 0;
                while (k < g->operators.size() && g->operators[k] != word) k++;
                if (k == g->operators.size()) {
                    g->operators.push_back(word);
                    g->actions.push_back(op.action);
                } else if (g->actions[k] != op.action) {
                    g->usable = false;   // two ops of one word settled apart: each op checks
                }
            }
        }
    }
}

// Whether a block's guard holds as the state stands: then no op needs its slot, protection,
// operator or handler checked, for as long as no code runs.
static inline __attribute__((always_inline)) bool guard_holds(const CmpOpsGuard* g) {
    if (!g->usable || (g->integers && TypeHandlerTable[T_INTEGER] != type_integer)) return false;
    for (const auto& p : g->lists)
        if (p.second >= p.first->values->tail) return false;
    for (const auto& t : g->targets)
        if (ctx_key(t.first, t.second)->markers & MARK_PROTECTED) return false;
    for (size_t k = 0; k < g->operators.size(); k++) {
        const Cell* o = ctx_value(g->operators[k].first, g->operators[k].second);
        if (o->type != T_OP || o->p.fn.action != g->actions[k]) return false;
    }
    return true;
}

// An op's value without code, and the slot it sets: false where the value is not to be had so
// (as pure_value). Held: the block's guard holds, and only the values' types are checked.
template <bool Held>
static inline __attribute__((always_inline)) bool pure_op_value(const CmpPureOp* op, Cell* out, Cell** target) {
    if (op->target) {
        Context* t = op->target;
        if (!Held && (op->target_slot >= t->values->tail || (ctx_key(t, op->target_slot)->markers & MARK_PROTECTED)))
            return false;
        *target = ctx_value(t, op->target_slot);
    }
    if (op->kind == PO_LIT) {
        val_copy_clear(out, op->literal, HEADER_MARKERS);
        return true;
    }
    Context* c = op->ctx[0];
    if (!Held && op->slot[0] >= c->values->tail) return false;
    const Cell* v = ctx_value(c, op->slot[0]);
    if (op->kind == PO_WORD) {
        if (!eval_classes.plain_value[v->type] || v->type == T_ERROR) return false;
        *out = *v;
        return true;
    }
    if (v->type != T_INTEGER) return false;
    int action = op->action;
    if (!Held) {
        if (TypeHandlerTable[T_INTEGER] != type_integer) return false;
        Context* oc = op->ctx[1];
        if (op->slot[1] >= oc->values->tail) return false;
        const Cell* o = ctx_value(oc, op->slot[1]);
        if (o->type != T_OP) return false;
        action = (int)o->p.fn.action;
    }
    const Cell* operand = op->literal;
    if (!operand) {
        Context* rc = op->ctx[2];
        if (!Held && op->slot[2] >= rc->values->tail) return false;
        operand = ctx_value(rc, op->slot[2]);
        if (operand->type != T_INTEGER) return false;
    }
    return eval_scalar_direct(action, v, operand, out);
}

// An op's ticks, the countdown due among them: each tick's count before its check, as ticked one
// by one (a check may raise).
static void __attribute__((noinline)) ops_ticks_due(int ticks) {
    int before = EvalCountdown;
    if (before < 1) before = 1;
    EvalValues += (uint32_t)before;
    EvalCountdown = 1;
    eval_countdown_tick();
    for (int t = before; t < ticks; t++) {
        EvalValues++;
        eval_countdown_tick();
    }
}

// run_pure from the ops: the same counts, ticks and values; a step that is not to be had so
// goes on as run_pure's, from there. True when every op ran so.
template <bool Held>
static inline __attribute__((always_inline)) bool run_pure_ops(CmpBlock* k, const std::vector<CmpPureOp>& ops, Cell* out) {
    eval_countdown_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    bool near = false;
    Cell result;
    val_init_unset(&result);
    const CmpPureOp* op = ops.data();
    for (const CmpPureOp* end = op + ops.size(); op < end; op++) {
        Cell* target = nullptr;
        if (__builtin_expect(eval_attention_any() || !pure_op_value<Held>(op, &result, &target), 0)) {
            run_pure_steps(k, (size_t)(op - ops.data()), &result, &saved, near, out);
            return false;
        }
        int ticks = op->ticks;
        if (__builtin_expect(EvalCountdown > ticks, 1)) {
            EvalValues += (uint32_t)ticks;
            EvalCountdown -= ticks;
        } else {
            near = true;
            NearPosition.series = k->series;
            NearPosition.index = op->start;
            ops_ticks_due(ticks);
        }
        if (op->kind == PO_WOL) EvalFunctions++;   // the operator's call
        if (target) val_copy_clear(target, &result, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
    }
    if (near) NearPosition = saved;
    *out = result;
    return true;
}

static void loop_one_end(CmpBody* b, Position* pos, Cell* out);
// What run_expr and run_single_into do after a path call node that did not end its block as compiled:
// an operator the call put after it, then the rest of the block the general way.
static void __attribute__((noinline)) loop_path_after(const CmpExpr* e, CmpBody* b, Position* pos, Cell* out) {
    if (pos->index == e->end && eval_operator_word(eval_at(pos))) {
        taint(b);
        eval_infix(pos, out);
    }
    if ((pos->index != e->end || !b->valid) && eval_operator_word(eval_at(pos))) eval_infix(pos, out);
    if (pos->index != e->end) taint(b);
    loop_one_end(b, pos, out);
}

// The block after its one step: as run_single_into ends it.
static void loop_one_end(CmpBody* b, Position* pos, Cell* out) {
    if (out->type == T_ERROR) {
        if (err_code(out) > 2) err_throw(out);
    } else if (pos->index != pos->series->tail || !b->valid) {
        rest_general(pos, out);
    }
}

// The path call's block when loop_path cannot take it: the records' general run.
static bool __attribute__((noinline)) loop_path_checked(CmpLoop* l, int which, Cell* out) {
    if (!loop_check(l->body)) return false;
    CmpLoopDirty = false;
    l->last = which;
    run_sub(l->tops[which], out, false);
    return true;
}


// Two cells as they were copied: a block `o/m arg` and a path `o/m`, unrolled.
static inline __attribute__((always_inline)) bool loop_two_same(const Cell* a, const Cell* b) {
#ifdef __SSE2__
    const __m128i* x = (const __m128i*)(const void*)a;
    const __m128i* y = (const __m128i*)(const void*)b;
    __m128i d0 = _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                              _mm_xor_si128(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1)));
    __m128i d1 = _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2)),
                              _mm_xor_si128(_mm_loadu_si128(x + 3), _mm_loadu_si128(y + 3)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(d0, d1), _mm_setzero_si128())) == 0xffff;
#else
    return std::memcmp(a, b, 2 * sizeof(Cell)) == 0;
#endif
}

// A loop block of one path call `o/m args`. With the block and the path as compiled (compared
// here: a path is a series of its own), the word is bound as it was and the selector is the
// same, so only the object and its method are read; then the compiled call. Else the general
// checks (loop_check, then the block's records, whose node reads the path as it stands).
static inline __attribute__((always_inline)) bool loop_path(CmpLoop* l, int which, Cell* out) {
    CmpBlock* k = l->tops[which];
    CmpBody* b = l->body;
    Series* s = k->series;
    const CmpExpr* e = k->one;
    if (__builtin_expect(s->tail != k->tail ||
                         !(k->tail - k->head == 2 ? loop_two_same(ser_cell(s, k->head), k->cells.data())
                                                  : loop_cells_same(ser_cell(s, k->head), k->cells.data(), k->tail - k->head)), 0))
        return loop_path_checked(l, which, out);
    const Cell* at = ser_cell(s, e->start);
    const Series* ps = val_series(at);
    uint32_t pi = val_index(at);
    if (__builtin_expect(ps->tail != pi + 2 || !loop_two_same(ser_cell(ps, pi), l->path[which]), 0))
        return loop_path_checked(l, which, out);
    CmpLoopDirty = false;
    l->last = which;
    eval_countdown_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    Position pos{s, k->head};
    NearPosition = pos;
    step_prologue(&pos);
    const Cell* head = &l->path[which][0];
    Context* hctx = head->p.wrd.context;
    const Cell* var = head->p.wrd.index < hctx->values->tail ? ctx_value(hctx, head->p.wrd.index) : nullptr;
    Context* ctx = var && var->type == T_OBJECT && TypeHandlerTable[T_OBJECT] == type_object ? val_context(var) : nullptr;
    if (__builtin_expect(ctx && ctx != GlobalContext && e->path_slot < ctx->words->tail &&
                         ctx_key(ctx, e->path_slot)->p.key.canon == l->canon[which] &&
                         callee_same(e, ctx_value(ctx, e->path_slot)), 1)) {
        pos.index++;
        // The copy of the selector lives as long as the loop's records, past the call.
        func_apply_compiled(ctx_value(ctx, e->path_slot), e, b, &pos, &l->path[which][1], out);
        if (TraceValues) eval_trace_result(out);
        if (__builtin_expect(pos.index != k->tail || s->tail != k->tail || !b->valid, 0)) loop_path_after(e, b, &pos, out);
        else if (out->type == T_ERROR && err_code(out) > 2) err_throw(out);
    } else {
        step_general<false>(e, b, &pos, out);
        loop_one_end(b, &pos, out);
    }
    NearPosition = saved;
    return true;
}

static void run_pure_block(CmpBlock* k, const std::vector<CmpPureOp>& ops, const CmpOpsGuard* guard, Cell* out);

bool cmp_loop_run(CmpLoop* l, int which, Cell* out) {
    CmpBody* b = l->body;
    // cmp_set_mode drops every loop's records.
    if (!b->valid || !EvalPlain) {
        l->last = -1;
        return false;
    }
    if (l->one[which]) return loop_path(l, which, out);
    // The block run last changed no cell, if it was pure and none of its steps went its
    // general way: the records still fit.
    if (!(l->last >= 0 && l->pure[l->last] && !CmpLoopDirty) && !loop_check(b)) return false;
    CmpLoopDirty = false;
    l->last = which;
    if (l->pure[which] && quiet() && CmpMode != CMP_VERIFY) {
        if (!l->ops[which].empty()) run_pure_block(l->tops[which], l->ops[which], &l->guard[which], out);
        else run_pure(l->tops[which], out);
    }
    else run_sub(l->tops[which], out, false);
    return true;
}

static void __attribute__((noinline)) run_pure_block(CmpBlock* k, const std::vector<CmpPureOp>& ops,
                                                     const CmpOpsGuard* guard, Cell* out) {
    if (guard_holds(guard)) run_pure_ops<true>(k, ops, out);
    else run_pure_ops<false>(k, ops, out);
}

int cmp_loop_while_turn(CmpLoop* l, Cell* cond, Cell* body) {
    CmpBody* b = l->body;
    // Both blocks' ops, no flag, and the cells as compiled: a pure run last changed none.
    bool held;
    // Since a turn whose guards held only its ops ran (no code, no operator's word set): the
    // records, the mode and the guards hold as they did. Tracing clears the plain byte.
    if (__builtin_expect(l->held && !CmpLoopDirty && quiet(), 1)) {
        held = true;
    } else {
        l->held = false;
        if (!l->turn || !b->valid || !quiet() || CmpMode != CMP_ON) return 0;
        if (!(l->last >= 0 && l->pure[l->last] && !CmpLoopDirty) && !loop_check(b)) return 0;
        held = guard_holds(&l->guard[0]) && guard_holds(&l->guard[1]);
    }
    CmpLoopDirty = false;
    l->last = 0;
    bool whole = held ? run_pure_ops<true>(l->tops[0], l->ops[0], cond) : run_pure_ops<false>(l->tops[0], l->ops[0], cond);
    // The body runs here only after a true logic value and no general step: else the native's
    // checks and its block run, as ever.
    if (!(cond->type == T_LOGIC && val_logic(cond)) || CmpLoopDirty || !b->valid) {
        l->held = false;
        return 1;
    }
    l->last = 1;
    whole = (held ? run_pure_ops<true>(l->tops[1], l->ops[1], body) : run_pure_ops<false>(l->tops[1], l->ops[1], body)) && whole;
    l->held = held && whole && !CmpLoopDirty && b->valid;
    return 2;
}

void cmp_loop_free(CmpLoop* l) {
    for (size_t n = CmpLoops.size(); n-- > 0;)
        if (CmpLoops[n] == l) {
            CmpLoops.erase(CmpLoops.begin() + (long)n);
            break;
        }
    CmpBody* b = l->body;
    // The top block is the body's own (not in CmpBlocks): free_body leaves its flag.
    if (b->top && b->top->series) b->top->series->flags &= (uint8_t)~SER_COMPILED;
    free_body(b);
    delete l;
}
