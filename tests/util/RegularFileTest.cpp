/*
 * Builds a temporary folder holding a regular file, a FIFO, a folder, links to the file and to the
 * FIFO, and a bound Unix socket. It then checks, case by case, that openRegularFile and
 * isRegularFile agree on which paths open. Paths that open must show size 5 and give back exactly
 * five bytes. Paths that are refused must carry the expected words in the error and a non-empty
 * reason.
 */
#include "util/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder from mkdtemp, and TearDown removes it with everything inside.
class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-regular-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the path of the folder
        // it made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Nothing that is not a regular file is opened, and none of the refusals waits: a FIFO with no
// writer would hold a blocking open for ever.
TEST_F(RegularFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
    std::ofstream(at("picture.png")) << "12345";
    ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);
    fs::create_directory(at("folder.png"));
    fs::create_symlink(at("picture.png"), at("link.png"));
    fs::create_symlink(at("pipe.png"), at("link-to-pipe.png"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("socket.png");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding makes the socket's entry in the folder. sun_path was zeroed, and the size check
    // above keeps the copied path NUL-terminated.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* name;
        bool followLinks;
        bool opens;
        const char* reason;  // a part of the refusal's text
    };
    // link.png is listed twice: when links are followed it reaches picture.png and opens, and when
    // they are not followed it is refused.
    const Case cases[] = {
        {"picture.png", true, true, ""},
        {"link.png", true, true, ""},
        {"link.png", false, false, "symbolic links"},
        {"pipe.png", true, false, "FIFO"},
        {"link-to-pipe.png", true, false, "FIFO"},
        {"folder.png", true, false, "folder"},
        {"socket.png", true, false, "No such device"},  // a socket cannot even be opened
        {"missing.png", true, false, "No such file"},
        {"/dev/zero", true, false, "device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names starting with '/' are used as they are, as /dev/zero is; every other name is
        // placed in the test folder.
        const std::string path = c.name[0] == '/' ? std::string(c.name) : at(c.name);
        const qv::util::RegularFile file = qv::util::openRegularFile(path, c.followLinks);
        EXPECT_EQ(file.opened(), c.opens) << file.error;
        std::string why;
        EXPECT_EQ(qv::util::isRegularFile(path, c.followLinks, &why), c.opens);
        if (c.opens) {
            // Five is the length of "12345". The read asks for eight bytes and must get exactly
            // five, so the descriptor starts at the file's beginning.
            EXPECT_EQ(file.size, 5);
            char bytes[8] = {};
            EXPECT_EQ(::read(file.fd.get(), bytes, sizeof bytes), 5);
        } else {
            // The reason only has to occur somewhere in the error text.
            EXPECT_NE(file.error.find(c.reason), std::string::npos) << file.error;
            EXPECT_FALSE(why.empty());
        }
    }
    ::close(sock);
}

}  // namespace
