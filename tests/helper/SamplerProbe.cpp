// A stand-in for the sampler that reports how it was started: its arguments, environment,
// working folder, open descriptors, signal state, process group and standard streams, as one
// property-list dictionary followed by a NUL.

#include "platform/plist/PropertyList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

// Gathers facts about its own process from argv, environ, /proc/self and fstat into one
// dictionary, and writes to stdout only once that is complete. The helper functions share no
// state, and each supplies values for main's dictionary.
extern char** environ;

namespace {

// The value keeps the tab that follows the colon: "SigBlk:\t0000000000000000" gives
// "\t0000000000000000". A name with no line gives an empty string.
std::string statusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    }
    return {};
}

// On Linux the null device is character device 1:3. A closed descriptor makes fstat fail and so
// counts as false.
bool isNullDevice(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1
        && minor(info.st_rdev) == 3;
}

jm::PropertyArray descriptors()
{
    jm::PropertyArray open;
    DIR* directory = ::opendir("/proc/self/fd");
    // Listing the folder itself takes a descriptor: with 0, 1 and 2 open it would show up as 3, so
    // it is left out.
    int own = ::dirfd(directory);
    while (dirent* entry = ::readdir(directory)) {
        // The dot test comes first because std::stoi throws on "." and "..".
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own)
            open.emplace_back(std::int64_t(std::stoi(entry->d_name)));
    }
    ::closedir(directory);
    return open;
}

} // namespace

int main(int argc, char** argv)
{
    jm::PropertyArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(std::string(argv[i]));
    jm::PropertyArray environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(std::string(*entry));
    char folder[4096] = {};
    jm::PropertyDictionary report {
        {"arguments", arguments},
        {"environment", environment},
        {"workingFolder", std::string(::getcwd(folder, sizeof folder) ? folder : "")},
        {"descriptors", descriptors()},
        {"blockedSignals", jm::PropertyValue(statusField("SigBlk"))},
        {"ignoredSignals", jm::PropertyValue(statusField("SigIgn"))},
        {"ownGroup", ::getpgrp() == ::getpid()},
        {"inputIsNull", isNullDevice(0)},
        {"errorIsNull", isNullDevice(2)},
    };
    auto document = jm::writeXmlPropertyList(report);
    std::fwrite(document.data(), 1, document.size(), stdout);
    std::fputc('\0', stdout);
    // Returning from main flushes stdout, which may still hold the document and its NUL.
    return 0;
}
