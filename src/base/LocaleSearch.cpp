#include "base/LocaleSearch.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <string>

namespace jm {
namespace {

icu::Locale searchLocale()
{
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0)
        return icu::Locale::getRoot();
    return locale;
}

// Primary strength: only base letters count, neither case nor accents.
std::unique_ptr<icu::RuleBasedCollator> makeCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(searchLocale(), status));
    if (U_FAILURE(status) || !dynamic_cast<icu::RuleBasedCollator*>(collator.get()))
        return nullptr;
    std::unique_ptr<icu::RuleBasedCollator> ruleBased(
        static_cast<icu::RuleBasedCollator*>(collator.release()));
    ruleBased->setStrength(icu::Collator::PRIMARY);
    return ruleBased;
}

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

// A search keeps the pattern's collation elements and its character iterator; building them is
// most of the cost of one call, and a search field asks with one pattern for every row in turn.
struct PatternSearch {
    std::string pattern;
    std::unique_ptr<icu::StringSearch> search;
};

icu::StringSearch* searchFor(std::string_view pattern, icu::RuleBasedCollator* collator)
{
    // Neither a collator nor a search is safe to share between threads; each thread keeps its own.
    thread_local PatternSearch cached;
    if (cached.search && cached.pattern == pattern)
        return cached.search.get();
    cached.search.reset();
    UErrorCode status = U_ZERO_ERROR;
    // The text is replaced before every use; a search cannot be made on an empty one.
    auto search = std::make_unique<icu::StringSearch>(
        unicode(pattern), icu::UnicodeString(u' '), collator, nullptr, status);
    if (U_FAILURE(status))
        return nullptr;
    cached.pattern = std::string(pattern);
    cached.search = std::move(search);
    return cached.search.get(); // NOLINT(clang-analyzer-cplusplus.NewDelete): kept until the thread ends
}

} // namespace

bool localizedStandardContains(std::string_view text, std::string_view pattern)
{
    if (pattern.empty())
        return true;
    if (text.empty())
        return false;
    thread_local std::unique_ptr<icu::RuleBasedCollator> collator = makeCollator();
    icu::StringSearch* search = collator ? searchFor(pattern, collator.get()) : nullptr;
    if (!search)
        return text.find(pattern) != std::string_view::npos;
    UErrorCode status = U_ZERO_ERROR;
    search->setText(unicode(text), status);
    std::int32_t found = U_SUCCESS(status) ? search->first(status) : USEARCH_DONE;
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

void prepareLocalizedSearch()
{
    localizedStandardContains("a", "a");
}

} // namespace jm
