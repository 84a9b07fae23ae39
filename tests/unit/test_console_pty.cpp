// The console on a pseudo-terminal: the built program runs on the slave side, keys are typed
// on the master side and what the program writes there is read back.
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>

static std::string program_path() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "vantu";
    self[n] = 0;
    std::string p = self;
    return p.substr(0, p.rfind('/') + 1) + "vantu";
}

struct ConsolePty : ::testing::Test {
    int master = -1;
    pid_t child = -1;
    std::string seen;   // everything the program wrote
    std::string home;

    void SetUp() override {
        std::string path = program_path();
        if (access(path.c_str(), X_OK) != 0) GTEST_SKIP() << "no program at " << path;
        char dir[] = "/tmp/vantu-pty-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = dir;
        struct winsize ws = {24, 80, 0, 0};
        child = forkpty(&master, nullptr, nullptr, &ws);
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TERM", "xterm", 1);
            setenv("HOME", home.c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("COLUMNS");
            execl(path.c_str(), path.c_str(), "-s", "--nowandesk", (char*)nullptr);
            _exit(127);
        }
        ASSERT_TRUE(wait_for(">> ")) << seen;
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (!home.empty()) (void)!system(("rm -rf '" + home + "'").c_str());
    }
    void type(const std::string& keys) {
        ssize_t n = write(master, keys.data(), keys.size());
        ASSERT_EQ(n, (ssize_t)keys.size());
    }
    // Reads until the text has been written after `from`; false after the time limit.
    bool wait_for(const std::string& text, size_t from = 0, int ms = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text, from) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, (size_t)n);
        }
        return true;
    }
    // Types a line and waits for the text it should produce.
    bool enter(const std::string& keys, const std::string& expect) {
        size_t from = seen.size();
        type(keys);
        return wait_for(expect, from);
    }
    int exit_status() {
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ConsolePty, StartsOnAClearedScreenInRawMode) {
    EXPECT_NE(seen.find("\033[H\033[2J"), std::string::npos);
    struct termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(enter("1 + 2\r", "== 3\r\n")) << seen;
    EXPECT_TRUE(enter("print \"x^/y\"\r", "x\r\ny\r\n")) << seen;   // LF reaches the screen as CR LF
    type("quit\r");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(ConsolePty, EditingKeys) {
    struct Case { const char* keys; const char* expect; };
    const Case cases[] = {
        {"print \"ac\"\033OD\033OD" "b\r", "abc\r\n"},        // Left, Left, insert
        {"print 12x\177" "3 + 1\r", "124\r\n"},               // backspace
        {" + 2\033OH" "40\r", "== 42\r\n"},                    // Home
        {"print 4\033OH\033[4~" "2 + 1\r", "43\r\n"},          // Home, then End
        {"print 78\033OD\033[3~ + 1\r", "8\r\n"},              // Delete under the cursor
        {"print \"\033[Z\"\r", "[Z\r\n"},                      // an unknown key types its tail
        {"print [\r", "[    "},                                // an open block continues
        {"1 2]\r", "1 2\r\n"},
    };
    for (const Case& c : cases) EXPECT_TRUE(enter(c.keys, c.expect)) << c.keys << "\n" << seen;
}

TEST_F(ConsolePty, HistoryUpAndDown) {
    ASSERT_TRUE(enter("10 + 1\r", "== 11"));
    ASSERT_TRUE(enter("20 + 2\r", "== 22"));
    EXPECT_TRUE(enter("\033OA\033OA\033OB\r", "== 22")) << seen;   // b, a, b
    EXPECT_TRUE(enter("\033OA\033OA\033OA\r", "== 11")) << seen;   // past the oldest stays there
}

TEST_F(ConsolePty, TabCompletesWords) {
    ASSERT_TRUE(enter("zzqword: 42 zzpa: 1 zzpb: 2\r", "== 2"));
    EXPECT_TRUE(enter("zzq\t\r", "== 42")) << seen;                 // one match, and a space
    EXPECT_TRUE(enter("zzp\t\t", "zzpa zzpb")) << seen;             // two: listed on the second Tab
    EXPECT_TRUE(enter("b\r", "== 2")) << seen;
}

TEST_F(ConsolePty, LoneEscapeHaltsALongEvaluation) {
    size_t from = seen.size();
    type("loop 2000000000 [1]\r");
    usleep(300 * 1000);
    type("\033");
    EXPECT_TRUE(wait_for("(escape)", from, 10000)) << seen;
    EXPECT_TRUE(enter("1 + 1\r", "== 2")) << seen;
}

// Generating a key of the largest length the library takes runs for minutes: the Escape key
// stops the search.
TEST_F(ConsolePty, EscapeHaltsRsaKeyGeneration) {
    size_t from = seen.size();
    type("print \"search\" rsa-generate-key rsa-make-key 16384 65537 print \"done\"\r");
    ASSERT_TRUE(wait_for("search\r\n", from)) << seen;
    type("\033");
    EXPECT_TRUE(wait_for("(escape)", from, 30000)) << seen;
    EXPECT_EQ(seen.find("\ndone\r\n", from), std::string::npos);
    EXPECT_TRUE(enter("1 + 1\r", "== 2")) << seen;
}

TEST_F(ConsolePty, EscapeDoesNothingWhileBreakIsFalse) {
    ASSERT_TRUE(enter("system/console/break: false\r", "== false"));
    size_t from = seen.size();
    type("t: now/time + 2 until [now/time >= t] print \"done\"\r");
    usleep(300 * 1000);
    type("\033");
    EXPECT_TRUE(wait_for("done\r\n", from, 10000)) << seen;
    EXPECT_EQ(seen.find("(escape)", from), std::string::npos);
    EXPECT_TRUE(enter("1 + 1\r", "== 2")) << seen;   // the editor ignored the Escape key
}

// Typing and pasting cost the same per byte however long the line grows: a pasted line of a
// million bytes goes in whole and runs well within a generous deadline (when each byte
// recounted the line from its start, this took some twenty minutes).
TEST_F(ConsolePty, MillionBytePasteGoesInWhole) {
    const size_t length = 1000000;
    std::string keys = "print length? \"" + std::string(length, 'a') + "\"\r";
    const std::string want = "\r\n" + std::to_string(length) + "\r\n";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    size_t sent = 0;
    std::string tail;   // the last bytes written back: the echo itself is not kept
    // neither side may block on a full buffer while the other waits to write its own
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {master, (short)(POLLIN | (sent < keys.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        if (p.revents & POLLIN) {
            char buf[65536];
            ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ASSERT_GT(n, 0);
            tail.append(buf, (size_t)n);
            done = tail.find(want) != std::string::npos;
            if (tail.size() > 256) tail.erase(0, tail.size() - 256);
        }
        if ((p.revents & POLLOUT) && sent < keys.size()) {
            size_t chunk = std::min<size_t>(4096, keys.size() - sent);
            ssize_t n = write(master, keys.data() + sent, chunk);
            if (n > 0) sent += (size_t)n;
        }
    }
    EXPECT_EQ(sent, keys.size());
    EXPECT_TRUE(done) << "the pasted line did not run in time; last output: " << tail;
}
