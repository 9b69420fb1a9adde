/*
 * Checks Context cancellation, deadlines and waiting. Cancelling reaches every context derived
 * through withCancel or withTimeout, but never its ancestors. err() reports the cause as both an
 * ErrorKind and a fixed text. A child's effective deadline is the earliest one along its chain,
 * and waitFor returns true once the context ends within the limit and false if the limit passes
 * first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"

namespace vantelo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsNotAncestors) {
    auto parent = withCancel(Context::background());
    auto child = withCancel(parent.ctx);
    // The grandchild's one-hour timeout never fires; it ends through its ancestor, so its error is
    // Canceled, not DeadlineExceeded.
    auto grandchild = withTimeout(child.ctx, 1h);
    child.cancel();
    EXPECT_FALSE(parent.ctx.done());
    EXPECT_TRUE(child.ctx.done());
    EXPECT_TRUE(grandchild.ctx.done());
    ASSERT_TRUE(grandchild.ctx.err().has_value());
    EXPECT_EQ(grandchild.ctx.err()->text(), "context canceled");
    EXPECT_TRUE(grandchild.ctx.err()->is(ErrorKind::Canceled));
    // A child made after its parent ended starts ended.
    EXPECT_TRUE(withCancel(child.ctx).ctx.done());
    child.cancel();  // harmless twice
    EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlinesInheritTheEarliest) {
    auto parent = withTimeout(Context::background(), 30ms);
    auto child = withTimeout(parent.ctx, 1h);
    EXPECT_FALSE(child.ctx.done());
    // The child's own hour is ignored: it ends at the parent's 30 ms, well inside the 5 s wait.
    EXPECT_TRUE(child.ctx.waitFor(5s));  // wakes at the parent's deadline
    ASSERT_TRUE(child.ctx.err().has_value());
    EXPECT_TRUE(child.ctx.err()->is(ErrorKind::DeadlineExceeded));
    EXPECT_EQ(child.ctx.err()->text(), "context deadline exceeded");
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
    auto c = withCancel(Context::background());
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        c.cancel();
    });
    EXPECT_TRUE(c.ctx.waitFor(10s));
    t.join();
    auto idle = withCancel(Context::background());
    // A live context makes waitFor return false once its limit passes.
    EXPECT_FALSE(idle.ctx.waitFor(1ms));
}

}  // namespace
}  // namespace vantelo
