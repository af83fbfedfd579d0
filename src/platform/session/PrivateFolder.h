#pragma once

#include "base/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

struct PrivateFolderOpening;

// A folder that only this user can enter, held open by descriptor so that work done in it cannot be
// redirected by whoever can change the path above it.
class PrivateFolder {
public:
    // Opens `path` as a private folder of the effective user, creating it with mode 0700 when it is
    // missing (the folder above it must exist). Refuses a symbolic link, or anything that is no
    // folder, in its place, and a folder that belongs to another user; an own folder that others
    // could enter is narrowed to 0700.
    static PrivateFolderOpening open(const std::string& path);

    const std::string& path() const { return path_; }
    int descriptor() const { return fd_.get(); }

    // Replaces the file `name` in this folder with `contents`, so that a reader finds the old file
    // or the new one and never a part: the bytes go to a new file of mode 0600 beside it, which is
    // synced and then renamed over it. Whatever stood at `name`, a symbolic link included, is
    // replaced and never written through. `name` must be a plain file name. False on any failure,
    // after which the old file is unchanged and no temporary file is left.
    bool writeFileAtomically(std::string_view name, std::string_view contents) const;

private:
    PrivateFolder(std::string path, UniqueFd fd)
        : path_(std::move(path))
        , fd_(std::move(fd))
    { }

    std::string path_;
    UniqueFd fd_;
};

// The outcome of opening a private folder: the folder, or one sentence that says why not.
struct PrivateFolderOpening {
    std::optional<PrivateFolder> folder;
    std::string error;
};

// The user's private temporary folder for a given environment: "joulemarks" in the runtime folder
// when that is a folder of the effective user's that nobody else may enter, else "joulemarks-"
// followed by the user id in the shared temporary folder. Never the shared folder itself.
std::string privateTemporaryFolderPath(
    const std::optional<std::string>& runtimeFolder, const std::string& sharedTemporaryFolder);

// Opens (creating it when missing) the user's private temporary folder of this process's
// environment.
PrivateFolderOpening openPrivateTemporaryFolder();

} // namespace jm::platform
