// A port's C record from outside: it goes with its port at close, when the collector finds the
// port unreachable (also when a script broke the port's state) and at shutdown, and with it
// the descriptor the device opened; a state a script rewrote never reaches another descriptor.
#include <gtest/gtest.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include "interp/boot.h"
#include "interp/eval.h"
#include "script_support.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/file_scheme.h"
#include "ports/console_port.h"
#include "ports/compress_port.h"
#include "ports/checksum_port.h"
#include "ports/security.h"

struct PortRecords : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/vantu-records-XXXXXX";
        dir = mkdtemp(tmpl);
        dir += "/";
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        boot_core_init();
        boot_base_init();
        port_init();
        sec_init();
        compress_port_init();
        checksum_port_init();
        con_port_init();
        sec_boot_defaults();
        run("system/script/path: %" + dir);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string run(const std::string& t) { return eval_molded(t.c_str()); }
    std::string get(const std::string& name) {
        std::ifstream f(dir + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static int open_descriptors() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d)) n++;
            closedir(d);
        }
        return n;
    }
    uint32_t file_records() { return port_record_count(file_scheme_index()); }
};

// Each way a port goes away frees its record and closes its descriptor, including a port
// whose state a script replaced, whose close can no longer run.
TEST_F(PortRecords, RecordsAndDescriptorsGoWithTheirPorts) {
    // (no script answers a port: the molder would keep it reachable until the next run)
    struct Case { const char* name; const char* script; const char* then; };
    const Case cases[] = {
        {"close", "p: open/direct %a.txt", "close p"},
        {"collector", "p: open/direct %a.txt 1", "p: none recycle"},
        {"collector, broken state", "p: open/direct %a.txt p/state: none", "p: none recycle"},
        {"collector, grafted state", "p: open/direct %a.txt q: make port! %b.txt q/state: p/state", "p: q: none recycle"},
        {"failed open", "try [open/direct/read %missing/none.txt]", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t records = file_records();
        int descriptors = open_descriptors();
        run(c.script);
        run(c.then);
        run("1 + 1");   // flagged ports are closed at the next safe point
        EXPECT_EQ(file_records(), records);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(PortRecords, ShutdownFreesRecordsWhoseCloseFails) {
    run("p: open/direct %a.txt q: open [scheme: 'compress direction: 'compress] p/state: q/state: none");
    EXPECT_GE(file_records(), 1u);
    int descriptors = open_descriptors();
    port_close_all();
    EXPECT_EQ(file_records(), 0u);
    EXPECT_EQ(compress_port_streams(), 0u);
    EXPECT_EQ(open_descriptors(), descriptors - 1);
}

// What the state says about the descriptor is a copy: rewriting it changes nothing.
TEST_F(PortRecords, ARewrittenStateKeepsItsOwnDescriptor) {
    int spare = dup(2);
    ASSERT_GE(spare, 0);
    std::string n = std::to_string(spare);
    EXPECT_EQ(run("p: open/direct/write %a.txt poke p/state/misc 1 " + n + " write-io p \"mine\" 4"), "4");
    EXPECT_EQ(run("close p p/state/misc/1"), "0");
    EXPECT_EQ(get("a.txt"), "mine");
    EXPECT_NE(fcntl(spare, F_GETFD), -1);   // closing the port left the named descriptor alone
    close(spare);
    EXPECT_EQ(run("p: open/seek %a.txt q: make port! %a.txt q/state: p/state "
                  "e: disarm try [copy q] e/code"), "501");
    run("close p");
}
