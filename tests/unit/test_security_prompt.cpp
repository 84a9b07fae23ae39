// The question the policy puts to the user: a run given the source of its script (a script
// launched from the download cache) names that source in every prompt, and a refusal raises.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "interp/boot.h"
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/options.h"
#include "interp/series.h"
#include "ports/port.h"
#include "ports/port_hooks.h"
#include "ports/security.h"

static std::string LastPrompt;
static int capture_deny(const char* prompt) {
    LastPrompt = prompt;
    return 0;
}

static int ask_code(int op, int access_class, const char* target) {
    Cell text, e;
    val_init_series(&text, T_STRING, ser_make_string(target, std::strlen(target)), 0);
    gc_protect_value(&text);
    bool ok = err_try([&] { sec_check(op, access_class, &text); }, &e);
    gc_unprotect(1);
    return ok ? 0 : err_code(&e);
}

TEST(SecurityPrompt, NamesTheSourceOfALaunchedScript) {
    boot_core_init();
    boot_base_init();
    port_init();
    sec_init();
    SecurityPolicy saved = Security;
    const char* saved_link = Options.link_text;
    uint32_t saved_flags = Options.flags;
    int (*saved_hook)(const char*) = PortHooks.security_ask;
    Options.flags &= ~(OPT_NO_CONSOLE | OPT_CGI);
    PortHooks.security_ask = capture_deny;
    Security.net = SEC_ASK;
    Security.file = 0x222;

    Options.link_text = nullptr;
    EXPECT_EQ(ask_code(SEC_OP_WRITE, SEC_NET, "tcp://127.0.0.1:9"), 514);
    EXPECT_EQ(LastPrompt, "Script requests permission to open a port for read/write on: tcp://127.0.0.1:9");

    Options.link_text = "http://127.0.0.1:8080/apps/x.vn";
    EXPECT_EQ(ask_code(SEC_OP_READ, SEC_FILE, "/etc/hostname"), 514);
    EXPECT_EQ(LastPrompt, "Script requests permission to open a port for read only on: /etc/hostname"
                          " (script from http://127.0.0.1:8080/apps/x.vn)");
    EXPECT_EQ(ask_code(SEC_OP_WRITE, SEC_NET, "tcp://127.0.0.1:25"), 514);
    EXPECT_NE(LastPrompt.find("(script from http://127.0.0.1:8080/apps/x.vn)"), std::string::npos);

    // lowering the policy asks too, and a refusal raises new-level
    Cell e;
    EXPECT_FALSE(err_try([&] { eval_do_cstring("secure allow"); }, &e));
    EXPECT_EQ(err_code(&e), 513);
    EXPECT_EQ(LastPrompt, "Script requests permission to lower security level (script from http://127.0.0.1:8080/apps/x.vn)");

    PortHooks.security_ask = saved_hook;
    Options.link_text = saved_link;
    Options.flags = saved_flags;
    Security = saved;
}

// Work the user did not ask for (the console's completion) never asks and never ends the
// program: what would ask or quit is refused, and the question is not put.
TEST(SecurityPrompt, NoAskingRefusesWithoutTheQuestion) {
    boot_core_init();
    boot_base_init();
    port_init();
    sec_init();
    SecurityPolicy saved = Security;
    uint32_t saved_flags = Options.flags;
    int (*saved_hook)(const char*) = PortHooks.security_ask;
    Options.flags &= ~(OPT_NO_CONSOLE | OPT_CGI);
    PortHooks.security_ask = capture_deny;
    Security.net = SEC_QUIT;
    Security.file = 0x222;

    LastPrompt.clear();
    EXPECT_FALSE(sec_no_asking(true));
    EXPECT_EQ(ask_code(SEC_OP_READ, SEC_FILE, "/etc/hostname"), 514);
    EXPECT_EQ(ask_code(SEC_OP_WRITE, SEC_NET, "tcp://127.0.0.1:9"), 514);   // quit level: refused, no exit
    Cell e;
    EXPECT_FALSE(err_try([&] { eval_do_cstring("secure allow"); }, &e));
    EXPECT_EQ(err_code(&e), 513);
    EXPECT_EQ(LastPrompt, "");
    EXPECT_TRUE(sec_no_asking(false));

    // off again: the question is put
    EXPECT_EQ(ask_code(SEC_OP_READ, SEC_FILE, "/etc/hostname"), 514);
    EXPECT_EQ(LastPrompt, "Script requests permission to open a port for read only on: /etc/hostname");

    PortHooks.security_ask = saved_hook;
    Options.flags = saved_flags;
    Security = saved;
}
