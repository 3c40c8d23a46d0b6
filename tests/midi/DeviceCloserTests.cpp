// The closer that takes the blocking close of an unplugged device off the
// caller's thread: its threads end by the closer's own end, and one that
// outlasts the bound is left without anything of the closer under it.

#include "midi/DeviceCloser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace
{
using std::chrono::milliseconds;

TEST (DeviceCloser, JoinsItsClosesAndReapsTheFinishedOnes)
{
    std::atomic<int> closed { 0 };
    {
        DeviceCloser closer (milliseconds (5000));
        closer.close ([&] { ++closed; });
        ASSERT_TRUE (closer.waitForAll (milliseconds (5000)));
        EXPECT_EQ (closer.threadCount(), 0u) << "a finished close was not joined";

        closer.close (
            [&]
            {
                std::this_thread::sleep_for (milliseconds (100));
                ++closed;
            });
        EXPECT_EQ (closer.threadCount(), 1u);
    } // the destructor waits for the slow close
    EXPECT_EQ (closed.load(), 2);
}

TEST (DeviceCloser, LeavesACloseThatOutlastsItsBoundToTheProcessEnd)
{
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    std::promise<void> finished;
    auto ended = finished.get_future();

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    {
        DeviceCloser closer (milliseconds (100));
        closer.close (
            [released, &finished]
            {
                released.wait(); // blocked as in the kernel's close
                finished.set_value();
            });
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto said = ::testing::internal::GetCapturedStderr();

    EXPECT_GE (waited, milliseconds (100));
    EXPECT_LT (waited, milliseconds (2000)) << "the end waited past its bound";
    EXPECT_NE (said.find ("still closing"), std::string::npos) << said;

    // The close ends after its closer has gone, touching only what it holds.
    release->set_value();
    EXPECT_EQ (ended.wait_for (std::chrono::seconds (5)), std::future_status::ready);
}
} // namespace
