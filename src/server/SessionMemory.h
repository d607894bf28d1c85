#pragma once
// What a session after a 101 holds on its client's behalf (a message still arriving, or one its
// handler has), counted by the server in the one budget it keeps with the bytes of unfinished
// requests. Past that budget the session that holds the most is chosen to end: it frees what it
// holds, tells its client why where its protocol can (WebSocket: close status 1009) and ends.
#include <cstddef>

namespace qv::server {

class SessionMemory {
public:
    enum class Use {
        receiving,  // the bytes are still arriving: a chosen session's reads end, its writes go on
        handling    // its handler has them: a chosen session's reads and writes end
    };
    virtual ~SessionMemory() = default;
    // Tells what the session holds now, in bytes of memory. False: the session is chosen to end
    // (it may be the one that asked for more); it then holds no more than before.
    virtual bool hold(std::size_t bytes, Use use) = 0;
    // Whether the session was chosen to end; its pending and later reads then fail as if its
    // client had closed.
    virtual bool overBudget() const = 0;
};

}  // namespace qv::server
