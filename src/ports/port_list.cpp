// The list of open ports: kept by open and close, closed in turn at exit (a failed close
// reported), and the collector's hooks that close a port nothing refers to any more.
// Relies on port_action.cpp for the port layer's actions and scheme.cpp for the ports' records.
#include "port.h"
#include "ports/scheme.h"
#include "interp/boot.h"
#include "interp/mold.h"
#include "interp/hooks.h"
#include <cstdio>
#include <string>
#include <unordered_set>

// ---- open list ----

static Series* port_open_list() {
    if (!OpenPortList || OpenPortList->type != T_BLOCK) return nullptr;
    return val_series(OpenPortList);
}

void port_open_list_add(const Cell* port) {
    Series* list = port_open_list();
    if (!list) return;
    for (uint32_t i = list->tail; i-- > 0;)   // a port kept listed through a pending connect
        if (val_context(ser_cell(list, i)) == port_ctx(port)) return;
    Cell c = *port;
    port_set_index(&c, 0);
    *ser_append_cell(list) = c;
}

void port_open_list_remove(const Cell* port) {
    Series* list = port_open_list();
    if (!list) return;
    for (uint32_t i = list->tail; i-- > 0;)
        if (val_context(ser_cell(list, i)) == port_ctx(port)) {
            ser_remove(list, i, 1);
            return;
        }
}

// ---- shutdown and the collector ----

// A port as a report names it: its scheme and what it was opened on (a host and port number,
// a path and target), from those of its fields a script left with values of their kinds.
static std::string port_report_name(const Cell* port) {
    Context* ctx = port_ctx(port);
    auto field = [&](int n, bool (*kind)(const Cell*)) -> const Cell* {
        if (!ctx || (uint32_t)n >= ctx_slots(ctx)) return nullptr;
        const Cell* c = ctx_value(ctx, n);
        return kind(c) ? c : nullptr;
    };
    auto text = [](const Cell* c) { return type_is_any_string(c->type); };
    std::string name, where;
    auto append = [](std::string& out, const Cell* c) {
        if (!c) return;
        Series* s = mold_form_value(c, nullptr, nullptr);
        out.append((const char*)s->data, s->tail);
    };
    append(name, field(PO_SCHEME, [](const Cell* c) { return c->type == T_WORD; }));
    name += name.empty() ? "port" : " port";
    if (const Cell* host = field(PO_HOST, [](const Cell* c) { return type_is_any_string(c->type) || c->type == T_TUPLE; })) {
        append(where, host);
        if (const Cell* id = field(PO_PORT_ID, [](const Cell* c) { return c->type == T_INTEGER; })) {
            where += ":";
            append(where, id);
        }
    }
    if (const Cell* target = field(PO_TARGET, text)) {
        if (!where.empty()) where += "/";
        append(where, field(PO_PATH, text));
        append(where, target);
    }
    if (where.size() > 120) where = where.substr(0, 120) + "...";
    return where.empty() ? name : name + " " + where;
}

void port_close_all() {
    for (const char* name : {"input", "output", "echo"}) {
        Cell* f = boot_system_field("ports", name);
        if (f) val_init_unset(f);
    }
    for (;;) {
        Series* list = port_open_list();
        if (!list || list->tail == 0) break;
        Cell port = *ser_cell(list, list->tail - 1);
        Cell error;
        bool closed = err_try([&] { port_do_action(&port, A_CLOSE, nullptr, nullptr, nullptr); }, &error);
        // A state that a script marked closed (or shares with a port already closed) makes the
        // close do nothing: the port leaves the list all the same, or the walk would not end.
        list = port_open_list();
        if (closed && list && list->tail && port_ctx(ser_cell(list, list->tail - 1)) == port_ctx(&port)) {
            ser_remove(list, list->tail - 1, 1);
            port_record_release(&port);
        }
        if (!closed) {
            list = port_open_list();
            if (list && list->tail && port_ctx(ser_cell(list, list->tail - 1)) == port_ctx(&port))
                ser_remove(list, list->tail - 1, 1);
            port_record_release(&port);
            // A failed close at exit may mean data that never reached the file: it is reported
            // with the port and the error, and the exit status tells of it.
            std::string line = "** Close failed: " + port_report_name(&port) + ": " + err_report_line(&error) + "\n";
            std::fputs(line.c_str(), stderr);
            if (ExitCode == 0) ExitCode = 20;
        }
    }
    port_records_release_all();
}

static Context* port_gc_state(const Cell* port) {
    Context* ctx = port_ctx(port);
    if (!ctx || ctx_slots(ctx) <= PO_STATE) return nullptr;
    Cell* s = ctx_value(ctx, PO_STATE);
    if (s->type != T_OBJECT || ctx_slots(val_context(s)) <= PS_OUT_BUFFER) return nullptr;
    return val_context(s);
}

// Ports whose state a script broke have their close flag kept here: one that holds a record
// is still closed (its record freed) when nothing refers to it.
static std::unordered_set<Context*> BrokenFlagged;

static uint32_t port_gc_flags_get(const Cell* port) {
    if (Context* st = port_gc_state(port)) return port_state_flags(st);
    if (!port_ctx(port) || !port_has_record(port)) return PF_KEEP;
    return BrokenFlagged.count(port_ctx(port)) ? (uint32_t)PF_TO_CLOSE : 0;
}

static void port_gc_flags_set(const Cell* port, uint32_t flags) {
    if (Context* st = port_gc_state(port)) {
        port_state_set_flags(st, flags);
        return;
    }
    if (!port_ctx(port)) return;
    if ((flags & PF_TO_CLOSE) && port_has_record(port)) BrokenFlagged.insert(port_ctx(port));
    else BrokenFlagged.erase(port_ctx(port));
}

// A close that fails before it reaches the scheme (a state a script broke) still frees the
// port's record, and the port leaves the open list.
static void port_gc_close(const Cell* port) {
    Cell error;
    if (err_try([&] { port_do_action(port, A_CLOSE, nullptr, nullptr, nullptr); }, &error)) return;
    BrokenFlagged.erase(port_ctx(port));
    port_record_release(port);
    port_open_list_remove(port);
    err_throw(&error);
}

void port_install_collector_hooks() {
    Hooks.port_flags_get = port_gc_flags_get;
    Hooks.port_flags_set = port_gc_flags_set;
    Hooks.port_close = port_gc_close;
}

void port_collector_reset() { BrokenFlagged.clear(); }   // contexts of an earlier boot
