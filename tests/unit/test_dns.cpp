// Lookup slots and the replies of the resolver process: slot ids, answers matched by request
// number, replies that are stale or malformed, and lookups through the wait loop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <csignal>
#include <string>
#include "interp/boot.h"
#include "interp/mold.h"
#include "ports/dns.h"
#include "ports/net.h"
#include "ports/resolver.h"

namespace {
struct Dns : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        resolver_process();
        net_reset();
    }
    void TearDown() override {
        for (int id = 1; id <= DNS_SLOTS_MAX; id++) dev_dns_slot_free(id);
        net_reset();
        resolver_stop();
    }
    std::string result(int id, bool wait) {
        Cell out;
        dev_dns_result(id, wait, &out);
        return std::string((const char*)mold_value(&out, nullptr, nullptr)->data);
    }
    // A slot with a name request in flight; the real reply is read only inside a wait.
    int sent(const char* name) {
        int id = dev_dns_slot_alloc();
        Cell v;
        val_init_string(&v, name, strlen(name));
        EXPECT_EQ(dev_dns_start(id, &v), 1);
        return id;
    }
};
}  // namespace

TEST_F(Dns, SlotIdsRunFrom1To256AndTheLowestFreeIsReused) {
    for (int k = 1; k <= DNS_SLOTS_MAX; k++) ASSERT_EQ(dev_dns_slot_alloc(), k);
    EXPECT_EQ(dev_dns_slot_alloc(), -1);
    dev_dns_slot_free(7);
    dev_dns_slot_free(256);
    EXPECT_EQ(dev_dns_slot_alloc(), 7);
    EXPECT_EQ(dev_dns_slot_alloc(), 256);
    EXPECT_EQ(dev_dns_slot_alloc(), -1);
}

TEST_F(Dns, RepliesAreMatchedByNumberAndCheckedBeforeUse) {
    int id = sent("localhost");
    int32_t number = dev_dns_slot_find(id)->request;
    struct { std::string reply; } dropped[] = {
        {"A" + std::to_string(number + 5) + " 10.0.0.1"},   // another request's
        {"Z" + std::to_string(number) + " 10.0.0.1"},       // unknown letter
        {"A"},                                              // no number
        {"A" + std::to_string(number) + "x 10.0.0.1"},      // number not followed by a space
        {"A99999999999999999999 1.1.1.1"},                  // number out of range
    };
    for (auto& d : dropped) {
        dev_dns_take_reply(d.reply.data(), d.reply.size());
        EXPECT_FALSE(dev_dns_answered(id)) << d.reply;
    }
    EXPECT_EQ(result(id, false), "-3");
    std::string good = "A" + std::to_string(number) + " 10.1.2.3";
    dev_dns_take_reply(good.data(), good.size());
    EXPECT_TRUE(dev_dns_answered(id));
    EXPECT_EQ(result(id, false), "10.1.2.3");
    EXPECT_EQ(result(id, false), "-1");   // read once; nothing outstanding any more
    dev_dns_take_reply(good.data(), good.size());   // a late copy finds no request
    EXPECT_FALSE(dev_dns_answered(id));
}

TEST_F(Dns, MalformedAnswersFailTheLookup) {
    struct { const char* letter; const char* rest; } cases[] = {
        {"A", "1.2.3"}, {"A", "not an address"}, {"H", "name for a name lookup"}, {"E", ""},
    };
    for (auto& c : cases) {
        int id = sent("localhost");
        std::string reply = c.letter + std::to_string(dev_dns_slot_find(id)->request) + " " + c.rest;
        dev_dns_take_reply(reply.data(), reply.size());
        EXPECT_TRUE(dev_dns_answered(id)) << reply;
        EXPECT_EQ(result(id, false), "none") << reply;
        dev_dns_slot_free(id);
    }
    // An address lookup: a name too long for a slot fails instead of being cut.
    int id = dev_dns_slot_alloc();
    Cell t;
    val_init_string(&t, "127.0.0.1", 9);
    ASSERT_EQ(dev_dns_start(id, &t), 1);
    std::string reply = "H" + std::to_string(dev_dns_slot_find(id)->request) + " " + std::string(300, 'n');
    dev_dns_take_reply(reply.data(), reply.size());
    EXPECT_EQ(result(id, false), "none");
}

TEST_F(Dns, LookupsWaitForTheResolverInTheWaitLoop) {
    EXPECT_EQ(dev_dns_name_to_address("localhost"), htonl(0x7f000001));
    const char* name = dev_dns_address_to_name(htonl(0x7f000001));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "localhost");
    EXPECT_EQ(dev_dns_name_to_address(std::string(254, 'a').c_str()), 0u);   // refused, not cut
    int id = sent("localhost");
    EXPECT_EQ(result(id, true), "127.0.0.1");
}

TEST_F(Dns, BadTargetsAreInvalidSpecs) {
    int id = dev_dns_slot_alloc();
    for (const std::string& text : {std::string("1.2.3.4.5.6.7.8.9.10.11.12"), std::string("a\0b", 3)}) {
        Cell v;
        val_init_string(&v, text.data(), text.size());
        Cell error;
        EXPECT_FALSE(err_try([&] { dev_dns_start(id, &v); }, &error));
        EXPECT_EQ(err_code(&error), ERR_INVALID_SPEC);
    }
}

TEST_F(Dns, AGoneResolverTimesOutTheLookupsInFlightAndTheNextStartsANewOne) {
    dev_dns_slot_free(dev_dns_slot_alloc());   // the network is set up while the resolver answers
    pid_t first = ResolverPid;
    kill(ResolverPid, SIGSTOP);                 // the request is queued, and never answered
    int id = sent("localhost");
    kill(ResolverPid, SIGKILL);
    Cell error;   // never waited for without end, and not taken for a name that does not exist
    EXPECT_FALSE(err_try([&] { result(id, true); }, &error));
    EXPECT_EQ(err_code(&error), ERR_TIMEOUT);
    id = sent("localhost");
    EXPECT_EQ(result(id, true), "127.0.0.1");
    EXPECT_NE(ResolverPid, first);
}
