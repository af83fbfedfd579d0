#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace jm::sampler {

// The payload bytes of one TCP socket so far: received, and sent and acknowledged by the peer.
struct SocketBytes {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::uint32_t uid = 0; // the socket's owner, as the kernel records it
    bool operator==(const SocketBytes&) const = default;
};

// Every TCP socket (IPv4 and IPv6) of the caller's network namespace, by inode, from the kernel's
// socket diagnostics (sock_diag over netlink). UDP has no byte counts there and is not listed.
// None when the dump cannot be made; a dump that ends early is none too, never a part of the list.
// Each netlink step waits at most two seconds.
std::optional<std::unordered_map<std::uint64_t, SocketBytes>> readTcpSocketBytes();

} // namespace jm::sampler
