#include "platform/desktop/UnitNames.h"

#include <gtest/gtest.h>

namespace jm::platform {
namespace {

using Ids = std::vector<std::string>;

TEST(UnitNames, UnitsOfGnomeKdeFlatpakAndSnapName_TheirEntries)
{
    struct Case {
        const char* unit;
        Ids ids; // the readings, likeliest first
    };
    const Case cases[] = {
        // GNOME: launcher "gnome", the id, a random number.
        {"app-gnome-org.gnome.Terminal-2245.scope", {"org.gnome.Terminal", "gnome-org.gnome.Terminal"}},
        {R"(app-gnome-org.gnome.Nautilus\x2dPreview-12.scope)",
            {"org.gnome.Nautilus-Preview", "gnome-org.gnome.Nautilus-Preview"}},
        // KDE: no launcher part.
        {"app-org.kde.konsole-5678.scope", {"org.kde.konsole"}},
        {"app-org.kde.dolphin@a1b2.service", {"org.kde.dolphin"}},
        {"app-org.kde.dolphin.service", {"org.kde.dolphin"}},
        {"app-kde-org.kde.kate@3f.service", {"org.kde.kate", "kde-org.kde.kate"}},
        // Flatpak is a launcher like any other.
        {"app-flatpak-org.mozilla.firefox-3300.scope",
            {"org.mozilla.firefox", "flatpak-org.mozilla.firefox"}},
        // Snap: snap.NAME.APP-UUID.scope names the entry NAME_APP.
        {"snap.firefox.firefox-0d1f3b8e-91a2-4c55-9e0b-5b7a1c2d3e4f.scope", {"firefox_firefox"}},
        {"snap.code.url-handler-0d1f3b8e-91a2-4c55-9e0b-5b7a1c2d3e4f.scope", {"code_url-handler"}},
        // A group of one application's units.
        {"app-org.kde.dolphin.slice", {"org.kde.dolphin"}},
        {R"(app-org.gnome.Nautilus\x2dPreview.slice)", {"org.gnome.Nautilus-Preview"}},
        // A launcher that does not escape the dashes of an id: both readings are offered.
        {"app-google-chrome-1234.scope", {"chrome", "google-chrome"}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(applicationIdsOfUnit(entry.unit), entry.ids) << entry.unit;
}

TEST(UnitNames, OtherUnitsNameNoApplication)
{
    const char* const units[] = {"app.slice", "session.slice", "background.slice", "user@1000.service",
        "init.scope", "gnome-terminal-server.service", "vte-spawn-8d2b5a1e-3c4d-4e5f-9a0b-1c2d3e4f5a6b.scope",
        "session-2.scope", "dbus.service", "snap.firefox.firefox.service",
        "snap.firefox.firefox-0d1f3b8e-91a2-4c55-9e0b-5b7a1c2d3e4g.scope", "snap.firefox.scope",
        "snap..firefox-x.scope",
        // A scope needs its random part after the id.
        "app-gnome-.scope", "app-org.kde.konsole.scope", "app--foo-12.scope", "app-.service", "app-.slice",
        // Escapes that are malformed, or decode to what no entry file can be named.
        R"(app-gnome-foo\x2-12.scope)", R"(app-gnome-foo\-12.scope)", R"(app-gnome-foo\x2fbar-12.scope)",
        R"(app-gnome-\x00-12.scope)", R"(app-gnome-\xff\xfe-12.scope)", R"(app-foo\x0abar.service)", "",
        "app-org.kde.dolphin", "app-foo.socket"};
    for (const char* unit : units)
        EXPECT_EQ(applicationIdsOfUnit(unit), Ids()) << unit;
}

TEST(UnitNames, ControlGroupPathsGiveTheirUnitsNearestFirst)
{
    struct Case {
        const char* path;
        Ids units;
    };
    const Case cases[] = {
        {"user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-2245.scope",
            {"app-gnome-org.gnome.Terminal-2245.scope", "app.slice", "user@1000.service", "user-1000.slice",
                "user.slice"}},
        // A shell in a terminal tab: the tab's own scope first, then the terminal's slice.
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
         "vte-spawn-8d2b.scope",
            {"vte-spawn-8d2b.scope", "app-org.gnome.Terminal.slice", "app.slice", "user@1000.service",
                "user-1000.slice", "user.slice"}},
        // A folder that is no unit is passed over.
        {"app.slice/app-foo-1.scope/inner", {"app-foo-1.scope", "app.slice"}},
        {"/", {}},
        {"", {}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(unitsOnControlGroupPath(entry.path), entry.units) << entry.path;
}

} // namespace
} // namespace jm::platform
