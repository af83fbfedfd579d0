/*
 * Reads a whole file into memory through the POSIX calls, turning a failed open or read into an
 * exception.
 */
#include "verification/FileBytes.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace jm::CoreVerifier {
namespace {

// Takes the error number by value, so building the message cannot overwrite it through `errno`.
[[noreturn]] void readFailure(int error, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), "Could not read " + path.string());
}

} // namespace

std::string readFileBytes(const std::filesystem::path& path)
{
    // The owner closes the descriptor on return and on a throw alike.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        readFailure(errno, path);
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0)
            return bytes;
        if (count < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            readFailure(errno, path);
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace jm::CoreVerifier
