// A stand-in for LibreOffice as far as its pipe goes: the launcher starts the office program and
// waits for it; the office program listens on a pipe of its own (a Unix socket bound at a path) and
// may reach another office's pipe, as a second start does. Once both are set, it writes
// "<its pid> <the inode of its listening socket>" into the ready file, then waits to be killed.
//
//   office-standin OWN_PIPE PIPE_TO_REACH|"" READY_FILE [the arguments LibreOffice is started with...]
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool addressOf(const char* path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address->sun_path) return false;
    std::strcpy(address->sun_path, path);
    return true;
}

int office(const char* own, const char* reach, const char* ready) {
    sockaddr_un address;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || !addressOf(own, &address) ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::perror("own pipe");
        return 1;
    }
    if (reach[0] != '\0') {
        const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (other < 0 || !addressOf(reach, &address) ||
            ::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("pipe to reach");
            return 1;
        }
    }
    struct stat st {};
    if (::fstat(listener, &st) != 0) return 1;
    const std::string part = std::string(ready) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%ld %lu\n", long(::getpid()), static_cast<unsigned long>(st.st_ino));
    if (std::fclose(f) != 0 || std::rename(part.c_str(), ready) != 0) return 1;
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OWN_PIPE PIPE_TO_REACH READY_FILE [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) return office(argv[1], argv[2], argv[3]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
