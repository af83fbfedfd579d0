/*
 * Asks the kernel for its clocks, its synchronization state and its boot identifier. Uptime is the
 * CLOCK_BOOTTIME tick divided by 1e9, so both agree on time spent in suspend. Awake time comes
 * from CLOCK_MONOTONIC, so uptime minus awake time is roughly the time suspended.
 */
#include "platform/Clock.h"

#include "platform/Files.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <sys/timex.h>

namespace jm::platform {

std::uint64_t boottimeNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

double uptimeSeconds()
{
    return static_cast<double>(boottimeNanoseconds()) / 1e9;
}

double awakeSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<bool> readClockSynchronized()
{
    // A read-only query: no mode bits set, so nothing is adjusted and no privilege is needed.
    timex status {};
    int state = adjtimex(&status);
    if (state == -1)
        return std::nullopt;
    // Either sign alone means unsynchronized: the TIME_ERROR state or the STA_UNSYNC flag.
    return state != TIME_ERROR && (status.status & STA_UNSYNC) == 0;
}

namespace {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
bool isIdentifierText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Dashes at 8, 13, 18 and 23 split the 36 characters into 8-4-4-4-12.
        bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        char c = text[index];
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> readBootIdentity(const std::filesystem::path& root)
{
    auto text = readSmallFile((root / "proc/sys/kernel/random/boot_id").string(), 128);
    if (!text)
        return std::nullopt;
    // The kernel ends the identifier with a newline, and those 37 characters would fail the length
    // test below.
    while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back())))
        text->pop_back();
    if (!isIdentifierText(*text))
        return std::nullopt;
    return text;
}

Timebase nativeTimebase()
{
    return {1, 1};
}

} // namespace jm::platform
