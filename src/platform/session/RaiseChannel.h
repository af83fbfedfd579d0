#pragma once

#include "base/UniqueFd.h"
#include "platform/session/PrivateFolder.h"

#include <chrono>
#include <optional>

namespace jm::platform {

// The per-user channel by which a second copy of the program asks the running one to bring its
// windows to the front. It carries that one request and nothing else. It is a datagram socket in the
// user's private temporary folder (mode 0600 in a folder of mode 0700), and the listener takes a
// request only when the credentials that the kernel attaches to it name the listener's own user.

// The socket's name in the private temporary folder.
inline constexpr const char* raiseChannelName = "raise-channel";

class RaiseListener {
public:
    // Listens in `folder`, taking the place of a socket that an earlier copy left behind. Only the
    // copy that holds the history lock may listen, so no live listener is ever displaced. None
    // when the socket cannot be set up.
    static std::optional<RaiseListener> listen(const PrivateFolder& folder);

    // Readable while a request waits.
    int descriptor() const { return socket_.get(); }

    // Takes every waiting request without waiting; true when at least one of them came from this
    // user and asked to raise. Anything else is dropped.
    bool drainRequests();

private:
    explicit RaiseListener(UniqueFd socket)
        : socket_(std::move(socket))
    { }
    UniqueFd socket_;
};

// Asks the copy that listens in `folder` to raise its windows. While nothing listens yet (the first
// copy has its lock but is still setting up) it tries again until `patience` has passed. True when
// the request was handed over. It sends only to a socket of this user's.
bool requestRaise(const PrivateFolder& folder, std::chrono::milliseconds patience = std::chrono::seconds(2));

} // namespace jm::platform
