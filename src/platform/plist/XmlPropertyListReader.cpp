// Reads the XML form of a property list with expat, building the value as elements close.
//
// The document is outside input, so it may not define entities: a DOCTYPE that declares one, or a
// reference to any entity other than the five predefined ones, stops the read. Character references
// are fine. Nesting and the number of values are bounded as they are met, before anything is built
// for them.

#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListText.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace jm {
namespace {

enum class Element { plist, dict, array, key, string, integer, real, date, data, trueValue, falseValue };

struct ElementName {
    std::string_view name;
    Element element;
};

// Names match exactly, including case. A new element also needs handling in end() or
// scalarValue().
constexpr ElementName elementNames[] = {
    {"plist", Element::plist},
    {"dict", Element::dict},
    {"array", Element::array},
    {"key", Element::key},
    {"string", Element::string},
    {"integer", Element::integer},
    {"real", Element::real},
    {"date", Element::date},
    {"data", Element::data},
    {"true", Element::trueValue},
    {"false", Element::falseValue},
};

std::optional<Element> elementNamed(std::string_view name)
{
    for (const auto& entry : elementNames) {
        if (entry.name == name)
            return entry.element;
    }
    return std::nullopt;
}

// Decides two rules at once: which elements may have children, in start(), and which may hold only
// white space as text, in text(). A key counts as a text holder.
bool holdsChildren(Element element)
{
    return element == Element::plist || element == Element::dict || element == Element::array;
}

bool isXmlWhitespace(std::string_view text)
{
    return std::all_of(
        text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// One element still open, with what has been read inside it so far.
struct OpenElement {
    Element element;
    std::string text; // character data of a scalar element
    PropertyArray items; // array members, or the single value of <plist>
    PropertyDictionary members; // dict members
    std::optional<std::string> pendingKey; // a dict's key still waiting for its value
};

// Turns expat's callbacks into a value with a stack of open elements. start() checks an element
// against its parent and pushes it, text() gathers characters, and end() pops it, converts it and
// delivers the result to the new top. The first error is kept and ends the parse. An object serves
// one read, since its counters, stack and error are not reset.
class XmlPropertyListReader {
public:
    // Checking only runs every rule of reading but keeps no value: containers stay empty and texts
    // are not copied, so a large document is judged at a fraction of the cost of building it.
    enum class Mode { build, checkOnly };

    XmlPropertyListReader(const PropertyListLimits& limits, Mode mode = Mode::build)
        : limits_(limits)
        , mode_(mode)
    { }

    PropertyListResult read(std::string_view bytes);

private:
    // expat is a C library, so the handlers are static and get the reader back through self, the
    // user data set in read().
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL onEnd(void* self, const XML_Char* name);
    static void XMLCALL onText(void* self, const XML_Char* text, int length);
    static void XMLCALL onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int,
        const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*);
    static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int isParameterEntity);

    void start(std::string_view name);
    void end();
    void text(std::string_view characters);
    // None means that fail() has already recorded the reason.
    std::optional<PropertyValue> scalarValue(const OpenElement& closed);
    void deliver(PropertyValue value);
    void deliverKey(std::string key);
    void fail(std::string message);
    void failLimit(std::string message);
    // The message doubles as the failure flag, so fail() must never be given an empty one.
    bool failed() const { return !error_.empty(); }

    bool keepsValues() const { return mode_ == Mode::build; }

    // Held by reference, so the caller's limits must outlive the reader.
    const PropertyListLimits& limits_;
    Mode mode_;
    // Borrowed from the owning pointer in read() and valid only during that call; fail() uses it
    // to stop the parse.
    XML_Parser parser_ = nullptr;
    // Outermost element first; back() is the innermost one, to which text and finished values
    // belong.
    std::vector<OpenElement> open_;
    // Counts open dict and array elements only, not <plist> or scalars.
    std::size_t containerDepth_ = 0;
    // Counts each element inside <plist>, keys too, so a dictionary with one integer member counts
    // as three.
    std::size_t objectCount_ = 0;
    // Set when <plist> closes.
    std::optional<PropertyValue> root_;
    std::string error_;
    // Lets the caller tell a document that is too big from one that is wrong; set through
    // failLimit().
    bool exceedsLimits_ = false;
};

PropertyListResult XmlPropertyListReader::read(std::string_view bytes)
{
    if (bytes.size() > limits_.maxBytes)
        return {std::nullopt, "the property list is larger than the limit", true};
    // Frees the parser on every return path. A null encoding lets the document state its own.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser)
        return {std::nullopt, "could not start the XML parser"};
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser_, &onText);
    XML_SetEntityDeclHandler(parser_, &onEntityDeclaration);
    // When a DOCTYPE names an external DTD that is not loaded, expat may skip an unknown entity
    // instead of reporting an error. Without this handler its text would silently go missing.
    XML_SetSkippedEntityHandler(parser_, &onSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces, since expat takes an int length.
    constexpr std::size_t pieceSize = 1 << 20;
    std::size_t offset = 0;
    // Runs at least once, so empty input still gets a final call and expat reports it as
    // malformed.
    do {
        std::size_t length = std::min(pieceSize, bytes.size() - offset);
        bool last = offset + length == bytes.size();
        auto status = XML_Parse(parser_, bytes.data() + offset, static_cast<int>(length), last);
        // Tested before the status, because stopping the parser also makes XML_Parse return an
        // error, and its generic message would hide the reader's own.
        if (failed())
            return {std::nullopt, error_, exceedsLimits_};
        if (status != XML_STATUS_OK) {
            return {std::nullopt,
                std::string("the XML property list is malformed: ")
                    + XML_ErrorString(XML_GetErrorCode(parser_)) + " at line "
                    + std::to_string(XML_GetCurrentLineNumber(parser_))};
        }
        offset += length;
    } while (offset < bytes.size());
    if (!root_)
        return {std::nullopt, "the XML property list holds no value"};
    return {std::move(root_), {}};
}

// Attributes are ignored, including the version on <plist>.
void XMLCALL XmlPropertyListReader::onStart(void* self, const XML_Char* name, const XML_Char**)
{
    static_cast<XmlPropertyListReader*>(self)->start(name);
}

void XMLCALL XmlPropertyListReader::onEnd(void* self, const XML_Char*)
{
    // expat has already checked that the end tag matches the open element.
    static_cast<XmlPropertyListReader*>(self)->end();
}

void XMLCALL XmlPropertyListReader::onText(void* self, const XML_Char* characters, int length)
{
    static_cast<XmlPropertyListReader*>(self)->text(
        std::string_view(characters, static_cast<std::size_t>(length)));
}

// Called at the declaration itself, so the parse stops before the entity can be expanded in the
// content.
void XMLCALL XmlPropertyListReader::onEntityDeclaration(void* self, const XML_Char* name, int,
    const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<XmlPropertyListReader*>(self)->fail(
        std::string("the XML property list declares an entity (") + name + "), which is refused");
}

void XMLCALL XmlPropertyListReader::onSkippedEntity(void* self, const XML_Char* name, int)
{
    static_cast<XmlPropertyListReader*>(self)->fail(
        std::string("the XML property list refers to an undefined entity (") + name + ")");
}

// Keeps the first message, since later ones would only be consequences of it. XML_FALSE makes the
// stop final, yet expat may still deliver some callbacks, such as the end of an empty element
// stopped in its start. That is why start(), text() and end() return early after a failure.
void XmlPropertyListReader::fail(std::string message)
{
    if (failed())
        return;
    error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
}

void XmlPropertyListReader::failLimit(std::string message)
{
    // Tested here as well as in fail(), so that a limit met after another error does not mark that
    // error as a limit failure.
    if (failed())
        return;
    exceedsLimits_ = true;
    fail(std::move(message));
}

// Applies all the rules of structure before the element is pushed, so end() and deliver() can rely
// on them: a value in a dict has a pending key, and a key has a dict as its parent.
void XmlPropertyListReader::start(std::string_view name)
{
    if (failed())
        return;
    auto element = elementNamed(name);
    if (!element)
        return fail("the XML property list has an unknown element <" + std::string(name) + ">");
    if (open_.empty()) {
        if (*element != Element::plist)
            return fail("the XML property list does not start with <plist>");
    } else {
        const OpenElement& parent = open_.back();
        if (*element == Element::plist)
            return fail("<plist> may only be the outermost element");
        if (!holdsChildren(parent.element))
            return fail("<" + std::string(name) + "> is inside a value that holds only text");
        // Sees only a value that has already closed, which is enough, as an open one would itself
        // be the parent here.
        if (parent.element == Element::plist && !parent.items.empty())
            return fail("<plist> holds more than one value");
        if (parent.element == Element::dict) {
            bool expectingKey = !parent.pendingKey.has_value();
            if (expectingKey && *element != Element::key)
                return fail("a dictionary member has no <key>, or its key is not text");
            if (!expectingKey && *element == Element::key)
                return fail("a dictionary key has no value");
        } else if (*element == Element::key) {
            return fail("<key> outside a dictionary");
        }
        // Incremented before the comparison, so exactly maxObjects elements are allowed. The depth
        // check below works the same way.
        if (++objectCount_ > limits_.maxObjects)
            return failLimit("the property list holds more values than the limit");
    }
    if (*element == Element::dict || *element == Element::array) {
        if (++containerDepth_ > limits_.maxDepth)
            return failLimit("the property list nests deeper than the limit");
    }
    open_.push_back(OpenElement {*element, {}, {}, {}, {}});
}

// expat may split one run of text over several calls, at line ends or between input pieces, so the
// parts are appended and converted only in end().
void XmlPropertyListReader::text(std::string_view characters)
{
    if (failed() || open_.empty())
        return;
    OpenElement& current = open_.back();
    if (holdsChildren(current.element)) {
        if (!isXmlWhitespace(characters))
            fail("text appears between the values of a container");
        return;
    }
    // The whole input is within maxBytes, but expat hands over UTF-8, which can be longer than the
    // document's own encoding.
    if (current.text.size() + characters.size() > limits_.maxBytes)
        return failLimit("an XML property list value is larger than the limit");
    current.text.append(characters);
}

void XmlPropertyListReader::end()
{
    if (failed())
        return;
    // Taken off the stack before anything is delivered, so that back() in deliver() and
    // deliverKey() is the parent.
    OpenElement closed = std::move(open_.back());
    open_.pop_back();
    switch (closed.element) {
    case Element::plist:
        if (closed.items.empty())
            return fail("<plist> holds no value");
        root_ = std::move(closed.items.front());
        return;
    case Element::dict:
        --containerDepth_;
        // Catches a key that is the last thing in its dict, which start() cannot see because no
        // further element follows.
        if (closed.pendingKey)
            return fail("a dictionary key has no value");
        return deliver(PropertyValue(std::move(closed.members)));
    case Element::array:
        --containerDepth_;
        return deliver(PropertyValue(std::move(closed.items)));
    case Element::key:
        return deliverKey(std::move(closed.text));
    default:
        if (auto value = scalarValue(closed))
            deliver(std::move(*value));
        return;
    }
}

// Converts the gathered text by element. In checking mode strings and data are still checked, but
// an empty value of the same kind stands for them.
std::optional<PropertyValue> XmlPropertyListReader::scalarValue(const OpenElement& closed)
{
    switch (closed.element) {
    case Element::string:
        return keepsValues() ? PropertyValue(closed.text) : PropertyValue(std::string());
    case Element::trueValue:
    case Element::falseValue:
        // An empty text passes, as do blanks between separate start and end tags.
        if (!isXmlWhitespace(closed.text)) {
            fail("<true/> and <false/> hold no text");
            return std::nullopt;
        }
        return PropertyValue(closed.element == Element::trueValue);
    case Element::integer:
        if (auto number = plisttext::parseInteger(closed.text)) {
            if (auto* signedValue = std::get_if<std::int64_t>(&*number))
                return PropertyValue(*signedValue);
            return PropertyValue::unsignedInteger(std::get<std::uint64_t>(*number));
        }
        fail("<integer> is not a whole number from -2^63 to 2^64 - 1");
        return std::nullopt;
    case Element::real:
        if (auto number = plisttext::parseReal(closed.text))
            return PropertyValue(*number);
        fail("<real> is not a number");
        return std::nullopt;
    case Element::date:
        if (auto date = plisttext::parseDate(closed.text))
            return PropertyValue(*date);
        fail("<date> is not of the form YYYY-MM-DDTHH:MM:SSZ");
        return std::nullopt;
    case Element::data:
        if (auto bytes = plisttext::decodeBase64(closed.text))
            return keepsValues() ? PropertyValue(PropertyData {std::move(*bytes)})
                                 : PropertyValue(PropertyData {});
        fail("<data> is not base64");
        return std::nullopt;
    // end() handles containers and keys itself, so they do not get here.
    default:
        fail("internal error: not a scalar element");
        return std::nullopt;
    }
}

// Hands a finished value to the element around it, which is now on top of the stack.
void XmlPropertyListReader::deliver(PropertyValue value)
{
    OpenElement& parent = open_.back();
    // The value directly under <plist> is stored in either mode, since the rules for none or
    // several values look at items.
    if (!keepsValues() && parent.element != Element::plist) {
        // Only the root's kind is kept; a dictionary still needs to know its key was used.
        parent.pendingKey.reset();
        return;
    }
    if (parent.element == Element::dict) {
        // A repeated key keeps the value met last, as a dictionary assignment in document order.
        parent.members.insert_or_assign(std::move(*parent.pendingKey), std::move(value));
        // Moving from the key leaves the optional filled, so without the reset start() would
        // refuse the next <key>.
        parent.pendingKey.reset();
    } else {
        parent.items.push_back(std::move(value));
    }
}

// An empty key is still a key: the optional tells it apart from no key at all.
void XmlPropertyListReader::deliverKey(std::string key)
{
    open_.back().pendingKey = std::move(key);
}

} // namespace

PropertyListResult readXmlPropertyList(std::string_view bytes, const PropertyListLimits& limits)
{
    return XmlPropertyListReader(limits).read(bytes);
}

// The whole document is checked, not just its first element, so a fault anywhere gives none. An
// integer root reports signed or unsigned according to its value.
std::optional<PropertyValue::Kind> xmlPropertyListRootKind(
    std::string_view bytes, const PropertyListLimits& limits)
{
    auto result = XmlPropertyListReader(limits, XmlPropertyListReader::Mode::checkOnly).read(bytes);
    return result.value ? std::optional(result.value->kind()) : std::nullopt;
}

} // namespace jm
