#include "helpers/PictureDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers/decoder/DecoderProtocol.h"
#include "state/Failures.h"
#include "state/QtPrint.h"
#include "util/Processors.h"
#include "util/UniqueFd.h"

extern char** environ;

namespace qv::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv::decoder;

std::atomic<int> gTimeLimitMs{0};
std::mutex gHookMutex;
std::function<void(const QString&)> gHook;

int timeLimitMs() {
    const int set = gTimeLimitMs.load();
    return set > 0 ? set : kPictureDecodeTimeLimitMs;
}

// One decoder process: the leader of a group of its own, and the program's end of its socket.
struct Decoder {
    QString program;
    pid_t pid = -1;
    util::UniqueFd socket;
    Clock::time_point idleSince;
};

// How an exchange with a decoder ended.
enum class Exchange { answered, ended, timedOut, garbled };

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

// Waits until `fd` is ready for `events`, at most until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

Exchange sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!waitFor(fd, POLLOUT, deadline)) return Exchange::timedOut;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Exchange::ended;
        data += n;
        size -= size_t(n);
    }
    return Exchange::answered;
}

Exchange receiveAll(int fd, char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!waitFor(fd, POLLIN, deadline)) return Exchange::timedOut;
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Exchange::ended;
        data += n;
        size -= size_t(n);
    }
    return Exchange::answered;
}

// The reason a decoder that ended without answering gives for its picture.
QString endedBecause(Exchange how, int status) {
    if (how == Exchange::timedOut)
        return QStringLiteral("decoding it took longer than %1 s, so it was stopped").arg(timeLimitMs() / 1000.0);
    if (how == Exchange::garbled) return QStringLiteral("the decoder gave an answer that makes no sense");
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return QStringLiteral("decoding it ended the decoder (%1): the picture is damaged or built to take more "
                              "memory than a picture may")
            .arg(QString::fromLocal8Bit(strsignal(sig)));
    }
    if (WIFEXITED(status)) return QStringLiteral("the decoder ended with status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("the decoder ended");
}

// The decoders a program runs side by side: one per processor the program may use, two at the
// least and four at the most, and no more than the memory free for them allows at their limit.
int decoderCountFor(long long availableBytes) {
    const long long byMemory = std::max<long long>(1, availableBytes / kDecoderAddressSpaceBytes);
    return int(std::min<long long>(std::clamp(int(util::usableProcessorCount()), 2, 4), byMemory));
}

long long availableMemoryBytes() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return std::numeric_limits<long long>::max();
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemAvailable:")) {
            bool ok = false;
            const long long kb = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok) return kb * 1024;
        }
    return std::numeric_limits<long long>::max();
}

// What waits on the program's side of an idle decoder's socket.
enum class Waiting { nothing, ended, bytes };

Waiting waitingOn(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Waiting::bytes;
        if (n == 0) return Waiting::ended;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Waiting::nothing : Waiting::ended;
    }
}

class DecoderPool {
public:
    DecodedPicture decode(const QString& path, QSize box) {
        DecodedPicture result;
        const QByteArray name = QFile::encodeName(path);
        if (name.isEmpty() || name.size() > qsizetype(kMaxPathBytes)) {
            result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": the name is too long");
            return result;
        }
        box = box.boundedTo(QSize(16384, 16384)).expandedTo(QSize(1, 1));
        while (qint64(box.width()) * box.height() > kMaxAnswerPixels) box /= 2;
        // A decoder that ended for a reason of its own (the memory it still held after its last
        // picture, its idle end) as the request went out costs nothing: the picture goes to a new
        // one. Only a new decoder that ends on the picture gives it the placeholder.
        for (bool fresh : {false, true}) {
            QString why;
            std::optional<Decoder> decoder = acquire(fresh, &why);
            if (!decoder) {
                result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": ") + why;
                result.placeholder = true;
                return result;
            }
            const Exchange how = exchange(*decoder, name, box, &result);
            if (how == Exchange::answered) {
                // One that ended after its answer is collected now.
                if (waitingOn(decoder->socket.get()) == Waiting::ended)
                    stop(*decoder);
                else
                    release(std::move(*decoder));
                return result;
            }
            result = DecodedPicture();
            const int status = stop(*decoder);
            if (how == Exchange::ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !fresh) continue;
            result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": ") +
                           endedBecause(how, status);
            result.placeholder = true;
            return result;
        }
        return result;
    }

    int decoderCount() const { return maxRunning_; }

    std::vector<int> running() {
        std::lock_guard lock(mutex_);
        return {pids_.begin(), pids_.end()};
    }

private:
    // An idle decoder (unless `fresh`), or a new one where fewer than the most are running; waits
    // for one otherwise.
    std::optional<Decoder> acquire(bool fresh, QString* why) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // One that has ended or said more than it was asked is let go, and so is one about to
            // end on its own, and one of a program that is no longer the decoder (replaced on
            // disk, or a test's stand-in).
            std::vector<Decoder> ending;
            const Clock::time_point now = Clock::now();
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (now - it->idleSince < kIdleKept && it->program == pictureDecoderProgram() &&
                    waitingOn(it->socket.get()) == Waiting::nothing) {
                    ++it;
                } else {
                    ending.push_back(std::move(*it));
                    it = idle_.erase(it);
                }
            }
            if (ending.empty()) {
                if (!fresh && !idle_.empty()) {
                    Decoder d = std::move(idle_.back());
                    idle_.pop_back();
                    return d;
                }
                if (running_ < maxRunning_) break;
                // A new one is wanted and every place is taken: an idle one makes room.
                if (fresh && !idle_.empty()) {
                    ending.push_back(std::move(idle_.back()));
                    idle_.pop_back();
                }
            }
            if (ending.empty()) {
                freed_.wait(lock);
                continue;
            }
            lock.unlock();
            for (Decoder& d : ending) stop(d);
            lock.lock();
        }
        ++running_;
        lock.unlock();
        std::optional<Decoder> started = start(why);
        lock.lock();
        if (!started) {
            --running_;
            freed_.notify_one();
        } else {
            pids_.insert(started->pid);
        }
        return started;
    }

    void release(Decoder decoder) {
        decoder.idleSince = Clock::now();
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(decoder));
            freed_.notify_one();
            if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    // Watches the idle decoders: one that ends (its memory after a large picture, or a signal) is
    // collected at once, one that says anything unasked is stopped, and one idle for long is
    // stopped before it would end on its own. Runs for the program's life.
    void reap() {
        for (;;) {
            std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
            int timeout = -1;
            {
                std::lock_guard lock(mutex_);
                const Clock::time_point now = Clock::now();
                for (const Decoder& d : idle_) {
                    watched.push_back({d.socket.get(), POLLIN, 0});
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.idleSince + kIdleKept - now);
                    const int ms = int(std::max<long long>(0, left.count()) + 1);
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) continue;
            if (watched[0].revents) {
                std::uint64_t count;
                (void)!::read(wake_.get(), &count, sizeof count);
            }
            std::vector<Decoder> ending;
            {
                std::lock_guard lock(mutex_);
                const Clock::time_point now = Clock::now();
                for (auto it = idle_.begin(); it != idle_.end();) {
                    if (now - it->idleSince >= kIdleKept || waitingOn(it->socket.get()) != Waiting::nothing) {
                        ending.push_back(std::move(*it));
                        it = idle_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (Decoder& d : ending) stop(d);
        }
    }

    // Stops a decoder with its whole group and collects it; returns how it ended.
    int stop(Decoder& decoder) {
        // The group is ours: its leader is our child, not yet collected, so neither it nor its
        // group id can have passed to another process.
        ::kill(-decoder.pid, SIGKILL);
        decoder.socket.reset();
        int status = 0;
        while (::waitpid(decoder.pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        pids_.erase(decoder.pid);
        --running_;
        freed_.notify_one();
        return status;
    }

    std::optional<Decoder> start(QString* why) {
        const QString program = pictureDecoderProgram();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *why = QStringLiteral("no socket for the decoder: ") + QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        util::UniqueFd ours(pair[0]), theirs(pair[1]);
        // The decoder gets its socket as standard input, keeps the program's standard output and
        // error, and nothing else: every other descriptor is closed in it before it starts,
        // whether or not it was opened to be closed on exec (a library's may not be).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string file = QFile::encodeName(program).toStdString();
        const std::string parent = std::to_string(::getpid());
        char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>(parent.c_str()), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            *why = QStringLiteral("the picture decoder %1 cannot be started: %2")
                       .arg(program, QString::fromLocal8Bit(std::strerror(rc)));
            sayMissingOnce(program, QString::fromLocal8Bit(std::strerror(rc)));
            return std::nullopt;
        }
        Decoder decoder;
        decoder.program = program;
        decoder.pid = pid;
        decoder.socket = std::move(ours);
        return decoder;
    }

    // A decoder that cannot be started is printed and shown once for each place it was looked for:
    // every picture then stands as a placeholder saying why.
    void sayMissingOnce(const QString& program, const QString& why) {
        {
            std::lock_guard lock(mutex_);
            if (!saidMissing_.insert(program).second) return;
        }
        const QString what = QStringLiteral("The pictures cannot be shown: the picture decoder cannot be started:");
        util::printLine(what, program, why);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [what, program, why] { showFailure(what, program, why); }, Qt::QueuedConnection);
    }

    Exchange exchange(Decoder& decoder, const QByteArray& name, QSize box, DecodedPicture* result) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs());
        const int fd = decoder.socket.get();
        DecodeRequestHead request;
        request.boxWidth = box.width();
        request.boxHeight = box.height();
        request.pathBytes = std::uint32_t(name.size());
        request.number = ++lastRequest_;
        std::string bytes(reinterpret_cast<const char*>(&request), sizeof request);
        bytes.append(name.constData(), size_t(name.size()));
        if (Exchange e = sendAll(fd, bytes.data(), bytes.size(), deadline); e != Exchange::answered) return e;
        DecodeAnswerHead head;
        if (Exchange e = receiveAll(fd, reinterpret_cast<char*>(&head), sizeof head, deadline);
            e != Exchange::answered)
            return e;
        if (head.magic != kAnswerMagic || head.number != request.number) return Exchange::garbled;
        if (head.ok == 1) {
            if (head.width <= 0 || head.height <= 0 || head.width > box.width() || head.height > box.height())
                return Exchange::garbled;
            QImage image(head.width, head.height, QImage::Format_ARGB32_Premultiplied);
            if (image.isNull()) return Exchange::garbled;
            // Rows of 4-byte pixels have no padding: the picture comes in as one block.
            if (Exchange e = receiveAll(fd, reinterpret_cast<char*>(image.bits()), size_t(image.sizeInBytes()), deadline);
                e != Exchange::answered)
                return e;
            result->image = std::move(image);
        } else {
            if (head.textBytes > kMaxTextBytes || (head.ok != 0 && head.ok != 2)) return Exchange::garbled;
            QByteArray text(qsizetype(head.textBytes), '\0');
            if (Exchange e = receiveAll(fd, text.data(), size_t(text.size()), deadline); e != Exchange::answered)
                return e;
            result->error = QString::fromUtf8(text);
            result->placeholder = head.ok == 2;
        }
        // An answer is all a decoder says: bytes beyond it make it one that cannot be trusted.
        if (waitingOn(fd) == Waiting::bytes) return Exchange::garbled;
        return Exchange::answered;
    }

    // An idle decoder is stopped a while before it would end on its own, so none is handed out
    // just as it ends.
    static constexpr std::chrono::milliseconds kIdleKept{kDecoderIdleExitMs - 5000};

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Decoder> idle_;
    std::set<pid_t> pids_;  // the decoders running, idle or busy
    std::set<QString> saidMissing_;
    int running_ = 0;
    const int maxRunning_ = decoderCountFor(availableMemoryBytes());
    std::atomic<std::uint32_t> lastRequest_{0};
    const util::UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::thread reaper_;
};

DecoderPool& pool() {
    // Never destroyed: decoders still running when the program ends see their socket close (and
    // are ended with it by the kernel), so nothing needs to stop them at exit.
    static DecoderPool* instance = new DecoderPool;
    return *instance;
}

QString executableFolder() {
    return QFileInfo(QFile::decodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toLocal8Bit()))
        .absolutePath();
}

}  // namespace

QString pictureDecoderProgram() {
    const QString given = qEnvironmentVariable("QV_PICTURE_DECODER");
    if (!given.isEmpty()) return given;
    return executableFolder() + QStringLiteral("/quorvane-picture-decoder");
}

int pictureDecoderCount() { return pool().decoderCount(); }

std::vector<int> runningPictureDecoders() { return pool().running(); }

void setPictureDecodeTimeLimit(int ms) { gTimeLimitMs = ms; }

void setPictureDecodeHook(std::function<void(const QString& path)> hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

DecodedPicture decodePicture(const QString& path, QSize box) {
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(path);
    return pool().decode(path, box);
}

}  // namespace qv::app
