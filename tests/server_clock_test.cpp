// The display server's clock against a real X server of the test's own.

#include "server_clock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <optional>

#include "support/child_process.h"
#include "support/poll_until.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::pollUntil;

// How far `later` lies after `earlier` on the server's wrapping clock.
std::int32_t after(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
}

// A reading that timed out is answered once the server catches up; that
// answer belongs to the old reading. Taken by the next one, it would move the
// input gate's cut-off back to before the wait, and clicks given during the
// wait would run after it.
TEST(ServerClock, AnAnswerThatCameTooLateIsNotTakenByTheNextReading) {
    ChildProcess xvfb(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "64x64x24", "-nolisten", "tcp"});
    const auto number = xvfb.waitForLine("", 20s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    ServerClock clock(":" + *number);
    ServerClock reference(":" + *number);
    ASSERT_TRUE(clock.available());
    ASSERT_TRUE(clock.now(10s));

    // A server that does not answer in time, as one under load.
    ASSERT_EQ(kill(xvfb.pid(), SIGSTOP), 0);
    const auto timedOut = clock.now(100ms);
    ASSERT_EQ(kill(xvfb.pid(), SIGCONT), 0);
    EXPECT_FALSE(timedOut);

    // The server stamps the late answer as soon as it runs again, before it
    // reads anything sent after that. Let its clock move well past it.
    const auto resumed = reference.now(10s);
    ASSERT_TRUE(resumed);
    std::optional<std::uint32_t> moved = resumed;
    pollUntil(
        [&] {
            moved = reference.now(10s);
            return !moved || after(*moved, *resumed) >= 20;
        },
        20s);
    ASSERT_TRUE(moved);
    ASSERT_GE(after(*moved, *resumed), 20) << "the server's clock did not move";

    const auto reading = clock.now(10s);
    ASSERT_TRUE(reading);
    EXPECT_GE(after(*reading, *moved), 0)
        << "the reading gave " << *reading << ", earlier than " << *moved
        << " read before it: the late answer of the reading that timed out";
}

}  // namespace
}  // namespace comdireta
