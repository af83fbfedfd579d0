#include "base/LocaleSearch.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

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
    auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (U_FAILURE(status) || !ruleBased)
        return nullptr;
    collator.release();
    ruleBased->setStrength(icu::Collator::PRIMARY);
    return std::unique_ptr<icu::RuleBasedCollator>(ruleBased);
}

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

} // namespace

bool localizedStandardContains(std::string_view text, std::string_view pattern)
{
    if (pattern.empty())
        return true;
    if (text.empty())
        return false;
    // A collator is not safe to share between threads; each thread keeps its own.
    thread_local std::unique_ptr<icu::RuleBasedCollator> collator = makeCollator();
    if (!collator)
        return text.find(pattern) != std::string_view::npos;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString haystack = unicode(text);
    icu::StringSearch search(unicode(pattern), haystack, collator.get(), nullptr, status);
    if (U_FAILURE(status))
        return text.find(pattern) != std::string_view::npos;
    std::int32_t found = search.first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

} // namespace jm
