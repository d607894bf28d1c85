// A picture decoder for the pool's tests: it decodes as the real one does, and misbehaves in the
// way its own file name says (the tests call it through links of these names):
//   decoder-ends-after-each  ends, with status 0, after each answer (as a decoder does whose
//                            memory stays high after a large picture)
//   decoder-ends-when-idle   ends, with status 0, when no request came for a fifth of a second
//                            after its answer (as a decoder does after a while without pictures)
//   decoder-answers-twice    answers a picture whose name holds "twice" twice, in one write
//   decoder-wrong-number     answers a picture whose name holds "wrong" under another number
// Any other name: it behaves. Each one appends its process id to $QV_TEST_DECODER_PIDS, where set.
#include <QFile>
#include <QGuiApplication>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "helpers/decoder/DecoderProtocol.h"
#include "helpers/decoder/PictureDecode.h"

namespace {

using namespace qv::decoder;

bool readAll(void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(0, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(0, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string answerOf(const DecodeResult& result, std::uint32_t number) {
    DecodeAnswerHead head;
    head.number = number;
    std::string body;
    if (result.image) {
        head.ok = 1;
        head.width = result.image->width();
        head.height = result.image->height();
        body.assign(reinterpret_cast<const char*>(result.image->constBits()),
                    size_t(head.width) * 4 * size_t(head.height));
    } else {
        body = result.error.toStdString();
        head.ok = result.overBudget ? 2 : 0;
        head.textBytes = std::uint32_t(body.size());
    }
    return std::string(reinterpret_cast<const char*>(&head), sizeof head) + body;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    if (const char* pids = std::getenv("QV_TEST_DECODER_PIDS")) {
        const int fd = ::open(pids, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const std::string line = std::to_string(::getpid()) + "\n";
        if (fd >= 0 && ::write(fd, line.data(), line.size()) >= 0) ::close(fd);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    (void)argc;
    for (bool first = true;; first = false) {
        if (!first && mode == "decoder-ends-when-idle") {
            pollfd waiting{0, POLLIN, 0};
            if (::poll(&waiting, 1, 200) == 0) return 0;
        }
        DecodeRequestHead head;
        if (!readAll(&head, sizeof head) || head.magic != kRequestMagic || head.pathBytes > kMaxPathBytes) return 0;
        std::string path(head.pathBytes, '\0');
        if (!readAll(path.data(), path.size())) return 0;
        const DecodeResult result =
            decodePictureFile(QFile::decodeName(path.c_str()), QSize(head.boxWidth, head.boxHeight));
        const std::string name = path.substr(path.rfind('/') + 1);
        std::uint32_t number = head.number;
        if (mode == "decoder-wrong-number" && name.find("wrong") != std::string::npos) ++number;
        std::string answer = answerOf(result, number);
        if (mode == "decoder-answers-twice" && name.find("twice") != std::string::npos) answer += answer;
        if (!writeAll(answer)) return 0;
        if (mode == "decoder-ends-after-each") return 0;
    }
}
