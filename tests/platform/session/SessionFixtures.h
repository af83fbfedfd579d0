#pragma once

// Small fixtures of the session tests: a scratch folder, file modes and a program run to its end.

#include "SpawnWithEnvironment.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace jm::testing {

// A fresh folder of its own under the test's temporary folder, removed with all it holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = ::testing::TempDir() + "login-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Permission bits of a path, not following a final link; none when it does not exist.
inline std::optional<mode_t> modeOf(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_mode & 07777;
}

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The unprivileged account that files are handed to when a test needs "another user".
constexpr uid_t nobodyId = 65534;

// A program started with extra environment entries (which take precedence over the inherited ones),
// its standard output read through a pipe.
class RunningProgram {
public:
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid_ = spawnWithEnvironment(arguments, extraEnvironment, fds[1]);
        ::close(fds[1]);
        output_ = fds[0];
        return pid_ > 0;
    }

    // Waits for the end; the exit status (or -1 after a signal) and everything it printed.
    std::pair<int, std::string> finish()
    {
        std::string output;
        char buffer[256];
        ssize_t count = 0;
        while ((count = ::read(output_, buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(count));
        ::close(output_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace jm::testing
