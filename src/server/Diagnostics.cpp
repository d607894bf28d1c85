#include "server/Diagnostics.h"

#include <memory>
#include <mutex>
#include <utility>

#include "util/Print.h"

namespace qv::server {

namespace {

std::mutex linesMutex;
std::shared_ptr<const DiagnosticLines> lines;  // under linesMutex; none: standard output

}  // namespace

void setDiagnosticLines(DiagnosticLines to) {
    auto given = to ? std::make_shared<const DiagnosticLines>(std::move(to)) : nullptr;
    std::lock_guard lock(linesMutex);
    lines = std::move(given);
}

void diagnosticLine(std::string line) {
    std::shared_ptr<const DiagnosticLines> to;
    {
        std::lock_guard lock(linesMutex);
        to = lines;
    }
    // Written outside the lock: a writer that waits holds nobody else's line.
    if (to)
        (*to)(std::move(line));
    else
        util::writeLine(line);
}

}  // namespace qv::server
