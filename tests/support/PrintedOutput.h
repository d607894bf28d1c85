#pragma once
// What is printed on standard output while one of these lives, readable at any moment (gtest's
// capture gives it only once the capture ends): a test waits for a line that is printed after a
// hop through another thread, instead of a fixed time. Standard output is the test's own again
// when it goes; gtest's own reports go there too meanwhile, so checks come after (printedUntil),
// and what was printed is passed on when a check failed meanwhile.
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
        // A check that failed meanwhile printed its report here: all that was printed goes on to
        // the output it would have reached, so that the failure says what it saw.
        const std::string printed = text();
        if (printed.find(": Failure\n") != std::string::npos && saved_ >= 0)
            for (std::size_t done = 0; done < printed.size();) {
                const ssize_t n = ::write(saved_, printed.data() + done, printed.size() - done);
                if (n <= 0) break;
                done += std::size_t(n);
            }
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
