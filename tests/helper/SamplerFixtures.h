#pragma once

// Stand-ins for the sampler: small shell scripts, written into a folder of the test's own, that
// misbehave in the ways a real tool can; and a count of what a run may leave behind.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace jm::testing {

// A small property-list dictionary, as the sampler writes it.
inline std::string plistDocument(
    const std::string& members = "<key>elapsed_ns</key><integer>1000000000</integer>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + members
        + "</dict>\n</plist>\n";
}

// A folder of fixture tools, removed with the object. It lies in the build folder, which is
// protected from users when root builds, rather than in a temporary folder anyone can write.
class FixtureFolder {
public:
    FixtureFolder()
    {
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/fixture-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        ::chmod(pattern.c_str(), 0755);
        path_ = pattern;
    }
    ~FixtureFolder() { std::filesystem::remove_all(path_); }
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }

    std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        std::ofstream(at(name), std::ios::binary) << content;
        ::chmod(at(name).c_str(), mode);
        return at(name);
    }

    // A shell script of the given body.
    std::string script(const std::string& name, const std::string& body) const
    {
        return file(name, "#!/bin/sh\n" + body + "\n", 0755);
    }

private:
    std::string path_;
};

inline int countLines(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    int count = 0;
    while (std::getline(file, line))
        ++count;
    return count;
}

inline int countEntries(const std::string& folder)
{
    int count = 0;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(directory))
            count += entry->d_name[0] != '.';
        ::closedir(directory);
    }
    return count;
}

// Children of this process that still run; reaps the ones that have ended. With this process as
// the subreaper, orphans of a fixture's own children count too.
inline int liveChildren()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
    int live = 0;
    std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        char state = line[close + 2];
        std::string rest = line.substr(close + 4);
        std::string parent = rest.substr(0, rest.find(' '));
        live += parent == self && state != 'Z';
    }
    return live;
}

// What a capture may leave behind: descriptors, threads and child processes.
struct Leftovers {
    int descriptors = 0;
    int threads = 0;
    int children = 0;

    static Leftovers now()
    {
        return {countEntries("/proc/self/fd"), countEntries("/proc/self/task"), liveChildren()};
    }
    bool operator==(const Leftovers&) const = default;

    // What is left once the kernel has let go of it: a joined thread can still be listed in
    // /proc/self/task for a moment after the join returns, longer on a busy machine. Anything
    // still there after a second is left behind.
    static Leftovers settledAt(const Leftovers& expected)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        auto found = now();
        while (!(found == expected) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            found = now();
        }
        return found;
    }
};

inline void becomeSubreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

} // namespace jm::testing
