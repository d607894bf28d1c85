// A folder's listing for readers that take nothing of it: each holds only what makes the rest of
// its page, counted in the server's memory budget, past which the reader stalled longest is cut
// off; a reader that reads gets the whole page with its length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "server/HttpServer.h"
#include "server/ServerTestSupport.h"
#include "server/html/DirectoryListing.h"
#include "server/html/Escaping.h"

namespace {

using namespace std::chrono_literals;
using qv::server::test::Client;
using qv::server::test::RunningServer;

// A page of over 5 MiB: more than the kernel's send buffer takes in for a reader (up to 4 MiB).
constexpr int nameCount = 50000;

std::size_t rowsIn(const std::string& page) {
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr>"); at != std::string::npos; at = page.find("<tr>", at + 4)) ++rows;
    return rows;
}

// A whole answer: a 200 whose body is as long as its head says and lists every name, "." and "..".
void expectWholeListing(const std::string& answer) {
    ASSERT_EQ(qv::server::test::statusLine(answer), "HTTP/1.1 200 OK");
    const std::size_t length = answer.find("\r\nContent-Length: ");
    ASSERT_NE(length, std::string::npos) << answer.substr(0, 300);
    const std::string body = qv::server::test::bodyOf(answer);
    EXPECT_EQ(std::stoul(answer.substr(length + 18)), body.size());
    EXPECT_TRUE(body.starts_with("<!DOCTYPE html><html><body><table>")) << body.substr(0, 100);
    EXPECT_TRUE(body.ends_with("</table></body></html>"));
    EXPECT_EQ(rowsIn(body), static_cast<std::size_t>(nameCount + 2));
}

// Whether an answer is a whole listing (as expectWholeListing checks it, quietly).
bool wholeListing(const std::string& answer) {
    const std::size_t length = answer.find("\r\nContent-Length: ");
    if (qv::server::test::statusLine(answer) != "HTTP/1.1 200 OK" || length == std::string::npos) return false;
    const std::string body = qv::server::test::bodyOf(answer);
    return std::stoul(answer.substr(length + 18)) == body.size() && body.ends_with("</table></body></html>") &&
           rowsIn(body) == static_cast<std::size_t>(nameCount + 2);
}

void fillFolder(const qv::server::test::TempDir& folder) {
    for (int i = 0; i < nameCount; ++i) {
        const std::string name = (folder.path() / ("name-" + std::to_string(100000 + i) + ".txt")).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

TEST(ListingReaders, SilentReadersArePastTheBudgetCutOffAndAReaderGetsTheWholePage) {
    qv::server::test::TempDir folder;
    ASSERT_NO_FATAL_FAILURE(fillFolder(folder));
    RunningServer running;
    qv::server::HttpServerLimits limits;
    // Two listings of this folder wait on their readers within the budget, not three: each holds
    // its names (about 1 MiB with where each begins) and a piece of its page.
    limits.pendingRequestBytes = 2560 * 1024;
    limits.transferTimeout = 60s;  // what ends a reader here is the budget, not its silence
    running.server->setLimits(limits);
    running.server->router.addRoute(std::nullopt, "/files/:path", qv::html::directoryBrowserHandler("/"));
    running.start();
    const std::string target = "/files/" + qv::html::percentEncodePathSegment(folder.path().string());

    auto readers = qv::server::test::stalledReaders(running.port, 6, target);
    EXPECT_TRUE(readers.front()->endedWithin(20s)) << "the reader stalled longest is cut off past the budget";
    // Meanwhile a reader that reads is answered whole.
    expectWholeListing(qv::server::test::get(running.port, target));
    // Beside it the budget holds one of the last two silent readers, which is answered whole once
    // it reads. Which of the two goes is the one whose last bytes went out first: the kernel may
    // still take bytes for the older while the newer is already answered, so either may be it.
    const std::string beforeLast = "HTTP/1.1 200" + readers[readers.size() - 2]->readAll();
    const std::string last = "HTTP/1.1 200" + readers.back()->readAll();
    const std::string& kept = wholeListing(last) ? last : beforeLast;
    expectWholeListing(kept);
}

// A listing's names count in the memory budget as they are read, before any page is made: a
// folder whose names alone go past the budget is answered 503 with Retry-After (the old listing
// read them all uncounted and answered 200). A HEAD reads none of them: pipelined on several
// connections at once, each is answered 200 with the page's type and no length.
TEST(ListingReaders, NamesCountAsTheyAreReadAndAHeadReadsNone) {
    qv::server::test::TempDir folder;
    ASSERT_NO_FATAL_FAILURE(fillFolder(folder));
    RunningServer running;
    qv::server::HttpServerLimits limits;
    limits.pendingRequestBytes = 512 * 1024;  // about half of the folder's names
    running.server->setLimits(limits);
    running.server->router.addRoute(std::nullopt, "/files/:path", qv::html::directoryBrowserHandler("/"));
    running.start();
    const std::string target = "/files/" + qv::html::percentEncodePathSegment(folder.path().string());

    const std::string refused = qv::server::test::get(running.port, target);
    EXPECT_EQ(qv::server::test::statusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;

    const std::string head = "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(running.port));
        clients.back()->send(head + head + head + head + head);
    }
    for (auto& client : clients) {
        const std::string answer = client->readAll();
        EXPECT_EQ(qv::server::test::statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << "no body";
    }
}

}  // namespace
