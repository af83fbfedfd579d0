// Feeds bytes to the property-list reader. Whatever it reads must survive a trip through the XML
// writer: written, read back and written again, it is the same value and the same text.

#include "platform/plist/PropertyList.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

using jm::PropertyValue;

// Equal once written: NaN stays NaN, and a date keeps only the second it falls in.
bool sameAfterWriting(const PropertyValue& original, const PropertyValue& written)
{
    if (original.kind() != written.kind())
        return false;
    switch (original.kind()) {
    case PropertyValue::Kind::real:
        if (std::isnan(*original.real()))
            return std::isnan(*written.real());
        return *original.real() == *written.real()
            && std::signbit(*original.real()) == std::signbit(*written.real());
    case PropertyValue::Kind::date:
        return std::floor(original.date()->secondsSinceReference())
            == written.date()->secondsSinceReference();
    case PropertyValue::Kind::array: {
        const auto& left = *original.array();
        const auto& right = *written.array();
        if (left.size() != right.size())
            return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!sameAfterWriting(left[index], right[index]))
                return false;
        }
        return true;
    }
    case PropertyValue::Kind::dictionary: {
        const auto& left = *original.dictionary();
        const auto& right = *written.dictionary();
        if (left.size() != right.size())
            return false;
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l->first != r->first || !sameAfterWriting(l->second, r->second))
                return false;
        }
        return true;
    }
    default:
        return original == written;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto first = jm::readPropertyList(bytes);
    if (!first) {
        if (first.error.empty())
            std::abort(); // a refusal always gives its reason
        return 0;
    }
    std::string written;
    try {
        written = jm::writeXmlPropertyList(*first.value);
    } catch (const std::invalid_argument&) {
        // Only the binary form can hold what XML cannot carry (control characters, dates beyond
        // the years the text form holds); anything read from XML must be writable.
        if (bytes.substr(0, 6) != "bplist")
            std::abort();
        return 0;
    }
    auto second = jm::readXmlPropertyList(written);
    if (!second || !sameAfterWriting(*first.value, *second.value))
        std::abort();
    if (jm::writeXmlPropertyList(*second.value) != written)
        std::abort();
    return 0;
}
