// What the bundle catalog adds to one capture: a fresh catalog asked about every process on the
// machine, with 1 000 sleeping processes and a few hundred installed desktop entries (and, when a
// display is there, twenty windows), against one further refresh of `top -b`. Every figure is CPU
// time measured in this one run.
//
//   BundleCatalogBench

#include "BenchSupport.h"
#include "platform/Files.h"
#include "platform/desktop/SystemBundleCatalog.h"

#include <xcb/xcb.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace jm::bench;

constexpr int sleeperCount = 1000;
constexpr int entryCount = 300;
constexpr int windowCount = 20;
// The catalog is one of several parts of a capture; it may take a quarter of the budget.
constexpr double catalogShareLimit = 0.25;

// Entries like an ordinary desktop's, in a folder of their own in front of the machine's.
std::string writeEntries(const std::string& folder)
{
    std::filesystem::create_directories(folder + "/applications");
    for (int index = 0; index < entryCount; ++index) {
        std::string id = "org.example.Application" + std::to_string(index);
        std::ofstream(folder + "/applications/" + id + ".desktop")
            << "[Desktop Entry]\nType=Application\nName=Application " << index << "\nName[de]=Anwendung "
            << index << "\nComment=One of many\nIcon=" << id << "\nStartupWMClass=Application" << index
            << "\nExec=true --application " << index << " %U\nCategories=Utility;\n";
    }
    return folder;
}

// Windows of this process, so that the catalog's window step has something to read and to place.
xcb_connection_t* openWindows()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return nullptr;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    for (int index = 0; index < windowCount; ++index) {
        xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // All of one application, as the windows of one process are.
        std::string windowClass = std::string("application7") + '\0' + "Application7" + '\0';
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
            static_cast<std::uint32_t>(windowClass.size()), windowClass.data());
        xcb_map_window(connection, window);
    }
    // A round trip: every window exists before the first catalog looks.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return connection;
}

struct Process {
    std::int32_t pid;
    std::optional<std::string> executable;
};

std::vector<Process> listProcesses()
{
    std::vector<Process> processes;
    DIR* proc = opendir("/proc");
    while (auto* item = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        processes.push_back(
            {std::int32_t(pid), jm::platform::readLink("/proc/" + std::string(item->d_name) + "/exe")});
    }
    closedir(proc);
    return processes;
}

// A fresh catalog asked what a capture asks: the owner of every process, and each owner opened.
double catalogCPUSeconds(const jm::platform::DesktopSources& sources, const std::vector<Process>& processes,
    std::size_t* owned = nullptr)
{
    double before = processCPUSeconds();
    jm::platform::SystemBundleCatalog catalog(sources);
    std::size_t count = 0;
    for (const auto& process : processes) {
        if (auto entry = catalog.owningEntryPath(process.pid, process.executable)) {
            catalog.open(*entry);
            ++count;
        }
    }
    if (owned)
        *owned = count;
    return processCPUSeconds() - before;
}

} // namespace

int main()
{
    std::string scratch
        = (std::filesystem::temp_directory_path() / ("joulemarks-catalog-bench-" + std::to_string(getpid())))
              .string();
    auto sources = jm::platform::DesktopSources::fromEnvironment();
    sources.folders.dataDirectories.insert(sources.folders.dataDirectories.begin(), writeEntries(scratch));
    xcb_connection_t* windows = openWindows();
    double coldSeconds = 0;
    double catalogSeconds = 0;
    double topRefresh = 0;
    std::size_t processCount = 0;
    std::size_t ownedCount = 0;
    {
        Sleepers sleepers(sleeperCount);
        auto processes = listProcesses();
        processCount = processes.size();
        coldSeconds = catalogCPUSeconds(sources, processes);
        catalogSeconds = least(7, [&] { return catalogCPUSeconds(sources, processes, &ownedCount); });
        topRefresh = topRefreshCPUSeconds();
    }
    if (windows)
        xcb_disconnect(windows);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);

    std::printf("%zu processes, %d entries added, %s; %zu placed by an entry\n", processCount, entryCount,
        windows ? "20 windows" : "no display", ownedCount);
    std::printf(
        "first catalog (reads every entry): %.2f ms; later catalogs: %.2f ms; one top refresh: %.2f ms\n",
        coldSeconds * 1e3, catalogSeconds * 1e3, topRefresh * 1e3);
    return report("catalog of a capture / top refresh", catalogSeconds / topRefresh, catalogShareLimit, "x")
        ? 0
        : 1;
}
