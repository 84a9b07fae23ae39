// Serial lines on pseudo-terminals: the slave side is named in system/ports/serial and opened
// as the line, the test talks on the master side. Line modes the pty driver cannot keep (CS7,
// PARENB) are checked on the mode builder; the rest round-trips through the driver.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <fstream>
#include <unistd.h>
#include "interp/boot.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/console_port.h"
#include "ports/security.h"
#include "ports/serial.h"
#include "script_support.h"

// Exercises serial ports from both ends: scripts work the port while the test plays the device at
// the other end of a pseudo-terminal. The fixture opens five pairs and lists their names in order,
// so port1 to port5 in a URL reach lines[0] to lines[4]. Script results come back from run as
// molded text, bytes are sent and taken on the master, and the settings are read from the slave
// descriptor the test keeps open. Closing the master makes a hang-up, and leaving it unread makes
// a line that takes no more. Open ports are closed before the pairs they use.
struct PtyLine {
    int master = -1, slave = -1;
    std::string name;   // "pts/N", as system/ports/serial holds it
    bool open_pair() {
        char path[128];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
        // With a non-blocking master, a read that finds nothing returns at once, so take keeps to
        // its deadline.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Drops the leading "/dev/", five characters: "/dev/pts/3" becomes "pts/3".
        name = std::string(path).substr(5);
        return true;
    }
    // The -1 marks an end as closed. A test that closes the master itself must set it too, or the
    // number would be closed twice, perhaps after something else has got it.
    void close_pair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = slave = -1;
    }
    // What the line sent, waiting up to a second for the count.
    std::string take(size_t count) {
        // Comes back with fewer bytes when the second runs out, and with more than count when more
        // was already waiting, so a comparison of the result also catches surplus output.
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            struct pollfd p{master, POLLIN, 0};
            // Polling in steps of 50 ms lets the loop look at the deadline again when nothing
            // arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            char b[256];
            ssize_t n = read(master, b, sizeof b);
            if (n > 0) got.append(b, (size_t)n);
        }
        return got;
    }
    // A failed ASSERT leaves only this function, and the calling test goes on.
    void send(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Terminal settings belong to the device, not to a descriptor, so this sees what the port set
    // through its own descriptor, also after the port is closed.
    struct termios modes() {
        struct termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

// Five pairs are one more than the four lines that may be open at once, which the limit test
// needs.
struct Serial : ::testing::Test {
    PtyLine lines[5];
    void SetUp() override {
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        boot_core_init();
        boot_base_init();
        port_init();
        sec_init();
        con_port_init();
        serial_set_defaults();
        // Builds a script such as system/ports/serial: [ "pts/3" "pts/4"], run last in the set-up
        // so that this list is the one in force.
        std::string names = "system/ports/serial: [";
        for (auto& l : lines) {
            // A failure here skips the test body but TearDown still runs, and pairs never opened
            // hold -1 and are passed over.
            ASSERT_TRUE(l.open_pair());
            names += " \"" + l.name + "\"";
        }
        run(names + "]");
    }
    void TearDown() override {
        port_close_all();
        for (auto& l : lines) l.close_pair();
        // The policy is a global that outlives the test. One test denies file access, which would
        // otherwise carry over.
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
    }
    std::string run(const std::string& t) { return eval_molded(t.c_str()); }
};

TEST_F(Serial, BytesPassBothWaysThroughTheLine) {
    EXPECT_EQ(run("p: open serial://port1/115200 p/timeout: 2 p/port-id"), "\"" + lines[0].name + "\"");
    EXPECT_EQ(serial_lines_open(), 1);
    // The newline arrives as a single byte, so the line adds no carriage return on output.
    run("insert p \"hello^/\"");
    EXPECT_EQ(lines[0].take(6), "hello\n");
    lines[0].send("abc");
    EXPECT_EQ(run("b: make string! 10 read-io p b 10 b"), "\"abc\"");
    lines[0].send("xyz");
    EXPECT_EQ(run("copy/part p 3"), "\"xyz\"");
    // Bytes are kept as sent in binary mode; one read gives what is there, at most num.
    lines[0].send(std::string("\x00\xff\r\n", 4));
    // Two of the four waiting bytes are read and the rest stay queued. The next read-io appends to
    // the same b, which is why it then shows all four, carriage return included.
    EXPECT_EQ(run("set-modes p [binary: true] b: make binary! 2 n: read-io p b 2 reduce [n b]"), "[2 #{00FF}]");
    EXPECT_EQ(run("read-io p b 10 b"), "#{00FF0D0A}");
    // A pending read is what wait sees.
    EXPECT_EQ(run("none? wait [p 0]"), "true");
    lines[0].send("!");
    EXPECT_EQ(run("same? p wait [p 2]"), "true");
    EXPECT_EQ(run("close p"), "unset");
    EXPECT_EQ(serial_lines_open(), 0);
}

TEST_F(Serial, OpenAppliesTheFieldsAndUpdateReappliesThem) {
    struct termios before = lines[1].modes();
    // Fields are told apart by their values, not their places: 2 is the stop bits, odd the parity
    // and 19200 the speed, though elsewhere the speed follows the port directly. Flow control is
    // not given, so it stays at its default, on.
    run("p: open serial://port2/2/odd/19200");
    struct termios t = lines[1].modes();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);   // raw: no line discipline between the ends
    run("p/speed: 300 p/stop-bits: 1 p/rts-cts: false p/parity: 'none update p");
    t = lines[1].modes();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B300);
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS | PARODD));
    // A speed with no termios constant is refused with error 505, which carries the speed.
    EXPECT_EQ(run("p/speed: 12345 e: disarm try [update p] reduce [e/code e/arg1]"), "[505 12345]");
    run("close p");
    // Closing puts back what the line had before.
    t = lines[1].modes();
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
}

TEST_F(Serial, TheDefaultsAre9600EightNoneOneWithFlowControl) {
    // Without a port in the URL the first name in the list is used, hence lines[0].
    run("p: open serial://");
    struct termios t = lines[0].modes();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_FALSE(t.c_cflag & (CSTOPB | PARENB));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IGNPAR);
}

TEST_F(Serial, ModesTheDriverDropsAreBuiltAsAsked) {
    struct Case { SerialSettings in; tcflag_t size, set, clear; speed_t speed; };
    const Case cases[] = {
        {{9600, 8, SERIAL_PARITY_NONE, 1, true}, CS8, CRTSCTS | CLOCAL | CREAD, CSTOPB | PARENB | PARODD, B9600},
        {{300, 7, SERIAL_PARITY_EVEN, 2, false}, CS7, PARENB | CSTOPB | CLOCAL | CREAD, CRTSCTS | PARODD, B300},
        {{115200, 8, SERIAL_PARITY_ODD, 1, false}, CS8, PARENB | PARODD, CSTOPB | CRTSCTS, B115200},
    };
    for (auto& c : cases) {
        // Starting from zeroed modes means a flag found set below was put there by the builder.
        struct termios t{};
        t.c_iflag = IGNPAR;
        ASSERT_TRUE(serial_build_modes(&c.in, &t));
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.in.speed;
        // The mask holds several flags, so it is compared with itself. A test for non-zero would
        // pass with just one of them set.
        EXPECT_EQ(t.c_cflag & c.set, c.set) << c.in.speed;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.in.speed;
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_iflag, (tcflag_t)IGNPAR);   // only the control flags and speeds change
    }
    SerialSettings odd_speed{10000, 8, SERIAL_PARITY_NONE, 1, true};
    struct termios t{};
    EXPECT_FALSE(serial_build_modes(&odd_speed, &t));
}

TEST_F(Serial, ReadsTimeOutOrAnswerAtOnceWithoutWaiting) {
    run("p: open serial://port1 p/timeout: 1");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("b: make string! 10 e: disarm try [read-io p b 10] reduce [e/code e/id]"), "[518 serial-timeout]");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the one-second timeout was really waited out, with a little slack
    // for timing.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.0);
    start = std::chrono::steady_clock::now();
    // With no-wait set and nothing there, read-io answers -4 and copy gives an empty string.
    // Neither raises the time-out error.
    EXPECT_EQ(run("set-modes p [no-wait: true] read-io p b 10"), "-4");
    EXPECT_EQ(run("copy p"), "\"\"");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    // Data that comes while waiting ends the wait.
    run("set-modes p [no-wait: false] p/timeout: 5");
    start = std::chrono::steady_clock::now();
    // run blocks this process until data comes, so a child that inherits the master sends it 0.3 s
    // later.
    pid_t child = fork();
    if (child == 0) {
        usleep(300000);
        (void)!write(lines[0].master, "late", 4);
        // _exit leaves without the exit handlers and stream flushing that the child copied from
        // the test process.
        _exit(0);
    }
    EXPECT_EQ(run("clear b read-io p b 4 b"), "\"late\"");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    waitpid(child, nullptr, 0);
}

TEST_F(Serial, AHungUpLineFailsAtOnce) {
    run("p: open serial://port1 p/timeout: 5");
    close(lines[0].master);
    lines[0].master = -1;
    auto start = std::chrono::steady_clock::now();
    // The same hang-up shows in two ways: read-io returns -1 while copy raises error 504. Both
    // must come well before the five-second timeout.
    EXPECT_EQ(run("read-io p make string! 4 4"), "-1");
    EXPECT_EQ(run("e: disarm try [copy p] e/code"), "504");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_EQ(run("close p"), "unset");
}

// A copy that has read bytes keeps them when the line then times out or hangs up; the
// failure comes at the next read.
TEST_F(Serial, ACopyKeepsWhatItReadBeforeAFailure) {
    run("p: open/binary serial://port1 p/timeout: 1");
    lines[0].send("abc");
    // copy goes on reading until the line is silent for the timeout, then returns what it has. The
    // second copy has read nothing, so its time-out is raised.
    EXPECT_EQ(run("copy p"), "#{616263}");
    EXPECT_EQ(run("e: disarm try [copy p] e/code"), "518");
    run("close p");
    run("p: open serial://port2 p/timeout: 1");
    lines[1].send("text");
    EXPECT_EQ(run("copy p"), "\"text\"") << "a time-out after text";
    // The line hangs up once the copy has taken what was sent and waits for more.
    run("p/timeout: 30");
    lines[1].send("last");
    // The master passes to the thread below, which closes it. The -1 keeps TearDown from closing
    // it again.
    int master = lines[1].master, slave = lines[1].slave;
    lines[1].master = -1;
    // FIONREAD counts the bytes waiting unread on the slave side, and -1 stands for a failed call.
    auto queued = [slave] {
        int n = 0;
        return ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queued() == 0 && std::chrono::steady_clock::now() < until) poll(nullptr, 0, 5);
    // The bytes must be queued before the copy starts, or the thread would take an empty queue for
    // one already read. The check comes before the thread exists because returning with an
    // unjoined std::thread ends the program.
    ASSERT_GT(queued(), 0);
    // The id is taken here because the helper has to watch this thread, the one that runs the
    // copy, and not itself.
    std::string stat = "/proc/self/task/" + std::to_string(gettid()) + "/stat";
    std::thread hang_up([master, queued, stat, until] {
        // The state letter follows the thread name in parentheses, as in "12 (name) S". The last
        // ')' is searched for because the name may hold one itself, and S means sleeping.
        auto asleep = [&stat] {
            std::ifstream f(stat);
            std::string line;
            std::getline(f, line);
            size_t close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
        };
        while (std::chrono::steady_clock::now() < until && (queued() != 0 || !asleep())) poll(nullptr, 0, 5);
        // Reached once the queue is empty and the copy sleeps, or at the deadline, so the copy is
        // released either way.
        close(master);
    });
    auto start = std::chrono::steady_clock::now();
    std::string got = run("copy p");
    hang_up.join();
    EXPECT_EQ(got, "\"last\"");
    EXPECT_EQ(run("e: disarm try [copy p] e/code"), "504");
    // The port's timeout is 30 seconds here, so ending within three shows that the hang-up ended
    // the copy.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    run("close p");
}

TEST_F(Serial, AWriteTheLineCannotTakeTimesOut) {
    // Nobody reads the master: the pty's buffer fills and the write waits out the timeout.
    run("p: open/binary serial://port1 p/timeout: 1 big: head insert/dup make binary! 0 #{55} 1000000");
    EXPECT_EQ(run("e: disarm try [insert p big] e/code"), "518");
    EXPECT_EQ(run("close p"), "unset");
}

TEST_F(Serial, AtMostFourLinesAreOpenAtOnce) {
    run("ports: copy [] repeat n 4 [append ports open join serial://port n]");
    EXPECT_EQ(serial_lines_open(), 4);
    // The fifth open fails with error 500 naming the device, and the count shows that it took no
    // slot. Closing one port then lets the same line open.
    EXPECT_EQ(run("e: disarm try [open serial://port5] reduce [e/code e/arg1]"), "[500 \"" + lines[4].name + "\"]");
    EXPECT_EQ(serial_lines_open(), 4);
    run("close ports/2");
    EXPECT_EQ(run("p: open serial://port5 p/port-id"), "\"" + lines[4].name + "\"");
    EXPECT_EQ(serial_lines_open(), 4);
    // A stale copy of a closed port reaches no line, also once its slot is taken again.
    EXPECT_EQ(run("e: disarm try [read-io ports/2 make string! 4 4] e/code"), "501");
}

// A plain name is taken directly under /dev. With a slash, only pts/ followed by a number passes,
// so no name can climb out of the directory.
TEST_F(Serial, OnlyTerminalDevicesOfDevOpen) {
    struct Case { const char* name; bool ok; };
    const Case names[] = {
        {"ttyS0", true}, {"ttyUSB12", true}, {"pts/3", true}, {"pts/", false}, {"pts/x", false},
        {"pts/../sda", false}, {"../etc/passwd", false}, {"sda/../x", false}, {".", false},
        {"..", false}, {"", false}, {"shm/file", false},
    };
    for (auto& c : names) {
        char path[SERIAL_PATH_MAX];
        EXPECT_EQ(serial_device_path((const uint8_t*)c.name, strlen(c.name), path, sizeof path), c.ok) << c.name;
        if (c.ok) { EXPECT_EQ(std::string(path), std::string("/dev/") + c.name); }
    }
    char path[SERIAL_PATH_MAX];
    // The length counts all six bytes. Read as a C string the name would end at "tty" and look
    // valid.
    EXPECT_FALSE(serial_device_path((const uint8_t*)"tty\0S0", 6, path, sizeof path));
    // The name alone fills the buffer, leaving no room for "/dev/" and the terminator.
    std::string long_name(SERIAL_PATH_MAX, 'a');
    EXPECT_FALSE(serial_device_path((const uint8_t*)long_name.data(), long_name.size(), path, sizeof path));
    // A device that is not a terminal is closed again untouched; a path out of /dev is never opened.
    const char* refused[] = {"\"null\"", "\"../tmp\"", "'ttyNoSuchLine", "42"};
    // Each entry is script source placed inside reduce, so the list holds strings, a word and an
    // integer in turn.
    for (const char* n : refused) {
        EXPECT_EQ(run(std::string("system/ports/serial: reduce [") + n + "] e: disarm try [open serial://] e/code"), "500") << n;
        EXPECT_EQ(serial_lines_open(), 0) << n;
    }
}

TEST_F(Serial, TheFilePolicyGuardsTheDevice) {
    // Set after the fixture has allowed everything, so the refusal comes from the file level
    // alone: a serial device counts as a file, not as network access.
    Security.file = 0x333;
    EXPECT_EQ(run("e: disarm try [open serial://port1] e/code"), "514");
    EXPECT_EQ(serial_lines_open(), 0);
}
