// The connection cap follows the descriptors the process may open, and a server may raise its soft
// limit of them toward the hard one.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "server/DescriptorLimit.h"

namespace qv::server {
namespace {

TEST(DescriptorLimitTest, TheCapFollowsTheDescriptorsWithinItsBounds) {
    const struct {
        std::size_t descriptors;
        std::size_t cap;
    } cases[] = {{0, 256}, {256, 256}, {1024, 256}, {4096, 1280}, {20000, 4096}, {1u << 20, 4096}};
    for (const auto& c : cases) EXPECT_EQ(connectionCapFor(c.descriptors), c.cap) << c.descriptors;
}

// The soft limit rises to the hard one, up to the bound given, and never falls.
TEST(DescriptorLimitTest, TheSoftLimitRisesTowardTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 512) GTEST_SKIP() << "a hard limit below 512";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raiseDescriptorLimit(512), 512u);
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 512u);
    EXPECT_EQ(raiseDescriptorLimit(300), 512u) << "a lower bound leaves it be";
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace qv::server
