#include "platform/service/DaemonService.h"

#include "base/Paths.h"
#include "platform/Files.h"
#include "platform/plist/PropertyList.h"
#include "platform/service/ApprovalRecords.h"
#include "platform/service/UserDefaults.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace jm::platform {

namespace {

// A daemon's property list and a registration record are a few hundred bytes.
constexpr std::size_t propertyListSizeLimit = 1 << 20;

constexpr const char* recordBundleKey = "BundlePath";
constexpr const char* recordDaemonKey = "Daemon";

bool isRegularFile(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<PropertyDictionary> readDictionary(const std::string& path)
{
    auto bytes = readSmallFile(path, propertyListSizeLimit);
    if (!bytes)
        return std::nullopt;
    auto list = readPropertyList(*bytes);
    if (!list || !list.value->dictionary())
        return std::nullopt;
    return *list.value->dictionary();
}

} // namespace

std::optional<DaemonService::Settings> DaemonService::standardSettings(
    const std::string& bundlePath, const std::string& plistName)
{
    auto folder = UserDefaults::standardFolder();
    if (!folder)
        return std::nullopt;
    Settings settings;
    settings.bundlePath = bundlePath;
    settings.plistName = plistName;
    settings.registrationFolder = appendingPathComponent(*folder, "LaunchDaemons");
    settings.approvalFolder = approvalRecordFolder;
    settings.user = ::getuid();
    return settings;
}

std::string DaemonService::propertyListPath() const
{
    return appendingPathComponent(
        appendingPathComponent(settings_.bundlePath, "Contents/Library/LaunchDaemons"), settings_.plistName);
}

std::string DaemonService::registrationRecordPath() const
{
    return appendingPathComponent(settings_.registrationFolder, settings_.plistName);
}

std::string DaemonService::approvalProgramPath() const
{
    return appendingPathComponent(settings_.bundlePath, "Contents/Library/HelperTools/JoulemarksApproval");
}

// A record written by another copy of the program (another bundle path) is that copy's wish, not
// this one's; registering here replaces it.
DaemonServiceStatus DaemonService::status() const
{
    if (!isRegularFile(propertyListPath()))
        return DaemonServiceStatus::notFound;
    std::string record = registrationRecordPath();
    struct stat status { };
    if (::lstat(record.c_str(), &status) != 0)
        return errno == ENOENT ? DaemonServiceStatus::notRegistered : DaemonServiceStatus::undetermined;
    auto bytes = readSmallFile(record, propertyListSizeLimit);
    if (!bytes)
        return DaemonServiceStatus::undetermined;
    auto list = readPropertyList(*bytes);
    const PropertyValue* bundle = list ? list.value->find(recordBundleKey) : nullptr;
    if (!bundle || !bundle->string() || *bundle->string() != settings_.bundlePath)
        return DaemonServiceStatus::notRegistered;
    return isUserApproved(settings_.user, settings_.approvalFolder) ? DaemonServiceStatus::enabled
                                                                    : DaemonServiceStatus::requiresApproval;
}

void DaemonService::registerService()
{
    auto daemon = readDictionary(propertyListPath());
    if (!daemon)
        throw DaemonServiceError(DaemonServiceError::Reason::notFound,
            "the bundle holds no readable daemon property list " + settings_.plistName);
    UserDefaults record(registrationRecordPath());
    PropertyDictionary values {{recordBundleKey, settings_.bundlePath}, {recordDaemonKey, *daemon}};
    if (!record.setAll(values))
        throw DaemonServiceError(
            DaemonServiceError::Reason::recordFailed, "the registration record could not be written");
}

void DaemonService::unregisterService()
{
    if (::unlink(registrationRecordPath().c_str()) != 0 && errno != ENOENT)
        throw DaemonServiceError(DaemonServiceError::Reason::recordFailed,
            std::string("the registration record could not be removed: ") + std::strerror(errno));
}

// The prompt is the program's own path, never one found on PATH, and its arguments are fixed.
pid_t DaemonService::startApprovalProgram(const char* action) const
{
    std::vector<std::string> arguments {settings_.pkexecPath, approvalProgramPath(), action};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, settings_.pkexecPath.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

namespace {

// The exit status of a child, none when it ended by a signal or could not be waited for.
std::optional<int> waitForExit(pid_t child)
{
    int status = 0;
    pid_t ended = -1;
    do {
        ended = ::waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended == child && WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

} // namespace

void DaemonService::openApprovalSettings(std::function<void(ApprovalPromptResult)> done) const
{
    pid_t child = startApprovalProgram("grant");
    if (child < 0) {
        std::thread([done = std::move(done)] { done({}); }).detach();
        return;
    }
    // The waiter only reaps the prompt, which may stay open as long as the administrator likes;
    // nothing waits for the waiter.
    std::thread([child, done = std::move(done)] {
        ApprovalPromptResult result;
        result.started = true;
        result.exitStatus = waitForExit(child);
        done(result);
    }).detach();
}

// Withdrawing asks nobody: polkit lets a user take their own approval away. It is checked
// afterwards, since only the record's absence counts.
void DaemonService::withdrawApproval()
{
    if (!isUserApproved(settings_.user, settings_.approvalFolder))
        return;
    pid_t child = startApprovalProgram("withdraw");
    if (child < 0)
        throw DaemonServiceError(DaemonServiceError::Reason::approvalKept,
            "the approval program could not be started through " + settings_.pkexecPath);
    auto status = waitForExit(child);
    if (isUserApproved(settings_.user, settings_.approvalFolder))
        throw DaemonServiceError(DaemonServiceError::Reason::approvalKept,
            "the approval was not withdrawn (the approval program ended with "
                + (status ? "status " + std::to_string(*status) : std::string("a signal")) + ")");
}

} // namespace jm::platform
