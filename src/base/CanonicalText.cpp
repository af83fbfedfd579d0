/*
 * Decomposes UTF-8 text by way of ICU's UTF-16 strings, returning the input unchanged when ICU
 * reports a failure.
 */
#include "base/CanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace jm {

std::string canonicalDecomposition(std::string_view text)
{
    // ASCII has no decomposition; most names are ASCII, so ICU is skipped for them.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    auto input
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = nfd->normalize(input, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string result;
    // This call appends, so the result starts empty; "é" as bytes C3 A9 comes out as 65 CC 81.
    decomposed.toUTF8String(result);
    return result;
}

} // namespace jm
