#pragma once

#include "base/Date.h"
#include "platform/plist/PropertyValue.h"

#include <optional>
#include <string>

namespace jm::platform {

// The user's defaults: one XML property list whose root is a dictionary, read afresh on every
// access so that two copies of the program see each other's changes. A missing, unreadable or
// malformed file, or anything but a regular file, reads as empty, and a value of the wrong kind as
// absent: a Boolean is never taken from a number. Before a change replaces a malformed list, the
// list is kept beside it as "<list>.damaged-<seconds since 1970>". Every change is written to a private
// temporary file beside the list and renamed over it, so a crash leaves the old list or the new one, never
// half of either; the folder is made 0700 and the file 0600. Changes from several threads of the program are
// taken one at a time, so none is lost.
class UserDefaults {
public:
    // The program's list: "$XDG_CONFIG_HOME/Joulemarks/<bundle identifier>.plist", with ".config"
    // in the home folder ($HOME, else the user database) when XDG_CONFIG_HOME is unset or not
    // absolute. None without either, and when another user could write into that folder.
    static std::optional<std::string> standardPath();

    // The program's own folder of per-user settings, "$XDG_CONFIG_HOME/Joulemarks" (with the same
    // fallback); other per-user records of the program live there too. Nothing is created.
    static std::optional<std::string> standardFolder();

    explicit UserDefaults(std::string path)
        : path_(std::move(path))
    { }

    const std::string& path() const { return path_; }

    std::optional<PropertyValue> value(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<Date> date(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;

    // Sets or removes one key, keeping the others. False when the list could not be written; it is
    // then unchanged.
    bool set(const std::string& key, const PropertyValue& value);
    bool remove(const std::string& key);
    // Sets several keys in one write, so that a reader sees all of them or none.
    bool setAll(const PropertyDictionary& values);

private:
    std::optional<PropertyDictionary> read() const;
    PropertyDictionary load() const;
    // What a change starts from; none when a damaged list could not be kept aside.
    std::optional<PropertyDictionary> loadForChange() const;
    bool store(const PropertyDictionary& values) const;

    std::string path_;
};

} // namespace jm::platform
