#pragma once

#include "platform/codesign/IdentityNote.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm::platform {

// What a requirement is judged against, gathered by the code checks.
struct CodeFacts {
    // The executable's identity note; none when it has none.
    std::optional<IdentityNote> note;
    // Only root can have written the file: it and every folder above it are owned by root and
    // writable by nobody else, and the file checked is the very file at that path.
    bool isProtected = false;
    // A running process that is being traced; false for a file on disk.
    bool isTraced = false;
};

// A requirement text, compiled. The language is the clauses this product writes, joined by "and":
//
//     identifier "ID"                                   the note's identifier is ID
//     anchor apple generic                              the file is protected (see CodeFacts)
//     certificate 1[field.1.2.840.113635.100.6.2.6] exists          the file is protected
//     certificate leaf[field.1.2.840.113635.100.6.1.13] exists      the file is protected
//     certificate leaf[subject.OU] = "TEAM"             protected, and the note's team is TEAM
//     entitlement["com.apple.security.get-task-allow"] exists       a debug or sanitizer build,
//                                                       a traced process, or no note at all
//     !(CLAUSE)                                         the clause does not hold
//
// On Linux the package manager is what vouches for a program, and it puts its files where only
// root can write; so "signed by a trusted anchor" becomes "protected from every user". Any other
// clause, operator or entitlement makes the whole text unusable: a requirement that cannot be
// understood must never pass.
class CodeRequirement {
public:
    // None when the text holds anything the language above does not know.
    static std::optional<CodeRequirement> compile(std::string_view text);

    // True when every clause holds for the facts.
    bool isSatisfiedBy(const CodeFacts& facts) const { return firstUnmetClause(facts) == nullptr; }

    // One clause, as compiled: what it tests, its quoted value, and whether it is negated.
    struct Clause {
        enum class Kind { identifier, protectedAnchor, team, debuggingEntitlement };
        Kind kind = Kind::protectedAnchor;
        std::string value;
        bool negated = false;
    };

    // The first clause that does not hold, for a report of why a check failed; null when all hold.
    const Clause* firstUnmetClause(const CodeFacts& facts) const;

private:
    std::vector<Clause> clauses_;
};

} // namespace jm::platform
