#pragma once

#include <filesystem>
#include <string>

namespace jm::CoreVerifier {

// The folders that hold a check's fixture files. Every one is made 0700 inside the user's private
// temporary folder, named "Joulemarks-<kind>-<UUID>": they hold copies of live process lists and
// histories, which nobody else may read.
enum class FixtureKind {
    interaction,
    lock,
    retention,
    legacySleep,
    modelHistory,
    cpuHistory,
    coalition,
    verify,
    ranges,
    identity,
    drop,
    gap,
    futureSchema,
    security,
};

std::string fixtureKindName(FixtureKind kind);

// Removes the folder and everything in it; a failure is ignored, so a removal never hides the
// check's own outcome.
void removeFixtureDirectory(const std::filesystem::path& folder);

// A fixture folder for the lifetime of one check: created on construction (a failure to create it
// is thrown as a file-system error with nothing to remove) and removed on every exit. Objects that
// hold files open in it (stores, connections) must be released first, so declare the folder before
// them.
class FixtureFolder {
public:
    explicit FixtureFolder(FixtureKind kind);
    ~FixtureFolder();
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Where fixture folders are made: the user's private temporary folder, created when missing.
std::filesystem::path fixtureParentFolder();

} // namespace jm::CoreVerifier
