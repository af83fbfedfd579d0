/*
 * Gives each test a store on a database file in its own new temporary folder. The store opens on
 * the first store() call; reopen() only closes it, and the next store() call opens the same file
 * again.
 */
#pragma once

// A real history file in a private temporary folder, removed with the fixture.

#include "store/TelemetryStore.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace jm::testing {

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "joulemarks-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real path
        // afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
protected:
    // Declared before the store: databasePath is built from it, and reverse destruction closes the
    // store before the folder is deleted.
    TemporaryFolder folder;
    std::filesystem::path databasePath = folder / "Joulemarks.sqlite";

    TelemetryStore& store()
    {
        if (!store_)
            store_ = std::make_unique<TelemetryStore>(databasePath);
        return *store_;
    }
    void reopen() { store_.reset(); }

private:
    std::unique_ptr<TelemetryStore> store_;
};

} // namespace jm::testing
