/*
 * Writes exports into a temporary folder and checks what is left there: the bytes, the owner-only
 * mode, the replacement of older files and links, and the state after a failure. The fixture looks
 * for leftover temporaries after every test, so a write that fails has to tidy up just like one
 * that succeeds. The helpers read the file system directly, not through the store.
 */
#include "store/ExportFile.h"

#include "store/StoreFixture.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jm::testing {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path)
{
    // Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
    // string, which is why the test for empty data also checks that the file exists.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void writeFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

mode_t permissionsOf(const fs::path& path)
{
    // lstat describes a link itself, not its target. The mask keeps the set-ID and sticky bits, so
    // comparing with 0600 also requires those to be clear.
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::vector<std::string> temporariesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(exportTemporaryPrefix))
            found.push_back(name);
    }
    return found;
}

class ExportFileTest : public ::testing::Test {
protected:
    TemporaryFolder folder;

    // Runs while `folder` still exists, as members are destroyed later. Comparing lists makes a
    // failure print the names left behind.
    void TearDown() override { EXPECT_EQ(temporariesIn(folder.path()), std::vector<std::string>()); }
};

TEST_F(ExportFileTest, newFileIsOwnerOnly)
{
    auto destination = folder / "Joulemarks-1h-2025-03-01-0930.json";
    TelemetryStore::writeExportAtomically("{\"a\": 1}\n", destination);
    EXPECT_EQ(contentsOf(destination), "{\"a\": 1}\n");
    EXPECT_EQ(permissionsOf(destination), 0600);
}

TEST_F(ExportFileTest, replacesAnExistingFileCompletely)
{
    auto destination = folder / "export.csv";
    // The old file is longer than the new text and readable by others, so a leftover tail or an
    // inherited mode would show.
    writeFile(destination, std::string(10000, 'x'));
    fs::permissions(destination, fs::perms(0644));
    TelemetryStore::writeExportAtomically("short", destination);
    EXPECT_EQ(contentsOf(destination), "short");
    EXPECT_EQ(permissionsOf(destination), 0600);
}

TEST_F(ExportFileTest, replacesASymbolicLinkInsteadOfWritingThroughIt)
{
    auto target = folder / "target.txt";
    auto destination = folder / "export.json";
    writeFile(target, "keep me");
    fs::create_symlink(target, destination);
    TelemetryStore::writeExportAtomically("new", destination);
    // contentsOf follows links, so reading the destination alone could not tell a replaced link
    // from one written through.
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(contentsOf(destination), "new");
    EXPECT_EQ(contentsOf(target), "keep me");
}

TEST_F(ExportFileTest, zeroLengthDataGivesAnEmptyFile)
{
    auto destination = folder / "empty.csv";
    TelemetryStore::writeExportAtomically("", destination);
    EXPECT_TRUE(fs::is_regular_file(destination));
    EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(ExportFileTest, missingFolderFailsAndCreatesNothing)
{
    try {
        TelemetryStore::writeExportAtomically("data", folder / "missing" / "export.json");
        FAIL() << "the export was written";
    } catch (const TelemetryStoreError& error) {
        EXPECT_EQ(error, TelemetryStoreError::operationFailed("save the export"));
    }
    // An empty folder also shows that the missing subfolder was not created on the way.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(ExportFileTest, failedRenameLeavesTheDestinationAsItWas)
{
    // A folder with an entry in it cannot be replaced by a file.
    auto destination = folder / "export.json";
    fs::create_directory(destination);
    writeFile(destination / "inside", "old");
    EXPECT_THROW(TelemetryStore::writeExportAtomically("data", destination), TelemetryStoreError);
    EXPECT_EQ(contentsOf(destination / "inside"), "old");
}

TEST_F(ExportFileTest, concurrentExportsLeaveOneWholeDocument)
{
    auto destination = folder / "export.json";
    const std::string first(200000, 'a');
    const std::string second(100000, 'b');
    // The two documents differ in letter and length, so a mixed or cut-off file equals neither.
    // Which one wins is left open. The lambda refers to `destination`, which outlives both threads
    // because they are joined here.
    auto writeRepeatedly = [&](const std::string& data) {
        for (int round = 0; round < 20; ++round)
            writeExportAtomically(data, destination);
    };
    std::thread one(writeRepeatedly, first);
    std::thread two(writeRepeatedly, second);
    one.join();
    two.join();
    auto contents = contentsOf(destination);
    EXPECT_TRUE(contents == first || contents == second) << contents.size() << " bytes";
}

TEST_F(ExportFileTest, relativeDestinationIsWrittenBesideItself)
{
    auto previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked through the folder's own path.
    fs::current_path(folder.path());
    TelemetryStore::writeExportAtomically("here", "relative.csv");
    fs::current_path(previous);
    EXPECT_EQ(contentsOf(folder / "relative.csv"), "here");
}

} // namespace
} // namespace jm::testing
