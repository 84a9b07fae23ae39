// Ports, files and the security policy reached from the language, in a directory the test
// makes and removes: whole-content reads and writes, line modes, seek and direct ports,
// directories, modes, and refused accesses that leave the file untouched.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"
#include "script_support.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/console_port.h"
#include "ports/compress_port.h"
#include "ports/security.h"

// Gives each test a directory of its own, which is both the prefix used by `put` and `get` and the
// script path. `%a.txt` in a script and `put("a.txt", ...)` therefore name the same file.
struct Ports : ::testing::Test {
    // Ends in a slash, so that a file name can be appended directly.
    std::string dir;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vantu-ports-XXXXXX";
        dir = mkdtemp(tmpl);
        dir += "/";
        // Starts with everything allowed, so a refusal in a test comes from the `secure` call that
        // the test makes.
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        boot_core_init();
        boot_base_init();
        port_init();
        sec_init();
        compress_port_init();
        con_port_init();
        sec_boot_defaults();
        // Comes last because it evaluates source and so needs the interpreter and its ports set
        // up.
        run(("system/script/path: %" + dir).c_str());
    }
    void TearDown() override {
        // Security is global and some tests tighten it; this keeps their rules from outliving
        // them.
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string run(const char* text) { return eval_molded(text); }
    // Takes scripts put together with `dir`; plain literals go to the overload above.
    std::string run(const std::string& t) { return run(t.c_str()); }
    void put(const std::string& name, const std::string& bytes) {
        // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
        // statement, so the bytes are in the file before the next script runs.
        std::ofstream(dir + name, std::ios::binary) << bytes;
    }
    // A missing file also reads as an empty string, which is why tests for absence use access()
    // instead.
    std::string get(const std::string& name) {
        std::ifstream f(dir + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// Rows of a table run in order in one interpreter, so a port opened as `p` in one row is used by
// the rows after it.
struct Case { const char* text; const char* result; };

// Text reads turn CRLF, CR and LF into one newline, and /binary leaves the bytes alone. /part
// counts after that conversion: 3 gives `a`, newline, `b`, where three raw bytes would end at the
// first LF. With /with just the given ending is converted, so the lone CR stays. A final newline
// adds no empty line.
TEST_F(Ports, WholeContentReadsConvertLineEnds) {
    put("a.txt", "a\r\nb\rc\n");
    put("e.txt", "");
    put("n.txt", "x\ny");
    const Case cases[] = {
        {"read %a.txt", "\"a^/b^/c^/\""},
        {"read/binary %a.txt", "#{610D0A620D630A}"},
        {"read/lines %a.txt", "[\"a\" \"b\" \"c\"]"},
        {"read/lines %n.txt", "[\"x\" \"y\"]"},
        {"read/lines %e.txt", "[]"},
        {"read %e.txt", "\"\""},
        {"read/part %a.txt 3", "\"a^/b\""},
        {"read/with %a.txt \"^M^/\"", "\"a^/b^Mc^/\""},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
}

// A plain write replaces the whole content, as the single "x" after two longer lines shows. /lines
// ends every item with a newline, the last one included.
TEST_F(Ports, WritesReplaceOrAppendAndConvertLines) {
    EXPECT_EQ(run("write %w.txt \"one^/\""), "unset");
    EXPECT_EQ(get("w.txt"), "one\n");
    run("write/append %w.txt \"two\"");
    EXPECT_EQ(get("w.txt"), "one\ntwo");
    run("write %w.txt \"x\"");
    EXPECT_EQ(get("w.txt"), "x");
    run("write/lines %w.txt [\"a\" \"b\"]");
    EXPECT_EQ(get("w.txt"), "a\nb\n");
    // /with sets what each newline becomes in the file, here CR and LF.
    run("write/with %w.txt \"a^/b\" \"^M^/\"");
    EXPECT_EQ(get("w.txt"), "a\r\nb");
    run("write/binary %w.txt #{00FF}");
    // The length 2 is needed because the first byte is zero and would otherwise end the literal.
    EXPECT_EQ(get("w.txt"), std::string("\0\xff", 2));
    run("write/part %w.txt \"abcdef\" 2");
    EXPECT_EQ(get("w.txt"), "ab");
    run("write %w.txt 42");
    EXPECT_EQ(get("w.txt"), "42");
}

// The refinement named does not depend on the order written: `open/seek/direct` reports `direct`,
// although `seek` comes first.
TEST_F(Ports, RefinementConflictsNameTheFirstRow) {
    put("a.txt", "x");
    EXPECT_EQ(run("e: disarm try [read/binary/lines %a.txt] reduce [e/code e/arg1]"), "[334 binary]");
    EXPECT_EQ(run("e: disarm try [open/seek/direct %a.txt] reduce [e/code e/arg1]"), "[334 direct]");
}

// Picking past the end gives none, but `first` on an empty port raises 315. Opening an open port
// is an error (502) while closing a closed one is not; reading a closed port raises 501 and names
// its file as a url.
TEST_F(Ports, BufferedPortsAreSeriesOfTheirContent) {
    put("a.txt", "hello");
    const Case cases[] = {
        {"p: open %a.txt length? p", "5"},
        {"first p", "#\"h\""},
        {"pick p 5", "#\"o\""},
        {"pick p 6", "none"},
        {"index? next p", "2"},
        {"copy skip p 3", "\"lo\""},
        {"copy/part p 2", "\"he\""},
        {"tail? tail p", "true"},
        {"e: disarm try [open p] e/code", "502"},
        {"close p close p", "unset"},
        {"e: disarm try [length? p] reduce [e/code e/arg1 e/arg2]", "[501 port \"file://a.txt\"]"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
    put("e.txt", "");
    // The port is closed before `e/code` is read, so the expected error does not leave it open.
    EXPECT_EQ(run("p: open %e.txt e: disarm try [first p] close p e/code"), "315");
}

// The removal changes the buffered content, and the file is compared after `close`, when that
// content has been written back.
TEST_F(Ports, ADirtyBufferedPortIsRewrittenAtClose) {
    put("a.txt", "abcdef");
    run("p: open %a.txt remove/part p 2 close p");
    EXPECT_EQ(get("a.txt"), "cdef");
}

// Positions count from 1 and the values are bytes: `at p 4` starts at the digit 3, giving 33 34
// 35, and the tenth byte is the integer 57, the code of `9`. Two bytes inserted at the tail raise
// the length from 10 to 12.
TEST_F(Ports, SeekPortsReadAndWriteAtPositions) {
    put("s.bin", "0123456789");
    const Case cases[] = {
        {"p: open/seek %s.bin length? p", "10"},
        {"copy/part at p 4 3", "#{333435}"},
        {"pick p 10", "57"},
        {"p: insert tail p \"AB\" length? head p", "12"},
        {"close p", "unset"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
    EXPECT_EQ(get("s.bin"), "0123456789AB");
}

// A last line without a newline is still delivered; asking for one more gives none.
TEST_F(Ports, DirectPortsReadLinesAcrossDeviceReads) {
    put("d.txt", "ab\r\ncd\nlast");
    EXPECT_EQ(run("p: open/direct/lines/read %d.txt reduce [first p first p first p pick p 1]"),
              "[\"ab\" \"cd\" \"last\" none]");
    run("close p");
    EXPECT_EQ(run("p: open/direct/read %d.txt x: copy p close p x"), "\"ab^/cd^/last\"");
    // a CR at the end of one device read and a LF at the start of the next make one LF
    put("c.txt", std::string(2047, 'x') + "\r\nz");
    // 2047 characters put the CR at byte 2048 and the LF at 2049. If the pair were taken as two
    // line ends, an empty line would come before "z".
    EXPECT_EQ(run("p: open/direct/lines/read %c.txt reduce [length? first p first p]"), "[2047 \"z\"]");
    run("close p");
}

// An open port and a file name answer to different mode sets. Changing `lines` leaves `binary` as
// it was, while `read` on an open port and `full-path` on a file are refused with 305 and named in
// `arg1`.
TEST_F(Ports, ModesOfPortsAndFiles) {
    put("m.txt", "x");
    chmod((dir + "m.txt").c_str(), 0644);
    const Case cases[] = {
        {"p: open/binary %m.txt get-modes p 'binary", "true"},
        {"get-modes p [read lines]", "[read: true lines: false]"},
        {"get-modes p 'port-modes", "[read write binary lines no-wait direct]"},
        {"set-modes p [lines: false] get-modes p 'binary", "true"},
        {"e: disarm try [set-modes p [read: true]] reduce [e/code e/arg1]", "[305 read]"},
        {"close p get-modes %m.txt 'owner-write", "true"},
        {"set-modes %m.txt [owner-read: false] get-modes %m.txt [owner-read world-read]",
         "[owner-read: false world-read: true]"},
        {"e: disarm try [set-modes %m.txt [full-path: %x]] reduce [e/code e/arg1]", "[305 full-path]"},
        {"date? get-modes %m.txt 'modification-date", "true"},
        {"length? get-modes %m.txt 'file-modes", "19"},
        {"length? get-modes %m.txt 'copy-modes", "17"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
    struct stat sb;
    stat((dir + "m.txt").c_str(), &sb);
    // 0644 without the owner's read bit, 0400, is 0244. The mask drops the file type bits that
    // stat puts in the same field.
    EXPECT_EQ(sb.st_mode & 07777, 0244u);
    // /allow sets the owner's bits alone, so group and others get nothing: 0600.
    run("write/allow %o.txt \"x\" [read write]");
    stat((dir + "o.txt").c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(Ports, DirectoriesListRenameAndDelete) {
    mkdir((dir + "d").c_str(), 0755);
    mkdir((dir + "d/sub").c_str(), 0755);
    put("d/x.txt", "1");
    // Sorted because the system lists a directory in no fixed order. Subdirectories carry a
    // trailing slash.
    EXPECT_EQ(run("sort read %d/"), "[%sub/ %x.txt]");
    // Changing an entry of a directory port renames the file; reading "1" under the new name shows
    // that the content moved along.
    EXPECT_EQ(run("p: open %d/ q: find p %x.txt change q %y.txt close p read %d/y.txt"), "\"1\"");
    // One entry is left after the removal: the subdirectory.
    EXPECT_EQ(run("p: open %d/ remove find p %y.txt close p length? read %d/"), "1");
    EXPECT_EQ(access((dir + "d/y.txt").c_str(), F_OK), -1);
    EXPECT_EQ(run("open/new %d/made/ exists-port: make port! %d/made query exists-port exists-port/status"), "directory");
    // Still the port from the script above. Its target was given as `made` and has a slash once
    // the query found a directory.
    EXPECT_EQ(run("exists-port/target"), "%made/");
}

TEST_F(Ports, PathsResolveAgainstTheScriptPath) {
    // Replaces the random directory from SetUp, so that the expected paths can be written out. The
    // ports are made but not opened, so these paths need not exist.
    run("system/script/path: %/home/user/");
    // `..` drops a component, and a path that ends in a directory has an empty target. A leading
    // `//` starts one level above the script path, but a double slash further in, a climb above
    // the root or an unknown user raises 515.
    const Case cases[] = {
        {"p: make port! %a.txt reduce [p/path p/target]", "[%/home/user/ %a.txt]"},
        {"p: make port! %../x.txt reduce [p/path p/target]", "[%/home/ %x.txt]"},
        {"p: make port! %./ reduce [p/path p/target]", "[%/home/user/ %\"\"]"},
        {"p: make port! %b/.. reduce [p/path p/target]", "[%/home/user/ %\"\"]"},
        {"p: make port! %//a reduce [p/path p/target]", "[%/home/ %a]"},
        {"p: make port! file:///etc/x reduce [p/path p/target]", "[%/etc/ %x]"},
        {"e: disarm try [make port! %a//b] e/code", "515"},
        {"e: disarm try [make port! %/..] e/code", "515"},
        {"e: disarm try [make port! %~no-such-user-here/x] e/code", "515"},
        {"p: make port! %/tmp/x.txt reduce [p/path p/target]", "[%/tmp/ %x.txt]"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
}

// The policy set in the first row stays in force for the rows below. Reading still works; a
// refused write neither empties the existing file nor creates a new one.
TEST_F(Ports, RefusedAccessLeavesTheFileUntouched) {
    put("keep.txt", "old");
    const Case cases[] = {
        {"secure [file [allow read throw write]] read %keep.txt", "\"old\""},
        {"e: disarm try [write %keep.txt \"new\"] e/code", "514"},
        {"e: disarm try [write %fresh.txt \"new\"] e/code", "514"},
        {"e: disarm try [secure [net [throw write]]] e/code", "305"},
        {"e: disarm try [secure bogus] e/code", "305"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
    EXPECT_EQ(get("keep.txt"), "old");
    EXPECT_EQ(access((dir + "fresh.txt").c_str(), F_OK), -1);
}

// `public` begins with the same letters as `pub` and `PUB` differs just in case, yet neither falls
// under the rule for `pub`. All three directories exist, so the 514 comes from the policy and not
// from a missing path.
TEST_F(Ports, DirectoryRulesMatchWholeComponentsWithCase) {
    run(("secure [file throw %" + dir + "pub allow]").c_str());
    mkdir((dir + "pub").c_str(), 0755);
    mkdir((dir + "public").c_str(), 0755);
    mkdir((dir + "PUB").c_str(), 0755);
    EXPECT_EQ(run("write %pub/a \"1\" read %pub/a"), "\"1\"");
    EXPECT_EQ(run("e: disarm try [write %public/a \"1\"] e/code"), "514");
    EXPECT_EQ(run("e: disarm try [write %PUB/a \"1\"] e/code"), "514");
}

// A kind with the same level for every access is reported as one word, and a mixed one as a block.
// `execute` was not named in the call and keeps its `allow`.
TEST_F(Ports, SecureQueryReportsWithoutChanging) {
    EXPECT_EQ(run("secure query"), "[net allow library allow shell allow file allow]");
    run("secure [file [allow read quit write]]");
    EXPECT_EQ(run("secure query"), "[net allow library allow shell allow file [allow read quit write allow execute]]");
}

// The source directory allows everything and the target refuses writes, so it is the check on the
// new name that raises 514. The file stays where it was.
TEST_F(Ports, RenameChecksBothEnds) {
    mkdir((dir + "open").c_str(), 0755);
    mkdir((dir + "shut").c_str(), 0755);
    put("open/f", "1");
    run(("secure [file allow %" + dir + "shut [allow read throw write]]").c_str());
    EXPECT_EQ(run(("p: open %open/ e: disarm try [change p %../shut/f] close p e/code")), "514");
    EXPECT_EQ(get("open/f"), "1");
}

// Times that are zero or negative are accepted and give none like the others. A block may hold one
// time: the second is refused and named in the error.
TEST_F(Ports, WaitOnTimes) {
    const Case cases[] = {
        {"wait 0", "none"},
        {"wait -1", "none"},
        {"wait 0.05", "none"},
        {"wait 0:00:00.01", "none"},
        {"e: disarm try [wait [1 2]] reduce [e/code e/arg1]", "[305 2]"},
        {"e: disarm try [wait [\"x\"]] e/code", "305"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;
}

// The zlib stream belongs to the port: close releases it, and so does the collector for a
// port nobody refers to; the locals a script can change are never read back.
TEST_F(Ports, CompressStreamsBelongToTheirPorts) {
    // Counts are compared with this starting value, so streams opened elsewhere do not disturb the
    // test.
    uint32_t before = compress_port_streams();
    run("p: open [scheme: 'compress direction: 'compress] q: open [scheme: 'compress direction: 'decompress]");
    EXPECT_EQ(compress_port_streams(), before + 2);
    // Junk in the port's locals must not change the output, which has to equal what `compress`
    // gives for the same text.
    EXPECT_EQ(run("p/locals/state: \"junk\" p/locals/length: 99 p/locals/do-compress: false "
                  "insert p \"abc\" update p equal? copy p compress \"abc\""), "true");
    // The assignment after `close p` gives the script a known result, reached when the close
    // raises no error.
    EXPECT_EQ(run("close p compress-port-closed: true"), "true");
    EXPECT_EQ(compress_port_streams(), before + 1);
    // Dropping the last reference and recycling just flags the port, so the count is read after
    // one more script.
    run("q: none recycle");
    run("1 + 1");   // flagged ports are closed at the next safe point
    EXPECT_EQ(compress_port_streams(), before);
    // Clearing the state flags before the close must not keep the stream from being released.
    EXPECT_EQ(run("p: open [scheme: 'compress direction: 'compress] p/state/flags: 0 close p 0"), "0");
    EXPECT_EQ(compress_port_streams(), before);
}
