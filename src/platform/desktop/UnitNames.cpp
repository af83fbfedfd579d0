#include "platform/desktop/UnitNames.h"

#include "base/Text.h"

#include <optional>

namespace jm::platform {
namespace {

std::optional<int> hexDigit(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return std::nullopt;
}

// Undoes systemd's "\xNN" escaping. A lone backslash or a malformed escape makes the name invalid
// rather than being guessed at.
std::optional<std::string> unescapeUnitText(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\\') {
            result += text[index];
            continue;
        }
        if (text.size() - index < 4 || text[index + 1] != 'x')
            return std::nullopt;
        auto high = hexDigit(text[index + 2]);
        auto low = hexDigit(text[index + 3]);
        if (!high || !low)
            return std::nullopt;
        result += static_cast<char>(*high * 16 + *low);
        index += 3;
    }
    return result;
}

// An id must be something a desktop entry file can be named: decoded text cannot smuggle a path
// separator, a NUL or a line end into a lookup.
bool isPlausibleEntryId(const std::string& id)
{
    if (id.empty() || !isValidUtf8(id))
        return false;
    for (unsigned char character : id) {
        if (character == '/' || character < 0x20 || character == 0x7f)
            return false;
    }
    return true;
}

std::string joinParts(const std::vector<std::string_view>& parts, std::size_t first, std::size_t end)
{
    std::string joined;
    for (std::size_t index = first; index < end; ++index) {
        if (index > first)
            joined += '-';
        joined.append(parts[index]);
    }
    return joined;
}

void addCandidate(std::vector<std::string>& ids, const std::string& escaped)
{
    auto id = unescapeUnitText(escaped);
    if (!id || !isPlausibleEntryId(*id))
        return;
    for (const auto& existing : ids) {
        if (existing == *id)
            return;
    }
    ids.push_back(std::move(*id));
}

// The parts of "app-…" between the prefix and the end, split at the dashes that separate fields.
std::optional<std::vector<std::string_view>> appNameParts(std::string_view body)
{
    if (!startsWith(body, "app-"))
        return std::nullopt;
    body.remove_prefix(4);
    auto parts = splitText(body, '-');
    for (auto part : parts) {
        if (part.empty())
            return std::nullopt;
    }
    return parts;
}

// Parts [first, end) as an id: first with the leading part taken as the launcher, then without.
void addReadings(std::vector<std::string>& ids, const std::vector<std::string_view>& parts, std::size_t end)
{
    if (end >= 2)
        addCandidate(ids, joinParts(parts, 1, end));
    if (end >= 1)
        addCandidate(ids, joinParts(parts, 0, end));
}

// 8-4-4-4-12 hexadecimal digits.
bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? text[index] != '-' : !hexDigit(text[index]))
            return false;
    }
    return true;
}

std::vector<std::string> idsOfScope(std::string_view body)
{
    std::vector<std::string> ids;
    if (startsWith(body, "snap.")) {
        // snap.NAME.APP-UUID: the UUID is the last 36 characters, after a dash.
        body.remove_prefix(5);
        constexpr std::size_t uuidLength = 36;
        auto dot = body.find('.');
        if (dot == std::string_view::npos || dot == 0 || body.size() < dot + 2 + uuidLength + 1)
            return ids;
        std::string_view name = body.substr(0, dot);
        std::string_view rest = body.substr(dot + 1);
        if (rest[rest.size() - uuidLength - 1] != '-' || !isUuid(rest.substr(rest.size() - uuidLength)))
            return ids;
        std::string_view app = rest.substr(0, rest.size() - uuidLength - 1);
        if (app.empty())
            return ids;
        addCandidate(ids, std::string(name) + "_" + std::string(app));
        return ids;
    }
    auto parts = appNameParts(body);
    // The last part is the random suffix; at least the id must come before it.
    if (!parts || parts->size() < 2)
        return ids;
    addReadings(ids, *parts, parts->size() - 1);
    return ids;
}

// app[-LAUNCHER]-ID: every part belongs to the id, the first one perhaps being the launcher.
std::vector<std::string> idsOfWholeName(std::string_view body)
{
    std::vector<std::string> ids;
    auto parts = appNameParts(body);
    if (!parts || parts->empty())
        return ids;
    addReadings(ids, *parts, parts->size());
    return ids;
}

std::vector<std::string> idsOfService(std::string_view body)
{
    // A template's instance, if any, is the random part.
    auto at = body.find('@');
    return idsOfWholeName(at == std::string_view::npos ? body : body.substr(0, at));
}

} // namespace

std::vector<std::string> applicationIdsOfUnit(std::string_view unitName)
{
    if (endsWith(unitName, ".scope"))
        return idsOfScope(unitName.substr(0, unitName.size() - 6));
    if (endsWith(unitName, ".service"))
        return idsOfService(unitName.substr(0, unitName.size() - 8));
    if (endsWith(unitName, ".slice"))
        return idsOfWholeName(unitName.substr(0, unitName.size() - 6));
    return {};
}

std::vector<std::string> unitsOnControlGroupPath(std::string_view path)
{
    std::vector<std::string> units;
    auto components = splitText(path, '/');
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        if (endsWith(*component, ".scope") || endsWith(*component, ".service")
            || endsWith(*component, ".slice"))
            units.emplace_back(*component);
    }
    return units;
}

} // namespace jm::platform
