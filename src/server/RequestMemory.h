#pragma once
// What a route handler builds for its answer (a folder's names as they are read), counted by the
// server in the one budget it keeps for unfinished requests, from the moment it is built. A handler
// that may build much tells the count as it grows. Past the budget the server sheds what it sheds
// for bytes received; where nothing is left to shed, the handler builds no more and answers 503
// with Retry-After (unavailableResponse), freeing what it built.
#include <cstddef>
#include <stdexcept>

namespace qv::server {

class RequestMemory {
public:
    virtual ~RequestMemory() = default;
    // Tells what the handler holds now, in bytes of memory. False: that much would stay past the
    // budget, and the count stays where it was.
    virtual bool hold(std::size_t bytes) = 0;

    // The count of the request the calling thread handles, if any (none outside a server's worker).
    static RequestMemory* current();
    // Tells the calling thread's count what its handler holds; true where no count is kept.
    static bool holdNow(std::size_t bytes) {
        RequestMemory* memory = current();
        return !memory || memory->hold(bytes);
    }

    // Makes `memory` the calling thread's count for as long as it lives.
    class Scope {
    public:
        explicit Scope(RequestMemory* memory);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RequestMemory* outer_;
    };
};

// Thrown by a handler's building where the budget has no room for it.
class OverBudget : public std::runtime_error {
public:
    OverBudget() : std::runtime_error("past the memory budget of unfinished requests") {}
};

}  // namespace qv::server
