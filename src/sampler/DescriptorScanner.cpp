/*
 * Walks a process's open descriptors and sorts out the two kinds that matter here, sockets and GPU
 * devices, by the target of each link. `scan()` lists the table first, then resolves the links one
 * by one, reading `fdinfo` only for GPU devices. `tableSize()` is a separate, cheaper query that a
 * caller can use to judge the cost of a scan beforehand.
 */
#include "sampler/DescriptorScanner.h"

#include "base/Text.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace jm::sampler {
namespace {

constexpr std::string_view gpuDevicePrefix = "/dev/dri/";
// The clock is looked at once per this many descriptors.
constexpr std::size_t descriptorsPerClockLook = 256;

UniqueFd openFolder(int parent, const std::string& name)
{
    return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Descriptor numbers named in an `fd` folder, in ascending order, so that the first holder of a
// shared client is always the same; none when it cannot be listed.
std::optional<std::vector<std::string>> listDescriptors(int folder)
{
    std::vector<std::uint64_t> numbers;
    bool listed = platform::visitEntryNamesAt(folder, [&](const char* name) {
        if (auto number = parseUnsigned(name))
            numbers.push_back(*number);
    });
    if (!listed)
        return std::nullopt;
    // Sorting numbers rather than names puts 9 before 10; as text, "10" would come first.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> names;
    for (auto number : numbers)
        names.push_back(formatUnsigned(number));
    return names;
}

void addGpuClient(int root, const std::string& fdinfo, ProcessDescriptors& found)
{
    auto text = platform::readSmallFileAt(root, fdinfo.c_str(), 65536);
    auto client = text ? parseGpuClient(*text) : std::nullopt;
    if (!client)
        return;
    // A client without usage figures sets the flag and is not added to the list, so entries in
    // `gpuClients` have at least one time or cycle reading.
    if (!client->reportsUsage()) {
        found.hasGpuClientWithoutUsage = true;
        return;
    }
    auto key = client->key();
    // Duplicated descriptors show the same client again, and counting it twice would double its
    // GPU time. The first reading is kept.
    bool known = std::any_of(found.gpuClients.begin(), found.gpuClients.end(),
        [&](const auto& held) { return held.key() == key; });
    if (!known)
        found.gpuClients.push_back(std::move(*client));
}

} // namespace

std::optional<std::uint64_t> socketInodeOfLink(std::string_view target)
{
    constexpr std::string_view prefix = "socket:[";
    if (!startsWith(target, prefix) || !endsWith(target, "]"))
        return std::nullopt;
    // For "socket:[12345]", 14 characters long, this takes 14 - 8 - 1 = 5 characters from position
    // 8. The prefix does not itself end in "]", so a target that passed both tests has at least 9
    // characters and the length cannot wrap below zero.
    return parseUnsigned(target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

DescriptorScanner::DescriptorScanner(const std::string& procRoot)
    : root_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{ }

std::optional<std::uint64_t> DescriptorScanner::tableSize(std::int32_t pid) const
{
    auto status = platform::readSmallFileAt(root_.get(), (formatInteger(pid) + "/status").c_str(), 65536);
    if (!status)
        return std::nullopt;
    // The newline in the key ties the match to the start of a line, so the same word inside
    // another field's value is not taken for it.
    constexpr std::string_view key = "\nFDSize:";
    auto at = status->find(key);
    if (at == std::string::npos)
        return std::nullopt;
    auto rest = std::string_view(*status).substr(at + key.size());
    auto end = rest.find('\n');
    return parseUnsigned(trimAsciiWhitespace(rest.substr(0, end)));
}

std::optional<ProcessDescriptors> DescriptorScanner::scan(std::int32_t pid, std::uint64_t deadline) const
{
    auto folder = formatInteger(pid);
    auto table = openFolder(root_.get(), folder + "/fd");
    auto descriptors = table ? listDescriptors(table.get()) : std::nullopt;
    if (!descriptors)
        return std::nullopt;
    ProcessDescriptors found;
    for (std::size_t index = 0; index < descriptors->size(); ++index) {
        // The clock is read at indexes 0, 256, 512 and so on. A deadline already past ends the
        // scan before the first link, while one passing in between may be noticed up to 256
        // descriptors late.
        if (index % descriptorsPerClockLook == 0 && platform::boottimeNanoseconds() >= deadline)
            return std::nullopt;
        const auto& descriptor = (*descriptors)[index];
        // A descriptor closed meanwhile has no link any more; it is simply not counted.
        auto target = platform::readLinkAt(table.get(), descriptor.c_str());
        if (!target)
            continue;
        if (auto inode = socketInodeOfLink(*target))
            found.socketInodes.push_back(*inode);
        else if (startsWith(*target, gpuDevicePrefix))
            addGpuClient(root_.get(), folder + "/fdinfo/" + descriptor, found);
    }
    return found;
}

} // namespace jm::sampler
