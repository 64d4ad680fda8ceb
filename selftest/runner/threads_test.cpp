// Threads a case starts through verdict::capturing_thread, handled as a std::thread is.
#include <verdict/verdict.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

TEST(CapturingThreads, AreJoinedDetachedMovedAndHandedOverAsStdThreadsAre) {
    // The body runs twice, once on the moved thread and once on the plain one, and both are joined
    // before the count of 2 is checked.
    std::atomic<int> ran{0};
    auto const body = [&] {
        ++ran;
    };

    auto joined = verdict::capturing_thread(body);
    EXPECT_TRUE(joined.joinable());
    verdict::CapturingThread moved = std::move(joined);
    EXPECT_FALSE(joined.joinable());
    EXPECT_THROW(joined.join(), std::system_error);
    EXPECT_THROW(joined.detach(), std::system_error);
    moved.join();
    EXPECT_FALSE(moved.joinable());

    std::thread plain = verdict::capturing_thread(body);
    EXPECT_TRUE(plain.joinable());
    plain.join();
    std::thread from_empty = verdict::CapturingThread();
    EXPECT_FALSE(from_empty.joinable());

    // A detached thread cannot be joined, so the loop below waits for this flag. The thread writes
    // it by reference, and the test must not return before that write.
    std::atomic<bool> detached_ran{false};
    auto detached = verdict::capturing_thread([&] { detached_ran = true; });
    detached.detach();
    EXPECT_FALSE(detached.joinable());
    while (!detached_ran) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ran, 2);
}

} // namespace
