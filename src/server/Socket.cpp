/*
 * Wraps one stream-socket descriptor: making a listening socket, accepting clients, receiving
 * through a BufferedReader, and sending buffers and whole files. BufferedReader pulls bytes from
 * any ByteSource into one buffer whose unread window is begin_ to end_, and single bytes, lines
 * and exact counts are all served from that window. Socket is its own ByteSource, so its reader_
 * calls back into receive, which applies the read deadline and records when bytes were last heard.
 * A failed system call becomes a SocketError carrying errno's text, taken before any later call
 * can change it.
 */
#include "server/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/FileStream.h"

namespace qv::server {

namespace {
// strerror's text is copied into a string at once, before a later call can overwrite the text it
// returns.
std::string errorText(int error) { return std::strerror(error); }
}  // namespace

// what() reads as the case name with the host's text in quotes, for example bindFailed("Address
// already in use").
SocketError::SocketError(Case c, std::string text, int errorNumber)
    : std::runtime_error(std::string(caseName(c)) + "(\"" + text + "\")"),
      case_(c),
      text_(std::move(text)),
      errorNumber_(errorNumber) {}

// Gives each case its name for what(); "unknown" is reached only by a value outside the enum.
const char* SocketError::caseName(Case c) {
    switch (c) {
        case Case::socketCreationFailed: return "socketCreationFailed";
        case Case::socketSettingReUseAddrFailed: return "socketSettingReUseAddrFailed";
        case Case::bindFailed: return "bindFailed";
        case Case::listenFailed: return "listenFailed";
        case Case::writeFailed: return "writeFailed";
        case Case::getPeerNameFailed: return "getPeerNameFailed";
        case Case::getNameInfoFailed: return "getNameInfoFailed";
        case Case::acceptFailed: return "acceptFailed";
        case Case::recvFailed: return "recvFailed";
        case Case::getSockNameFailed: return "getSockNameFailed";
        case Case::convertingPeerNameFailed: return "convertingPeerNameFailed";
    }
    return "unknown";
}

// --- buffered reading ---

void BufferedReader::fill() {
    // An emptied window starts over at the buffer's start, so a drained buffer is reused whole
    // without moving anything.
    if (begin_ == end_) begin_ = end_ = 0;
    // With the window at the buffer's end, its unread bytes move to the front, leaving room after
    // them for receive.
    if (end_ == buffer_.size()) {
        std::move(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
                  buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    // receive returns at least one byte or throws, so after this line the window is never empty.
    end_ += source_.receive(buffer_.data() + end_, buffer_.size() - end_);
}

std::uint8_t BufferedReader::readByte() {
    if (begin_ == end_) fill();
    return buffer_[begin_++];
}

std::string BufferedReader::readLine(std::size_t maxLength) {
    std::string raw;
    for (;;) {
        if (begin_ == end_) fill();
        const std::uint8_t* start = buffer_.data() + begin_;
        const std::uint8_t* stop = buffer_.data() + end_;
        const std::uint8_t* lf = std::find(start, stop, std::uint8_t{10});
        std::size_t count = static_cast<std::size_t>(lf - start);
        // raw never grows past maxLength, so the subtraction cannot wrap; with maxLength 10, 8
        // bytes kept and 3 more found, 3 > 2 throws before anything is appended. The limit counts
        // raw bytes, so the UTF-8 result can be up to twice maxLength.
        if (count > maxLength - raw.size()) throw LineTooLong();
        raw.append(reinterpret_cast<const char*>(start), count);
        begin_ += count;
        // Only a found LF ends the loop; the LF is consumed but not kept, and a window without one
        // is taken whole before refilling.
        if (lf != stop) {
            ++begin_;
            break;
        }
    }
    // Only a CR right before the LF is dropped; a CR anywhere else reaches the control check below
    // and throws.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    line.reserve(raw.size());
    for (char c : raw) {
        auto b = static_cast<std::uint8_t>(c);
        // Tab is the one control byte let through.
        if ((b < 32 && b != 9) || b == 127) throw ControlByte();
        // Bytes below 0x80 pass unchanged; a higher byte becomes two UTF-8 bytes, for example 0xE9
        // gives 0xC3 then 0xA9.
        if (b < 0x80) {
            line += c;
        } else {
            line += static_cast<char>(0xC0 | (b >> 6));
            line += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return line;
}

void BufferedReader::keep(const std::uint8_t* bytes, std::size_t count) {
    // The given bytes go before the still-unread window, so later reads return them first.
    std::vector<std::uint8_t> kept(bytes, bytes + count);
    kept.insert(kept.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    // The buffer keeps at least its usual 16 KiB, so fill has room after the kept bytes.
    if (kept.size() < 16 * 1024) kept.resize(16 * 1024);
    // end_ is computed from the old begin_ before begin_ resets; the other order would count the
    // already-read bytes as unread.
    end_ = count + (end_ - begin_);
    begin_ = 0;
    buffer_ = std::move(kept);
}

std::vector<std::uint8_t> BufferedReader::readBytes(std::size_t count) {
    // A zeroed vector of count bytes is filled in place; count 0 returns an empty vector without
    // touching the source.
    std::vector<std::uint8_t> bytes(count);
    read(bytes.data(), count);
    return bytes;
}

void BufferedReader::read(std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        if (begin_ == end_) {
            // A large read goes straight into the caller's memory once the buffer is drained.
            if (count >= buffer_.size()) {
                // receive may bring fewer than asked for; the loop goes on until count bytes
                // arrived, each part straight into the caller's memory.
                const std::size_t got = source_.receive(into, count);
                into += got;
                count -= got;
                continue;
            }
            fill();
        }
        // Takes no more than is buffered; the rest comes from the next refill.
        const std::size_t take = std::min(count, end_ - begin_);
        std::memcpy(into, buffer_.data() + begin_, take);
        begin_ += take;
        into += take;
        count -= take;
    }
}

// --- socket ---

Socket::Socket(int descriptor) : descriptor_(descriptor) {}

// Destruction closes through close(), so a descriptor already closed or moved away is not closed
// again.
Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : descriptor_(other.descriptor_),
      shutdown_(other.shutdown_),
      heard_(other.heard_.load(std::memory_order_relaxed)) {
    // A moved socket starts with an empty read buffer: sockets are only moved before any read.
    other.descriptor_ = -1;
    // The moved-from object is marked shut with no descriptor, so its close() and destructor do
    // nothing.
    other.shutdown_ = true;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // What this object held is closed first; the self check keeps it from closing the
        // descriptor it would take over.
        close();
        descriptor_ = other.descriptor_;
        shutdown_ = other.shutdown_;
        heard_.store(other.heard_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.descriptor_ = -1;
        other.shutdown_ = true;
    }
    return *this;
}

void Socket::close() {
    // The shutdown_ flag makes closing happen once; a placeholder of -1 only sets the flag.
    if (shutdown_) return;
    shutdown_ = true;
    if (descriptor_ >= 0) ::close(descriptor_);
}

void Socket::dropUnsentOnClose() {
    if (descriptor_ < 0) return;
    // Lingering on with zero time makes a later close reset the connection and discard what the
    // kernel still holds to send.
    linger off{1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void Socket::shutdownConnection() {
    // shutdown_ is left as it is, so close() still releases the descriptor later.
    if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

Socket Socket::makeListening(std::uint16_t port, bool ipv4Only, int backlog, const std::optional<std::string>& address) {
    int fd = ::socket(ipv4Only ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SocketError(SocketError::Case::socketCreationFailed, errorText(errno));
    // errno's text is taken before close(), which may change errno; every failure after socket()
    // closes the descriptor before throwing.
    auto failWith = [fd](SocketError::Case c) {
        std::string text = errorText(errno);
        ::close(fd);
        throw SocketError(c, std::move(text));
    };
    int one = 1;
    // SO_REUSEADDR lets the bind succeed while connections of an earlier socket on the port still
    // linger.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        failWith(SocketError::Case::socketSettingReUseAddrFailed);
    int result;
    if (ipv4Only) {
        sockaddr_in record{};
        record.sin_family = AF_INET;
        record.sin_port = htons(port);
        record.sin_addr.s_addr = htonl(INADDR_ANY);
        // An address text that does not convert falls back to any address, set again over whatever
        // inet_pton may have left.
        if (address && ::inet_pton(AF_INET, address->c_str(), &record.sin_addr) != 1)
            record.sin_addr.s_addr = htonl(INADDR_ANY);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&record), sizeof record);
    } else {
        sockaddr_in6 record{};
        record.sin6_family = AF_INET6;
        record.sin6_port = htons(port);
        record.sin6_addr = in6addr_any;
        if (address && ::inet_pton(AF_INET6, address->c_str(), &record.sin6_addr) != 1) record.sin6_addr = in6addr_any;
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&record), sizeof record);
    }
    if (result != 0) failWith(SocketError::Case::bindFailed);
    if (::listen(fd, backlog) != 0) failWith(SocketError::Case::listenFailed);
    return Socket(fd);
}

Socket Socket::acceptClient() {
    int fd;
    do {
        fd = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) {
        int error = errno;
        throw SocketError(SocketError::Case::acceptFailed, errorText(error), error);
    }
    return Socket(fd);
}

std::uint16_t Socket::localPort() const {
    sockaddr_storage record{};
    socklen_t length = sizeof record;
    if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&record), &length) != 0)
        throw SocketError(SocketError::Case::getSockNameFailed, errorText(errno));
    // The family decides which record layout the port is read from; after binding port 0 this
    // gives the port the system chose.
    if (record.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&record)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&record)->sin_port);
}

bool Socket::isIPv4() const {
    sockaddr_storage record{};
    socklen_t length = sizeof record;
    if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&record), &length) != 0)
        throw SocketError(SocketError::Case::getSockNameFailed, errorText(errno));
    return record.ss_family == AF_INET;
}

std::string Socket::peerName() const {
    sockaddr_storage record{};
    socklen_t length = sizeof record;
    if (::getpeername(descriptor_, reinterpret_cast<sockaddr*>(&record), &length) != 0)
        throw SocketError(SocketError::Case::getPeerNameFailed, errorText(errno));
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST gives the address as numeric text, with no name lookup.
    int status = ::getnameinfo(reinterpret_cast<sockaddr*>(&record), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (status != 0) throw SocketError(SocketError::Case::getNameInfoFailed, ::gai_strerror(status));
    return host;
}

void Socket::setBlocking(bool blocking) {
    int flags = ::fcntl(descriptor_, F_GETFL, 0);
    // A failed flag read leaves the socket as it was; a failed set is not reported either.
    if (flags < 0) return;
    ::fcntl(descriptor_, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

namespace {
void setTimeout(int descriptor, int option, std::chrono::milliseconds ms) {
    timeval tv{};
    // Milliseconds split into seconds and microseconds, for example 2500 ms gives 2 s and 500000
    // µs; zero sets no timeout.
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    ::setsockopt(descriptor, SOL_SOCKET, option, &tv, sizeof tv);
}
}  // namespace

void Socket::setTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    setTimeout(descriptor_, SO_RCVTIMEO, read);
    setTimeout(descriptor_, SO_SNDTIMEO, write);
}

void Socket::setReadTimeout(std::chrono::milliseconds read) { setTimeout(descriptor_, SO_RCVTIMEO, read); }

std::size_t Socket::receive(std::uint8_t* into, std::size_t max) {
    for (;;) {
        // The deadline is checked before every recv, retries after a signal included, and a passed
        // one throws as ETIMEDOUT.
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_)
            throw SocketError(SocketError::Case::recvFailed, errorText(ETIMEDOUT));
        ssize_t n = ::recv(descriptor_, into, max, 0);
        if (n > 0) {
            markHeard();
            return static_cast<std::size_t>(n);
        }
        // recv returning 0 means the peer closed; a read timeout arrives as an error and throws
        // recvFailed too.
        if (n == 0) throw SocketError(SocketError::Case::recvFailed, "Connection closed by peer");
        if (errno == EINTR) continue;
        throw SocketError(SocketError::Case::recvFailed, errorText(errno));
    }
}

void Socket::writeBuffer(const void* bytes, std::size_t length, bool moreFollows, int stalls) {
    const auto* p = static_cast<const char*>(bytes);
    std::size_t sent = 0;
    int stalled = 0;
    while (sent < length) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE instead of killing the process.
        ssize_t n = ::send(descriptor_, p + sent, length - sent, MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
        if (n < 0 && errno == EINTR) continue;
        // Each EAGAIN counts a stall and any progress resets the count: with stalls 1 the first
        // timeout throws, with stalls 3 two are retried and the third throws.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalled < stalls) continue;  // a timeout
        // A send that took nothing without an error is reported as EPIPE.
        if (n <= 0) throw SocketError(SocketError::Case::writeFailed, errorText(n == 0 ? EPIPE : errno));
        stalled = 0;
        sent += static_cast<std::size_t>(n);
    }
}

void Socket::writeFile(File& file) {
    std::int64_t length = file.size();
    // The length is taken once, before sending; a negative size fails as a bad descriptor.
    if (length < 0) throw SocketError(SocketError::Case::writeFailed, "sendfile: " + errorText(EBADF));
    off_t offset = 0;
    while (offset < length) {
        // Each sendfile call sends at most 1 GiB, and sendfile itself moves offset forward by what
        // it sent.
        std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(length - offset, 1 << 30));
        ssize_t n = ::sendfile(descriptor_, file.descriptor(), &offset, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SocketError(SocketError::Case::writeFailed, "sendfile: " + errorText(errno));
        // The file became shorter than announced: the connection must end rather than stall.
        if (n == 0) throw SocketError(SocketError::Case::writeFailed, "sendfile: file ended early");
    }
}

}  // namespace qv::server
