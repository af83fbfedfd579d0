/*
 * Finds the identity note in an open ELF file and parses its text. The file header leads to the
 * program headers, and these to the note segments, whose matching descriptions are collected and
 * must come to exactly one before the text is parsed. Sizes and offsets come from the file itself,
 * so they are checked before memory is reserved or bytes are used by them. Any doubt along the way
 * gives no note.
 */
#include "platform/codesign/IdentityNote.h"

#include "base/Text.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace jm::platform {
namespace {

// The ELF types of this machine's word size (ElfW from <link.h>).
using FileHeader = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// Bounds on what a hostile file can make the reader do.
constexpr std::size_t maxProgramHeaders = 4096;
constexpr std::size_t maxNoteSegmentBytes = 1 << 20;
// The two limits work together: four segments of 1 MiB each are still read, but one more byte in a
// fifth refuses the file.
constexpr std::size_t maxNoteBytesInAll = 4 << 20;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char nativeByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char nativeByteOrder = ELFDATA2MSB;
#endif
#if __SIZEOF_POINTER__ == 8
constexpr unsigned char nativeClass = ELFCLASS64;
#else
constexpr unsigned char nativeClass = ELFCLASS32;
#endif

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. The end of
// the file (count 0) is a failure, so a truncated file is not taken as complete. The descriptor's
// own file position is neither used nor moved.
bool readExactly(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<FileHeader> readFileHeader(int fd)
{
    FileHeader header {};
    if (!readExactly(fd, &header, sizeof header, 0))
        return std::nullopt;
    // The entry size must match because the table is later read straight into an array of
    // ProgramHeader. The cap on the count bounds that array before it is allocated.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != nativeClass
        || header.e_ident[EI_DATA] != nativeByteOrder || header.e_phentsize != sizeof(ProgramHeader)
        || header.e_phnum == 0 || header.e_phnum > maxProgramHeaders)
        return std::nullopt;
    return header;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    // Rounds up to a multiple of the alignment: with 4, 23 becomes 24 and 24 stays 24.
    return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one segment; calls `found` with each description of our owner and type.
// False when the segment is malformed.
template <typename Found> bool forEachOwnNote(std::string_view segment, std::uint64_t alignment, Found found)
{
    std::uint64_t offset = 0;
    while (offset < segment.size()) {
        struct {
            std::uint32_t nameSize, descriptionSize, type;
        } header {};
        if (segment.size() - offset < sizeof header)
            return false;
        // Copied, not cast, since the text's bytes need not be aligned for 32-bit reads.
        std::memcpy(&header, segment.data() + offset, sizeof header);
        std::uint64_t nameStart = offset + sizeof header;
        // The sizes are 32-bit but the sums 64-bit, so a huge size cannot wrap round to a small
        // offset. For our owner in a note at offset 0, the name starts at 12, its 11 bytes end at
        // 23, and the description starts at 24.
        std::uint64_t descriptionStart = alignUp(nameStart + header.nameSize, alignment);
        std::uint64_t end = alignUp(descriptionStart + header.descriptionSize, alignment);
        // Tests the end without padding, so the last note may lack it; offset then passes the
        // segment's size and the loop ends. The name lies before the description, so this covers
        // it too.
        if (descriptionStart + header.descriptionSize > segment.size())
            return false;
        std::string_view name = segment.substr(nameStart, header.nameSize);
        // The stored name size counts the closing zero byte: 11 for the ten letters of the owner.
        bool ours = header.type == identityNoteType && name.size() == identityNoteOwner.size() + 1
            && name.substr(0, identityNoteOwner.size()) == identityNoteOwner && name.back() == '\0';
        if (ours)
            found(segment.substr(descriptionStart, header.descriptionSize));
        offset = end;
    }
    return true;
}

} // namespace

std::optional<IdentityNote> parseIdentityNoteText(std::string_view description)
{
    std::optional<std::string> identifier, team, build;
    auto take = [](std::optional<std::string>& field, std::string_view value) {
        // A field already set means the key came twice; both that and an empty value refuse the
        // whole text.
        if (field || value.empty())
            return false;
        field = std::string(value);
        return true;
    };
    // The last line needs its newline too, so a value cut off at the end is not taken for a whole
    // one.
    if (description.empty() || description.back() != '\n')
        return std::nullopt;
    description.remove_suffix(1);
    for (std::string_view line : splitText(description, '\n')) {
        // Splits at the first equals sign, so team=A=B would give the value A=B.
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        bool accepted = key == "identifier" ? take(identifier, value)
            : key == "team"                 ? take(team, value)
            : key == "build"                ? take(build, value)
                                            : false;
        if (!accepted)
            return std::nullopt;
    }
    if (!identifier || !team || !build || (*build != "release" && *build != "debug"))
        return std::nullopt;
    return IdentityNote {*identifier, *team, *build == "debug"};
}

std::optional<IdentityNote> readIdentityNote(int fd)
{
    auto header = readFileHeader(fd);
    if (!header)
        return std::nullopt;
    std::vector<ProgramHeader> programs(header->e_phnum);
    if (!readExactly(fd, programs.data(), programs.size() * sizeof(ProgramHeader), header->e_phoff))
        return std::nullopt;

    // Held as copies, because each segment's buffer is gone before the next one is read.
    std::vector<std::string> descriptions;
    std::size_t bytesRead = 0;
    for (const auto& program : programs) {
        if (program.p_type != PT_NOTE || program.p_filesz == 0)
            continue;
        bytesRead += program.p_filesz;
        // Checked before the buffer is allocated. The test of the single size also catches a value
        // so large that adding it would wrap the total.
        if (program.p_filesz > maxNoteSegmentBytes || bytesRead > maxNoteBytesInAll)
            return std::nullopt;
        std::string segment(program.p_filesz, '\0');
        if (!readExactly(fd, segment.data(), segment.size(), program.p_offset))
            return std::nullopt;
        // Notes are 4-byte aligned, except in segments laid out for 8-byte notes.
        std::uint64_t alignment = program.p_align == 8 ? 8 : 4;
        // A malformed segment refuses the file even if an earlier one held a good note.
        if (!forEachOwnNote(
                segment, alignment, [&](std::string_view text) { descriptions.emplace_back(text); }))
            return std::nullopt;
    }
    // Two notes would leave open which one speaks for the file.
    if (descriptions.size() != 1)
        return std::nullopt;
    return parseIdentityNoteText(descriptions.front());
}

} // namespace jm::platform
