#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

// What an executable of this product says of itself: an ELF note (owner "Joulemarks", type 1) that
// the build adds to each of its programs (CMake's `joulemarks_identity_note`). Its description is
// three lines of text, each once and in any order:
//
//     identifier=com.velm.joulemarks
//     team=K9QZ4WD7LM
//     build=release            (or "debug" for a debug or sanitizer build)
//
// The note proves nothing by itself: anyone can build a file that carries it. It counts only for a
// file that nobody but root can have written, which the code checks establish separately.
struct IdentityNote {
    std::string identifier;
    std::string team;
    bool isDebugBuild = false;

    bool operator==(const IdentityNote&) const = default;
};

// The note's owner name and type.
inline constexpr std::string_view identityNoteOwner = "Joulemarks";
inline constexpr unsigned identityNoteType = 1;

// Parses a note's description; none unless it holds exactly the three lines above, with a
// non-empty identifier and team.
std::optional<IdentityNote> parseIdentityNoteText(std::string_view description);

// Reads the note of an open ELF file (of this machine's word size and byte order) from its note
// segments. None when the file is no such ELF file, holds no note, holds more than one, or the
// note is malformed. Reads at most a few megabytes, whatever the file claims.
std::optional<IdentityNote> readIdentityNote(int fd);

} // namespace jm::platform
