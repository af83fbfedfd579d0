#include "platform/desktop/InstalledEntries.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <unordered_set>

namespace jm::platform {
namespace {

constexpr std::size_t deepestEntryFolder = 6;

std::string lowercaseAscii(std::string text)
{
    for (auto& character : text) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return text;
}

std::vector<std::string> folderList(const char* variable, const std::vector<std::string>& fallback)
{
    const char* value = std::getenv(variable);
    std::vector<std::string> folders;
    if (value) {
        for (auto folder : splitText(value, ':')) {
            // Relative entries are invalid under the XDG rules and would depend on the working folder.
            if (startsWith(folder, "/"))
                folders.emplace_back(folder);
        }
    }
    return folders.empty() ? fallback : folders;
}

// What tells one version of a file from another without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

struct FoundFile {
    std::string path;
    std::string id;
    FileStamp stamp;
    bool operator==(const FoundFile&) const = default;
};

// Everything the picture was built from; equal listings give equal pictures.
struct Listing {
    std::vector<FoundFile> files;
    std::vector<std::optional<FileStamp>> programFolders;
    bool operator==(const Listing&) const = default;
};

class EntryLister {
public:
    std::vector<FoundFile> list(const std::vector<std::string>& dataDirectories)
    {
        for (const auto& folder : dataDirectories)
            listFolder(appendingPathComponent(folder, "applications"), "", 0);
        return std::move(files_);
    }

private:
    void listFolder(const std::string& folder, const std::string& idPrefix, std::size_t depth)
    {
        UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptor)
            return;
        DIR* stream = ::fdopendir(descriptor.get());
        if (!stream)
            return;
        descriptor.release();
        std::vector<std::string> names;
        while (auto* item = ::readdir(stream)) {
            std::string_view name(item->d_name);
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        // Sorted, so that the picture never depends on the order a file system lists names in.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            struct stat status { };
            if (::fstatat(::dirfd(stream), name.c_str(), &status, 0) != 0)
                continue;
            std::string path = appendingPathComponent(folder, name);
            if (S_ISDIR(status.st_mode)) {
                if (depth + 1 < deepestEntryFolder)
                    listFolder(path, idPrefix + name + "-", depth + 1);
            } else if (S_ISREG(status.st_mode) && endsWith(name, ".desktop") && name.size() > 8) {
                std::string id = idPrefix + name.substr(0, name.size() - 8);
                if (seenIds_.insert(id).second)
                    files_.push_back({path, id, stampOf(status)});
            }
        }
        ::closedir(stream);
    }

    std::vector<FoundFile> files_;
    std::unordered_set<std::string> seenIds_;
};

Listing listingOf(const EntryFolders& folders)
{
    Listing listing;
    listing.files = EntryLister().list(folders.dataDirectories);
    for (const auto& folder : folders.programDirectories) {
        struct stat status { };
        listing.programFolders.push_back(
            ::stat(folder.c_str(), &status) == 0 ? std::optional(stampOf(status)) : std::nullopt);
    }
    return listing;
}

// The process-wide picture, and the parsed entry of every file it was built from.
struct SharedPicture {
    std::mutex mutex;
    EntryFolders folders;
    Listing listing;
    std::shared_ptr<const InstalledEntries> entries;
    std::unordered_map<std::string, std::pair<FileStamp, std::optional<DesktopEntry>>> parsed;
};

SharedPicture& sharedPicture()
{
    static SharedPicture picture;
    return picture;
}

std::optional<std::string> resolvedProgram(
    const std::string& program, const std::vector<std::string>& directories)
{
    auto resolve = [](const std::string& path) -> std::optional<std::string> {
        char buffer[PATH_MAX];
        if (::access(path.c_str(), X_OK) != 0 || !::realpath(path.c_str(), buffer))
            return std::nullopt;
        return std::string(buffer);
    };
    if (program.find('/') != std::string::npos)
        return startsWith(program, "/") ? resolve(program) : std::nullopt;
    for (const auto& directory : directories) {
        if (auto path = resolve(appendingPathComponent(directory, program)))
            return path;
    }
    return std::nullopt;
}

} // namespace

InstalledEntries::InstalledEntries(
    std::vector<DesktopEntry> entries, std::vector<std::string> programDirectories)
    : entries_(std::move(entries))
    , programDirectories_(std::move(programDirectories))
{
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const auto& entry = entries_[index];
        byPath_.emplace(entry.path, index);
        if (entry.hidden || !entry.id)
            continue;
        byId_.emplace(*entry.id, index);
        byLowercaseId_[lowercaseAscii(*entry.id)].push_back(index);
        if (entry.startupWindowClass)
            byWindowClass_[*entry.startupWindowClass].push_back(index);
    }
}

const DesktopEntry* InstalledEntries::withId(const std::string& id) const
{
    auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &entries_[found->second];
}

const DesktopEntry* InstalledEntries::atPath(const std::string& path) const
{
    auto found = byPath_.find(path);
    return found == byPath_.end() ? nullptr : &entries_[found->second];
}

const DesktopEntry* InstalledEntries::namedByWindowClass(
    const std::string& instance, const std::string& className) const
{
    auto only
        = [&](const std::unordered_map<std::string, std::vector<std::size_t>>& index,
              const std::string& first, const std::string& second) -> std::pair<const DesktopEntry*, bool> {
        std::vector<std::size_t> matches;
        for (const auto* key : {&first, &second}) {
            if (key->empty())
                continue;
            if (auto found = index.find(*key); found != index.end())
                matches.insert(matches.end(), found->second.begin(), found->second.end());
        }
        std::sort(matches.begin(), matches.end());
        matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
        if (matches.size() == 1)
            return {&entries_[matches.front()], true};
        return {nullptr, !matches.empty()};
    };
    // A window class that several entries claim alike names none of them; a claim by StartupWMClass
    // is stronger than a likeness of names and is never passed over for one.
    auto [claimed, anyClaim] = only(byWindowClass_, className, instance);
    if (claimed || anyClaim)
        return claimed;
    return only(byLowercaseId_, lowercaseAscii(className), lowercaseAscii(instance)).first;
}

const DesktopEntry* InstalledEntries::namedByAppId(const std::string& appId) const
{
    if (appId.empty())
        return nullptr;
    const std::string wanted = lowercaseAscii(appId);
    auto lastPart = [](const std::string& id) {
        auto dot = id.rfind('.');
        return dot == std::string::npos ? id : id.substr(dot + 1);
    };
    auto programName = [](const DesktopEntry& entry) -> std::string {
        if (!entry.program || isInterpreterOrLauncher(*entry.program))
            return {};
        return lastPathComponent(*entry.program);
    };
    using Rule = std::function<bool(const DesktopEntry&)>;
    const Rule rules[] = {
        [&](const DesktopEntry& entry) { return entry.startupWindowClass == appId; },
        [&](const DesktopEntry& entry) { return lowercaseAscii(*entry.id) == wanted; },
        [&](const DesktopEntry& entry) {
            std::string id = lowercaseAscii(*entry.id);
            return lastPart(id) == wanted || lastPart(wanted) == id;
        },
        [&](const DesktopEntry& entry) { return lowercaseAscii(programName(entry)) == wanted; },
    };
    for (const auto& rule : rules) {
        const DesktopEntry* found = nullptr;
        for (const auto& entry : entries_) {
            if (entry.hidden || !entry.id || !rule(entry))
                continue;
            // Two entries alike: which of them the window belongs to is not known.
            if (found)
                return nullptr;
            found = &entry;
        }
        if (found)
            return found;
    }
    return nullptr;
}

std::optional<std::string> InstalledEntries::programOf(const DesktopEntry& entry) const
{
    if (!entry.program || isInterpreterOrLauncher(*entry.program))
        return std::nullopt;
    auto resolved = resolvedProgram(*entry.program, programDirectories_);
    if (!resolved || isInterpreterOrLauncher(*resolved))
        return std::nullopt;
    return resolved;
}

void InstalledEntries::indexPrograms() const
{
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const auto& entry = entries_[index];
        if (entry.hidden || !entry.id || !entry.isUserFacing() || !entry.program
            || isInterpreterOrLauncher(*entry.program))
            continue;
        auto resolved = resolvedProgram(*entry.program, programDirectories_);
        if (resolved && !isInterpreterOrLauncher(*resolved))
            byProgram_[*resolved].push_back(index);
    }
}

const DesktopEntry* InstalledEntries::startingExecutable(const std::string& executablePath) const
{
    std::call_once(programsIndexed_, [this] { indexPrograms(); });
    // A program replaced on disk while it runs: the entry starts the file now at its path.
    constexpr std::string_view deleted = " (deleted)";
    auto found = endsWith(executablePath, deleted)
        ? byProgram_.find(executablePath.substr(0, executablePath.size() - deleted.size()))
        : byProgram_.find(executablePath);
    // Interpreters and launchers never get into the index, so a match is a program of its own.
    if (found == byProgram_.end() || found->second.size() != 1)
        return nullptr;
    return &entries_[found->second.front()];
}

EntryFolders entryFoldersFromEnvironment()
{
    EntryFolders folders;
    std::string dataHome;
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && startsWith(value, "/"))
        dataHome = value;
    else if (const char* home = std::getenv("HOME"); home && startsWith(home, "/"))
        dataHome = appendingPathComponent(home, ".local/share");
    if (!dataHome.empty())
        folders.dataDirectories.push_back(dataHome);
    for (auto& folder : folderList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}))
        folders.dataDirectories.push_back(std::move(folder));
    folders.programDirectories = folderList("PATH", {"/usr/local/bin", "/usr/bin", "/bin"});
    return folders;
}

std::optional<std::string> entryIdOfPath(
    const std::string& path, const std::vector<std::string>& dataDirectories)
{
    std::string standardized = standardizePath(path);
    if (!endsWith(standardized, ".desktop"))
        return std::nullopt;
    for (const auto& folder : dataDirectories) {
        std::string prefix = standardizePath(appendingPathComponent(folder, "applications")) + "/";
        if (!startsWith(standardized, prefix))
            continue;
        std::string relative = standardized.substr(prefix.size(), standardized.size() - prefix.size() - 8);
        if (relative.empty())
            return std::nullopt;
        std::replace(relative.begin(), relative.end(), '/', '-');
        return relative;
    }
    return std::nullopt;
}

std::shared_ptr<const InstalledEntries> installedEntries(const EntryFolders& folders)
{
    // Listing happens outside the lock: it is the part every caller pays, and it only reads.
    Listing listing = listingOf(folders);
    auto& picture = sharedPicture();
    std::lock_guard lock(picture.mutex);
    if (picture.entries && picture.folders == folders && picture.listing == listing)
        return picture.entries;

    std::vector<DesktopEntry> entries;
    decltype(picture.parsed) parsed;
    for (const auto& file : listing.files) {
        auto previous = picture.parsed.find(file.path);
        bool unchanged = previous != picture.parsed.end() && previous->second.first == file.stamp
            && (!previous->second.second || previous->second.second->id == file.id);
        std::optional<DesktopEntry> entry
            = unchanged ? previous->second.second : readDesktopEntry(file.path, file.id);
        if (entry)
            entries.push_back(*entry);
        parsed.emplace(file.path, std::pair(file.stamp, std::move(entry)));
    }
    picture.folders = folders;
    picture.listing = std::move(listing);
    picture.parsed = std::move(parsed);
    picture.entries
        = std::make_shared<const InstalledEntries>(std::move(entries), folders.programDirectories);
    return picture.entries;
}

} // namespace jm::platform
