/*
 * Asks the sway compositor for its layout tree over a Unix socket and turns the JSON reply into a
 * flat list of windows. A connection is handed out only after the serving process is checked to
 * run as this user. Each query sends one header, reads one header and then the body, parses that
 * into a JsonValue tree and walks it for nodes with a process id. Any failure on the way, from a
 * timeout to unreadable JSON, closes the socket for good, so later queries give none until a new
 * connection is made.
 */
#include "platform/desktop/SwayWindows.h"

#include "base/UniqueFd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <variant>

namespace jm::platform {
namespace {

// Spelled as single characters so that no terminating zero is counted: sizeof is 6, and the header
// offsets and the comparison in windows() rest on that.
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Sent as the request's type and expected back as the reply's type.
constexpr std::uint32_t getTree = 4;
// A tree of thousands of windows stays far below this; a reply above it is no tree we read.
constexpr std::uint32_t largestReply = 32u << 20;
// The compositor answers at once; it is never waited for long, since a sample waits on it.
constexpr int replyTimeoutMilliseconds = 500;
// Parsing recurses once per level, and so does collectWindows on the result; this bound keeps both
// from exhausting the stack on deeply nested input.
constexpr int deepestNesting = 512;

// Just enough JSON for the layout tree: objects, arrays, texts, numbers, true, false and null.
struct JsonValue {
    using Object = std::map<std::string, JsonValue, std::less<>>;
    using Array = std::vector<JsonValue>;
    std::variant<std::monostate, bool, double, std::string, Array, Object> value;

    // Null both when this value is no object and when the name is absent, so callers can probe a
    // node of any shape. The pointer lives only as long as this value.
    const JsonValue* member(std::string_view name) const
    {
        const auto* object = std::get_if<Object>(&value);
        if (!object)
            return nullptr;
        auto found = object->find(name);
        return found == object->end() ? nullptr : &found->second;
    }
};

// A recursive descent parser with one forward cursor. A failure is passed up as none without
// rewinding, so a reader serves for one document() call. It keeps a view, so the text must outlive
// it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text)
        : text_(text)
    { }

    std::optional<JsonValue> document()
    {
        // The whole text must be one value: after trailing space the cursor has to stand at the
        // end, so "{} x" is refused although "{}" parses.
        auto value = parse(0);
        skipSpace();
        if (!value || position_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (position_ < text_.size()
            && (text_[position_] == ' ' || text_[position_] == '\n' || text_[position_] == '\r'
                || text_[position_] == '\t'))
            ++position_;
    }

    // Spaces before the wanted character are consumed even when it is not there, which is harmless
    // between tokens but makes this unfit for use inside a string.
    bool take(char wanted)
    {
        skipSpace();
        if (position_ < text_.size() && text_[position_] == wanted) {
            ++position_;
            return true;
        }
        return false;
    }

    // Skips no space, unlike take(): string() also uses it to look for a second escape directly
    // after the first, where a space would be part of the text.
    bool takeWord(std::string_view word)
    {
        if (text_.substr(position_, word.size()) != word)
            return false;
        position_ += word.size();
        return true;
    }

    std::optional<JsonValue> parse(int depth)
    {
        if (depth > deepestNesting)
            return std::nullopt;
        skipSpace();
        if (position_ >= text_.size())
            return std::nullopt;
        char first = text_[position_];
        JsonValue result;
        if (first == '{') {
            ++position_;
            JsonValue::Object object;
            // The empty object is settled first because the loop insists on a member each time
            // round. That also refuses a trailing comma: after the one in {"a":1,} string() finds
            // "}" instead of a quote.
            if (!take('}')) {
                do {
                    skipSpace();
                    auto name = string();
                    if (!name || !take(':'))
                        return std::nullopt;
                    auto member = parse(depth + 1);
                    if (!member)
                        return std::nullopt;
                    // When a name occurs twice, the later value replaces the earlier one.
                    object.insert_or_assign(std::move(*name), std::move(*member));
                } while (take(','));
                if (!take('}'))
                    return std::nullopt;
            }
            result.value = std::move(object);
        } else if (first == '[') {
            ++position_;
            JsonValue::Array array;
            if (!take(']')) {
                do {
                    auto element = parse(depth + 1);
                    if (!element)
                        return std::nullopt;
                    array.push_back(std::move(*element));
                } while (take(','));
                if (!take(']'))
                    return std::nullopt;
            }
            result.value = std::move(array);
        } else if (first == '"') {
            auto text = string();
            if (!text)
                return std::nullopt;
            result.value = std::move(*text);
        } else if (takeWord("true")) {
            result.value = true;
        } else if (takeWord("false")) {
            result.value = false;
        } else if (takeWord("null")) {
            result.value = std::monostate {};
        } else {
            // Whatever starts none of the other kinds ends up here; number() gives none when not
            // even one number character follows, which fails the document.
            auto number = this->number();
            if (!number)
                return std::nullopt;
            result.value = *number;
        }
        return result;
    }

    std::optional<double> number()
    {
        std::size_t start = position_;
        // strchr also finds the terminating zero of its list, so without the last test a zero byte
        // in the text would count as part of a number.
        while (
            position_ < text_.size() && std::strchr("+-0123456789.eE", text_[position_]) && text_[position_])
            ++position_;
        if (start == position_)
            return std::nullopt;
        std::string digits(text_.substr(start, position_ - start));
        char* end = nullptr;
        double value = std::strtod(digits.c_str(), &end);
        // The run of characters is gathered loosely and judged here: for "1-2" strtod stops after
        // the 1, short of the end, and "1e999" overflows to infinity; both are refused.
        if (end != digits.c_str() + digits.size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // Writes the code point in one to four bytes, the first telling the length and the others
    // carrying six bits each: 0x20ac becomes e2 82 ac. It checks nothing, so the caller must have
    // dealt with surrogates.
    static void appendUtf8(std::string& into, std::uint32_t code)
    {
        if (code < 0x80) {
            into += static_cast<char>(code);
        } else if (code < 0x800) {
            into += static_cast<char>(0xc0 | (code >> 6));
            into += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            into += static_cast<char>(0xe0 | (code >> 12));
            into += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            into += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            into += static_cast<char>(0xf0 | (code >> 18));
            into += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            into += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            into += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    std::optional<std::uint32_t> hexQuad()
    {
        // All four digits must be there before the first is read, which keeps the loop within the
        // text. "00e9" gives 0xe9.
        if (position_ + 4 > text_.size())
            return std::nullopt;
        std::uint32_t code = 0;
        for (int digit = 0; digit < 4; ++digit) {
            char c = text_[position_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return code;
    }

    std::optional<std::string> string()
    {
        // The cursor must stand on the opening quote, and ends just past the closing one. Bytes
        // other than escapes are copied unchanged; text that ends before the closing quote gives
        // none.
        if (position_ >= text_.size() || text_[position_] != '"')
            return std::nullopt;
        ++position_;
        std::string text;
        while (position_ < text_.size()) {
            char c = text_[position_++];
            if (c == '"')
                return text;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (position_ >= text_.size())
                return std::nullopt;
            char escaped = text_[position_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                text += escaped;
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                auto code = hexQuad();
                if (!code)
                    return std::nullopt;
                // A surrogate pair stands for one character beyond the first plane.
                if (*code >= 0xd800 && *code < 0xdc00 && takeWord("\\u")) {
                    auto low = hexQuad();
                    if (!low || *low < 0xdc00 || *low >= 0xe000)
                        return std::nullopt;
                    *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
                } else if (*code >= 0xd800 && *code < 0xe000) {
                    *code = 0xfffd;
                }
                appendUtf8(text, *code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Null when the member is absent or is no text, JSON null included; collectWindows relies on this
// to fall back from one name to another.
const std::string* textMember(const JsonValue& node, std::string_view name)
{
    const auto* member = node.member(name);
    return member ? std::get_if<std::string>(&member->value) : nullptr;
}

// A window is a node with a process; outputs, workspaces and split containers have none.
void collectWindows(const JsonValue& node, std::vector<SwayWindows::Window>& into)
{
    const auto* pidMember = node.member("pid");
    const auto* pid = pidMember ? std::get_if<double>(&pidMember->value) : nullptr;
    // JSON numbers arrive as doubles, so range and wholeness are checked before the cast:
    // converting a double that does not fit an int32 is undefined. A node that fails is no window,
    // but its children are still visited.
    if (pid && *pid >= 1 && *pid <= 0x7fffffff && std::floor(*pid) == *pid) {
        SwayWindows::Window window;
        window.pid = static_cast<std::int32_t>(*pid);
        // A null app_id counts as absent, and the class is tried instead. With neither, the window
        // is still listed, with an empty appId.
        if (const auto* appId = textMember(node, "app_id"))
            window.appId = *appId;
        else if (const auto* properties = node.member("window_properties")) {
            if (const auto* className = textMember(*properties, "class"))
                window.appId = *className;
        }
        const auto* focused = node.member("focused");
        window.focused = focused && std::get_if<bool>(&focused->value) && std::get<bool>(focused->value);
        into.push_back(std::move(window));
    }
    // Tiled and floating children sit in separate arrays, and leaving out either would lose
    // windows. A parent is listed before its children.
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto* member = node.member(children);
        const auto* array = member ? std::get_if<JsonValue::Array>(&member->value) : nullptr;
        if (!array)
            continue;
        for (const auto& child : *array)
            collectWindows(child, into);
    }
}

bool waitFor(int fd, short events)
{
    pollfd watched {fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, replyTimeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    // A hangup or error alone is not readiness, but data still waiting when the peer hangs up sets
    // POLLIN too and can be read.
    return ready == 1 && (watched.revents & events);
}

// Moves all `size` bytes with `transfer` (one send or receive), waiting for the socket to be ready
// before each; false once the peer is gone, an error comes or the socket stays unready.
template <typename Byte, typename Transfer>
bool transferAll(int fd, short ready, Byte* bytes, std::size_t size, Transfer transfer)
{
    while (size > 0) {
        if (!waitFor(fd, ready))
            return false;
        // One call may move fewer bytes than asked, so the loop advances by what was moved. Zero
        // means the peer closed the connection.
        auto moved = transfer(fd, bytes, size);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (moved <= 0)
            return false;
        bytes += moved;
        size -= static_cast<std::size_t>(moved);
    }
    return true;
}

bool sendAll(int fd, const char* bytes, std::size_t size)
{
    return transferAll(fd, POLLOUT, bytes, size, [](int socket, const char* from, std::size_t count) {
        // Without MSG_NOSIGNAL, writing to a compositor that has gone would raise SIGPIPE, which
        // by default ends the whole process; this way it is an ordinary error.
        return ::send(socket, from, count, MSG_NOSIGNAL);
    });
}

bool receiveAll(int fd, char* bytes, std::size_t size)
{
    return transferAll(fd, POLLIN, bytes, size,
        [](int socket, char* into, std::size_t count) { return ::recv(socket, into, count, 0); });
}

} // namespace

std::optional<std::vector<SwayWindows::Window>> windowsOfLayoutTree(std::string_view json)
{
    auto tree = JsonReader(json).document();
    // An object without any window gives an empty list, which is an answer; none is kept for text
    // that does not parse or whose root is no object, and windows() drops the connection on it.
    if (!tree || !std::get_if<JsonValue::Object>(&tree->value))
        return std::nullopt;
    std::vector<SwayWindows::Window> windows;
    collectWindows(*tree, windows);
    return windows;
}

// Takes over the descriptor; from here on this object closes it.
SwayWindows::SwayWindows(int fd, std::int32_t server)
    : fd_(fd)
    , server_(server)
{ }

SwayWindows::~SwayWindows()
{
    // windows() sets fd_ to -1 when it closes the socket, so a descriptor number that may have
    // been reused since is not closed again.
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<SwayWindows> SwayWindows::connect(const std::string& socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path has to leave room for a terminating zero, which the zeroed address supplies. A
    // longer one is refused, since cut short it would name another file.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return nullptr;
    // What the socket tells decides whose window is whose: only the user's own compositor is heard.
    ucred peer {};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot choose them. Its pid is kept as
    // the server process.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer
        || peer.uid != ::getuid())
        return nullptr;
    // The constructor is private, out of reach of make_unique, hence the plain new.
    return std::unique_ptr<SwayWindows>(new SwayWindows(fd.release(), peer.pid));
}

std::optional<std::vector<SwayWindows::Window>> SwayWindows::windows()
{
    if (fd_ < 0)
        return std::nullopt;
    // Six bytes of magic, then body length and message type as 32-bit numbers in native byte
    // order. The request has no body, so its length is 0. The numbers start at offset 6,
    // unaligned, hence memcpy. The same buffer then receives the reply's header.
    char header[sizeof magic + 8];
    std::memcpy(header, magic, sizeof magic);
    std::uint32_t fields[2] = {0, getTree};
    std::memcpy(header + sizeof magic, fields, sizeof fields);
    std::optional<std::vector<Window>> windows;
    // Events are never subscribed to on this connection, so the next message is the reply.
    if (sendAll(fd_, header, sizeof header) && receiveAll(fd_, header, sizeof header)
        && std::memcmp(header, magic, sizeof magic) == 0) {
        std::memcpy(fields, header + sizeof magic, sizeof fields);
        // The length comes from the other side, so it is bounded before that much memory is
        // allocated.
        if (fields[1] == getTree && fields[0] <= largestReply) {
            std::string reply(fields[0], '\0');
            if (receiveAll(fd_, reply.data(), reply.size()))
                windows = windowsOfLayoutTree(reply);
        }
    }
    // After a failure the rest of a reply may still arrive, and the next query would take it for a
    // header. Closing avoids that; broken() then tells the owner to connect again.
    if (!windows) {
        ::close(fd_);
        fd_ = -1;
    }
    return windows;
}

} // namespace jm::platform
