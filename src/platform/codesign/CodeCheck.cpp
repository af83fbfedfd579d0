#include "platform/codesign/CodeCheck.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/plist/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace jm::platform {
namespace {

CodeCheck failed(std::string reason)
{
    return CodeCheck {false, std::move(reason)};
}

// An Info.plist is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t maxInfoPlistBytes = 256 << 10;

// True when the open file is a regular file and is the very file the path names now.
bool isVeryFile(int fd, const std::string& path)
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(opened.st_mode)
        && S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string describeUnmet(const CodeRequirement::Clause& clause, const CodeFacts& facts)
{
    using Kind = CodeRequirement::Clause::Kind;
    if (clause.negated && clause.kind == Kind::debuggingEntitlement) {
        if (facts.isTraced)
            return "the process is being traced";
        return facts.note ? "it is a debug build" : "it carries no identity note";
    }
    if (clause.negated)
        return "a negated clause holds";
    if (clause.kind != Kind::protectedAnchor && !facts.note)
        return "it carries no identity note";
    switch (clause.kind) {
    case Kind::identifier:
        return "its identifier is \"" + facts.note->identifier + "\", not \"" + clause.value + "\"";
    case Kind::team:
        if (facts.isProtected)
            return "its team is \"" + facts.note->team + "\", not \"" + clause.value + "\"";
        [[fallthrough]];
    case Kind::protectedAnchor:
        return "it, or a folder above it, can be changed by a user other than root";
    case Kind::debuggingEntitlement:
        return "it is not a debug build";
    }
    return "a clause does not hold";
}

// Judges one open file, the one at `path`.
CodeCheck judge(
    const CodeRequirement& requirement, int fd, const std::string& path, bool alsoProtected, bool isTraced)
{
    CodeFacts facts;
    facts.note = readIdentityNote(fd);
    facts.isProtected = alsoProtected && isVeryFile(fd, path) && isProtectedFromUsers(path);
    facts.isTraced = isTraced;
    if (const auto* unmet = requirement.firstUnmetClause(facts))
        return failed(path + ": " + describeUnmet(*unmet, facts));
    return CodeCheck {true, {}};
}

// The main executable of an ".app" bundle and whether its Info.plist is protected; none when the
// bundle names none.
struct BundleExecutable {
    std::string path;
    bool infoIsProtected = false;
};

UniqueFd openRegularFile(const std::string& path)
{
    // Non-blocking, so that a named pipe put in the file's place cannot stall the check.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status { };
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)))
        fd.reset();
    return fd;
}

std::optional<BundleExecutable> bundleExecutable(const std::string& bundle)
{
    std::string infoPath = bundle + "/Contents/Info.plist";
    UniqueFd fd = openRegularFile(infoPath);
    if (!fd)
        return std::nullopt;
    auto bytes = readSmallFileFrom(fd.get(), maxInfoPlistBytes + 1);
    if (!bytes || bytes->size() > maxInfoPlistBytes)
        return std::nullopt;
    auto info = readPropertyList(*bytes, PropertyListLimits {16, 4096, maxInfoPlistBytes});
    const PropertyValue* name = info ? info.value->find("CFBundleExecutable") : nullptr;
    const std::string* text = name ? name->string() : nullptr;
    // One plain file name: the executable must lie in the bundle's own executable folder.
    if (!text || text->empty() || *text == "." || *text == ".." || text->find('/') != std::string::npos)
        return std::nullopt;
    return BundleExecutable {bundle + "/Contents/Linux/" + *text,
        isVeryFile(fd.get(), infoPath) && isProtectedFromUsers(infoPath)};
}

} // namespace

CodeCheck checkStaticCode(const std::string& path, std::string_view requirementText)
{
    auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement)
        return failed("the requirement text holds a clause this system does not know");
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return failed(path + ": it does not exist or cannot be read");
    std::string executable = path;
    bool infoIsProtected = true;
    if (S_ISDIR(status.st_mode)) {
        auto main = pathExtension(path) == "app" ? bundleExecutable(path) : std::nullopt;
        if (!main)
            return failed(path + ": it is no bundle with a main executable");
        executable = main->path;
        infoIsProtected = main->infoIsProtected;
    }
    UniqueFd fd = openRegularFile(executable);
    if (!fd)
        return failed(executable + ": it is no regular file that can be opened");
    return judge(*requirement, fd.get(), executable, infoIsProtected, false);
}

CodeCheck checkRunningCode(pid_t pid, std::string_view requirementText, const std::string& procRoot)
{
    auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement)
        return failed("the requirement text holds a clause this system does not know");
    std::string processName = "process " + std::to_string(pid);
    if (pid <= 0)
        return failed(processName + " cannot be read");
    // Everything below is read through this one folder: should the process end and its id be
    // reused, the folder stays the old process's and the reads fail.
    UniqueFd process(
        ::open((procRoot + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process)
        return failed(processName + " cannot be read");
    auto executable = readLinkAt(process.get(), "exe");
    if (!executable || endsWith(*executable, " (deleted)"))
        return failed(processName + " runs a file that is gone or cannot be read");
    UniqueFd file(::openat(process.get(), "exe", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return failed(processName + " runs a file that cannot be opened");
    auto statusText = readSmallFileAt(process.get(), "status");
    auto traced = statusText ? tracedFromStatus(*statusText) : std::nullopt;
    if (!traced)
        return failed(processName + " cannot be read");
    if (*traced)
        return failed(processName + " is being traced");
    // The file that runs must be the very file at its path, or the path's protection says nothing.
    if (!isVeryFile(file.get(), *executable))
        return failed(processName + " runs a file that is no longer the one at " + *executable);
    return judge(*requirement, file.get(), *executable, true, *traced);
}

std::optional<bool> tracedFromStatus(std::string_view statusText)
{
    for (std::string_view line : splitText(statusText, '\n')) {
        if (!startsWith(line, "TracerPid:"))
            continue;
        auto tracer = parseInteger(trimAsciiWhitespace(line.substr(10)));
        if (!tracer || *tracer < 0)
            return std::nullopt;
        return *tracer != 0;
    }
    return std::nullopt;
}

std::optional<bool> isProcessTraced(pid_t pid, const std::string& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    auto text = readSmallFile(procRoot + "/" + std::to_string(pid) + "/status");
    return text ? tracedFromStatus(*text) : std::nullopt;
}

} // namespace jm::platform
