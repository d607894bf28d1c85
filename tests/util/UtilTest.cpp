/*
 * Checks the string helpers that split, trim and lower-case text, and the helpers that join items,
 * format doubles and print whole lines. It also checks that usableProcessorCount follows the
 * calling thread's affinity mask, both as it is and after pinning a thread to one processor.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "util/Print.h"
#include "util/Processors.h"
#include "util/Strings.h"

namespace {

using qv::util::splitNonEmpty;
using Pieces = std::vector<std::string>;

TEST(SplitNonEmpty, DropsEmptyPiecesEverywhere) {
    struct Case {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\na\n\nb\n", {"a", "b"}},
        {"key=value\r\nx=1", {"key=value\r", "x=1"}},
    };
    // Only the separator splits: in the last case the '\r' stays at the end of "key=value\r".
    for (const auto& c : cases) EXPECT_EQ(splitNonEmpty(c.text, '\n'), c.pieces) << '"' << c.text << '"';
}

TEST(Trimmed, DropsBlanksAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {" keep-alive\r\n", "keep-alive"},
        {"\tname: a  b\t", "name: a  b"},
        {std::string("\0x\x1f", 3), std::string("\0x\x1f", 3)},  // control bytes that are not blanks stay
    };
    // The last case is built with an explicit length of 3, so its leading NUL is kept in the
    // string and not taken as its end.
    for (const auto& c : cases) EXPECT_EQ(qv::util::trimmed(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(LowerCased, LowersAsciiLettersOnly) {
    EXPECT_EQ(qv::util::lowerCased("Keep-Alive"), "keep-alive");
    EXPECT_EQ(qv::util::lowerCased("LOCALHOST:8080"), "localhost:8080");
    // The two bytes above 0x7f stay as they are; only the ASCII Z becomes z.
    EXPECT_EQ(qv::util::lowerCased("\xC3\x84Z"), "\xC3\x84z");
}

TEST(PrintLine, JoinsItemsWithOneBlank) {
    // "offlineMode: " already ends in a blank, so the joining blank makes two.
    EXPECT_EQ(qv::util::joinItems({"offlineMode: ", "true"}), "offlineMode:  true");
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1.0, "1.0"}, {0.5, "0.5"}, {2.25, "2.25"}, {-3.0, "-3.0"}, {1e20, "1e+20"}};
    // Whole values keep ".0" (1.0 gives "1.0"), and 1e20 comes out in exponent form as "1e+20".
    for (const auto& c : cases) EXPECT_EQ(qv::util::formatDouble(c.value), c.text);
}

TEST(PrintLine, WritesWholeLinesToStandardOutput) {
    testing::internal::CaptureStdout();
    qv::util::printLine("Resolution: ", std::string("720P@30fps"));
    qv::util::printLine("offlineMode: ", false, 3);
    // Each call prints its items joined by one blank and ends with a newline; a bool prints as
    // "false".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resolution:  720P@30fps\nofflineMode:  false 3\n");
}

}  // namespace

// Threads are sized by the processors the program may use, so a run pinned to a few processors
// (taskset, a container's cpuset) starts no more threads than it can run at once.
TEST(UsableProcessorCount, FollowsTheProcessorsTheThreadMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(qv::util::usableProcessorCount(), std::size_t(CPU_COUNT(&all)));

    int first = -1;
    // The lowest processor in the mask becomes the one to pin to.
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &all)) first = cpu;
    std::size_t pinned = 0;
    // The pinning happens in a separate thread so the test's own thread keeps its mask. If
    // sched_setaffinity fails, pinned stays 0 and the check below fails.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = qv::util::usableProcessorCount();
    }).join();
    EXPECT_EQ(pinned, 1u);
}
