#pragma once
// What is printed on standard output while one of these lives, readable at any moment (gtest's
// capture gives it only once the capture ends): a test waits for a line that is printed after a
// hop through another thread, instead of a fixed time. Standard output is the test's own again
// when it goes; gtest's own reports go there too meanwhile, so checks come after (printedUntil).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFile>

#include <functional>

#include "support/QtWait.h"

namespace qv::test {

class PrintedOutput {
public:
    PrintedOutput() {
        std::fflush(stdout);
        std::string path = QFile::encodeName(QDir::tempPath()).toStdString() + "/printed-XXXXXX";
        file_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (file_ < 0) return;
        ::unlink(path.c_str());
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) ::dup2(file_, STDOUT_FILENO);
    }
    ~PrintedOutput() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
        if (file_ >= 0) ::close(file_);
    }
    PrintedOutput(const PrintedOutput&) = delete;
    PrintedOutput& operator=(const PrintedOutput&) = delete;

    // Everything printed so far.
    std::string text() const {
        std::fflush(stdout);
        std::string out;
        char buffer[4096];
        for (ssize_t n; file_ >= 0 && (n = ::pread(file_, buffer, sizeof buffer, off_t(out.size()))) > 0;)
            out.append(buffer, size_t(n));
        return out;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

// Runs `action`, then the event loop until what was printed meanwhile is `enough` or `timeoutMs`
// passed; what was printed.
inline std::string printedUntil(const std::function<bool(const std::string&)>& enough,
                                const std::function<void()>& action, int timeoutMs) {
    const PrintedOutput printed;
    action();
    waitUntil([&] { return enough(printed.text()); }, timeoutMs);
    return printed.text();
}

// ... until `part` was printed.
inline std::string printedUntil(const std::string& part, const std::function<void()>& action, int timeoutMs) {
    return printedUntil([&](const std::string& text) { return text.find(part) != std::string::npos; }, action,
                        timeoutMs);
}

}  // namespace qv::test
