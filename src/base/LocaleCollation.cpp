#include "base/LocaleCollation.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>

#include <cstring>
#include <memory>

namespace jm {
namespace {

// The POSIX locale states no preference, and its collation orders every capital before every small
// letter, which no case-insensitive order can honour; it gets the root order.
icu::Locale collationLocale()
{
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0)
        return icu::Locale::getRoot();
    return locale;
}

// Secondary strength: base letters and accents count, letter case does not.
std::unique_ptr<icu::Collator> makeCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status) || !collator)
        return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

int byteOrder(std::string_view a, std::string_view b)
{
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b)
{
    // A collator is not safe to share between threads; each thread keeps its own.
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator();
    if (!collator)
        return byteOrder(a, b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), std::int32_t(a.size())),
        icu::StringPiece(b.data(), std::int32_t(b.size())), status);
    if (U_FAILURE(status))
        return byteOrder(a, b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

} // namespace jm
