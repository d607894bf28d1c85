#include "util/NewFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file written unnamed shows nowhere in its folder until it is whole, then takes the first free
// numbered name: neither a file nor a link (dangling or not) already at a name is replaced or
// written through.
TEST(NewFile, AnUnnamedFileIsSeenOnlyOnceNamedAndTakesAFreeName) {
    std::string pattern = (fs::temp_directory_path() / "qv-newfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    std::ofstream(folder / "snap.png") << "first";
    std::ofstream(folder / "notes.txt") << "notes";
    fs::create_symlink(folder / "notes.txt", folder / "snap_1.png");
    fs::create_symlink(folder / "gone.txt", folder / "snap_2.png");
    const std::set<std::string> before = namesIn(folder);

    int error = 0;
    const qv::util::UniqueFd fd = qv::util::createUnnamedIn(folder.string(), &error);
    if (!fd.valid()) GTEST_SKIP() << "this file system makes no unnamed files: " << error;
    ASSERT_EQ(qv::util::writeAll(fd.get(), "picture", 7), 0);
    EXPECT_EQ(namesIn(folder), before) << "the file was seen before it was named";

    std::string taken;
    ASSERT_EQ(qv::util::nameToFreeName(fd.get(), (folder / "snap.png").string(), &taken), 0);
    EXPECT_EQ(taken, (folder / "snap_3.png").string());
    EXPECT_EQ(contentOf(taken), "picture");
    EXPECT_EQ(contentOf(folder / "snap.png"), "first");
    EXPECT_EQ(contentOf(folder / "notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(folder / "gone.txt"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "snap_2.png")));
    fs::remove_all(folder);
}

}  // namespace
