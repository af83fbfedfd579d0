#include "platform/updates/PackageInstallation.h"
#include "platform/updates/PackageKitClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

// A dpkg database of one's own: an info folder with file lists, and the files they name.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/installation-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root = pattern;
        info = root + "/info";
        fs::create_directories(info);
        fs::create_directories(root + "/opt/Joulemarks.app/Contents/Linux");
        program = root + "/opt/Joulemarks.app/Contents/Linux/Joulemarks";
        std::ofstream(program) << "program";
    }
    void TearDown() override { fs::remove_all(root); }
    void list(const std::string& name, const std::vector<std::string>& paths)
    {
        std::ofstream file(info + "/" + name);
        for (const auto& path : paths)
            file << path << "\n";
    }
    std::string root, info, program;
};

TEST_F(Installation, OnlyTheFileThePackageListsIsInstalledAsThePackage)
{
    std::string copy = root + "/build/Joulemarks";
    fs::create_directories(root + "/build");
    fs::copy_file(program, copy);
    list("joulemarks.list", {"/.", root + "/opt", program});
    list("other.list", {copy});

    EXPECT_TRUE(isInstalledAsPackage(program, "joulemarks", info));
    // The same program run from a build folder, or listed by another package, is not.
    EXPECT_FALSE(isInstalledAsPackage(copy, "joulemarks", info));
    EXPECT_FALSE(isInstalledAsPackage(program, "other", info));
    EXPECT_FALSE(isInstalledAsPackage(program, "joulemarks", root + "/missing"));
    EXPECT_FALSE(isInstalledAsPackage("", "joulemarks", info));
}

TEST_F(Installation, FindsTheFileThroughLinksAndArchitectureLists)
{
    // The list names the file through a linked folder, as on a system whose /opt is a link.
    fs::create_directory_symlink(root + "/opt", root + "/linked");
    list("joulemarks:amd64.list", {root + "/linked/Joulemarks.app/Contents/Linux/Joulemarks"});
    EXPECT_TRUE(isInstalledAsPackage(program, "joulemarks", info));
    // A package whose name merely starts the same does not count.
    fs::remove(info + "/joulemarks:amd64.list");
    list("joulemarks-extra.list", {program});
    EXPECT_FALSE(isInstalledAsPackage(program, "joulemarks", info));
}

TEST(PackageIds, TakeFourFieldsAndAName)
{
    struct Case {
        const char* id;
        bool valid;
        const char* name;
        const char* version;
    };
    for (const Case& c : {Case {"joulemarks;1.1;amd64;local", true, "joulemarks", "1.1"},
             Case {"joulemarks;2:1.0-1;all;installed:debian", true, "joulemarks", "2:1.0-1"},
             Case {"joulemarks;1.1;amd64", false, "", ""}, Case {";1.1;amd64;local", false, "", ""},
             Case {"joulemarks;1;a;b;c", false, "", ""}}) {
        auto parsed = parsePackageId(c.id);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.id;
        if (parsed && c.valid) {
            EXPECT_EQ(parsed->name, c.name);
            EXPECT_EQ(parsed->version, c.version);
            EXPECT_EQ(parsed->packageId, c.id);
        }
    }
}

} // namespace
} // namespace jm::platform
