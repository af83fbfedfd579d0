/*
 * Wraps the raw file calls so that callers get whole contents or none, and judges whether a path
 * is in root's hands alone. The readers differ in how they open or receive a descriptor, then
 * share one loop that retries interrupted reads and caps the size. Descriptors opened here close
 * on return through UniqueFd, while those passed in stay open and remain the caller's. The path
 * check stands apart: it walks down from "/" and stops at the first entry that fails.
 */
#include "platform/Files.h"

#include "base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace jm::platform {
namespace {

std::optional<std::string> readAll(int fd, std::size_t limit)
{
    std::string content;
    char buffer[4096];
    while (content.size() < limit) {
        // A read asks for a full buffer whatever the limit, so the last one can overshoot: with a
        // limit of 128, a longer file may give 4096 bytes at once, and the resize below cuts them
        // to 128.
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    if (content.size() > limit)
        content.resize(limit);
    return content;
}

} // namespace

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    return readAll(fd.get(), limit);
}

std::optional<std::string> readSmallFileAt(int directoryFd, const char* name, std::size_t limit)
{
    UniqueFd fd(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    return readAll(fd.get(), limit);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status { };
    // The checks use the open descriptor rather than the path, so the file examined is the one
    // read even if the path is replaced meanwhile. O_NONBLOCK is what lets the open of a named
    // pipe return and be refused here.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;
    // One byte past the limit tells a file that grew since the fstat from one that did not.
    auto content = readAll(fd.get(), limit + 1);
    // With a limit of 10, a file grown to 12 bytes comes back as 11 and is refused, not cut short.
    if (!content || content->size() > limit)
        return std::nullopt;
    return content;
}

std::optional<std::string> readSmallFileFrom(int fd, std::size_t limit)
{
    return readAll(fd, limit);
}

std::optional<std::string> readLink(const std::string& path)
{
    return readLinkAt(AT_FDCWD, path.c_str());
}

std::optional<std::string> readLinkAt(int directoryFd, const char* name)
{
    char buffer[PATH_MAX + 1];
    ssize_t length = ::readlinkat(directoryFd, name, buffer, sizeof buffer);
    // readlinkat cuts a long target without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut target and counts as failure, and the string is built from
    // the length.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO; // the kernel took nothing, and would take nothing again
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool visitEntryNamesAt(int directoryFd, const std::function<void(const char* name)>& visit)
{
    alignas(dirent64) char buffer[32768];
    for (;;) {
        ssize_t length = ::getdents64(directoryFd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (length == 0)
            return true;
        for (ssize_t offset = 0; offset < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            // The name points into the buffer, which the next getdents64 call overwrites, so a
            // visitor that keeps it must copy it.
            visit(entry->d_name);
        }
    }
}

} // namespace jm::platform

namespace jm::platform {
namespace {

bool isRootOnly(const struct stat& status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool isProtectedFromUsers(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return false;
    auto protectedEntry = [](const std::string& path) {
        struct stat status { };
        // lstat looks at the entry itself, so a link is refused even when its target would pass.
        return ::lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode) && isRootOnly(status);
    };
    if (!protectedEntry("/"))
        return false;
    std::string prefix;
    std::size_t start = 1;
    while (start <= absolutePath.size()) {
        // For "/usr//lib/" the walk checks "/usr" and "/usr/lib", skipping the empty pieces
        // between and after the slashes. Without a further slash, find gives npos and the minimum
        // makes the path's end the piece's end.
        std::size_t end = std::min(absolutePath.find('/', start), absolutePath.size());
        std::string component = absolutePath.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        if (component == "." || component == "..")
            return false;
        prefix += "/" + component;
        if (!protectedEntry(prefix))
            return false;
    }
    return true;
}

} // namespace jm::platform
