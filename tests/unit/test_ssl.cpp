// ssl ports and https against TLS servers on 127.0.0.1 run by the test itself: a throwaway
// certificate authority and server certificates made in memory, trusted through the ca-file
// mode; a certificate for another host and one from an unknown authority are refused.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "interp/component.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/console_port.h"
#include "ports/compress_port.h"
#include "ports/security.h"
#include "ports/net.h"
#include "ports/resolver.h"
#include "script_support.h"

namespace {

// Makes EC certificates, serves them from three single-threaded TLS listeners and drives the
// interpreter's port words against them as script text. make_cert fills KeyCert pairs that the
// fixture keeps in static members; SetUp writes the authority's certificate to a PEM file, starts
// one TlsServer per leaf certificate and then boots the interpreter. Tests go through run, which
// returns the molded result, so expected strings carry their own quotes. Script words such as p
// and b keep their values between run calls within a test.
struct KeyCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject because the "hash" key identifier is computed from the
    // subject's public key, so make_cert must have set that key before it calls here.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // A failed assertion returns from add_ext only and make_cert carries on. ASSERT macros need a
    // void function, which make_cert is not.
    ASSERT_NE(e, nullptr);
    // X509_add_ext stores its own copy, so e still has to be freed here.
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
}

// A certificate for subject cn with the given alternative names, signed by issuer (self when null).
KeyCert make_cert(const char* cn, const char* alt_names, const KeyCert* issuer, long serial) {
    KeyCert kc;
    kc.key = EVP_EC_gen("P-256");   // quick to make, strong enough for the default security level
    kc.cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(kc.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
    // Valid from an hour ago until an hour ahead. The pairs are made once per process, so the last
    // handshake must come within an hour of the first SetUp.
    X509_gmtime_adj(X509_getm_notAfter(kc.cert), 3600);
    X509_set_pubkey(kc.cert, kc.key);
    X509_NAME* name = X509_get_subject_name(kc.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
    // With no issuer the certificate signs itself, so its subject name must already be filled in
    // when it is copied as the issuer name.
    X509* signer = issuer ? issuer->cert : kc.cert;
    X509_set_issuer_name(kc.cert, X509_get_subject_name(signer));
    // The alternative names also choose the kind: null makes an authority that may sign others, a
    // list makes a server certificate, even a self-signed one.
    if (alt_names) {
        add_ext(kc.cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(kc.cert, signer, NID_subject_alt_name, alt_names);
    } else {
        add_ext(kc.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(kc.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    add_ext(kc.cert, signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names, key, dates and extensions set
    // above.
    X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256());
    return kc;
}

// Serves one certificate on 127.0.0.1: a "GET " request gets an HTTP page, any other line
// comes back as "pong: " and the line. Each connection is one exchange.
struct TlsServer {
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    int port = 0;
    // Set by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;

    void start(const KeyCert& kc) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, kc.cert);
        SSL_CTX_use_PrivateKey(ctx, kc.key);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0, so the kernel picks a free port and getsockname reads it back.
        // Listening before the thread starts lets clients connect as soon as start returns.
        bind(listener, (sockaddr*)&a, sizeof a);
        listen(listener, 8);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    void serve() {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // The 100 ms limit lets the loop notice stop when no client comes.
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            timeval tv{3, 0};
            // A client that goes silent makes the blocked read fail after 3 seconds, so one stuck
            // connection cannot hold up finish forever.
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* s = SSL_new(ctx);
            SSL_set_fd(s, fd);
            // The handshake fails when a client refuses the certificate, which some tests provoke;
            // the server then just takes the next connection.
            if (SSL_accept(s) == 1) exchange(s);
            SSL_free(s);
            // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
            close(fd);
        }
    }
    void exchange(SSL* s) {
        std::string in;
        char buf[512];
        while (in.find('\n') == std::string::npos) {
            int n = SSL_read(s, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, (size_t)n);
        }
        std::string out;
        if (in.rfind("GET ", 0) == 0) {
            while (in.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(s, buf, sizeof buf);
                if (n <= 0) return;
                in.append(buf, (size_t)n);
            }
            // The path lies between the first two spaces: in "GET /x HTTP/1.0" the second space is
            // at 6, and 6 - 4 = 2 characters give "/x".
            std::string body = "secret page for " + in.substr(4, in.find(' ', 4) - 4) + "\n";
            out = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body;
        } else {
            out = "pong: " + in;
        }
        SSL_write(s, out.data(), (int)out.size());
        // "hold" keeps the socket quiet for a while after the reply
        if (in.rfind("hold", 0) == 0) usleep(700000);
        SSL_shutdown(s);
    }
    // The thread uses listener and ctx, so it is joined before either is released. Skipping this
    // call would end the process, since destroying a joinable std::thread terminates it.
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
        SSL_CTX_free(ctx);
    }
};

struct Ssl : ::testing::Test {
    // made once: key generation is the slow part
    static inline KeyCert ca, good, other_host, stranger;
    TlsServer good_server, other_server, stranger_server;
    std::string ca_file;

    void SetUp() override {
        // ca.cert doubles as the "already made" mark. other_host has a good chain but the wrong
        // name, while stranger has the right names but no trusted signer, so each fails for one
        // reason.
        if (!ca.cert) {
            ca = make_cert("VANTU test CA", nullptr, nullptr, 1);
            good = make_cert("localhost", "DNS:localhost,IP:127.0.0.1", &ca, 2);
            other_host = make_cert("elsewhere.invalid", "DNS:elsewhere.invalid", &ca, 3);
            stranger = make_cert("localhost", "DNS:localhost,IP:127.0.0.1", nullptr, 4);
        }
        char tmpl[] = "/tmp/vantu-ssl-ca-XXXXXX";
        int fd = mkstemp(tmpl);
        // mkstemp has replaced the X's in tmpl by now, so the copy holds the real file name.
        ca_file = tmpl;
        FILE* f = fdopen(fd, "w");
        PEM_write_X509(f, ca.cert);
        fclose(f);
        good_server.start(good);
        other_server.start(other_host);
        stranger_server.start(stranger);

        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        boot_core_init();
        resolver_process();
        net_reset();
        boot_base_init();
        port_init();
        sec_init();
        compress_port_init();
        con_port_init();
        sec_boot_defaults();
        component_load_all(false);
        component_run_blocks();
        run("system/options/quiet: true");
        // code-of runs a block and gives the error's code and first argument as one string, such
        // as "305 3", or "none" when nothing fails. set/any lets the block return an unset value.
        run("code-of: func [b] [either error? set/any 'e try b [e: disarm e reform [e/code e/arg1]] [\"none\"]]");
    }
    void TearDown() override {
        net_reset();
        resolver_stop();
        good_server.finish();
        other_server.finish();
        stranger_server.finish();
        unlink(ca_file.c_str());
    }
    std::string run(const std::string& t) { return eval_molded(t.c_str()); }
    // host is pasted in as script source: a name needs its own quotes to become a string, an
    // address goes in bare.
    std::string spec(const TlsServer& s, const char* host = "\"localhost\"") {
        return "[scheme: 'ssl host: " + std::string(host) + " port-id: " + std::to_string(s.port) + " timeout: 5]";
    }
    std::string ca_value() const { return "to file! \"" + ca_file + "\""; }
};

TEST_F(Ssl, ASecurePortTalksBothWaysAndCloses) {
    for (const char* host : {"\"localhost\"", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        // The port opens in the clear while the server already waits in SSL_accept, so set-modes
        // has to start the handshake within the server's 3 seconds.
        EXPECT_EQ(run("p: open/binary " + spec(good_server, host) + " get-modes p 'secure"), "false");
        EXPECT_EQ(run("set-modes p compose [ca-file: (" + ca_value() + ") secure: true] get-modes p [secure]"),
                  "[secure: true]");
        EXPECT_EQ(run("query p"), "true");
        EXPECT_EQ(run("write-io p \"ping 1^/\" 7"), "7");
        // One read may bring only part of the reply, so reads append to b until 13 bytes are in: 6
        // for "pong: " and 7 for the echoed line with its newline.
        EXPECT_EQ(run("b: make binary! 64 n: 0 while [all [n < 13 0 < k: read-io p b 64]] [n: n + k] to string! b"),
                  "\"pong: ping 1^/\"");
        // the server's close-notify ends the data
        EXPECT_EQ(run("read-io p b 64"), "0");
        EXPECT_EQ(run("close p get-modes p 'secure"), "false");
    }
    // active ciphers after going secure, the configured list before
    EXPECT_EQ(run("p: open/binary " + spec(good_server) + " get-modes p 'ciphers"),
              "\"ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH\"");
    // The configured list contains the texts RC4 and ADH but not AES, so this answer cannot be
    // that list.
    EXPECT_EQ(run("set-modes p compose [ca-file: (" + ca_value() + ") secure: true] c: get-modes p 'ciphers "
                  "all [find c \"AES\" not find c \"RC4\" not find c \"ADH\"]"),
              "true");
    run("close p");
}

TEST_F(Ssl, WaitSeesDecryptedBytesTheSocketNoLongerHolds) {
    run("p: open/binary " + spec(good_server));
    run("set-modes p compose [ca-file: (" + ca_value() + ") secure: true] write-io p \"hold^/\" 5");
    // Takes 1 of the 11 reply bytes; the other 10 stay decrypted in the TLS layer, where polling
    // the socket would not show them.
    EXPECT_EQ(run("b: make binary! 16 read-io p b 1"), "1");
    // the whole record was taken off the socket by that read
    EXPECT_EQ(run("same? p wait [p 0.3]"), "true");
    EXPECT_EQ(run("read-io p b 64 to string! b"), "\"pong: hold^/\"");
    run("close p");
}

TEST_F(Ssl, ServersThatCannotProveTheHostAreRefused) {
    struct Case { TlsServer* server; const char* host; const char* reason; };
    const Case cases[] = {
        {&other_server, "\"localhost\"", "mismatch"},
        {&good_server, "\"elsewhere.invalid\"", "mismatch"},
        {&stranger_server, "\"localhost\"", "self"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string host = c.host;
        // elsewhere.invalid resolves nowhere: the sub-port goes to 127.0.0.1, the check uses the name
        std::string open = "p: open/binary " + spec(*c.server, c.host);
        if (host == "\"elsewhere.invalid\"")
            open = "p: make port! " + spec(*c.server, c.host) + " p/sub-port/host: 127.0.0.1 open/binary p";
        run(open);
        std::string r = run("code-of [set-modes p compose [ca-file: (" + ca_value() + ") secure: true]]");
        // Position 0 is the quote of the molded string, so the error code starts at 1.
        EXPECT_EQ(r.find("612 "), 1u) << r;
        EXPECT_NE(r.find(c.reason), std::string::npos) << r;
        EXPECT_EQ(run("get-modes p 'secure"), "false");
        run("close p");
    }
    // secure asked before the open: the refused open leaves the sub-port closed
    run("p: make port! " + spec(other_server));
    run("set-modes p compose [ca-file: (" + ca_value() + ") secure: true]");
    // The first character tells a 6xx error from a successful open, which would give the n of
    // "none".
    EXPECT_EQ(run("first code-of [open/binary p]"), "#\"6\"");
    EXPECT_EQ(run("query p/sub-port"), "none");
    // without the test authority the good server is a stranger too
    run("p: open/binary " + spec(good_server));
    EXPECT_EQ(run("code-of [set-modes p [secure: true]]").find("612 "), 1u);
    run("close p");
}

TEST_F(Ssl, ModesAndTheTlsScheme) {
    struct Row { const char* text; const char* result; };
    // The rows run in order and share p, made in the second one. No port is opened, so secure
    // still reads false after being set to true.
    const Row cases[] = {
        {"t: make port! [scheme: 'tls host: \"localhost\" port-id: 1] code-of [set-modes t [secure: true]]",
         "\"328 tls\""},
        {"p: make port! [scheme: 'ssl host: \"localhost\" port-id: 1] code-of [set-modes p [ciphers: 3]]",
         "\"305 3\""},
        {"code-of [set-modes p [secure: 1]]", "\"305 1\""},
        {"code-of [set-modes p [anon-dh: true]]", "\"328 anon-dh\""},
        {"set-modes p [ciphers: \"HIGH\" secure: true] get-modes p [ciphers secure anon-dh]",
         "[ciphers: \"HIGH\" secure: false anon-dh: false]"},
        {"code-of [make port! [scheme: 'ssl port-id: 1]]", "\"328 ssl listen\""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
}

TEST_F(Ssl, HttpsReadsAPageOverAVerifiedSession) {
    // read makes its own port from the url, leaving no port to call set-modes on, so the authority
    // is given through this setting.
    run("net-utils/ssl-ca-file: " + ca_value());
    std::string url = "https://localhost:" + std::to_string(good_server.port) + "/a/page.txt";
    EXPECT_EQ(run("read " + url), "\"secret page for /a/page.txt^/\"");
    std::string by_ip = "https://127.0.0.1:" + std::to_string(good_server.port) + "/x";
    EXPECT_EQ(run("read " + by_ip), "\"secret page for /x^/\"");
    std::string wrong = "https://localhost:" + std::to_string(other_server.port) + "/x";
    EXPECT_EQ(run("first code-of [read " + wrong + "]"), "#\"6\"");
    run("net-utils/ssl-ca-file: none");
    EXPECT_EQ(run("first code-of [read " + url + "]"), "#\"6\"");
}

}  // namespace
