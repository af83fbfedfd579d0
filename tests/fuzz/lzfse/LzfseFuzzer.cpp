// Decodes arbitrary bytes under a limit, and checks that encoding the same bytes and decoding the
// result gives them back.

#include "platform/lzfse/Lzfse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    constexpr std::size_t limit = 1 << 20;
    if (auto decoded = jm::platform::lzfseDecode(input, limit); decoded && decoded->size() > limit)
        std::abort();

    auto stream = jm::platform::lzfseEncode(input);
    auto back = jm::platform::lzfseDecode(stream, size);
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), input.begin()))
        std::abort();
    return 0;
}
