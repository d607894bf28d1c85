// LibreOffice's pipe: the socket a running office listens on in /tmp, through which a second start
// with the same profile hands its work over. A stopped office leaves it behind; the program removes
// the one its own stopped office bound, and no other: not the teacher's own LibreOffice's pipe,
// whether the stopped office only reached it or another user made the kernel's table of sockets
// read as if the stopped office held it. The office here is a stand-in (officestandin/) that binds
// and reaches pipes as LibreOffice does; the real LibreOffice's pipe is checked in
// SlideConverterTest.
#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "library/files/ProcessGroups.h"
#include "support/Processes.h"
#include "support/QtWait.h"

using namespace qv::library;

namespace {

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string randomLetters(int count) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device system;
    std::string out;
    for (int i = 0; i < count; ++i) out += letters[system() % 36];
    return out;
}

// A name LibreOffice would give a pipe in /tmp: OSL_PIPE_<uid>_SingleOfficeIPC_<its profile's hash>.
std::string officePipeName() {
    return "/tmp/OSL_PIPE_" + std::to_string(::geteuid()) + "_SingleOfficeIPC_" + randomLetters(12);
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    return address;
}

// A pipe of the teacher's own LibreOffice: a socket listening at `path` for as long as this lives.
class TeachersPipe {
public:
    explicit TeachersPipe(std::string path) : path_(std::move(path)) {
        const sockaddr_un address = addressOf(path_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~TeachersPipe() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    TeachersPipe(const TeachersPipe&) = delete;
    TeachersPipe& operator=(const TeachersPipe&) = delete;
    bool listening() const { return listening_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

// Another account's process (on a shared classroom computer, a student's) that binds a socket at
// `path`, making the folders the path needs, and holds it for as long as this lives. Run as
// root, it takes another user's ids (nobody's); where the test may not change users, it binds under
// the test's own, which serves as well: what it forges is only text in the kernel's table.
class ForeignSocket {
public:
    explicit ForeignSocket(const std::string& path) : path_(path) {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Raw system calls only: this is a fork of a process with threads.
            ::close(ready[0]);
            ::close(hold[1]);
            char bound = 'n';
            const bool root = ::geteuid() == 0;
            if (!root || (::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
                          ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0)) {
                for (size_t slash = path.find('/', 1); slash != std::string::npos;
                     slash = path.find('/', slash + 1))
                    ::mkdir(path.substr(0, slash).c_str(), 0755);
                const sockaddr_un address = addressOf(path);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                    bound = root ? 'o' : 's';  // another user's, or the test's own
            }
            (void)!::write(ready[1], &bound, 1);
            char end;
            while (::read(hold[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdEnd_ = hold[1];
        char answer = 'n';
        if (child_ > 0 && ::read(ready[0], &answer, 1) == 1) {
            bound_ = answer != 'n';
            asAnotherUser_ = answer == 'o';
        }
        ::close(ready[0]);
    }
    ~ForeignSocket() {
        if (holdEnd_ >= 0) ::close(holdEnd_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        ::unlink(path_.c_str());
        for (size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 4;
             slash = path_.rfind('/', slash - 1))
            ::rmdir(path_.substr(0, slash).c_str());
    }
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;
    bool bound() const { return bound_; }
    bool asAnotherUser() const { return asAnotherUser_; }

private:
    std::string path_;
    pid_t child_ = -1;
    int holdEnd_ = -1;
    bool bound_ = false, asAnotherUser_ = false;
};

// True when the kernel's table of Unix sockets (/proc/net/unix: "... Inode Path" a line) has a
// line that pairs socket `inode` with `path`.
bool tableReads(unsigned long inode, const std::string& path) {
    QFile table("/proc/self/net/unix");
    if (!table.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && fields[6].toULong() == inode && fields[7].toStdString() == path)
            return true;
    }
    return false;
}

// The office's own pipe goes with it, however the program stops it: on cancel and time-out (its
// group is killed) and at the start-up clean-up (the processes working in a folder of the killed
// run are). The teacher's pipes stay: the one the office reached, and the one another user forged
// into the table as the office's, by binding a socket at a path that holds a line break and, after
// it, a line naming the office's socket and the teacher's pipe.
TEST(OfficePipes, AStoppedOfficesOwnPipeGoesAndNoPipeOfTheTeachersEvenOneForgedAsItsOwn) {
    const struct {
        const char* how;
        std::function<void(qint64 leader, const QString& profile)> stop;
    } ways[] = {
        {"cancel or time-out", [](qint64 leader, const QString&) { killProcessGroup(leader); }},
        {"start-up clean-up", [](qint64, const QString& profile) { stopProcessesWorkingIn(profile); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        QTemporaryDir work;
        const TeachersPipe reached(officePipeName()), forgedAsTheOffices(officePipeName());
        ASSERT_TRUE(reached.listening() && forgedAsTheOffices.listening()) << std::strerror(errno);
        const std::string own = officePipeName();
        const QString profile = work.filePath("profile"), ready = work.filePath("ready");
        const qint64 leader = qv::test::startInGroupOfItsOwn(
            {QV_OFFICE_STANDIN, QString::fromStdString(own), QString::fromStdString(reached.path()), ready,
             "-env:UserInstallation=" + QUrl::fromLocalFile(profile).toString(), "--headless"});
        ASSERT_GT(leader, 0);
        const auto stopAll = qScopeGuard([&] {  // whatever the outcome
            ::kill(-pid_t(leader), SIGKILL);
            ::unlink(own.c_str());
        });
        ASSERT_TRUE(qv::test::waitUntil([&] { return QFile::exists(ready); }, 20000))
            << "the office never listened";
        QFile readyFile(ready);
        ASSERT_TRUE(readyFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> noted = readyFile.readAll().trimmed().split(' ');
        ASSERT_EQ(noted.size(), 2);
        const qint64 office = noted[0].toLongLong();
        const unsigned long officeSocket = noted[1].toULong();
        ASSERT_TRUE(entryExists(own));

        const std::string forged = "/tmp/qv-" + randomLetters(6) + "\na b c d e f " +
                                   std::to_string(officeSocket) + " " + forgedAsTheOffices.path();
        const ForeignSocket student(forged);
        ASSERT_TRUE(student.bound()) << "no socket could be bound at the forged path";
        std::cout << "[   NOTE   ] the forged path is bound under "
                  << (student.asAnotherUser() ? "another user's ids" : "the test's own ids") << std::endl;
        ASSERT_TRUE(tableReads(officeSocket, forgedAsTheOffices.path()))
            << "the forged line is not in the kernel's table";

        way.stop(leader, profile);
        for (const qint64 pid : {leader, office})
            EXPECT_TRUE(qv::test::waitUntil([&] { return qv::test::processGone(pid); }, 10000)) << pid;
        EXPECT_FALSE(entryExists(own)) << "the office's own pipe was left: " << own;
        EXPECT_TRUE(entryExists(reached.path())) << "the pipe the office reached was removed";
        EXPECT_TRUE(entryExists(forgedAsTheOffices.path())) << "the pipe forged as the office's was removed";
        EXPECT_TRUE(entryExists(forged)) << "another user's socket was removed";
    }
}

}  // namespace
