// What a hostile property list costs against an honest one of about the same size: refusing a
// binary file whose shared references expand to 14^40 values, one that nests 20 000 arrays deep,
// and an XML document that declares expanding entities. Every figure is CPU time measured in this
// one run, as a ratio to reading the honest file.
//
//   PropertyListBench

#include "platform/plist/PropertyList.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds of one read, the least over several batches of at least 50 ms each: the cost of the
// work itself, not of whatever else the machine did.
double secondsPerRead(const std::string& bytes, bool expectValue)
{
    constexpr int batches = 5;
    double best = 1e9;
    for (int batch = 0; batch < batches; ++batch) {
        double start = processCPUSeconds();
        double elapsed = 0;
        int reads = 0;
        do {
            if (bool(jm::readPropertyList(bytes)) != expectValue) {
                std::fprintf(stderr, "a file was %s unexpectedly\n", expectValue ? "refused" : "read");
                std::exit(2);
            }
            ++reads;
            elapsed = processCPUSeconds() - start;
        } while (elapsed < 0.05);
        best = std::min(best, elapsed / reads);
    }
    return best;
}

std::string bigEndian(std::uint64_t value, unsigned size)
{
    std::string bytes(size, '\0');
    for (unsigned index = 0; index < size; ++index)
        bytes[size - 1 - index] = char(value >> (8 * index) & 0xFF);
    return bytes;
}

std::string binaryFile(const std::vector<std::string>& objects, unsigned offsetSize, unsigned referenceSize)
{
    std::string file = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(file.size());
        file += object;
    }
    std::uint64_t table = file.size();
    for (auto offset : offsets)
        file += bigEndian(offset, offsetSize);
    file += std::string(6, '\0') + char(offsetSize) + char(referenceSize);
    file += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return file;
}

// Forty levels of fourteen references to the level below, ending in one text.
std::string expansionBomb()
{
    std::vector<std::string> objects;
    for (unsigned level = 0; level < 40; ++level)
        objects.push_back(char(0xAE) + std::string(14, char(level + 1)));
    objects.push_back("\x53lol");
    return binaryFile(objects, 2, 1);
}

// Arrays nested `depth` deep, each holding the next.
std::string deepNesting(unsigned depth)
{
    std::vector<std::string> objects;
    for (unsigned level = 0; level + 1 < depth; ++level)
        objects.push_back(char(0xA1) + bigEndian(level + 1, 4));
    objects.push_back(std::string(1, char(0xA0)));
    return binaryFile(objects, 4, 4);
}

// A flat dictionary of distinct short texts and integers, at least `size` bytes long.
std::string honestBinary(std::size_t size)
{
    std::vector<std::string> keys;
    std::vector<std::string> values;
    while (keys.size() * 17 < size) {
        std::string key = "key" + std::to_string(keys.size());
        keys.push_back(char(0x50 | key.size()) + key);
        values.push_back(char(0x13) + bigEndian(keys.size() * 7919, 8));
    }
    std::uint64_t count = keys.size();
    std::string root = char(0xDF) + std::string("\x13") + bigEndian(count, 8);
    for (std::uint64_t index = 0; index < 2 * count; ++index)
        root += bigEndian(index + 1, 4);
    std::vector<std::string> objects {root};
    objects.insert(objects.end(), keys.begin(), keys.end());
    objects.insert(objects.end(), values.begin(), values.end());
    return binaryFile(objects, 4, 4);
}

std::string xmlDocument(const std::string& doctype, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<plist version=\"1.0\">\n" + body
        + "</plist>\n";
}

std::string entityBomb()
{
    std::string subset = "<!DOCTYPE plist [\n<!ENTITY a0 \"lol\">\n";
    for (int level = 1; level < 10; ++level) {
        subset += "<!ENTITY a" + std::to_string(level) + " \"";
        for (int use = 0; use < 10; ++use)
            subset += "&a" + std::to_string(level - 1) + ";";
        subset += "\">\n";
    }
    subset += "]>\n";
    return xmlDocument(subset, "<string>&a9;</string>\n");
}

std::string honestXml(std::size_t size)
{
    std::string body = "<dict>\n";
    for (int index = 0; body.size() < size; ++index)
        body += "\t<key>key" + std::to_string(index) + "</key>\n\t<integer>" + std::to_string(index * 7919)
            + "</integer>\n";
    return xmlDocument("", body + "</dict>\n");
}

} // namespace

int main()
{
    std::string bomb = expansionBomb();
    std::string deep = deepNesting(20000);
    std::string entities = entityBomb();
    struct Pair {
        const char* name;
        std::string hostile;
        std::string honest;
        double limit;
    };
    const Pair pairs[] = {
        {"refusing a 14^40 expansion bomb, to reading an honest binary file of its size", bomb,
            honestBinary(bomb.size()), 5.0},
        {"refusing 20 000 nested arrays, to reading an honest binary file of its size", deep,
            honestBinary(deep.size()), 1.0},
        {"refusing an XML entity bomb, to reading an honest XML document of its size", entities,
            honestXml(entities.size()), 1.5},
    };
    int status = 0;
    for (const auto& pair : pairs) {
        double hostile = secondsPerRead(pair.hostile, false);
        double honest = secondsPerRead(pair.honest, true);
        double ratio = hostile / honest;
        bool met = ratio <= pair.limit;
        std::printf("%-80s %7.3f (limit %.1f; %zu bytes, %.1f us against %.1f us)%s\n", pair.name, ratio,
            pair.limit, pair.hostile.size(), hostile * 1e6, honest * 1e6, met ? "" : "  MISSED");
        status |= met ? 0 : 1;
    }
    return status;
}
