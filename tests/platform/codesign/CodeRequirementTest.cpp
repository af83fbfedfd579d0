#include "platform/codesign/CodeRequirement.h"

#include <gtest/gtest.h>

namespace jm::platform {
namespace {

// The texts the product builds, spelt out here so that this folder stands on its own.
const std::string appRequirement
    = "identifier \"com.velm.joulemarks\" and anchor apple generic and certificate "
      "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
      "leaf[subject.OU] = \"K9QZ4WD7LM\" and "
      "!(entitlement[\"com.apple.security.get-task-allow\"] exists)";

TEST(CodeRequirement, RefusesEveryTextItDoesNotFullyUnderstand)
{
    const char* unknown[] = {
        "", "   ",
        "identifier \"com.velm.joulemarks\" or anchor apple generic", // another operator
        "anchor apple", // a different anchor
        "anchor apple generic and", // a dangling "and"
        "anchor apple generic anchor apple generic", // no operator at all
        "certificate leaf[field.1.2.3.4] exists", // an unknown marker
        "certificate 1[field.1.2.840.113635.100.6.1.13] exists", // a known marker, wrong slot
        "certificate leaf[subject.CN] = \"K9QZ4WD7LM\"", // an unknown subject field
        "entitlement[\"com.apple.security.app-sandbox\"] exists", // an unknown entitlement
        "identifier com.velm.joulemarks", // unquoted value
        "identifier \"com.velm.joulemarks", // unterminated text
        "identifier \"com\\\"velm\"", // an escape
        "!(!(anchor apple generic))", // double negation
        "!anchor apple generic", // negation without brackets
        "(anchor apple generic)", // bare brackets
        "info[CFBundleVersion] = \"1\"", // an unknown clause
        "anchor apple generic; identifier \"x\"", // a character outside the language
    };
    for (const char* text : unknown)
        EXPECT_FALSE(CodeRequirement::compile(text)) << text;
    EXPECT_TRUE(CodeRequirement::compile(appRequirement));
}

TEST(CodeRequirement, EachClauseHoldsOnlyForTheFactsItNames)
{
    const IdentityNote release {"com.velm.joulemarks", "K9QZ4WD7LM", false};
    struct Case {
        const char* what;
        CodeFacts facts;
        bool passes;
    };
    const Case cases[] = {
        {"a protected release build", {release, true, false}, true},
        {"a file a user can change", {release, false, false}, false},
        {"no note", {std::nullopt, true, false}, false},
        {"another identifier", {IdentityNote {"com.example.other", "K9QZ4WD7LM", false}, true, false}, false},
        {"another team", {IdentityNote {"com.velm.joulemarks", "ZZZZZZZZZZ", false}, true, false}, false},
        {"an identifier that only starts the same",
            {IdentityNote {"com.velm.joulemarks.x", "K9QZ4WD7LM", false}, true, false}, false},
        {"a debug build", {IdentityNote {"com.velm.joulemarks", "K9QZ4WD7LM", true}, true, false}, false},
        {"a traced process", {release, true, true}, false},
    };
    auto requirement = CodeRequirement::compile(appRequirement);
    ASSERT_TRUE(requirement);
    for (const auto& c : cases)
        EXPECT_EQ(requirement->isSatisfiedBy(c.facts), c.passes) << c.what;

    // The team clause vouches for nothing on a file a user could have written.
    auto team = CodeRequirement::compile("certificate leaf[subject.OU] = \"K9QZ4WD7LM\"");
    ASSERT_TRUE(team);
    EXPECT_TRUE(team->isSatisfiedBy({release, true, false}));
    EXPECT_FALSE(team->isSatisfiedBy({release, false, false}));

    // Without its negation the entitlement clause asks for a debuggable program.
    auto debuggable = CodeRequirement::compile("entitlement[\"com.apple.security.get-task-allow\"] exists");
    ASSERT_TRUE(debuggable);
    EXPECT_FALSE(debuggable->isSatisfiedBy({release, true, false}));
    EXPECT_TRUE(debuggable->isSatisfiedBy({release, true, true}));
}

TEST(IdentityNoteText, OnlyTheThreeLinesEachOnceAreANote)
{
    struct Case {
        const char* text;
        std::optional<IdentityNote> note;
    };
    const Case cases[] = {
        {"identifier=a.b\nteam=T\nbuild=release\n", IdentityNote {"a.b", "T", false}},
        {"build=debug\nteam=T\nidentifier=a.b\n", IdentityNote {"a.b", "T", true}},
        {"identifier=a.b\nteam=T\nbuild=release", std::nullopt}, // no final line end
        {"identifier=a.b\nteam=T\n", std::nullopt}, // no build
        {"identifier=a.b\nteam=T\nbuild=beta\n", std::nullopt}, // unknown build kind
        {"identifier=\nteam=T\nbuild=release\n", std::nullopt}, // empty identifier
        {"identifier=a\nidentifier=b\nteam=T\nbuild=release\n", std::nullopt}, // repeated
        {"identifier=a.b\nteam=T\nbuild=release\nextra=1\n", std::nullopt}, // unknown key
        {"identifier=a.b\nteam=T\n\nbuild=release\n", std::nullopt}, // empty line
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseIdentityNoteText(c.text), c.note) << c.text;
}

} // namespace
} // namespace jm::platform
