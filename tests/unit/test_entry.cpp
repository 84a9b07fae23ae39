// The program entry's process work: exit statuses, the failed exec of launch, collecting
// children, the fatal exit, the terminate signals and the resolver and audio processes.
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "ports/audio.h"
#include "ports/devterm.h"
#include "ports/port_hooks.h"
#include "ports/process.h"
#include "ports/resolver.h"
#include "ports/signals.h"

TEST(EntryExitStatus, ANonZeroCodeNeverLeavesAsSuccess) {
    // An exit status keeps only the low eight bits of the code, so 256, 512, -256 and 0x10000
    // would all arrive as 0. The table expects 1 for those. Codes with a non-zero low byte keep
    // that byte: 257 gives 1 and -1 gives 255.
    const struct { int code, status; } cases[] = {
        {0, 0}, {1, 1}, {3, 3}, {255, 255}, {256, 1}, {512, 1}, {257, 1}, {-1, 255}, {-256, 1},
        {0x10000, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(proc_exit_status(c.code), c.status) << c.code;
}

TEST(EntryExitStatus, AFailedExecExits127WithTheReason) {
    static char name[] = "/nonexistent/vantu-no-such-program";
    // The list ends with a null pointer because the exec calls find its end that way.
    static char* args[] = {name, nullptr};
    // The block runs in a child process, so the globals it sets stay unchanged for the other
    // tests. The pattern is matched against the child's standard error.
    EXPECT_EXIT(
        {
            ExecPath = name;
            ExecArgs = args;
            _exit(proc_run_exec());
        },
        ::testing::ExitedWithCode(127), "cannot run /nonexistent/vantu-no-such-program: No such file");
}

namespace {
// The hook is a plain function pointer with no context argument, so the events go into a global
// that the test clears first.
std::vector<std::pair<int, int>> child_events;
void record_child(int pid, int code) { child_events.push_back({pid, code}); }

// Calls proc_reap_children until it has collected n children (or gives up after about 5 s).
void reap(size_t n) {
    // A call that collects a child is followed at once by the next one; only an empty call sleeps
    // 10 ms. Running out of tries reports nothing here, so the caller has to check the count.
    for (int tries = 0; child_events.size() < n && tries < 500; tries++)
        if (!proc_reap_children()) usleep(10000);
}
}  // namespace

TEST(EntryReapChildren, ReportsExitCodesAndSignalDeathsOnePerCall) {
    child_events.clear();
    void (*saved)(int, int) = PortHooks.child_event;
    PortHooks.child_event = record_child;
    pid_t exited = fork();
    // The child leaves by _exit so that it doesn't run the exit handlers or flush the buffered
    // output it shares by copy with the test process.
    if (exited == 0) _exit(3);
    pid_t killed = fork();
    if (killed == 0) {
        // Waits for the SIGKILL, which can't be caught, so this child ends by signal and is
        // expected to be reported as -1.
        pause();
        _exit(0);
    }
    kill(killed, SIGKILL);
    usleep(100000);   // both have ended before the first call
    ASSERT_EQ(proc_reap_children(), 1);
    ASSERT_EQ(child_events.size(), 1u);   // one child per call
    reap(2);
    PortHooks.child_event = saved;
    ASSERT_EQ(child_events.size(), 2u);
    // The two children may be collected in either order, so each event is matched by its pid.
    for (auto [pid, code] : child_events) {
        if (pid == exited) EXPECT_EQ(code, 3);
        else if (pid == killed) EXPECT_EQ(code, -1);
        else ADD_FAILURE() << "unknown child " << pid;
    }
    EXPECT_EQ(proc_reap_children(), 0);
}

namespace {
int close_hook_calls;
void close_ports_then_fail_again() {
    close_hook_calls++;
    dev_term_fatal_exit("second");   // a fatal exit inside the clean-up
}
// Writes straight to descriptor 2, without buffering, so the text lands after the fatal message
// and isn't lost at an immediate exit. The length leaves out the closing null.
void close_ports_and_say_so() {
    static const char text[] = "[ports closed]";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
}
}  // namespace

TEST(EntryFatalExit, WritesTheMessageClosesThePortsAndExits50) {
    // The pattern is anchored at both ends, so it also proves the order: message, line end, then
    // the hook's text.
    EXPECT_EXIT(
        {
            FatalExitArmed = 1;
            PortHooks.close_all_ports = close_ports_and_say_so;
            dev_term_fatal_exit("VANTU Internal Error: #401");
        },
        ::testing::ExitedWithCode(50), "^VANTU Internal Error: #401\r\n\\[ports closed\\]$");
}

TEST(EntryFatalExit, ASecondFatalExitDuringTheCleanUpExitsAtOnce) {
    EXPECT_EXIT(
        {
            FatalExitArmed = 1;
            PortHooks.close_all_ports = close_ports_then_fail_again;
            dev_term_fatal_exit("first");
        },
        ::testing::ExitedWithCode(50), "^first\r\n$");
}

TEST(EntryTerminateSignal, EachTerminatingSignalEndsWith50AndTheMessage) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // Status 50 can only come from the poll here: if sig_poll returned, the child would end
        // with 0 and fail the match.
        EXPECT_EXIT(
            {
                signal(signo, SIG_DFL);   // not ignored: the handler takes it
                FatalExitArmed = 1;
                sig_install();
                raise(signo);   // only noted: the orderly exit runs at the next poll
                sig_poll();
                _exit(0);
            },
            ::testing::ExitedWithCode(50), "^VANTU terminated\r\n$")
            << strsignal(signo);
    }
}

// No time is measured. The sleep outlasts the limit, so a process that failed to end by itself
// would reach _exit(0) and be caught by its status.
TEST(EntryTerminateSignal, WithNobodyPollingTheProcessStillEndsWithin2Seconds) {
    EXPECT_EXIT(
        {
            FatalExitArmed = 1;
            sig_install();
            raise(SIGTERM);
            sleep(5);   // blocked where nothing polls
            _exit(0);
        },
        ::testing::ExitedWithCode(50), "^VANTU terminated\r\n$");
}

TEST(EntryTerminateSignal, ASecondSignalEndsAtOnce) {
    // Nothing polls between the two signals, so the second must end the process itself. The empty
    // pattern accepts whatever was written.
    EXPECT_EXIT(
        {
            FatalExitArmed = 1;
            sig_install();
            raise(SIGTERM);
            raise(SIGTERM);
            _exit(0);
        },
        ::testing::ExitedWithCode(50), "");
}

TEST(EntryTerminateSignal, AnInterruptIgnoredAtStartStaysIgnored) {
    // Status 7 differs from both 0 and the 50 of a terminated process, so it shows that the code
    // after raise was reached.
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            FatalExitArmed = 1;
            sig_install();
            raise(SIGHUP);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(EntryTerminateSignal, DuringAFatalExitItEndsAtOnceWithoutASecondMessage) {
    EXPECT_EXIT(
        {
            FatalExitArmed = 1;
            sig_install();
            PortHooks.close_all_ports = [] { raise(SIGTERM); };
            dev_term_fatal_exit("console gone");
        },
        ::testing::ExitedWithCode(50), "^console gone\r\n$");
}

namespace {
// Reads one reply, waiting at most 5 s so that a missing one fails the comparison instead of
// hanging the test. Each recv is expected to return one whole message.
std::string receive_text(int fd) {
    char buf[300];
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval timeout = {5, 0};
    if (select(fd + 1, &readable, nullptr, nullptr, &timeout) != 1) return "(no reply)";
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "(failed)" : std::string(buf, (size_t)n);
}
// Signal 0 only asks whether the pid exists. An ended child that nobody has waited for still
// exists, so false also means it was collected.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }
}  // namespace

TEST(EntryResolverProcess, AnswersRequestsByNumberAndEndsOnQ) {
    resolver_process();
    ASSERT_GT(ResolverPid, 0);
    pid_t pid = ResolverPid;
    // Only names and addresses that /etc/hosts answers, and malformed ones that need no lookup.
    const char* requests[] = {"H1 localhost", "X9 nonsense", "A27 127.0.0.1", "A28 1.2.3.x", "H29 "};
    // All requests go out before any reply is read, so the replies must come back in request
    // order, each carrying its request's number.
    for (const char* r : requests) send(ResolverSocket, r, strlen(r), 0);
    EXPECT_EQ(receive_text(ResolverSocket), "A1 127.0.0.1");
    EXPECT_EQ(receive_text(ResolverSocket), "H27 localhost");   // the unknown request has no reply
    EXPECT_EQ(receive_text(ResolverSocket), "E28 ");
    EXPECT_EQ(receive_text(ResolverSocket), "E29 ");
    resolver_stop();
    EXPECT_EQ(ResolverPid, 0);
    EXPECT_EQ(ResolverSocket, -1);
    EXPECT_FALSE(alive(pid));
}

TEST(EntryResolverProcess, EndsOnTerminatingSignalsWithCodeZero) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        resolver_process();
        pid_t pid = ResolverPid;
        kill(pid, signo);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must catch the signal and exit normally; dying from the signal itself would
        // fail here.
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signo);
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signo);
        resolver_stop();   // already gone: nothing to wait for
    }
}

namespace {
// A frame is a four-byte length in host byte order followed by that many bytes. MSG_WAITALL joins
// partial arrivals, so a short count means the other end closed or the read failed.
bool receive_frame(int fd, std::string* body) {
    uint32_t length;
    if (recv(fd, &length, sizeof length, MSG_WAITALL) != (ssize_t)sizeof length) return false;
    body->resize(length);
    return length == 0 || recv(fd, body->data(), length, MSG_WAITALL) == (ssize_t)length;
}
}  // namespace

TEST(EntryAudioProcess, AnswersPlayAndFormatRequestsAndEndsOnQ) {
    sound_helper_start();
    ASSERT_GT(AudioPid, 0);
    pid_t pid = AudioPid;
    uint32_t format[3] = {44100, 16 * 65536 + 2, 0};
    // Only the first two of the three numbers are sent, making a 9-byte request with its letter.
    std::string ask = "M" + std::string((const char*)format, 8);
    ASSERT_EQ(sound_send(AudioSocket, ask.data(), (uint32_t)ask.size()), 0);
    std::string reply;
    ASSERT_TRUE(receive_frame(AudioSocket, &reply));
    EXPECT_EQ(reply, "E");   // no sound device here

    // The counted string constructor keeps the zero bytes. The body is 1 + 20 + 100000 = 100021
    // bytes, so it also tests a frame much larger than the others.
    std::string play = "P" + std::string(20, '\0') + std::string(100000, '\x80');
    ASSERT_EQ(sound_send(AudioSocket, play.data(), (uint32_t)play.size()), 0);
    ASSERT_TRUE(receive_frame(AudioSocket, &reply));
    EXPECT_EQ(reply, "E");

    ASSERT_EQ(sound_send(AudioSocket, "C", 1), 0);   // nothing playing: no answer
    sound_helper_stop();
    EXPECT_EQ(AudioPid, 0);
    EXPECT_FALSE(alive(pid));
}

TEST(EntryAudioProcess, EndsWhenTheInterpreterEndIsClosed) {
    sound_helper_start();
    pid_t pid = AudioPid;
    // Closing this end is the only notice the helper gets; it must see the end of the stream and
    // exit with 0.
    close(AudioSocket);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The helper was collected and its socket closed by hand, so both globals are reset here.
    // Stale values could later name an unrelated process or descriptor.
    AudioPid = 0;
    AudioSocket = -1;
}
