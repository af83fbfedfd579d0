/*
 * Checks that helper processes are attributed to the right application. A temporary bundle on disk
 * claims one identifier while the simulated running application reports another, and made-up
 * process readings are resolved against both. `helperOwner` runs the resolver and picks out the
 * helper, and the checks vary process order, parent links and the number of live instances. No
 * process is started: pids, start times and identities are plain values.
 */
#include "measurement/AppIdentity.h"
#include "measurement/RunningApplications.h"
#include "platform/desktop/Bundles.h"
#include "platform/plist/PropertyList.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureFolder.h"
#include "verification/VerificationError.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

// Which application a helper process belongs to: the outermost bundle it lies in, and the live
// instance that started it, whatever the bundle on disk says now.
namespace jm::CoreVerifier {
namespace {

// An application that was updated on disk while its old build still runs: the bundle now claims the
// new identifier.
class UpdatedBundleFixture {
public:
    UpdatedBundleFixture()
        : folder_(FixtureKind::identity)
        , bundle_(folder_.file("Updated.app"))
    {
        // Creates `Contents` as well, which must exist before the property list is written into
        // it. No executable is placed in the bundle.
        std::filesystem::create_directories(bundle_ / "Contents" / "MacOS");
        writeInfoPlist();
    }

    std::string bundlePath() const { return bundle_.string(); }
    std::string contentsPath(const std::string& relative) const
    {
        return (bundle_ / "Contents" / relative).string();
    }

private:
    void writeInfoPlist() const
    {
        const PropertyDictionary info {
            {"CFBundleIdentifier", "fixture.disk.new"},
            {"CFBundleName", "Updated"},
            {"CFBundleExecutable", "Updated"},
            {"CFBundlePackageType", "APPL"},
        };
        const std::string bytes = writeXmlPropertyList(PropertyValue(info));
        const auto path = bundle_ / "Contents" / "Info.plist";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, so that a failure while flushing buffered bytes also sets the
        // stream's error state.
        file.close();
        if (!file)
            throw std::system_error(errno, std::generic_category(), "Could not write " + path.string());
    }

    // Declared before `bundle_`, whose initializer calls `folder_.file`; members are initialized
    // in declaration order.
    FixtureFolder folder_;
    std::filesystem::path bundle_;
};

// Every reading has the same name and uid, so only the pid, parent, start time and path can tell
// processes apart.
ProcessCumulative reading(std::int32_t pid, std::int32_t parentPID, std::uint64_t start, std::string path)
{
    ProcessCumulative process;
    process.pid = pid;
    process.parentPID = parentPID;
    process.uid = 501;
    process.startAbsoluteTime = start;
    process.name = "fixture";
    process.executablePath = std::move(path);
    return process;
}

RunningAppIdentity running(std::int32_t pid, std::string name, std::string identifier, bool active,
    bool primary, const std::string& bundlePath)
{
    return {pid, std::move(name), std::move(identifier), bundlePath, active, true, primary};
}

// Looks the helper up as pid 501 with start time 2, the values the helper readings below are built
// with; change them together. An empty result means that the resolver returned no entry for it.
std::optional<ResolvedAppIdentity> helperOwner(
    const std::vector<ProcessCumulative>& processes, const RunningApplications& applications)
{
    auto catalog = platform::makeSystemBundleCatalog();
    const auto identities = resolveAppIdentities(processes, applications, *catalog);
    const auto found = identities.find(ProcessInstanceKey {501, 2});
    if (found == identities.end())
        return std::nullopt;
    return found->second;
}

bool ownedByLiveInstance(const std::optional<ResolvedAppIdentity>& owner)
{
    return owner && owner->bundleIdentifier == "fixture.live.old";
}

} // namespace

void verifyNestedHelperOwnership()
{
    // The path contains two `.app` folders; the outer one must win over `Example Helper.app`.
    const auto outer = enclosingApplicationURL(
        "/Applications/Example.app/Contents/Frameworks/Example Helper.app/Contents/MacOS/Example Helper");
    require(outer && *outer == "/Applications/Example.app",
        "A nested helper app was split from its outer application.");
}

void verifyHelperOwnershipStability()
{
    const UpdatedBundleFixture fixture;
    const std::string bundle = fixture.bundlePath();
    const auto app = reading(500, 1, 1, fixture.contentsPath("MacOS/Updated"));
    const auto helperPath = fixture.contentsPath("Frameworks/Helper.app/Contents/MacOS/Helper");
    const auto helper = reading(501, 500, 2, helperPath);
    // Same pid and start time as `helper`, so the same lifetime, but its parent is now 1 and no
    // longer points to the application at 500.
    const auto reparentedHelper = reading(501, 1, 2, helperPath);
    // Runs from the same executable path as `app`, so the path cannot separate the two instances.
    const auto newApp = reading(502, 1, 3, fixture.contentsPath("MacOS/Updated"));

    const auto liveApp = running(500, "Live app", "fixture.live.old", true, true, bundle);
    // The helper's own entry carries the identifier now on disk and is not primary. A resolver
    // that trusted this entry or the bundle's property list would answer "fixture.disk.new".
    const auto diskHelper = running(501, "Disk helper", "fixture.disk.new", false, false, bundle);
    const auto newLiveApp = running(502, "New live app", "fixture.disk.new", false, true, bundle);

    // With one primary instance, pid 500, the owner is clear even for the reparented helper, so
    // all three process lists must give "fixture.live.old".
    const RunningApplications oldInstance {{500, liveApp}, {501, diskHelper}};
    for (const auto& processes :
        {std::vector {helper, app}, std::vector {app, helper}, std::vector {reparentedHelper, app}})
        require(ownedByLiveInstance(helperOwner(processes, oldInstance)),
            "An app update, process ordering, or reparenting changed a proven live helper owner.");

    // Two primary instances of one bundle under different identifiers: only a parent link proves
    // which one started the helper.
    const RunningApplications bothInstances {{500, liveApp}, {501, diskHelper}, {502, newLiveApp}};
    // Parent 1 favours neither 500 nor 502, although both run from the helper's bundle.
    const auto unproven = helperOwner({reparentedHelper, app, newApp}, bothInstances);
    // No entry and an entry without a bundle identifier both count as declining to guess. The
    // second half restores the parent link to 500, which must settle the owner although 502 is
    // listed before it.
    require((!unproven || !unproven->bundleIdentifier)
            && ownedByLiveInstance(helperOwner({helper, newApp, app}, bothInstances)),
        "Ambiguous current app identities guessed helper ownership or ignored a proven parent.");
}

} // namespace jm::CoreVerifier
