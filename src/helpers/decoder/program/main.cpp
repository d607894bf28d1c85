// quorvane-picture-decoder <parent pid>: decodes pictures for the program, one at a time, in a
// process of its own. Its standard input is a socket to the program, which sends requests and
// reads answers (helpers/decoder/DecoderProtocol.h). It limits its own address space before it
// reads anything, ends with the program (or when the program closes the socket), and ends on its
// own after a while without requests. A picture that crashes it, or would pass its memory limit,
// costs that picture only: the program starts another decoder for the next.
#include <QFile>
#include <QGuiApplication>
#include <QThreadPool>

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "helpers/decoder/DecoderProtocol.h"
#include "helpers/decoder/PictureDecode.h"
#include "util/NewFile.h"

namespace {

using namespace qv::decoder;

constexpr int kSocket = 0;

bool readAll(void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(kSocket, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(const void* data, size_t size) { return qv::util::writeAll(kSocket, data, size) == 0; }

bool answer(const DecodeResult& result, std::uint32_t number) {
    DecodeAnswerHead head;
    head.number = number;
    if (result.image) {
        const QImage& image = *result.image;
        head.ok = 1;
        head.width = image.width();
        head.height = image.height();
        if (!writeAll(&head, sizeof head)) return false;
        // Rows of 4-byte pixels have no padding: the picture goes in one write.
        return writeAll(image.constBits(), size_t(image.width()) * 4 * size_t(image.height()));
    }
    QByteArray text = result.error.toUtf8().left(kMaxTextBytes);
    head.ok = result.overBudget ? 2 : 0;
    head.textBytes = std::uint32_t(text.size());
    return writeAll(&head, sizeof head) && writeAll(text.constData(), size_t(text.size()));
}

// The address space this process has mapped, in bytes.
long long addressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) return 0;
    long long pages = 0;
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Messages of the toolkit about the files it reads are the program's to tell, in its own words.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    // One heap for all threads: the toolkit scales a picture on a pool of threads, and each thread
    // of its own heap would reserve 64 MB of the address space below, so that a decoder would
    // reach its threshold and end after every picture of a few megapixels.
    ::mallopt(M_ARENA_MAX, 1);
    const struct rlimit memory {rlim_t(kDecoderAddressSpaceBytes), rlim_t(kDecoderAddressSpaceBytes)};
    ::setrlimit(RLIMIT_AS, &memory);
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Ends when the program has ended, also in the middle of a picture. (The kernel's signal on a
    // parent's death follows the thread that started the decoder, which a thread pool ends while
    // the program lives on.)
    if (argc > 1 && std::to_string(::getppid()) != argv[1]) return 0;
    const pid_t parent = ::getppid();
    std::thread([parent] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (::getppid() != parent) std::_Exit(0);
        }
    }).detach();
    ::signal(SIGPIPE, SIG_IGN);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // The toolkit scales and converts a large picture on threads of its pool, each with a
    // descriptor of its own to wake it: they end as soon as the picture is done, so that a decoder
    // waiting for its next picture holds its socket, its output, its error and its own wake-up
    // descriptor only.
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    for (;;) {
        pollfd waiting{kSocket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, kDecoderIdleExitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return 0;  // idle: the program starts another decoder when it needs one
        DecodeRequestHead head;
        if (!readAll(&head, sizeof head)) return 0;  // the program closed the socket
        if (head.magic != kRequestMagic || head.pathBytes == 0 || head.pathBytes > kMaxPathBytes ||
            head.boxWidth <= 0 || head.boxHeight <= 0 || qint64(head.boxWidth) * head.boxHeight > kMaxAnswerPixels)
            return 3;
        std::string path(head.pathBytes, '\0');
        if (!readAll(path.data(), path.size())) return 0;
        const DecodeResult result =
            decodePictureFile(QFile::decodeName(path.c_str()), QSize(head.boxWidth, head.boxHeight));
        if (!answer(result, head.number)) return 0;
        // A large picture can leave the address space fragmented or held: what is free goes back,
        // and a decoder still holding much of its limit ends (the program starts a fresh one), so
        // that the next picture never meets a limit the last one used up.
        // (Trimming costs the next picture its pages anew: only a decoder that holds much does.)
        if (addressSpaceInUse() > kDecoderAddressSpaceBytes / 4) {
            ::malloc_trim(0);
            if (addressSpaceInUse() > kDecoderAddressSpaceBytes / 2) return 0;
        }
    }
}
