// Writes the XML form of a property list, indented with tabs, so that the reader gives back the
// same value: reals in their shortest exact form, integers of either sign, and text escaped.

#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListText.h"

#include "base/Text.h"

#include <stdexcept>

namespace jm {
namespace {

// The length of the valid UTF-8 sequence at `index`, and its code point; none when invalid.
std::optional<std::pair<std::size_t, char32_t>> codePointAt(std::string_view text, std::size_t index)
{
    auto lead = static_cast<unsigned char>(text[index]);
    // Only a first guess from the lead byte: a stray continuation byte gets 2 and 0xF8 or above
    // gets 4. The validity check on the next line rejects both, and the size test keeps a cut-off
    // sequence from being read past the end.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (index + length > text.size() || !isValidUtf8(text.substr(index, length)))
        return std::nullopt;
    // Strips the length marker from the lead byte, then each further byte adds six bits. For C3 A9
    // the lead gives 0xC3 & 0x1F = 3, and 3 << 6 | 0x29 is 0xE9.
    char32_t codePoint = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t offset = 1; offset < length; ++offset)
        codePoint = codePoint << 6 | (static_cast<unsigned char>(text[index + offset]) & 0x3Fu);
    return std::pair {length, codePoint};
}

// Characters XML 1.0 can carry at all, literally or as a reference.
bool isXmlCharacter(char32_t codePoint)
{
    if (codePoint < 0x20)
        return codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
    return codePoint != 0xFFFE && codePoint != 0xFFFF;
}

// Throws std::invalid_argument rather than altering the text, so a written string is either exact
// or not written. Callers that prefer a repaired text can pass it through xmlSafeText() first.
std::string escapedText(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        auto sequence = codePointAt(text, index);
        if (!sequence)
            throw std::invalid_argument("a property list text is not valid UTF-8");
        auto [length, codePoint] = *sequence;
        if (!isXmlCharacter(codePoint))
            throw std::invalid_argument("a property list text holds a character that XML cannot carry");
        if (codePoint == '&')
            escaped += "&amp;";
        else if (codePoint == '<')
            escaped += "&lt;";
        else if (codePoint == '>')
            escaped += "&gt;";
        else if (codePoint == '\r')
            escaped += "&#13;"; // a literal carriage return would be read back as a line feed
        else
            escaped.append(text.substr(index, length));
        index += length;
    }
    return escaped;
}

// Appends the document to one string by recursion over the value, one level of calls for each
// level of nesting. An exception from a bad text or date leaves through write(), so no partial
// document is returned.
class XmlPropertyListWriter {
public:
    std::string write(const PropertyValue& value)
    {
        output_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        // The top value has depth 0, so it stands at the margin like <plist> itself.
        writeValue(value, 0);
        output_ += "</plist>\n";
        // A member is not moved on return by itself, so the move avoids a copy. write() assigns
        // output_ afresh at its start.
        return std::move(output_);
    }

private:
    void writeValue(const PropertyValue& value, int depth);
    void writeArray(const PropertyArray& items, int depth);
    void writeDictionary(const PropertyDictionary& members, int depth);
    void writeElement(std::string_view name, std::string_view content, int depth);
    void writeEmptyElement(std::string_view name, int depth);
    void indent(int depth) { output_.append(static_cast<std::size_t>(depth), '\t'); }

    std::string output_;
};

// The kind is settled by the switch, so the pointer from the matching accessor is not null.
void XmlPropertyListWriter::writeValue(const PropertyValue& value, int depth)
{
    switch (value.kind()) {
    case PropertyValue::Kind::boolean:
        return writeEmptyElement(*value.boolean() ? "true" : "false", depth);
    case PropertyValue::Kind::signedInteger:
        return writeElement("integer", formatInteger(*value.signedInteger()), depth);
    case PropertyValue::Kind::unsignedInteger:
        return writeElement("integer", formatUnsigned(*value.unsignedIntegerValue()), depth);
    case PropertyValue::Kind::real:
        // "nan", "inf" and "-inf" for the values that have no digits; the reader takes them back.
        return writeElement("real", formatShortestDouble(*value.real()), depth);
    case PropertyValue::Kind::date: {
        auto text = plisttext::formatDate(*value.date());
        if (!text)
            throw std::invalid_argument(
                "a property list date is not finite or lies outside the years 0000 to 9999");
        return writeElement("date", *text, depth);
    }
    case PropertyValue::Kind::string:
        return writeElement("string", escapedText(*value.string()), depth);
    case PropertyValue::Kind::data:
        return writeElement("data", plisttext::encodeBase64(value.data()->bytes), depth);
    case PropertyValue::Kind::array:
        return writeArray(*value.array(), depth);
    case PropertyValue::Kind::dictionary:
        return writeDictionary(*value.dictionary(), depth);
    }
}

void XmlPropertyListWriter::writeArray(const PropertyArray& items, int depth)
{
    // The short form reads back as an empty array, because the parser reports a start and an end
    // for it.
    if (items.empty())
        return writeEmptyElement("array", depth);
    indent(depth);
    output_ += "<array>\n";
    for (const auto& item : items)
        writeValue(item, depth + 1);
    indent(depth);
    output_ += "</array>\n";
}

// Each key is followed at once by its value, the order the reader insists on. The map is sorted,
// so members come out in key order, not in the order they were added.
void XmlPropertyListWriter::writeDictionary(const PropertyDictionary& members, int depth)
{
    if (members.empty())
        return writeEmptyElement("dict", depth);
    indent(depth);
    output_ += "<dict>\n";
    for (const auto& [key, member] : members) {
        writeElement("key", escapedText(key), depth + 1);
        writeValue(member, depth + 1);
    }
    indent(depth);
    output_ += "</dict>\n";
}

// content goes in as it is, so text must be escaped beforehand; names, numbers, dates and base64
// need none. No white space is put around it, since inside <string> and <key> it would become part
// of the value.
void XmlPropertyListWriter::writeElement(std::string_view name, std::string_view content, int depth)
{
    indent(depth);
    output_.append("<").append(name).append(">").append(content).append("</").append(name).append(">\n");
}

void XmlPropertyListWriter::writeEmptyElement(std::string_view name, int depth)
{
    indent(depth);
    output_.append("<").append(name).append("/>\n");
}

} // namespace

// Throws std::invalid_argument for a text, key or date that the XML form cannot hold.
std::string writeXmlPropertyList(const PropertyValue& value)
{
    return XmlPropertyListWriter().write(value);
}

// Makes any bytes fit for escapedText(): broken UTF-8 is repaired first, then each character that
// XML cannot carry becomes U+FFFD. Markup characters stay as they are, since escaping happens on
// writing.
std::string xmlSafeText(std::string_view text)
{
    std::string repaired = repairUtf8(text);
    std::string safe;
    safe.reserve(repaired.size());
    for (std::size_t index = 0; index < repaired.size();) {
        // Dereferenced without a test, which relies on repairUtf8() returning valid UTF-8.
        auto [length, codePoint] = *codePointAt(repaired, index);
        if (isXmlCharacter(codePoint))
            safe.append(repaired, index, length);
        else
            safe += "\xEF\xBF\xBD";
        index += length;
    }
    return safe;
}

} // namespace jm
