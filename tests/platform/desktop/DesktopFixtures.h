#pragma once

// Scratch folders for the desktop tests: entry folders, process tables and control-group trees
// written by the test itself.

#include "platform/desktop/DesktopSources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace jm::testing {

inline const std::string desktopData = std::string(JOULEMARKS_TEST_DATA_DIR) + "/desktop";

// A folder of its own, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "joulemarks-desktop-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file, making its folders.
    std::string write(const std::string& relative, const std::string& content) const
    {
        std::string file = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }
    std::string writeProgram(const std::string& relative) const
    {
        std::string file = write(relative, "#!/bin/true\n");
        ::chmod(file.c_str(), 0755);
        return file;
    }
    std::string makeFolder(const std::string& relative) const
    {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }

private:
    std::string path_;
};

inline std::string entryText(const std::string& name, const std::string& exec, const std::string& more = "")
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
}

// A process table with one process started at the given time.
inline void writeProcess(const ScratchFolder& proc, std::int32_t pid, std::uint64_t startTime = 100)
{
    std::string folder = std::to_string(pid);
    proc.write(folder + "/stat",
        folder + " (some (odd) name) S 1 1 1 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 "
            + std::to_string(startTime)
            + " 1000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
}

// A control group holding these processes, in a hierarchy rooted at the folder.
inline void writeGroup(
    const ScratchFolder& hierarchy, const std::string& relative, const std::vector<std::int32_t>& pids)
{
    std::string procs;
    for (auto pid : pids)
        procs += std::to_string(pid) + "\n";
    hierarchy.write(relative + "/cgroup.procs", procs);
}

// The fixture entries: a user's folder over a system folder.
inline platform::DesktopSources fixtureSources(const std::string& procRoot)
{
    platform::DesktopSources sources;
    sources.procRoot = procRoot;
    sources.folders.dataDirectories = {desktopData + "/home", desktopData + "/system"};
    sources.folders.programDirectories = {"/usr/bin", "/bin"};
    return sources;
}

} // namespace jm::testing
