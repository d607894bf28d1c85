#include "helpers/PictureDecoder.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "helpers/decoder/DecoderProtocol.h"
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
        // A decoder that ended on its own just as the request went out gets one more try with a new one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QString why;
            std::optional<Decoder> decoder = acquire(&why);
            if (!decoder) {
                result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": ") + why;
                return result;
            }
            const Exchange how = exchange(*decoder, name, box, &result);
            if (how == Exchange::answered) {
                release(std::move(*decoder));
                return result;
            }
            const int status = stop(*decoder);
            if (how == Exchange::ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && attempt == 0) continue;
            result.image.reset();
            result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": ") +
                           endedBecause(how, status);
            result.placeholder = true;
            return result;
        }
        return result;
    }

private:
    // An idle decoder, or a new one where fewer than the most are running; waits for one otherwise.
    std::optional<Decoder> acquire(QString* why) {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                Decoder d = std::move(idle_.back());
                idle_.pop_back();
                // One about to end on its own is let go rather than raced, and so is one of a
                // program that is no longer the decoder (replaced on disk, or a test's stand-in).
                if (Clock::now() - d.idleSince < std::chrono::milliseconds(kDecoderIdleExitMs - 5000) &&
                    d.program == pictureDecoderProgram())
                    return d;
                lock.unlock();
                stop(d);
                lock.lock();
            }
            if (running_ < maxRunning_) break;
            freed_.wait(lock);
        }
        ++running_;
        lock.unlock();
        std::optional<Decoder> started = start(why);
        if (!started) {
            lock.lock();
            --running_;
            freed_.notify_one();
        }
        return started;
    }

    void release(Decoder decoder) {
        decoder.idleSince = Clock::now();
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(decoder));
        freed_.notify_one();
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
        --running_;
        freed_.notify_one();
        return status;
    }

    std::optional<Decoder> start(QString* why) {
        const QString program = pictureDecoderProgram();
        if (program.isEmpty()) {
            *why = QStringLiteral("the picture decoder (quorvane-picture-decoder) is not installed next to the program");
            return std::nullopt;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *why = QStringLiteral("no socket for the decoder: ") + QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        util::UniqueFd ours(pair[0]), theirs(pair[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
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
            return std::nullopt;
        }
        Decoder decoder;
        decoder.program = program;
        decoder.pid = pid;
        decoder.socket = std::move(ours);
        return decoder;
    }

    Exchange exchange(Decoder& decoder, const QByteArray& name, QSize box, DecodedPicture* result) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs());
        const int fd = decoder.socket.get();
        DecodeRequestHead request;
        request.boxWidth = box.width();
        request.boxHeight = box.height();
        request.pathBytes = std::uint32_t(name.size());
        std::string bytes(reinterpret_cast<const char*>(&request), sizeof request);
        bytes.append(name.constData(), size_t(name.size()));
        if (Exchange e = sendAll(fd, bytes.data(), bytes.size(), deadline); e != Exchange::answered) return e;
        DecodeAnswerHead head;
        if (Exchange e = receiveAll(fd, reinterpret_cast<char*>(&head), sizeof head, deadline);
            e != Exchange::answered)
            return e;
        if (head.magic != kAnswerMagic) return Exchange::garbled;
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
            return Exchange::answered;
        }
        if (head.textBytes > kMaxTextBytes || (head.ok != 0 && head.ok != 2)) return Exchange::garbled;
        QByteArray text(qsizetype(head.textBytes), '\0');
        if (Exchange e = receiveAll(fd, text.data(), size_t(text.size()), deadline); e != Exchange::answered) return e;
        result->error = QString::fromUtf8(text);
        result->placeholder = head.ok == 2;
        return Exchange::answered;
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Decoder> idle_;
    int running_ = 0;
    const int maxRunning_ = std::clamp(int(util::usableProcessorCount()), 2, 4);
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
    const QString name = QStringLiteral("quorvane-picture-decoder");
    for (const QString& folder : {executableFolder(), QStringLiteral(QV_BUILD_PROGRAMS_DIR)}) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (QFileInfo(candidate).isExecutable()) return candidate;
    }
    return {};
}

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
