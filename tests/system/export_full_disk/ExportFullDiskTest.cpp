// Exports to a small tmpfs that fills up. While no block or no entry is left, an export fails with its
// error, the earlier export at the destination stays whole and no temporary file is left behind;
// once room is made, the same export succeeds. Run by `on-small-tmpfs` with the tmpfs folder as its
// argument.

#include "store/ExportFile.h"
#include "store/ExportReport.h"
#include "store/TelemetryStoreError.h"
#include "store/exports/ExportSnapshots.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace jm::testing {
namespace {

namespace fs = std::filesystem;

fs::path tmpfsFolder;

std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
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

// Two versions of a reviewed window: the one exported first, and a later, larger one.
ExportDocuments documentsWith(int applications)
{
    std::vector<AppSummary> apps;
    for (int index = 0; index < applications; ++index)
        apps.push_back(exportedApp("app." + std::to_string(index), "Application " + std::to_string(index)));
    return exportReport(exportedSnapshot(apps), {}, {}, std::nullopt, 100, exportRangeStart + 900);
}

// Writes until the tmpfs has no block left; returns the file it wrote.
fs::path fillAllBlocks()
{
    fs::path filler = tmpfsFolder / "filler";
    int descriptor = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "create the filler");
    const std::string block(4096, 'f');
    while (::write(descriptor, block.data(), block.size()) > 0) { }
    int error = errno;
    ::close(descriptor);
    if (error != ENOSPC)
        throw std::system_error(error, std::generic_category(), "fill the tmpfs");
    return filler;
}

// Creates empty files until the tmpfs has no entry left; returns them.
std::vector<fs::path> fillAllEntries()
{
    std::vector<fs::path> entries;
    for (int index = 0;; ++index) {
        fs::path entry = tmpfsFolder / ("entry-" + std::to_string(index));
        int descriptor = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno != ENOSPC)
                throw std::system_error(errno, std::generic_category(), "fill the entries");
            return entries;
        }
        ::close(descriptor);
        entries.push_back(entry);
    }
}

class ExportFullDisk : public ::testing::Test {
protected:
    fs::path destination = tmpfsFolder / "Joulemarks-1h-2025-03-01-0930.json";
    ExportDocuments earlier = documentsWith(2);
    ExportDocuments later = documentsWith(60);

    void SetUp() override { writeExportAtomically(earlier.json, destination); }
    void TearDown() override
    {
        for (const auto& entry : fs::directory_iterator(tmpfsFolder))
            fs::remove_all(entry.path());
    }

    void expectEarlierExportKept()
    {
        EXPECT_EQ(contentsOf(destination), earlier.json) << "the earlier export was damaged";
        EXPECT_EQ(temporariesIn(tmpfsFolder), std::vector<std::string>());
    }
    void expectLaterExportWritten()
    {
        EXPECT_EQ(contentsOf(destination), later.json);
        EXPECT_EQ(fs::status(destination).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(temporariesIn(tmpfsFolder), std::vector<std::string>());
    }
};

TEST_F(ExportFullDisk, noBlockLeftFailsTheWriteAndKeepsTheEarlierExport)
{
    ASSERT_GT(later.json.size(), 16384u) << "the later export must need more room than a partial block";
    fs::path filler = fillAllBlocks();
    try {
        writeExportAtomically(later.json, destination);
        FAIL() << "the export was written to a full disk";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    }
    expectEarlierExportKept();

    fs::remove(filler);
    writeExportAtomically(later.json, destination);
    expectLaterExportWritten();
}

TEST_F(ExportFullDisk, noEntryLeftFailsTheSaveAndKeepsTheEarlierExport)
{
    auto entries = fillAllEntries();
    ASSERT_FALSE(entries.empty());
    try {
        writeExportAtomically(later.json, destination);
        FAIL() << "the export was written without a free entry";
    } catch (const TelemetryStoreError& error) {
        EXPECT_EQ(error, TelemetryStoreError::operationFailed("save the export"));
    }
    expectEarlierExportKept();

    fs::remove(entries.back());
    writeExportAtomically(later.json, destination);
    expectLaterExportWritten();
}

} // namespace
} // namespace jm::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: export_full_disk_test [gtest options] TMPFS-FOLDER\n";
        return 2;
    }
    jm::testing::tmpfsFolder = argv[1];
    return RUN_ALL_TESTS();
}
