/*
 * Asks the kernel over one netlink socket for its IPv4 and then its IPv6 TCP sockets, and gathers
 * both answers in one table keyed by inode. Each answer is a stream of datagrams holding messages,
 * which in turn hold attributes; two nested walks take them apart, checking every length before
 * using it. Structures are copied out of the buffer, not read in place, so alignment does not
 * matter. Any failure discards the whole table.
 */
#include "sampler/SocketTraffic.h"

#include "base/UniqueFd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace jm::sampler {
namespace {

using SocketTable = std::unordered_map<std::uint64_t, SocketBytes>;

// Every state but TIME_WAIT, whose sockets no longer belong to any process.
constexpr std::uint32_t statesWithOwners = ~(1u << 6);

bool sendDumpRequest(int socket, std::uint8_t family)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // The dump flag asks for all matching sockets instead of a single one.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Extension number n is requested by bit n - 1. Without this bit the replies need not carry
    // the attribute that holds the byte counts, and sockets without it are left out of the table.
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    message.request.idiag_states = statesWithOwners;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(socket, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(sizeof message);
}

// The byte counts in a socket's INET_DIAG_INFO attribute; none when the kernel's tcp_info is too
// old to carry them.
std::optional<SocketBytes> bytesOfInfo(const void* payload, std::size_t length)
{
    // The acknowledged count lies just before the received count in tcp_info, so a payload
    // reaching the end of the latter holds both.
    constexpr std::size_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
    if (length < needed)
        return std::nullopt;
    tcp_info info {};
    // The kernel's structure may be shorter or longer than the one compiled in: the common part is
    // copied and the rest stays zero.
    std::memcpy(&info, payload, std::min(length, sizeof info));
    return SocketBytes {info.tcpi_bytes_received, info.tcpi_bytes_acked};
}

// Netlink pads every message and attribute to four bytes.
constexpr std::size_t aligned(std::size_t length)
{
    // For example, 5 becomes 8, while 8 stays 8.
    return (length + 3) & ~std::size_t {3};
}

// One socket's message: the fixed part, then attributes, each a length and type and its payload.
void addSocket(const char* message, std::size_t length, SocketTable& table)
{
    constexpr std::size_t headerLength = aligned(sizeof(nlmsghdr));
    if (length < headerLength + sizeof(inet_diag_msg))
        return;
    inet_diag_msg socket {};
    std::memcpy(&socket, message + headerLength, sizeof socket);
    // Inode 0 means no file stands behind the socket, so no descriptor can lead to it, and all
    // such sockets would share one key.
    if (socket.idiag_inode == 0)
        return;
    for (std::size_t offset = headerLength + aligned(sizeof socket); offset + 4 <= length;) {
        std::uint16_t attributeLength = 0;
        std::uint16_t type = 0;
        std::memcpy(&attributeLength, message + offset, 2);
        std::memcpy(&type, message + offset + 2, 2);
        // The length counts the attribute's own 4-byte header. A smaller one would make the
        // payload size below wrap around, and a zero would keep the loop on the same spot forever.
        if (attributeLength < 4 || offset + attributeLength > length)
            return;
        if (type == INET_DIAG_INFO) {
            if (auto bytes = bytesOfInfo(message + offset + 4, attributeLength - 4u)) {
                // The owner comes from the fixed part of the message, so it is added to the counts
                // here.
                bytes->uid = socket.idiag_uid;
                table[socket.idiag_inode] = *bytes;
            }
        }
        offset += aligned(attributeLength);
    }
}

// Reads one dump to its end. False when it fails or ends with an error.
bool readDump(int socket, SocketTable& table)
{
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t received = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR)
            continue;
        // A receive timeout ends up here as well, so a stalled dump counts as failed.
        if (received <= 0)
            return false;
        auto length = static_cast<std::size_t>(received);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
            nlmsghdr header {};
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > length)
                return false;
            // The only successful way out. A dump may span many datagrams, so running out of
            // messages in one just leads to the next receive. After a failure the table keeps what
            // was added so far, and the caller must not use it.
            if (header.nlmsg_type == NLMSG_DONE)
                return true;
            if (header.nlmsg_type == NLMSG_ERROR)
                return false;
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY)
                addSocket(buffer.data() + offset, header.nlmsg_len, table);
            offset += aligned(header.nlmsg_len);
        }
    }
}

} // namespace

std::optional<SocketTable> readTcpSocketBytes()
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket)
        return std::nullopt;
    timeval patience {2, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    SocketTable table;
    // The first dump is read to its end before the second is requested, so leftover replies cannot
    // be taken for the next family's.
    for (std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
        if (!sendDumpRequest(socket.get(), family) || !readDump(socket.get(), table))
            return std::nullopt;
    }
    return table;
}

} // namespace jm::sampler
