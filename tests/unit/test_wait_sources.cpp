// Wait sources from outside: a source takes part in a wait only while an item of its kinds
// waits; its descriptors join select(), its dispatch runs when they are ready, and its check
// makes the items fire. A row of the same name replaces the earlier one.
#include <gtest/gtest.h>
#include <unistd.h>
#include "interp/boot.h"
#include "ports/wait.h"

namespace {
int Pipe[2] = {-1, -1};
int Queued, AddCalls, Dispatched;

void test_add(int* highest, fd_set* reads, fd_set*, fd_set*) {
    AddCalls++;
    FD_SET(Pipe[0], reads);
    if (Pipe[0] > *highest) *highest = Pipe[0];
}
int test_check(fd_set*, fd_set*, fd_set*) { return Queued > 0; }
void test_dispatch(fd_set* reads, fd_set*, fd_set*) {
    if (!FD_ISSET(Pipe[0], reads)) return;
    char c;
    if (read(Pipe[0], &c, 1) == 1) Queued++;
    Dispatched++;
}
int never(fd_set*, fd_set*, fd_set*) { return 0; }

const WaitSource TestSource = {"test-events", wait_kind_bit(WAIT_EVENT), test_add, test_check, test_dispatch};
const WaitSource QuietSource = {"test-events", wait_kind_bit(WAIT_EVENT), nullptr, never, nullptr};
}  // namespace

struct WaitSources : ::testing::Test {
    WaitListScope scope;
    WaitItem* event = nullptr;
    void SetUp() override {
        boot_core_init();
        ASSERT_EQ(pipe(Pipe), 0);
        Queued = AddCalls = Dispatched = 0;
        wait_source_register(&TestSource);
    }
    void TearDown() override {
        wait_source_remove("test-events");
        close(Pipe[0]);
        close(Pipe[1]);
    }
    int wait_with(bool with_event, uint32_t ms) {
        wait_list_clear(&scope.list);
        WaitItem* timer = wait_item_alloc();
        wait_item_set_timer(timer, ms);
        wait_list_append(&scope.list, timer);
        event = nullptr;
        if (with_event) {
            event = wait_item_alloc();
            event->kind = WAIT_EVENT;
            wait_list_append(&scope.list, event);
        }
        return wait_run(&scope.list);
    }
};

TEST_F(WaitSources, ASourceWakesItsItemsThroughItsDescriptors) {
    EXPECT_EQ(wait_with(true, 30), 0);   // nothing ready: the deadline ends the wait
    EXPECT_GT(AddCalls, 0);
    EXPECT_EQ(Queued, 0);
    ASSERT_EQ(write(Pipe[1], "x", 1), 1);
    EXPECT_EQ(wait_with(true, 5000), 1);
    EXPECT_TRUE(event->flags & WAIT_FIRED);
    EXPECT_EQ(Queued, 1);
    EXPECT_TRUE(wait_source_ready("test-events"));
}

TEST_F(WaitSources, ASourceStaysOutOfWaitsForOtherKinds) {
    ASSERT_EQ(write(Pipe[1], "x", 1), 1);
    EXPECT_EQ(wait_with(false, 20), 0);
    EXPECT_EQ(AddCalls, 0);
    EXPECT_EQ(Dispatched, 0);
    EXPECT_EQ(Queued, 0);
}

TEST_F(WaitSources, ARowOfTheSameNameReplacesTheEarlierOne) {
    Queued = 1;
    wait_source_register(&QuietSource);
    EXPECT_FALSE(wait_source_ready("test-events"));
    EXPECT_EQ(wait_with(true, 20), 0);
    wait_source_remove("test-events");
    EXPECT_FALSE(wait_source_ready("test-events"));
}
