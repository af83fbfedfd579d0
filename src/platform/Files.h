#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

// Reads a small file whole (at most `limit` bytes); none when it cannot be opened or read. Used for
// /proc and /sys files, whose sizes the kernel does not report. Never follows the read past `limit`.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = 1 << 20);

// The same, relative to an open directory.
std::optional<std::string> readSmallFileAt(int directoryFd, const char* name, std::size_t limit = 1 << 20);

// Reads a regular file whole; none when the path names anything else (a named pipe, a device, a
// folder), when it cannot be read, or when it holds more than `limit` bytes. Never blocks on what
// it finds at the path: the open does not wait for a writer, and only a regular file is read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit);

// The same, from a descriptor already open, read from where it stands.
std::optional<std::string> readSmallFileFrom(int fd, std::size_t limit = 1 << 20);

// A symbolic link's target; none when it is no link or cannot be read.
std::optional<std::string> readLink(const std::string& path);

// The same, relative to an open directory.
std::optional<std::string> readLinkAt(int directoryFd, const char* name);

// Writes all of `bytes`, again after an interruption or a short write. False when a write failed,
// with `errno` saying why.
bool writeAll(int fd, std::string_view bytes);

// Hands `visit` the name of each entry of an open directory, "." and ".." included, in the
// directory's order from where its offset stands. False when the listing failed before its end.
bool visitEntryNamesAt(int directoryFd, const std::function<void(const char* name)>& visit);

} // namespace jm::platform

namespace jm::platform {

// True when only root can change what the path names: the path is absolute, and it and every
// folder above it, from "/" down, are owned by root and writable by neither group nor others.
// A symbolic link anywhere on the way counts as changeable. Any error reads as false.
bool isProtectedFromUsers(const std::string& absolutePath);

} // namespace jm::platform
