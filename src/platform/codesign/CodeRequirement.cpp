/*
 * Turns a requirement text into a list of clauses and judges gathered facts against them. The text
 * is first cut into tokens, which the parser then reads once from left to right, one clause after
 * another; a failure at either stage yields no requirement at all, not a partial one. Judging
 * walks the compiled clauses in the order of the text and stops at the first that does not hold.
 * It reads no files itself and relies on the facts it is handed.
 */
#include "platform/codesign/CodeRequirement.h"

#include <cctype>

namespace jm::platform {
namespace {

// A token of a requirement text: a word (letters, digits and ". _ -"), a quoted text, or one of
// the punctuation marks "! ( ) [ ] =".
struct Token {
    enum class Kind { word, quoted, mark };
    Kind kind;
    std::string text;

    // The kind counts as well as the text: a quoted "and" is a value and cannot join two clauses.
    bool is(Kind expected, std::string_view value) const { return kind == expected && text == value; }
};

bool isWordCharacter(char c)
{
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// None on a character outside the language, an unterminated text or an escape: the texts this
// product writes never need one.
std::optional<std::vector<Token>> tokenize(std::string_view text)
{
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++at;
        } else if (c == '"') {
            auto close = text.find('"', at + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            // The text between the quotes, without them. It may be empty: for "" the closing quote
            // is at + 1 and the length is 0.
            std::string_view quoted = text.substr(at + 1, close - at - 1);
            if (quoted.find('\\') != std::string_view::npos)
                return std::nullopt;
            tokens.push_back({Token::Kind::quoted, std::string(quoted)});
            at = close + 1;
        } else if (std::string_view("!()[]=").find(c) != std::string_view::npos) {
            tokens.push_back({Token::Kind::mark, std::string(1, c)});
            ++at;
        } else if (isWordCharacter(c)) {
            // Takes the longest run of word characters. As the dot is one of them,
            // field.1.2.840.113635.100.6.2.6 is a single token, while 1[ splits into the word 1
            // and a mark.
            std::size_t end = at;
            while (end < text.size() && isWordCharacter(text[end]))
                ++end;
            tokens.push_back({Token::Kind::word, std::string(text.substr(at, end - at))});
            at = end;
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

// The certificate markers a Developer ID signature carries; each stands for "the file is protected".
struct CertificateMarker {
    std::string_view slot;
    std::string_view field;
};
constexpr CertificateMarker certificateMarkers[] = {
    {"1", "field.1.2.840.113635.100.6.2.6"},
    {"leaf", "field.1.2.840.113635.100.6.1.13"},
};

constexpr std::string_view debuggingEntitlement = "com.apple.security.get-task-allow";

// Reads the tokens by recursive descent, with at_ as the next one to read. It never steps back: a
// clause that fails may leave at_ in its middle, which does no harm because each failure ends the
// whole parse.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens)
        : tokens_(std::move(tokens))
    { }

    // clause ("and" clause)*, and nothing after it.
    std::optional<std::vector<CodeRequirement::Clause>> parse()
    {
        std::vector<CodeRequirement::Clause> clauses;
        // The body runs before the test, so a successful parse holds at least one clause. An empty
        // list would be met by any facts.
        do {
            auto clause = parseClause();
            if (!clause)
                return std::nullopt;
            clauses.push_back(*clause);
        } while (accept(Token::Kind::word, "and"));
        // Tokens left over mean the text says more than was understood, such as two clauses
        // without an "and" between them.
        if (at_ != tokens_.size())
            return std::nullopt;
        return clauses;
    }

private:
    using Clause = CodeRequirement::Clause;
    using Kind = Token::Kind;

    std::optional<Clause> parseClause()
    {
        if (accept(Kind::mark, "!")) {
            if (!accept(Kind::mark, "("))
                return std::nullopt;
            auto inner = parseClause();
            // A negation inside a negation is refused, so a single flag is enough to describe a
            // clause. For example, !(anchor apple generic) comes back as a protectedAnchor clause
            // with negated set.
            if (!inner || inner->negated || !accept(Kind::mark, ")"))
                return std::nullopt;
            inner->negated = true;
            return inner;
        }
        if (accept(Kind::word, "identifier")) {
            auto value = quoted();
            if (!value)
                return std::nullopt;
            return Clause {Clause::Kind::identifier, *value, false};
        }
        if (accept(Kind::word, "anchor")) {
            if (!accept(Kind::word, "apple") || !accept(Kind::word, "generic"))
                return std::nullopt;
            return Clause {Clause::Kind::protectedAnchor, {}, false};
        }
        if (accept(Kind::word, "certificate"))
            return parseCertificate();
        if (accept(Kind::word, "entitlement")) {
            if (!accept(Kind::mark, "["))
                return std::nullopt;
            auto name = quoted();
            // A missing quoted text is caught here too, because an empty optional compares unequal
            // to any name.
            if (name != debuggingEntitlement || !accept(Kind::mark, "]") || !accept(Kind::word, "exists"))
                return std::nullopt;
            return Clause {Clause::Kind::debuggingEntitlement, {}, false};
        }
        return std::nullopt;
    }

    // After "certificate": SLOT[FIELD] exists, or leaf[subject.OU] = "TEAM".
    std::optional<Clause> parseCertificate()
    {
        auto slot = word();
        if (!slot || !accept(Kind::mark, "["))
            return std::nullopt;
        auto field = word();
        if (!field || !accept(Kind::mark, "]"))
            return std::nullopt;
        // The team clause is the one certificate form that compares a value, so it is told apart
        // before the marker table, whose entries must end in "exists".
        if (*slot == "leaf" && *field == "subject.OU") {
            if (!accept(Kind::mark, "="))
                return std::nullopt;
            auto team = quoted();
            if (!team)
                return std::nullopt;
            return Clause {Clause::Kind::team, *team, false};
        }
        for (const auto& marker : certificateMarkers) {
            // The slot is compared as text, so "1" is a word here and not a number. The accept
            // comes last so that "exists" is consumed only for a matching marker.
            if (*slot == marker.slot && *field == marker.field && accept(Kind::word, "exists"))
                return Clause {Clause::Kind::protectedAnchor, {}, false};
        }
        return std::nullopt;
    }

    bool accept(Kind kind, std::string_view text)
    {
        // Moves on only when the token matches, which lets parseClause try one keyword after
        // another at the same place. At the end of the tokens it reports no match.
        if (at_ < tokens_.size() && tokens_[at_].is(kind, text)) {
            ++at_;
            return true;
        }
        return false;
    }

    std::optional<std::string> take(Kind kind)
    {
        if (at_ < tokens_.size() && tokens_[at_].kind == kind)
            return tokens_[at_++].text;
        return std::nullopt;
    }
    std::optional<std::string> word() { return take(Kind::word); }
    std::optional<std::string> quoted() { return take(Kind::quoted); }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
};

// Tells whether the bare clause is true of the facts; the negated flag is left to
// firstUnmetClause.
bool holds(const CodeRequirement::Clause& clause, const CodeFacts& facts)
{
    using Kind = CodeRequirement::Clause::Kind;
    switch (clause.kind) {
    case Kind::identifier:
        return facts.note && facts.note->identifier == clause.value;
    case Kind::protectedAnchor:
        return facts.isProtected;
    case Kind::team:
        // The note's team counts only for a protected file, as the note alone is just what the
        // file says of itself.
        return facts.isProtected && facts.note && facts.note->team == clause.value;
    case Kind::debuggingEntitlement:
        // Without a note nothing says the build is a release one.
        return !facts.note || facts.note->isDebugBuild || facts.isTraced;
    }
    return false;
}

} // namespace

std::optional<CodeRequirement> CodeRequirement::compile(std::string_view text)
{
    auto tokens = tokenize(text);
    // A text of nothing but blanks gives no tokens and is refused like an unreadable one.
    if (!tokens || tokens->empty())
        return std::nullopt;
    auto clauses = Parser(std::move(*tokens)).parse();
    if (!clauses)
        return std::nullopt;
    CodeRequirement requirement;
    requirement.clauses_ = std::move(*clauses);
    return requirement;
}

const CodeRequirement::Clause* CodeRequirement::firstUnmetClause(const CodeFacts& facts) const
{
    for (const auto& clause : clauses_) {
        // Equal means unmet: a plain clause (negated false) fails when holds gives false, a
        // negated one when it gives true. With no note, the debugging clause holds, so its
        // negation is unmet and the check fails.
        if (holds(clause, facts) == clause.negated)
            return &clause;
    }
    // The pointer returned above points into clauses_, so it must not outlive this requirement.
    return nullptr;
}

} // namespace jm::platform
