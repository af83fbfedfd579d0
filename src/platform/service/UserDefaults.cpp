#include "platform/service/UserDefaults.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"
#include "platform/UserHome.h"
#include "platform/plist/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace jm::platform {

namespace {

// One change at a time in the whole program: each one reads the list, changes it and writes it
// back, and two at once would lose one of them.
std::mutex changeMutex;

// A defaults list holds a handful of small values; anything larger is not ours.
constexpr std::size_t defaultsSizeLimit = 1 << 20;

std::optional<std::string> configurationHome()
{
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

// Makes the folder, and any missing parent, owner-only where this creates it.
bool makeFolder(const std::string& folder)
{
    std::string built;
    for (const auto& component : pathComponents(folder)) {
        built = built.empty() ? component : appendingPathComponent(built, component);
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status { };
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::optional<std::string> UserDefaults::standardFolder()
{
    auto home = configurationHome();
    if (!home)
        return std::nullopt;
    return appendingPathComponent(*home, "Joulemarks");
}

std::optional<std::string> UserDefaults::standardPath()
{
    auto folder = standardFolder();
    if (!folder)
        return std::nullopt;
    return appendingPathComponent(*folder, std::string(JOULEMARKS_BUNDLE_IDENTIFIER) + ".plist");
}

std::optional<PropertyDictionary> UserDefaults::read() const
{
    // Only a regular file is read, and never waited on: a named pipe in the list's place must not
    // hang the program.
    auto bytes = readRegularFile(path_, defaultsSizeLimit);
    if (!bytes)
        return std::nullopt;
    auto list = readXmlPropertyList(*bytes);
    if (!list || !list.value->dictionary())
        return std::nullopt;
    return *list.value->dictionary();
}

PropertyDictionary UserDefaults::load() const
{
    return read().value_or(PropertyDictionary {});
}

std::optional<PropertyDictionary> UserDefaults::loadForChange() const
{
    if (auto values = read())
        return values;
    // A regular file that cannot be read as a list may hold the user's settings all the same: it
    // is kept under a name of its own before a new list takes its place, and when it cannot be
    // kept, nothing is written.
    struct stat status { };
    if (::stat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return PropertyDictionary {};
    std::string aside = path_ + ".damaged-" + std::to_string(::time(nullptr));
    if (::link(path_.c_str(), aside.c_str()) == 0 || errno == EEXIST)
        return PropertyDictionary {};
    if (::rename(path_.c_str(), aside.c_str()) == 0) // where hard links are not supported
        return PropertyDictionary {};
    return std::nullopt;
}

bool UserDefaults::store(const PropertyDictionary& values) const
{
    std::string document;
    try {
        document = writeXmlPropertyList(PropertyValue(values));
    } catch (const std::invalid_argument&) {
        return false;
    }
    std::string folder = deletingLastPathComponent(path_);
    if (!makeFolder(folder))
        return false;
    std::string temporary = appendingPathComponent(folder, ".defaults-XXXXXX");
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return false;
    bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), document) && ::fsync(fd.get()) == 0;
    fd.reset();
    // The rename replaces a link in the list's place rather than writing through it.
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<PropertyValue> UserDefaults::value(const std::string& key) const
{
    auto values = load();
    auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const
{
    auto found = value(key);
    return found && found->boolean() ? std::optional<bool>(*found->boolean()) : std::nullopt;
}

std::optional<Date> UserDefaults::date(const std::string& key) const
{
    auto found = value(key);
    return found && found->date() ? std::optional<Date>(*found->date()) : std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    auto found = value(key);
    return found && found->string() ? std::optional<std::string>(*found->string()) : std::nullopt;
}

bool UserDefaults::set(const std::string& key, const PropertyValue& value)
{
    std::lock_guard lock(changeMutex);
    auto values = loadForChange();
    if (!values)
        return false;
    (*values)[key] = value;
    return store(*values);
}

bool UserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(changeMutex);
    auto values = loadForChange();
    if (!values)
        return false;
    if (values->erase(key) == 0)
        return true;
    return store(*values);
}

bool UserDefaults::setAll(const PropertyDictionary& changes)
{
    std::lock_guard lock(changeMutex);
    auto values = loadForChange();
    if (!values)
        return false;
    for (const auto& [key, value] : changes)
        (*values)[key] = value;
    return store(*values);
}

} // namespace jm::platform
