/*
 * Sends and receives one fixed datagram over a Unix socket whose path both ends build from the
 * same private folder. The listening end binds the socket, then empties its queue on request and
 * accepts only datagrams that the kernel stamped with its own user. The asking end inspects the
 * socket file before it sends, and repeats the attempt on passing errors until a deadline. The two
 * ends share the folder, the socket name and the payload, so a change to one of these must suit
 * both.
 */
#include "platform/session/RaiseChannel.h"

#include "base/Paths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace jm::platform {

namespace {

// Sent without a terminator and compared as a whole; it must fit the 16-byte buffer of
// `drainRequests`, which drops a truncated datagram.
constexpr std::string_view raiseRequest = "raise";

std::optional<sockaddr_un> channelAddress(const PrivateFolder& folder)
{
    std::string path = appendingPathComponent(folder.path(), raiseChannelName);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The equal case is refused too, because the terminator needs a byte: with Linux's 108-byte
    // `sun_path`, a path of 107 characters is the longest accepted.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

sockaddr* asSocketAddress(sockaddr_un& address)
{
    return reinterpret_cast<sockaddr*>(&address);
}

// The user whose process sent the datagram, as the kernel stamped it; none when it is missing.
std::optional<uid_t> senderOf(msghdr& header)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control; control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_CREDENTIALS
            && control->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials {};
            // Copied out, since the control data carries no promise of being aligned for a
            // `ucred`.
            std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
            return credentials.uid;
        }
    }
    return std::nullopt;
}

// The first copy has not bound its socket yet, or has just gone, or its queue is full for now.
bool worthRetrying(int error)
{
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
}

} // namespace

std::optional<RaiseListener> RaiseListener::listen(const PrivateFolder& folder)
{
    auto address = channelAddress(folder);
    if (!address)
        return std::nullopt;
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Switched on before the bind, so that no request can be queued without its sender's
    // credentials.
    int passCredentials = 1;
    if (!socket
        || ::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0)
        return std::nullopt;
    // A socket file outlives the process that bound it, and binding to an existing name fails; a
    // missing file is the ordinary first start.
    if (::unlinkat(folder.descriptor(), raiseChannelName, 0) != 0 && errno != ENOENT)
        return std::nullopt;
    if (::bind(socket.get(), asSocketAddress(*address), sizeof *address) != 0)
        return std::nullopt;
    // The folder already keeps others out; the socket's own mode says the same.
    if (::fchmodat(folder.descriptor(), raiseChannelName, 0600, 0) != 0)
        return std::nullopt;
    return RaiseListener(std::move(socket));
}

bool RaiseListener::drainRequests()
{
    bool raise = false;
    for (;;) {
        char payload[16];
        iovec buffer {payload, sizeof payload};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        // Rebuilt for each datagram, because `recvmsg` overwrites the control length and flags.
        msghdr header {};
        header.msg_iov = &buffer;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t received = ::recvmsg(socket_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            // An empty queue ends here with EAGAIN; other errors end here too, keeping a request
            // already found.
            return raise;
        }
        bool whole = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
        // Missing credentials give an empty optional, which equals no user id, so such a datagram
        // is dropped.
        if (whole && senderOf(header) == ::geteuid()
            && std::string_view(payload, static_cast<std::size_t>(received)) == raiseRequest)
            raise = true;
    }
}

bool requestRaise(const PrivateFolder& folder, std::chrono::milliseconds patience)
{
    auto address = channelAddress(folder);
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!address || !socket)
        return false;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Only a socket of this user's, right in the folder, is the running copy's.
        struct stat status { };
        if (::fstatat(folder.descriptor(), raiseChannelName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return false;
        } else if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
            return false;
        } else if (::sendto(socket.get(), raiseRequest.data(), raiseRequest.size(), MSG_NOSIGNAL,
                       asSocketAddress(*address), sizeof *address)
            == static_cast<ssize_t>(raiseRequest.size())) {
            return true;
        } else if (!worthRetrying(errno)) {
            return false;
        }
        // Tested after the attempt, so even a patience of zero gets one try.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace jm::platform
