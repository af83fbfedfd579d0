#include "store/ExportFile.h"

#include "base/UniqueFd.h"
#include "platform/Files.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace jm {
namespace {

[[noreturn]] void raiseErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string temporaryPathBeside(const std::filesystem::path& destination)
{
    std::string name = std::string(exportTemporaryPrefix) + "XXXXXX";
    std::filesystem::path folder = destination.parent_path();
    return folder.empty() ? name : (folder / name).string();
}

void writeAll(int descriptor, std::string_view data)
{
    if (!platform::writeAll(descriptor, data))
        raiseErrno("write the export");
}

// Closes the descriptor, reporting the error a write-back at close can still bring.
void closeChecked(UniqueFd& file)
{
    if (::close(file.release()) != 0 && errno != EINTR)
        raiseErrno("close the export");
}

// Removes the temporary name on every way out; after a successful rename it no longer exists.
class TemporaryName {
public:
    explicit TemporaryName(std::string path)
        : path_(std::move(path))
    { }
    ~TemporaryName() { ::unlink(path_.c_str()); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

void writeExportAtomically(std::string_view data, const std::filesystem::path& destination)
{
    std::string pattern = temporaryPathBeside(destination);
    // mkostemp creates the file exclusively with mode 0600; close-on-exec keeps it out of any
    // program the application starts meanwhile.
    int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw TelemetryStoreError::operationFailed("save the export");
    TemporaryName temporary(std::move(pattern));
    UniqueFd file(descriptor);

    writeAll(file.get(), data);
    if (::fsync(file.get()) != 0)
        raiseErrno("sync the export");
    closeChecked(file);
    if (::rename(temporary.path().c_str(), destination.c_str()) != 0)
        throw TelemetryStoreError::operationFailed("save the export");
}

void TelemetryStore::writeExportAtomically(std::string_view data, const std::filesystem::path& destination)
{
    jm::writeExportAtomically(data, destination);
}

} // namespace jm
