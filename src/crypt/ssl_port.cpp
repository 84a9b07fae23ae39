// The ssl and tls schemes: a tcp sub-port that runs plain until made secure, then carries a
// TLS client session whose records pass through a BIO calling the sub-port's port actions, so
// timeouts, no-wait and wait keep working. Relies on libssl, the tcp scheme and the port layer.
#include "ssl_port.h"
#include "crypt.h"
#include "interp/collector.h"
#include "interp/mold.h"
#include "ports/port.h"
#include "ports/scheme.h"
#include "ports/file.h"
#include "ports/net_scheme.h"
#include "ports/security.h"
#include "ports/net.h"
#include "ports/wait.h"
#include <cstring>
#include <exception>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table

enum : uint32_t { SSL_SECURE = 0x1, SSL_ANON_DH = 0x8 };

// The port's C record, made at init (the secure mode may be set before the open), out of
// reach of scripts: the misc block holds only the cipher list and the trust anchors.
struct SslPortState {
    SSL* session;
    SSL_CTX* own_context;   // made for a port that names extra trust anchors
    uint32_t slot;
    uint32_t flags;
    uint32_t protocol;      // symbol: ssl23 or tls1
    uint32_t spare;
};

static const char DefaultCiphers[] = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
// Suites that cannot authenticate the server or are broken are never offered, whatever the list.
static const char CipherFloor[] = ":!aNULL:!eNULL:!EXPORT:!RC4:!MD5:!DES:!3DES";

static Cell* SubPorts;        // block of the sub-ports of secure ports, by slot
static SSL_CTX* SharedContext;
static BIO_METHOD* PortBioMethod;
static int SslIndex, TlsIndex;

// ---- state ----

static Series* misc_of(Context* st) {
    Cell* m = port_state_field(st, PS_MISC);
    if (m->type != T_BLOCK || val_series(m)->tail < 3) err_raise(ERR_BAD_PORT_ACTION);
    return val_series(m);
}

// The record of the port whose state this is; the handler notes the port before anything
// else, so that the helpers below keep taking the state.
// A closed port has none until it is used again: then a fresh one, as after init.
static const Cell* CurrentPort;
static SslPortState* state_of(Context*) {
    if (!CurrentPort || CurrentPort->type != T_PORT) err_raise(ERR_BAD_PORT_ACTION);
    auto* ps = (SslPortState*)port_record(CurrentPort, SslIndex);
    if (!ps) ps = (SslPortState*)port_record_make(CurrentPort, SslIndex);
    return ps;
}
static Cell* ciphers_of(Context* st) { return ser_cell(misc_of(st), 1); }
static Cell* ca_file_of(Context* st) { return ser_cell(misc_of(st), 2); }

static Cell* sub_port_of(const Cell* port) {
    Cell* sub = port_field(port, PO_SUB_PORT);
    if (sub->type != T_PORT) err_raise(ERR_BAD_PORT_ACTION);
    return sub;
}

static int sub_socket(const Cell* sub) { return sch_net_socket(sub); }

// ---- errors ----

[[noreturn]] static void raise_ssl_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) err_raise(ERR_TIMEOUT);
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    err_raise_text(ERR_SSL_ERROR, text);
}

// The handshake's verification outcome says more than the queued library error. A sub-port
// timeout is raised before this; a failure with nothing queued is a server that closed the
// connection (a plain server answering the hello), never a timeout.
[[noreturn]] static void raise_handshake_error(SSL* s) {
    long v = SSL_get_verify_result(s);
    if (v != X509_V_OK) {
        ERR_clear_error();
        std::string text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(v);
        err_raise_text(ERR_SSL_ERROR, text.c_str());
    }
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    std::string text = "handshake failed: ";
    if (e) {
        char reason[256];
        ERR_error_string_n(e, reason, sizeof reason);
        text += reason;
    } else {
        text += "the server closed the connection (is it a TLS server?)";
    }
    err_raise_text(ERR_SSL_ERROR, text.c_str());
}

// ---- the port BIO ----

static Cell* bio_sub_port(BIO* b) {
    intptr_t slot = (intptr_t)BIO_get_data(b);
    Series* t = val_series(SubPorts);
    if (slot < 0 || (uint64_t)slot >= t->tail || ser_cell(t, (uint32_t)slot)->type != T_PORT) return nullptr;
    return ser_cell(t, (uint32_t)slot);
}

// What the sub-port raised inside one of the library's calls (a timeout, a reset, a halt): the
// library only learns that the transfer failed, and the port raises it again once the library
// has returned, so that a timeout is never taken for the end of the data.
static Cell* BioPending;                // root; an error! value, else none
static Cell* BioScratch;                // root; the binary each BIO read fills, kept for the next
                                        // one, so that a large body leaves no garbage per record
static std::exception_ptr BioUnwind;    // a halt or quit that passed through the sub-port

static Cell bio_action(const Cell* sub, int action, const Cell* value) {
    Cell r;
    try {
        r = *port_do_action_guarded(sub, action, value, nullptr, nullptr);
    } catch (...) {
        if (!BioUnwind) BioUnwind = std::current_exception();
        val_init_none(&r);
        return r;   // no count: a failure for the library
    }
    if (r.type == T_ERROR && err_code(&r) != ERR_WOULD_BLOCK && BioPending->type != T_ERROR) *BioPending = r;
    return r;
}

// Raises what the sub-port raised during the library's last call, if anything.
static void bio_raise_pending() {
    if (BioUnwind) {
        std::exception_ptr e = BioUnwind;
        BioUnwind = nullptr;
        val_init_none(BioPending);
        std::rethrow_exception(e);
    }
    if (BioPending->type == T_ERROR) {
        Cell e = *BioPending;
        val_init_none(BioPending);
        ERR_clear_error();
        err_throw(&e);
    }
}

static void bio_forget_pending() {
    BioUnwind = nullptr;
    val_init_none(BioPending);
}

// A count from the sub-port as the library wants it: -4 (no data yet) and would-block ask to retry.
static int bio_result(BIO* b, const Cell* r) {
    BIO_clear_retry_flags(b);
    if (r->type == T_ERROR) {
        if (err_code(r) != ERR_WOULD_BLOCK) return -1;
        BIO_set_retry_read(b);
        return -1;
    }
    int64_t n = r->type == T_INTEGER ? val_int(r) : -1;
    if (n == NET_NO_DATA) {
        BIO_set_retry_read(b);
        return -1;
    }
    return n < 0 ? -1 : (int)n;
}

static int port_bio_write(BIO* b, const char* data, int length) {
    Cell* found = bio_sub_port(b);
    if (!found || length < 0) return -1;
    Cell sub = *found;
    GcProtect keep;
    gc_protect_value(&sub);
    port_state_set_int(port_state(&sub), PS_NUM, length);
    Cell bytes;
    val_init_series(&bytes, T_BINARY, ser_make_string(data, (uint64_t)length), 0);
    gc_protect_value(&bytes);
    Cell r = bio_action(&sub, A_WRITE, &bytes);
    return bio_result(b, &r);
}

static int port_bio_read(BIO* b, char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    Cell* found = bio_sub_port(b);
    if (!found) return -1;
    Cell sub = *found;
    GcProtect keep;
    gc_protect_value(&sub);
    port_state_set_int(port_state(&sub), PS_NUM, length);
    // a scratch buffer another read still holds (a read inside a read) is not taken
    Series* s = BioScratch->type == T_BINARY ? val_series(BioScratch) : nullptr;
    if (s) val_init_none(BioScratch);
    else s = ser_make((uint64_t)length + 1, 1, false);
    ser_set_tail(s, 0);
    ser_reserve(s, (uint64_t)length + 1);
    Cell bytes;
    val_init_series(&bytes, T_BINARY, s, 0);
    gc_protect_value(&bytes);
    Cell r = bio_action(&sub, A_READ, &bytes);
    int n = bio_result(b, &r);
    Series* got = val_series(&bytes);
    if (n > 0) {
        if ((uint64_t)n > got->tail) n = (int)got->tail;
        if (n > length) n = length;
        std::memcpy(buffer, got->data, (size_t)n);
    }
    // only a buffer of a record's size is kept: the sub-port may have swapped in another
    if (got == s && s->allocated <= (1u << 20)) val_init_series(BioScratch, T_BINARY, s, 0);
    return n;
}

static int port_bio_puts(BIO* b, const char* text) { return port_bio_write(b, text, (int)std::strlen(text)); }

static long port_bio_ctrl(BIO* b, int cmd, long num, void* ptr) {
    switch (cmd) {
    case BIO_CTRL_GET_CLOSE: return BIO_get_shutdown(b);
    case BIO_CTRL_SET_CLOSE: BIO_set_shutdown(b, (int)num); return 1;
    case BIO_CTRL_FLUSH: case BIO_CTRL_DUP: return 1;
    case BIO_C_SET_FD:
        BIO_set_data(b, (void*)(intptr_t)*(int*)ptr);
        BIO_set_shutdown(b, (int)num);
        BIO_set_init(b, 1);
        return 1;
    case BIO_C_GET_FD: {
        if (!BIO_get_init(b)) return -1;
        int slot = (int)(intptr_t)BIO_get_data(b);
        if (ptr) *(int*)ptr = slot;
        return slot;
    }
    default: return 0;
    }
}

static int port_bio_create(BIO* b) {
    BIO_set_data(b, (void*)(intptr_t)-1);
    BIO_set_init(b, 0);
    BIO_clear_flags(b, ~0);
    return 1;
}

static int port_bio_destroy(BIO* b) { return b != nullptr; }

// ---- sessions ----

static SSL_CTX* make_context() {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) raise_ssl_error();
    SSL_CTX_set_options(c, SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(c) != 1) {
        SSL_CTX_free(c);
        raise_ssl_error();
    }
    return c;
}

static void library_init() {
    if (PortBioMethod) return;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    BIO_METHOD* m = BIO_meth_new(0x514 | BIO_TYPE_SOURCE_SINK, "port");
    BIO_meth_set_write(m, port_bio_write);
    BIO_meth_set_read(m, port_bio_read);
    BIO_meth_set_puts(m, port_bio_puts);
    BIO_meth_set_ctrl(m, port_bio_ctrl);
    BIO_meth_set_create(m, port_bio_create);
    BIO_meth_set_destroy(m, port_bio_destroy);
    PortBioMethod = m;
}

static std::string text_of(const Cell* v) {
    if (type_is_any_string(v->type)) {
        Series* s = val_series(v);
        uint64_t i = val_index(v) > s->tail ? s->tail : val_index(v);
        return std::string((const char*)s->data + i, s->tail - i);
    }
    Series* s = mold_form_value(v, nullptr, nullptr);
    return std::string((const char*)s->data, s->tail);
}

// The trust anchors' file is read by OpenSSL: the policy sees, and the library opens, the path
// as the file schemes normalise it, checked before anything is opened.
static std::string ca_file_path(const Cell* ca) {
    std::string text = text_of(ca), path;
    {
        GcHold hold;
        Cell file;
        val_init_series(&file, T_FILE, ser_make_string(text.data(), text.size()), 0);
        Series* full = file_full_path(NoneCell, &file);
        path.assign((const char*)full->data, full->tail);
    }
    sec_check_path(SEC_OP_READ, path.c_str());
    return path;
}

static void apply_ciphers(SSL* s, const Cell* list) {
    std::string text = text_of(list) + CipherFloor;
    if (SSL_set_cipher_list(s, text.c_str()) != 1) raise_ssl_error();
}

static uint32_t take_slot(const Cell* sub) {
    Series* t = val_series(SubPorts);
    for (uint32_t i = 0; i < t->tail; i++)
        if (ser_cell(t, i)->type == T_NONE) {
            *ser_cell(t, i) = *sub;
            return i;
        }
    *ser_append_cell(t) = *sub;
    return t->tail - 1;
}

static void free_session(SslPortState* ps) {
    if (ps->session) SSL_free(ps->session);
    if (ps->own_context) SSL_CTX_free(ps->own_context);
    ps->session = nullptr;
    ps->own_context = nullptr;
}

static void ssl_stop(const Cell* port, bool wait);

static void ssl_start(const Cell* port) {
    library_init();
    Context* st = port_state(port);
    SslPortState* ps = state_of(st);
    if (!sym_same(ps->protocol, sym_intern("ssl23", 0))) err_feature_na("tls");
    if (ps->session) return;
    Cell sub = *sub_port_of(port);
    GcProtect keep;
    gc_protect_value(&sub);
    SSL_CTX* ctx = SharedContext;
    Cell* ca = ca_file_of(st);
    if (ca->type != T_NONE) {
        std::string path = ca_file_path(ca);
        ps->own_context = make_context();
        ctx = ps->own_context;
        if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) != 1) {
            // the library's text names no file
            unsigned long e = ERR_get_error();
            ERR_clear_error();
            free_session(ps);
            std::string why = "no certificates in it";
            if (e) {
                char reason[256];
                ERR_error_string_n(e, reason, sizeof reason);
                const char* last = std::strrchr(reason, ':');   // the reason, after the library's codes
                why = last && last[1] ? last + 1 : reason;
            }
            std::string text = "cannot load the CA file " + path + ": " + why;
            err_raise_text(ERR_SSL_ERROR, text.c_str());
        }
    } else if (!SharedContext) {
        ctx = SharedContext = make_context();
    }
    SSL* s = SSL_new(ctx);
    if (!s) {
        free_session(ps);
        raise_ssl_error();
    }
    ps->session = s;
    bool ok = err_try([&] { apply_ciphers(s, ciphers_of(st)); }, nullptr);
    if (!ok) {
        free_session(ps);
        raise_ssl_error();
    }
    ps->slot = take_slot(&sub);
    BIO* b = BIO_new(PortBioMethod);
    int slot = (int)ps->slot;
    BIO_ctrl(b, BIO_C_SET_FD, BIO_NOCLOSE, &slot);
    SSL_set_bio(s, b, b);
    // The server must prove the port's host: a name (also sent for virtual hosting) or an address.
    Cell* host = port_field(port, PO_HOST);
    std::string name = text_of(host);
    bool set = host->type == T_TUPLE ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), name.c_str()) == 1
                                     : SSL_set1_host(s, name.c_str()) == 1 && SSL_set_tlsext_host_name(s, name.c_str()) == 1;
    Context* sst = port_state(&sub);
    uint32_t saved = port_state_flags(sst) & PF_NO_WAIT;
    if (set) {
        port_state_set_flags(sst, port_state_flags(sst) & ~PF_NO_WAIT);
        ERR_clear_error();
        bio_forget_pending();
        int r = SSL_connect(s);
        port_state_set_flags(sst, port_state_flags(sst) | saved);
        if (r != 1) {
            // a timeout or halt of the sub-port is what stopped the handshake
            Cell pending;
            if (!err_try([] { bio_raise_pending(); }, &pending)) {
                ssl_stop(port, false);
                err_throw(&pending);
            }
        }
        if (r == 1) {
            ps->flags |= SSL_SECURE;
            return;
        }
    }
    Cell error;
    err_try([&] { set ? raise_handshake_error(s) : raise_ssl_error(); }, &error);
    ssl_stop(port, false);
    err_throw(&error);
}

static void ssl_stop(const Cell* port, bool wait) {
    Context* st = port_state(port);
    SslPortState* ps = state_of(st);
    if (ps->session) {
        if (wait) {
            Context* sst = port_state(sub_port_of(port));
            uint32_t saved = port_state_flags(sst) & PF_NO_WAIT;
            port_state_set_flags(sst, port_state_flags(sst) & ~PF_NO_WAIT);
            // A peer that never answers the close-notify cannot hold the port: two tries at most.
            for (int k = 0; k < 2 && SSL_shutdown(ps->session) == 0; k++) {}
            bio_forget_pending();   // a close goes on whatever the peer does
            port_state_set_flags(sst, port_state_flags(sst) | saved);
        }
        Series* t = val_series(SubPorts);
        if (ps->slot < t->tail) val_init_none(ser_cell(t, ps->slot));
    }
    free_session(ps);
    ERR_clear_error();
    ps->flags &= ~SSL_SECURE;
}

// The session goes with the record (its sub-port's slot is freed by the stop of a close).
static void ssl_record_release(void* record) { free_session((SslPortState*)record); }

// ---- the handler ----

static Cell* pass_to_sub(const Cell* port, int action, const Cell* value) {
    Cell sub = *sub_port_of(port);
    GcProtect keep;
    gc_protect_value(&sub);
    port_state_set_int(port_state(&sub), PS_NUM, port_state_int(port_state(port), PS_NUM));
    Cell r = *port_do_action(&sub, action, value, nullptr, nullptr);
    *ResultCell = r;
    return ResultCell;
}

static Cell* secure_read(Context* st, Cell* buffer) {
    if (!type_is_any_string(buffer->type) && buffer->type != T_BINARY) err_raise_invalid_arg(buffer);
    SslPortState* ps = state_of(st);
    int64_t num = port_state_int(st, PS_NUM);
    if (num <= 0) return port_count_result(0);
    if (num > NET_CHUNK) num = NET_CHUNK;
    Series* b = val_series(buffer);
    ser_reserve(b, (uint64_t)num + 1);
    ERR_clear_error();
    bio_forget_pending();
    int n = SSL_read(ps->session, b->data + b->tail, (int)num);
    if (n <= 0) bio_raise_pending();
    if (n > 0) {
        ser_set_tail(b, b->tail + (uint32_t)n);
        b->data[b->tail] = 0;
        return port_count_result(n);
    }
    int e = SSL_get_error(ps->session, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return port_count_result(NET_NO_DATA);
    if (e == SSL_ERROR_ZERO_RETURN) return port_count_result(0);
    // Only a close-notify ends the data: a connection dropped without one may have been cut
    // by anyone on the way, and what came so far is no whole.
    unsigned long err = ERR_peek_error();
    if ((e == SSL_ERROR_SYSCALL && err == 0) || ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        err_raise_text(ERR_SSL_ERROR, "the connection was cut without a close_notify");
    }
    raise_ssl_error();
}

static Cell* secure_write(Context* st, const Cell* value) {
    if (!type_is_any_string(value->type) && value->type != T_BINARY) err_raise_invalid_arg(value);
    SslPortState* ps = state_of(st);
    Series* s = val_series(value);
    uint64_t from = val_index(value) > s->tail ? s->tail : val_index(value);
    uint64_t len = s->tail - from;
    int64_t num = port_state_int(st, PS_NUM);
    if (num >= 0 && (uint64_t)num < len) len = (uint64_t)num;
    if (len == 0) return port_count_result(0);
    if (len > INT32_MAX) len = INT32_MAX;
    ERR_clear_error();
    bio_forget_pending();
    int n = SSL_write(ps->session, s->data + from, (int)len);
    if (n <= 0) bio_raise_pending();
    if (n > 0) return port_count_result(n);
    int e = SSL_get_error(ps->session, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return port_count_result(NET_NO_DATA);
    raise_ssl_error();
}

static Cell* sub_port_make(const Cell* port) {
    std::string url = "tcp://" + text_of(port_field(port, PO_HOST));
    Cell* id = port_field(port, PO_PORT_ID);
    if (id->type == T_INTEGER) url += ":" + std::to_string(val_int(id));
    Cell spec;
    val_init_series(&spec, T_URL, ser_make_string(url.data(), url.size()), 0);
    GcProtect keep;
    gc_protect_value(&spec);
    Cell sub = *port_make(&spec, 0);
    if (sub.type != T_PORT) err_throw(&sub);
    *port_field(&sub, PO_TIMEOUT) = *port_field(port, PO_TIMEOUT);
    port_state_set_flags(port_state(&sub), PF_READ | PF_WRITE | PF_BINARY | PF_DIRECT);
    *port_field(port, PO_SUB_PORT) = sub;
    return port_field(port, PO_SUB_PORT);
}

static void ssl_init_port(const Cell* port, const Cell* spec, uint32_t protocol) {
    if (spec->type != T_PORT) sch_net_parse_host(port, spec);
    Context* st = port_state(port);
    Series* misc = ser_make_block(nullptr, 3);
    Cell mv;
    val_init_series(&mv, T_BLOCK, misc, 0);
    *port_state_field(st, PS_MISC) = mv;
    auto* fresh = (SslPortState*)port_record_make(port, SslIndex);
    fresh->protocol = protocol;
    // each value is made before its cell is appended, so the collector never sees a blank cell
    Cell v;
    val_init_none(ser_append_cell(misc));
    val_init_string(&v, DefaultCiphers, sizeof DefaultCiphers - 1);
    *ser_append_cell(misc) = v;
    val_init_none(ser_append_cell(misc));
    Cell* host = port_field(port, PO_HOST);
    if (host->type == T_NONE || (host->type == T_STRING && val_series(host)->tail <= val_index(host)))
        err_feature_na("ssl listen");
    if (spec->type == T_PORT) return;
    sub_port_make(port);
}

static bool mode_is(const Cell* w, const char* name) { return sym_same(val_word_sym(w), sym_intern(name, 0)); }

static void ssl_set_modes(const Cell* port, Context* st, Series* pairs) {
    SslPortState* ps = state_of(st);
    bool open = port_state_flags(st) & PF_OPEN;
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell* w = ser_cell(pairs, i);
        Cell v = *ser_cell(pairs, i + 1);
        if (mode_is(w, "ciphers")) {
            if (v.type != T_STRING) err_raise_invalid_arg(&v);
            *ciphers_of(st) = v;
            if (ps->session) apply_ciphers(ps->session, &v);
        } else if (mode_is(w, "anon-dh")) {
            if (v.type != T_LOGIC) err_raise_invalid_arg(&v);
            // Anonymous suites cannot authenticate the server; they are never offered.
            if (val_logic(&v)) err_feature_na("anon-dh");
            ps->flags &= ~SSL_ANON_DH;
        } else if (mode_is(w, "ca-file")) {
            if (v.type != T_NONE && !type_is_any_string(v.type)) err_raise_invalid_arg(&v);
            *ca_file_of(st) = v;
        } else if (mode_is(w, "secure")) {
            if (v.type != T_LOGIC) err_raise_invalid_arg(&v);
            if (val_logic(&v)) {
                if (!sym_same(ps->protocol, sym_intern("ssl23", 0))) err_feature_na("tls");
                if (open && !ps->session) ssl_start(port);
                ps = state_of(st);
                ps->flags |= SSL_SECURE;
            } else {
                if (open && ps->session) ssl_stop(port, true);
                ps = state_of(st);
                ps->flags &= ~SSL_SECURE;
            }
        } else {
            continue;
        }
        val_init_unset(ser_cell(pairs, i + 1));
    }
    sch_net_set_modes(sub_port_of(port), pairs);
}

static void ssl_get_modes(const Cell* port, Context* st, Series* pairs) {
    SslPortState* ps = state_of(st);
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell* w = ser_cell(pairs, i);
        Cell* v = ser_cell(pairs, i + 1);
        if (v->type != T_UNSET) continue;
        if (mode_is(w, "secure")) {
            val_init_logic(v, ps->session != nullptr);
        } else if (mode_is(w, "anon-dh")) {
            val_init_logic(v, (ps->flags & SSL_ANON_DH) != 0);
        } else if (mode_is(w, "ca-file")) {
            *v = *ca_file_of(st);
        } else if (mode_is(w, "ciphers")) {
            if (!ps->session) {
                *v = *ciphers_of(st);
                continue;
            }
            std::string out;
            STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(ps->session);
            for (int k = 0; list && k < sk_SSL_CIPHER_num(list); k++) {
                if (k) out += ":";
                out += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, k));
            }
            val_init_string(v, out.data(), out.size());
        }
    }
    sch_net_get_modes(sub_port_of(port), pairs);
}

static Series* pairs_arg(Context* frame) {
    Cell* p = arg(frame, PORT_ACTION_ARG_VALUE);
    if (p->type != T_BLOCK) err_raise_invalid_arg(p);
    return val_series(p);
}

static Cell* ssl_port_handler(Context* frame, int action, const char* protocol) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    const Cell* outer = CurrentPort;
    struct Restore {
        const Cell* saved;
        ~Restore() { CurrentPort = saved; }
    } restore{outer};
    CurrentPort = &port;
    // A record made anew after a close still knows its protocol.
    if (action != A_INIT) state_of(st)->protocol = sym_intern(protocol, 0);
    Cell* r = UnsetCell;
    // the sub-port waits as long as this port allows, also after a later change of timeout
    Cell* sub_field = port_field(&port, PO_SUB_PORT);
    if ((action == A_OPEN || action == A_READ || action == A_WRITE) && sub_field->type == T_PORT)
        *port_field(sub_field, PO_TIMEOUT) = *port_field(&port, PO_TIMEOUT);
    switch (action) {
    case A_INIT: ssl_init_port(&port, arg(frame, PORT_ACTION_ARG_VALUE), sym_intern(protocol, 0)); break;
    case A_OPEN: {
        Cell* sub = sub_port_of(&port);
        Context* sst = port_state(sub);
        if (port_state_flags(st) & PF_NO_WAIT) port_state_set_flags(sst, port_state_flags(sst) | PF_NO_WAIT);
        if (!type_is_any_string(port_state_field(st, PS_WITH)->type)) val_init_string(port_state_field(st, PS_WITH), "\r\n", 2);
        Cell s = *sub;
        port_do_action(&s, A_OPEN, nullptr, nullptr, nullptr);
        if (state_of(st)->flags & SSL_SECURE) {
            // a refused server leaves no connection behind
            Cell error;
            if (!err_try([&] { ssl_start(&port); }, &error)) {
                port_do_action_guarded(&s, A_CLOSE, nullptr, nullptr, nullptr);
                err_throw(&error);
            }
        }
        port_state_set_flags(st, port_state_flags(st) | PF_DIRECT);
        break;
    }
    case A_READ: {
        Cell buffer = *arg(frame, PORT_ACTION_ARG_VALUE);
        r = state_of(st)->session ? secure_read(st, &buffer) : pass_to_sub(&port, A_READ, &buffer);
        break;
    }
    case A_WRITE: {
        Cell value = *arg(frame, PORT_ACTION_ARG_VALUE);
        r = state_of(st)->session ? secure_write(st, &value) : pass_to_sub(&port, A_WRITE, &value);
        break;
    }
    case A_CLOSE: {
        if (state_of(st)->session) ssl_stop(&port, false);
        Cell s = *sub_port_of(&port);
        port_do_action(&s, A_CLOSE, nullptr, nullptr, nullptr);
        break;
    }
    case A_QUERY:
        if (state_of(st)->session) {
            val_init_logic(port_field(&port, PO_STATUS), true);
            r = TrueCell;
        } else {
            Cell s = *sub_port_of(&port);
            Cell q = *port_do_action(&s, A_QUERY, nullptr, nullptr, nullptr);
            *ResultCell = q;
            r = ResultCell;
        }
        break;
    case A_AWAKE: r = NoneCell; break;
    case A_GET_MODES: ssl_get_modes(&port, st, pairs_arg(frame)); break;
    case A_SET_MODES: ssl_set_modes(&port, st, pairs_arg(frame)); break;
    default: port_bad_action(action);
    }
    return r;
}

Cell* sch_ssl(Context* frame, int action) { return ssl_port_handler(frame, action, "ssl23"); }
Cell* sch_tls(Context* frame, int action) { return ssl_port_handler(frame, action, "tls1"); }

int sch_ssl_wait(WaitItem* item, const Cell* port) {
    Context* st = port_state(port);
    const Cell* outer = CurrentPort;
    struct Restore {
        const Cell* saved;
        ~Restore() { CurrentPort = saved; }
    } restore{outer};
    CurrentPort = port;
    Cell* sub = port_field(port, PO_SUB_PORT);
    uint32_t sfl = sub->type == T_PORT ? port_state_flags(port_state(sub)) : 0;
    uint32_t bits = sch_net_async_flags(port);
    if ((bits & 0x10) || !(sfl & (PF_OPEN | PF_CONNECTING)) || sub_socket(sub) < 0) {
        item->kind = WAIT_INACTIVE;
        return 0;
    }
    bits &= 0xF;
    if (!bits) bits = NET_ASYNC_READ;
    if (bits & NET_ASYNC_READ) {
        if (port_input_pending(st)) return 1;
        SslPortState* ps = state_of(st);
        if (ps->session && SSL_pending(ps->session) > 0) return 1;
    }
    wait_item_for_fd(item, port, sub_socket(sub), bits);
    return 0;
}

static const SchemeRow SslRows[] = {
    {"ssl", sch_ssl, sch_ssl_wait, sizeof(SslPortState), ssl_record_release},
    {"tls", sch_tls, sch_ssl_wait, sizeof(SslPortState), ssl_record_release},
};

void ssl_scheme_declare() { port_declare_scheme_rows(SslRows, 2); }

bool ssl_component_init() {
    if (!SubPorts) SubPorts = mem_root_block(ser_make_block(nullptr, 4));
    BioPending = mem_root_cell();
    val_init_none(BioPending);
    BioScratch = mem_root_cell();
    val_init_none(BioScratch);
    BioUnwind = nullptr;
    int indexes[2];
    port_register_scheme_rows(SslRows, 2, indexes);
    SslIndex = indexes[0];
    TlsIndex = indexes[1];
    return true;
}
