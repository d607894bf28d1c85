// Records of unfinished work: followed by two passes of one program at once, as the recordings'
// and the working files' clean-ups are at start-up; and the identity by which a record names what
// its maker made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "support/EntriesToldApart.h"
#include "support/FileNumbers.h"
#include "util/WorkingRecords.h"

namespace fs = std::filesystem;
using namespace qv::util;

// One pass holds each record for a moment, its own kind or not; the other pass, started while the
// first holds the other's record, still follows that record, instead of taking it for one of a
// running maker's and leaving it for the next start.
TEST(WorkingRecords, TwoPassesOfOneProgramEachFollowTheirOwnRecords) {
    char folderTemplate[] = "/tmp/qv-records-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    // As a killed maker leaves them: the fields, each ending with a NUL, and no lock.
    for (const auto& [name, text] : {std::pair{"movie.note", std::string("movie\0a.mp4\0", 12)},
                                     std::pair{"entry.note", std::string("entry\0a.part\0", 13)}}) {
        std::ofstream(fs::path(folder) / name, std::ios::binary) << text;
    }

    std::mutex m;
    std::condition_variable changed;
    bool secondStarted = false, secondDone = false;
    std::atomic<int> entriesFollowed{0};
    std::thread second;
    followAbandonedRecords(folder, [&](const RecordFields& fields) {
        if (fields.at(0) != "movie") {
            // The first pass has the other's record in hand: the other starts now.
            std::unique_lock<std::mutex> lock(m);
            if (!secondStarted) {
                secondStarted = true;
                second = std::thread([&] {
                    followAbandonedRecords(folder, [&](const RecordFields& f) {
                        if (f.at(0) != "entry") return false;
                        ++entriesFollowed;
                        return true;
                    });
                    const std::lock_guard<std::mutex> done(m);
                    secondDone = true;
                    changed.notify_all();
                });
            }
            // Until the other pass is done, or a while: a pass that waits for this one ends later.
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return secondDone; });
            return false;
        }
        return true;
    });
    ASSERT_TRUE(secondStarted);
    second.join();
    EXPECT_EQ(entriesFollowed.load(), 1) << "the other pass skipped its record, held by this one";
    EXPECT_TRUE(fs::is_empty(folder)) << "a record stayed";
    fs::remove_all(folder);
}

namespace qv::util {
void PrintTo(Sameness s, std::ostream* out) {
    *out << (s == Sameness::same ? "same" : s == Sameness::another ? "another" : "cannotTell");
}
}  // namespace qv::util

namespace {

// A new file or folder at `path`, made as the program's makers make theirs: its identity, taken for
// a record while it is open. Nothing of it stays open.
std::string makeRecorded(const std::string& path, bool folder) {
    const int fd =
        folder ? (::mkdir(path.c_str(), 0700) == 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY) : -1)
               : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return {};
    const std::string identity = identityToRecord(fd);
    ::close(fd);
    return identity;
}

// The teacher's own, made the plain way.
bool makePlain(const std::string& path, bool folder) {
    if (folder) return ::mkdir(path.c_str(), 0700) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

bool removePlain(const std::string& path, bool folder) {
    return (folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

// True when something opened `path` for reading or writing while `use` ran (O_PATH opens nothing).
bool openedWhile(const std::string& path, const std::function<void()>& use) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
        ADD_FAILURE() << "cannot watch " << path;
        return true;
    }
    use();
    alignas(inotify_event) char events[4096];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    ::close(watch);
    return opened;
}

}  // namespace

// A record names the file or folder its maker made, and nothing else that comes to stand under the
// same name: not one made again the moment the first was gone (ext4 hands it the freed inode, and
// stamps its birth from a clock that moves in steps of milliseconds), not one made beside it and
// renamed over it, not a link to it, and a pipe there is not opened to find out. Where only
// numbers a later file may share were written down (an earlier version's record), or nothing at
// all, it cannot tell.
TEST(WorkingRecords, OnlyTheRecordedEntryItselfIsTheSame) {
    std::string folder = (fs::temp_directory_path() / "qv-identity-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::unique_ptr<std::string, void (*)(std::string*)> removeFolder(
        &folder, [](std::string* f) { fs::remove_all(*f); });
    const bool toldApart =
        qv::test::entriesToldApartIn(folder, "checking that a record tells its entry from every other",
                                     "checking only that a record cannot tell");
    for (const bool isFolder : {false, true}) {
        SCOPED_TRACE(isFolder ? "folder" : "file");
        const std::string path = folder + "/entry", beside = folder + "/beside";

        const std::string recorded = makeRecorded(path, isFolder);
        ASSERT_FALSE(recorded.empty());
        if (!toldApart) {
            EXPECT_EQ(samenessTo(recorded, path), Sameness::cannotTell);
            GTEST_SKIP() << "the temporary folder's file system keeps neither generation numbers nor marks";
        }
        EXPECT_EQ(samenessTo(recorded, path), Sameness::same);
        EXPECT_EQ(identityOf(path), recorded);
        EXPECT_EQ(samenessTo(qv::test::fileNumbersOf(path).place, path), Sameness::cannotTell)
            << "an earlier version's record";
        EXPECT_EQ(samenessTo("", path), Sameness::cannotTell) << "a record without an identity";

        // A link to it, and a pipe, under its name.
        ASSERT_EQ(::rename(path.c_str(), beside.c_str()), 0);
        ASSERT_EQ(::symlink(beside.c_str(), path.c_str()), 0);
        EXPECT_EQ(samenessTo(recorded, path), Sameness::another) << "a link";
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const int pipeEnds =
            ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // nobody waits on it, whatever opens it
        ASSERT_GE(pipeEnds, 0);
        Sameness ofThePipe = Sameness::same;
        EXPECT_FALSE(openedWhile(path, [&] { ofThePipe = samenessTo(recorded, path); }))
            << "the pipe was opened";
        EXPECT_EQ(ofThePipe, Sameness::another) << "a pipe";
        ::close(pipeEnds);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::rename(beside.c_str(), path.c_str()), 0);
        EXPECT_EQ(samenessTo(recorded, path), Sameness::same) << "back in its place";

        // Made beside it while it still was, then renamed over it: a new file on every file system.
        ASSERT_TRUE(makePlain(beside, isFolder));
        ASSERT_EQ(::rename(beside.c_str(), path.c_str()), 0);
        EXPECT_EQ(samenessTo(recorded, path), Sameness::another) << "renamed over it";
        ASSERT_TRUE(removePlain(path, isFolder));

        // Made again the moment the recorded one was gone. Where the file system hands out the freed
        // inode again, the two are born in one tick of its clock, unless a tick ended between them:
        // then again, until they are. Nothing reads the first one's times before it goes (a file
        // system may stamp times read since their last change from a finer clock).
        std::string first;
        bool sameNumbers = false;
        for (int attempt = 0; attempt < 20 && !sameNumbers; ++attempt) {
            if (attempt > 0) {
                ASSERT_TRUE(removePlain(path, isFolder));
            }
            first = makeRecorded(path, isFolder);
            const qv::test::FileNumbers before = qv::test::fileNumbersOf(path);
            ASSERT_TRUE(removePlain(path, isFolder));
            ASSERT_TRUE(makePlain(path, isFolder));
            const qv::test::FileNumbers after = qv::test::fileNumbersOf(path);
            sameNumbers = after.place == before.place;
            if (after.inode != before.inode) break;  // a file system that does not hand it out at once
        }
        EXPECT_EQ(samenessTo(first, path), Sameness::another)
            << "made again at once" << (sameNumbers ? ", with the same device, inode and time of birth" : "");
        ASSERT_TRUE(removePlain(path, isFolder));
    }
}
