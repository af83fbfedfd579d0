#include "store/CsvExport.h"

#include "store/TelemetryStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jm::testing {
namespace {

TEST(CsvField, quotesEveryFieldAndGuardsFormulas)
{
    struct Case {
        std::string text;
        std::string field;
    };
    const std::vector<Case> cases {
        {"Safari 17", "\"Safari 17\""},
        {"", "\"\""},
        {"Normal, \"App\"", "\"Normal, \"\"App\"\"\""},
        {"=malicious()", "\"'=malicious()\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tTab", "\"'\tTab\""},
        {"\rReturn", "\"'\rReturn\""},
        {"\nLine", "\"'\nLine\""},
        // Leading white space or control characters do not hide a formula; the apostrophe goes in
        // front of them and the text itself is kept.
        {"   +cmd", "\"'   +cmd\""},
        {"\xC2\xA0=1+1", "\"'\xC2\xA0=1+1\""}, // no-break space
        {"\xE2\x80\x8B@x", "\"'\xE2\x80\x8B@x\""}, // zero-width space
        {"\xE3\x80\x80-x", "\"'\xE3\x80\x80-x\""}, // ideographic space
        {"\xEF\xBB\xBF=x", "\"'\xEF\xBB\xBF=x\""}, // byte-order mark
        {"\xE2\x80\xA8=x", "\"'\xE2\x80\xA8=x\""}, // line separator
        {"\x01=x", "\"'\x01=x\""}, // control character
        // Not formulas.
        {"a=b", "\"a=b\""},
        {"x\n", "\"x\n\""},
        {"   ", "\"   \""},
        {"'=already", "\"'=already\""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
        // An invalid byte is not text a spreadsheet skips; it becomes U+FFFD.
        {"\xFF=x", "\"\xEF\xBF\xBD=x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TelemetryStore::csvField(c.text), c.field) << "for " << c.text;
}

} // namespace
} // namespace jm::testing
