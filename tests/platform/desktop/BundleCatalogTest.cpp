#include "platform/desktop/SystemBundleCatalog.h"

#include "base/Paths.h"

#include "DesktopFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace jm::platform {
namespace {

using testing::desktopData;
using testing::fixtureSources;
using testing::ScratchFolder;

const std::string home = desktopData + "/home/applications/";
const std::string system = desktopData + "/system/applications/";

TEST(BundleCatalog, DesktopEntriesOpenWithIdNameIconAndWhetherUsersSeeThem)
{
    ScratchFolder proc;
    SystemBundleCatalog catalog(fixtureSources(proc.path()));
    struct Case {
        std::string path;
        std::optional<std::string> identifier;
        std::optional<std::string> name;
        std::optional<std::string> icon;
        bool userFacing;
    };
    const Case cases[] = {
        {home + "org.gnome.Terminal.desktop", "org.gnome.Terminal", "Terminal", "org.gnome.Terminal", true},
        {home + "kde4/okular.desktop", "kde4-okular", "Okular", std::nullopt, true},
        {home + "hidden-app.desktop", "hidden-app", "Deleted by the user", std::nullopt, false},
        {home + "background-agent.desktop", "background-agent", "Agent", std::nullopt, false},
        {home + "htop.desktop", "htop", "Htop", std::nullopt, false},
        // Empty or undecodable texts are absent, never made up.
        {home + "empty-texts.desktop", "empty-texts", std::nullopt, std::nullopt, true},
        {home + "bad-utf8.desktop", "bad-utf8", std::nullopt, std::nullopt, true},
        // A file shadowed by the user's own copy still opens as what it says.
        {system + "org.kde.konsole.desktop", "org.kde.konsole", "Konsole (shadowed)", std::nullopt, true},
    };
    for (const auto& entry : cases) {
        auto info = catalog.open(entry.path);
        ASSERT_TRUE(info) << entry.path;
        EXPECT_EQ(info->path, entry.path);
        EXPECT_EQ(info->identifier, entry.identifier) << entry.path;
        EXPECT_EQ(info->displayName, entry.name) << entry.path;
        EXPECT_EQ(info->name, std::nullopt) << entry.path;
        EXPECT_EQ(info->icon, entry.icon) << entry.path;
        EXPECT_TRUE(info->isDesktopEntry);
        EXPECT_EQ(info->entryIsUserFacing, entry.userFacing) << entry.path;
    }
}

TEST(BundleCatalog, BrokenEntriesDoNotOpen)
{
    ScratchFolder proc;
    SystemBundleCatalog catalog(fixtureSources(proc.path()));
    for (const char* name : {"broken-garbage.desktop", "broken-nogroup.desktop", "broken-link.desktop",
             "missing-program.desktop", "no-such-file.desktop"})
        EXPECT_FALSE(catalog.open(home + name)) << name;
    EXPECT_FALSE(catalog.entries().withId("broken-garbage"));
}

TEST(BundleCatalog, EntryOutsideTheDataFoldersHasNoIdentifier)
{
    ScratchFolder scratch;
    auto file = scratch.write("loose.desktop", testing::entryText("Loose", "true"));
    SystemBundleCatalog catalog(fixtureSources(scratch.path()));
    auto info = catalog.open(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, std::nullopt);
    EXPECT_EQ(info->displayName, "Loose");
}

// A hostile entry costs only itself: an over-long value is absent, an oversized file or a named
// pipe is no entry, and none of them is read unbounded or waited on.
TEST(BundleCatalog, OversizedEntriesAndPipesAreBoundedAndNeverBlock)
{
    ScratchFolder scratch;
    auto longName = scratch.write("long-name.desktop", testing::entryText(std::string(65537, 'n'), "true"));
    auto longest = scratch.write("longest-name.desktop", testing::entryText(std::string(4096, 'n'), "true"));
    auto huge = scratch.write(
        "huge.desktop", testing::entryText("Huge", "true", "Comment=" + std::string(2 << 20, 'c') + "\n"));
    std::string pipe = scratch / "pipe.desktop";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    auto entry = readDesktopEntry(longName, "long-name");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, std::nullopt);
    EXPECT_EQ(entry->program, "true");
    auto kept = readDesktopEntry(longest, "longest-name");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, std::string(4096, 'n'));
    EXPECT_FALSE(readDesktopEntry(huge, "huge"));
    EXPECT_FALSE(readDesktopEntry(pipe, "pipe")); // returns at once: nobody ever writes to it
}

TEST(BundleCatalog, NameFollowsTheUsersLanguage)
{
    const char* previous = std::getenv("LANGUAGE");
    std::string saved = previous ? previous : "";
    ::setenv("LANGUAGE", "de", 1);
    auto entry = readDesktopEntry(home + "org.gnome.Terminal.desktop", "org.gnome.Terminal");
    previous ? ::setenv("LANGUAGE", saved.c_str(), 1) : ::unsetenv("LANGUAGE");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Terminal (de)");
}

std::string binaryInfoPlist()
{
    // {"CFBundleIdentifier": "com.example.binary"}, written out by hand.
    std::string bytes = "bplist00";
    bytes += "\xD1\x01\x02";
    bytes += std::string("\x5F\x10\x12", 3) + "CFBundleIdentifier";
    bytes += std::string("\x5F\x10\x12", 3) + "com.example.binary";
    std::size_t table = bytes.size();
    bytes += std::string("\x08\x0B\x20", 3);
    bytes += std::string(6, '\0');
    bytes += "\x01\x01";
    auto bigEndian = [&](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((value >> shift) & 0xff);
    };
    bigEndian(3);
    bigEndian(0);
    bigEndian(table);
    return bytes;
}

TEST(BundleCatalog, ApplicationFoldersOpenFromTheirInfoPlist)
{
    ScratchFolder scratch;
    scratch.write("Example.app/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.example.app</string>"
        "<key>CFBundleDisplayName</key><string></string>"
        "<key>CFBundleName</key><string>Example</string></dict></plist>\n");
    scratch.write("Numbers.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>7</integer>"
        "<key>CFBundleName</key><true/></dict></plist>");
    scratch.write("Binary.app/Contents/Info.plist", binaryInfoPlist());
    scratch.write("Broken.app/Contents/Info.plist", "<plist><dict><key>CFBundleName");
    scratch.makeFolder("Bare.app/Contents");
    auto file = scratch.write("File.app", "not a folder");
    SystemBundleCatalog catalog(fixtureSources(scratch.path()));

    auto example = catalog.open(scratch / "Example.app");
    ASSERT_TRUE(example);
    EXPECT_EQ(example->identifier, "com.example.app");
    EXPECT_EQ(example->displayName, std::nullopt) << "an empty name falls back";
    EXPECT_EQ(example->name, "Example");
    EXPECT_FALSE(example->isDesktopEntry);

    auto binary = catalog.open(scratch / "Binary.app");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->identifier, "com.example.binary");

    // Values of another kind than text count as absent; a folder without a readable Info.plist
    // still opens, without names.
    for (const char* name : {"Numbers.app", "Broken.app", "Bare.app"}) {
        auto info = catalog.open(scratch / name);
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->identifier, std::nullopt) << name;
        EXPECT_EQ(info->name, std::nullopt) << name;
    }
    // A file is no folder: it opens only as a program that is its own bundle, named by its file.
    ASSERT_TRUE(catalog.open(file));
    EXPECT_TRUE(catalog.open(file)->isProgram);
    EXPECT_EQ(catalog.open(file)->identifier, std::nullopt);
    EXPECT_FALSE(catalog.open(scratch / "Missing.app"));
}

TEST(BundleCatalog, TheNearestUnitThatNamesAnEntryOwnsAProcess)
{
    ScratchFolder proc;
    ScratchFolder hierarchy;
    const std::string apps = "user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        const char* group;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"app-gnome-org.gnome.Terminal-2245.scope", home + "org.gnome.Terminal.desktop"},
        {"app-org.kde.konsole-5678.scope", home + "org.kde.konsole.desktop"},
        {"app-org.kde.dolphin.slice/app-org.kde.dolphin@a1b2.service", home + "org.kde.dolphin.desktop"},
        {"app-flatpak-org.mozilla.firefox-3300.scope", home + "org.mozilla.firefox.desktop"},
        {"snap.firefox.firefox-0d1f3b8e-91a2-4c55-9e0b-5b7a1c2d3e4f.scope", home + "firefox_firefox.desktop"},
        {R"(app-gnome-org.gnome.Nautilus\x2dPreview-12.scope)", home + "org.gnome.Nautilus-Preview.desktop"},
        {R"(app-kde-kde4\x2dokular-5.scope)", home + "kde4/okular.desktop"},
        {"app-google-chrome-1234.scope", home + "google-chrome.desktop"},
        {"app-org.gnome.Calculator-1.scope", system + "org.gnome.Calculator.desktop"},
        // A shell in a terminal tab belongs to the terminal; so does a sub-group of a unit.
        {"app-org.gnome.Terminal.slice/vte-spawn-8d2b.scope", home + "org.gnome.Terminal.desktop"},
        {"app-org.kde.konsole-77.scope/tab", home + "org.kde.konsole.desktop"},
        // A unit that names no installed entry leaves it to the next one out.
        {"app-org.kde.dolphin.slice/app-gnome-org.example.Unknown-9.scope", home + "org.kde.dolphin.desktop"},
        // The user deleted this entry; the system's copy below it is gone for them too.
        {"app-gnome-hidden\\x2dapp-3.scope", std::nullopt},
        {"app-gnome-org.example.Unknown-9.scope", std::nullopt},
        {"app-gnome-broken\\x2dgarbage-9.scope", std::nullopt},
        // Groups that are no application's, and what lies below them, are nobody's.
        {"dbus.service", std::nullopt},
        {"dbus.service/app-org.kde.konsole-1.scope", std::nullopt},
    };
    std::int32_t pid = 100;
    for (const auto& entry : cases)
        testing::writeGroup(hierarchy, apps + entry.group, {++pid});
    testing::writeGroup(hierarchy, "system.slice/cron.service", {200});
    testing::writeGroup(hierarchy, "init.scope", {1});
    auto sources = fixtureSources(proc.path());
    sources.controlGroupHierarchies = {hierarchy.path()};
    SystemBundleCatalog catalog(sources);
    pid = 100;
    for (const auto& entry : cases)
        EXPECT_EQ(catalog.owningEntryPath(++pid, std::nullopt), entry.entry) << entry.group;
    for (std::int32_t other : {200, 1, 202, 0, -5})
        EXPECT_EQ(catalog.owningEntryPath(other, std::nullopt), std::nullopt) << other;
}

TEST(BundleCatalog, TheUnifiedHierarchyIsAskedFirst)
{
    ScratchFolder proc;
    ScratchFolder unified;
    ScratchFolder named;
    const std::string apps = "user.slice/user-1000.slice/user@1000.service/app.slice/";
    testing::writeGroup(unified, apps + "app-org.kde.konsole-1.scope", {10});
    testing::writeGroup(named, apps + "app-org.kde.dolphin@2.service", {10, 11});
    auto sources = fixtureSources(proc.path());
    sources.controlGroupHierarchies = {unified.path(), named.path()};
    SystemBundleCatalog catalog(sources);
    EXPECT_EQ(catalog.owningEntryPath(10, std::nullopt), home + "org.kde.konsole.desktop");
    EXPECT_EQ(catalog.owningEntryPath(11, std::nullopt), home + "org.kde.dolphin.desktop");
}

TEST(BundleCatalog, AWindowClassNamesTheEntryThatClaimsItOrHasItsName)
{
    ScratchFolder proc;
    SystemBundleCatalog catalog(fixtureSources(proc.path()));
    struct Case {
        const char* instance;
        const char* className;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", home + "org.gnome.Terminal.desktop"},
        {"google-chrome", "Google-chrome", home + "google-chrome.desktop"},
        // Without a claim, the entry id ignoring case; the instance counts as much as the class.
        {"org.kde.dolphin", "Org.kde.dolphin", home + "org.kde.dolphin.desktop"},
        {"org.gnome.calculator", "", system + "org.gnome.Calculator.desktop"},
        // Claimed alike by two entries, deleted by the user, or nobody's.
        {"shared", "Shared", std::nullopt},
        {"hidden-app", "Hidden-app", std::nullopt},
        {"xterm", "XTerm", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& entry : cases) {
        const auto* named = catalog.entries().namedByWindowClass(entry.instance, entry.className);
        EXPECT_EQ(named ? std::optional(named->path) : std::nullopt, entry.entry) << entry.className;
    }
}

TEST(BundleCatalog, AnExecutableThatExactlyOneUserFacingEntryStartsIsOwnedByIt)
{
    ScratchFolder scratch;
    std::string bin = scratch.makeFolder("bin");
    std::string editor = scratch.writeProgram("bin/editor");
    std::string viewer = scratch.writeProgram("bin/viewer");
    std::string shared = scratch.writeProgram("bin/shared");
    std::string agent = scratch.writeProgram("bin/agent");
    std::string real = scratch.writeProgram("opt/real-program");
    ::symlink(real.c_str(), (bin + "/linked").c_str());
    std::string python = scratch.writeProgram("bin/python3.11");
    auto entry = [&](const std::string& id, const std::string& exec, const std::string& more = "") {
        return scratch.write("share/applications/" + id + ".desktop", testing::entryText(id, exec, more));
    };
    // The library that reads entries refuses one whose program is not on the path it sees.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    auto editorEntry = entry("editor", "\"" + editor + "\" %F");
    auto viewerEntry = entry("viewer", "env GDK_BACKEND=x11 LANG=C viewer --new-window %U");
    auto linkedEntry = entry("linked", "linked");
    entry("shared-one", shared);
    entry("shared-two", "shared --other");
    entry("agent", agent, "NoDisplay=true\n");
    entry("script", "python3.11 /usr/share/script/main.py");
    entry("shell", "sh -c \"exec " + editor + "\"");

    DesktopSources sources;
    sources.procRoot = scratch / "proc";
    sources.folders.dataDirectories = {scratch / "share"};
    sources.folders.programDirectories = {bin, "/usr/bin", "/bin"};
    SystemBundleCatalog catalog(sources);
    struct Case {
        std::string executable;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {editor, editorEntry},
        {editor + " (deleted)", editorEntry},
        {viewer, viewerEntry},
        {real, linkedEntry},
        {shared, std::nullopt},
        {agent, std::nullopt},
        {python, std::nullopt},
        {"/bin/sh", std::nullopt},
        {scratch / "bin/unknown", std::nullopt},
    };
    std::int32_t pid = 300;
    for (const auto& item : cases)
        EXPECT_EQ(catalog.owningEntryPath(++pid, item.executable), item.entry) << item.executable;
    ::setenv("PATH", path.c_str(), 1);
}

// The sources of a scratch desktop: its process table, control-group tree and entry folder, with
// the programs in bin.
DesktopSources scratchSources(const ScratchFolder& scratch, const ScratchFolder& proc,
    const ScratchFolder& unified, const std::string& bin)
{
    DesktopSources sources;
    sources.procRoot = proc.path();
    sources.folders.dataDirectories = {scratch / "share"};
    sources.folders.programDirectories = {bin, "/usr/bin", "/bin"};
    sources.controlGroupHierarchies = {unified.path()};
    return sources;
}

// The entries' programs are found on the path, as the desktop finds them: bin comes first while
// this lives.
class ProgramsOnPath {
public:
    explicit ProgramsOnPath(const std::string& bin)
        : saved_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")
    {
        ::setenv("PATH", (bin + ":" + saved_).c_str(), 1);
    }
    ~ProgramsOnPath() { ::setenv("PATH", saved_.c_str(), 1); }
    ProgramsOnPath(const ProgramsOnPath&) = delete;
    ProgramsOnPath& operator=(const ProgramsOnPath&) = delete;

private:
    std::string saved_;
};

// Native Wayland windows under a compositor that names no process: each app id names an entry by
// the first rule any entry meets, and the entry its processes: those of its own units that run its
// program, else those running its program outside the units of other entries of that program. A
// program started from a terminal that sits in a unit is its own application; a process two
// windows name for different owners is neither's.
TEST(BundleCatalog, AToplevelIsAttributedToTheProcessesOfTheEntryItsAppIdNames)
{
    ScratchFolder scratch;
    ScratchFolder proc;
    ScratchFolder unified;
    std::string bin = scratch.makeFolder("bin");
    std::map<std::string, std::string> programs;
    for (const char* name : {"editor", "term", "calc", "charmap", "viewer", "twin", "other-term", "shell"})
        programs[name] = scratch.writeProgram(std::string("bin/") + name);
    std::string thing = scratch.writeProgram("opt/Thing.app/Contents/Linux/Thing");
    scratch.write("opt/Thing.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>org.example.thing</string></dict></plist>");
    auto entry = [&](const std::string& id, const std::string& exec, const std::string& more = "") {
        return scratch.write("share/applications/" + id + ".desktop", testing::entryText(id, exec, more));
    };
    auto editor = entry("org.example.Editor", "editor %F");
    auto term = entry("term", "term");
    auto alpha = entry("alpha", "term --app-id=alpha");
    auto beta = entry("beta", "term --app-id=beta");
    auto calc = entry("calc-app", "calc", "StartupWMClass=org.example.calculator\n");
    auto charmap = entry("charmap", "charmap");
    auto viewer = entry("org.example.PictureViewer", "viewer");
    entry("twin-one", "twin", "StartupWMClass=twin\n");
    entry("twin-two", "twin", "StartupWMClass=twin\n");
    // A desktop shell: its windows name its process (KWin) and its NoDisplay entry.
    auto shell = entry("org.example.shell", "shell", "NoDisplay=true\n");
    entry("gamma", "other-term --app-id=gamma");
    entry("delta", "other-term --app-id=delta");

    auto process = [&](std::int32_t pid, const std::string& executable) {
        testing::writeProcess(proc, pid);
        ::symlink(executable.c_str(), (proc / (std::to_string(pid) + "/exe")).c_str());
    };
    const std::pair<std::int32_t, std::string> table[]
        = {{10, programs["editor"]}, {20, programs["term"]}, {21, "/bin/sh"}, {22, programs["charmap"]},
            {30, programs["term"]}, {40, programs["term"]}, {50, programs["calc"]}, {60, programs["viewer"]},
            {70, thing}, {80, programs["other-term"]}, {81, programs["other-term"]}};
    for (const auto& [pid, executable] : table)
        process(pid, executable);
    const std::string apps = "user.slice/user-1000.slice/user@1000.service/app.slice/";
    testing::writeGroup(unified, apps + "app-alpha-1.scope", {20, 21, 22});
    testing::writeGroup(unified, apps + "app-beta-2.scope", {30});

    ProgramsOnPath onPath(bin);
    SystemBundleCatalog catalog(scratchSources(scratch, proc, unified, bin));
    struct Case {
        std::string appId;
        std::optional<std::string> entry;
        std::vector<std::int32_t> pids;
    };
    const Case cases[] = {
        {"editor", editor, {10}}, // the last part of the entry id, ignoring case
        {"alpha", alpha, {20}}, // its unit, by the process that runs its program
        {"beta", beta, {30}},
        {"term", term, {40}}, // the terminal outside the other terminals' units
        {"charmap", charmap, {22}}, // typed in a terminal that sits in a unit
        {"org.example.calculator", calc, {50}}, // claimed by StartupWMClass
        {"viewer", viewer, {60}}, // the name of the program the entry starts
        {"org.example.vendor.charmap", charmap, {22}}, // the entry id is the app id's last part
        {"org.example.thing", std::nullopt, {70}}, // no entry: the ".app" folder's identifier
        {"twin", std::nullopt, {}}, // two entries claim it alike
        // Two entries of one program, whose two processes each could be: contested.
        {"gamma", scratch / "share/applications/gamma.desktop", {}},
        {"delta", scratch / "share/applications/delta.desktop", {}},
        {"nobody", std::nullopt, {}},
    };
    std::vector<WaylandToplevels::Toplevel> toplevels;
    for (const auto& c : cases)
        toplevels.push_back({c.appId, false, std::nullopt});
    toplevels.push_back({"org.example.shell", true, 90});
    toplevels.push_back({"gamma", false, 91}); // named by the compositor: never contested
    catalog.useToplevels(toplevels);
    const auto& attributed = catalog.attributedToplevels();
    ASSERT_EQ(attributed.size(), std::size(cases) + 2);
    EXPECT_EQ(attributed[std::size(cases)].pids, std::vector<std::int32_t> {90});
    EXPECT_EQ(attributed[std::size(cases)].entryPath, shell);
    EXPECT_EQ(attributed[std::size(cases) + 1].pids, std::vector<std::int32_t> {91});
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].appId);
        EXPECT_EQ(attributed[index].entryPath, cases[index].entry);
        EXPECT_EQ(attributed[index].pids, cases[index].pids);
    }
    // Identity agrees with the windows: the program typed in the terminal is its own, the shell
    // beside it stays the terminal's.
    EXPECT_EQ(catalog.owningEntryPath(22, programs["charmap"]), charmap);
    EXPECT_EQ(catalog.owningEntryPath(21, std::string("/bin/sh")), alpha);
    EXPECT_EQ(catalog.owningEntryPath(40, programs["term"]), term);
    EXPECT_EQ(catalog.owningEntryPath(10, programs["editor"]), editor);
    EXPECT_EQ(catalog.owningEntryPath(80, programs["other-term"]), std::nullopt);
    // The shell is its entry's, which users do not see as an application.
    EXPECT_EQ(catalog.owningEntryPath(90, std::nullopt), shell);
    EXPECT_FALSE(catalog.open(shell)->entryIsUserFacing);
}

// What the kernel and the compositor tell decides where inference cannot: a script is the program
// its interpreter runs, a server in a unit of an entry without windows of its own holds the windows
// of the entry they name, and a program with a window that nothing installed describes is its own
// application, keyed by its path, while the compositor itself is none.
TEST(BundleCatalog, ScriptsServersAndProgramsWithoutEntriesAreWhatTheSystemSays)
{
    ScratchFolder scratch;
    ScratchFolder proc;
    ScratchFolder unified;
    std::string bin = scratch.makeFolder("bin");
    auto program = [&](const std::string& name, const std::string& firstLine) {
        auto file = scratch.write("bin/" + name, firstLine + "\n");
        ::chmod(file.c_str(), 0755);
        return file;
    };
    auto viewer = program("viewer", "#!/usr/bin/python3");
    auto tool = program("tool.py", "#!/usr/bin/env python3");
    auto wrapper = program("wrapper", "#!/bin/sh -e");
    auto term = program("term", "#!/bin/true");
    auto lonely = program("lonely", "#!/bin/true");
    auto compositor = program("compositor", "#!/bin/true");
    auto entry = [&](const std::string& id, const std::string& exec) {
        return scratch.write("share/applications/" + id + ".desktop", testing::entryText(id, exec));
    };
    auto viewerEntry = entry("org.example.Viewer", "viewer");
    auto wrapperEntry = entry("wrapper", "wrapper --fast");
    auto termEntry = entry("term", "term");
    entry("term-server", "term --server");

    auto process
        = [&](std::int32_t pid, const std::string& executable, std::vector<std::string> arguments = {}) {
              testing::writeProcess(proc, pid);
              std::string folder = proc / std::to_string(pid);
              ::symlink(executable.c_str(), (folder + "/exe").c_str());
              ::symlink(bin.c_str(), (folder + "/cwd").c_str());
              std::string commandLine;
              for (const auto& argument : arguments)
                  commandLine += argument + '\0';
              proc.write(std::to_string(pid) + "/cmdline", commandLine);
          };
    process(10, "/usr/bin/python3", {"/usr/bin/python3", viewer});
    process(11, "/usr/bin/python3", {"python3", "viewer"}); // relative to its working folder
    process(12, "/usr/bin/python3", {"python3", "-c", "viewer"}); // runs code, not the file
    process(13, "/bin/sh", {"/bin/sh", "-e", wrapper}); // the option of its "#!" line
    std::string pipe = scratch / "bin/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    process(14, "/usr/bin/python3", {"python3", pipe}); // named, never opened to wait on
    process(20, term, {term, "--server"});
    process(30, lonely, {lonely});
    process(31, lonely, {lonely});
    process(40, "/usr/bin/python3", {"python3", tool});
    process(50, compositor, {compositor});
    testing::writeGroup(
        unified, "user.slice/user-1000.slice/user@1000.service/app.slice/app-term\\x2dserver-1.scope", {20});

    ProgramsOnPath onPath(bin);
    SystemBundleCatalog catalog(scratchSources(scratch, proc, unified, bin));
    catalog.useToplevels({{"viewer", true, std::nullopt}, {"term", false, std::nullopt},
                             {"lonely", false, 30}, {"tool", false, 40}, {"frame", false, 50}},
        50);
    const auto& attributed = catalog.attributedToplevels();
    ASSERT_EQ(attributed.size(), 5u);
    EXPECT_EQ(attributed[0].entryPath, viewerEntry);
    EXPECT_EQ(attributed[0].pids, (std::vector<std::int32_t> {10, 11}));
    EXPECT_EQ(attributed[1].entryPath, termEntry);
    EXPECT_EQ(attributed[1].pids, std::vector<std::int32_t> {20});

    EXPECT_EQ(catalog.owningEntryPath(10, std::string("/usr/bin/python3")), viewerEntry);
    EXPECT_EQ(catalog.entryOfExecutable(viewer), viewerEntry);
    EXPECT_EQ(catalog.owningEntryPath(12, std::string("/usr/bin/python3")), std::nullopt);
    EXPECT_EQ(catalog.owningEntryPath(13, std::string("/bin/sh")), wrapperEntry);
    EXPECT_EQ(catalog.owningEntryPath(14, std::string("/usr/bin/python3")), std::nullopt);
    EXPECT_EQ(catalog.owningEntryPath(20, term), termEntry);
    // Its own application, under its path; the same program without a window is nobody's.
    EXPECT_EQ(catalog.owningEntryPath(30, lonely), standardizePath(lonely));
    auto bundle = catalog.open(standardizePath(lonely));
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->isProgram);
    EXPECT_EQ(bundle->displayName, "lonely");
    EXPECT_EQ(catalog.owningEntryPath(31, lonely), std::nullopt);
    EXPECT_EQ(catalog.owningEntryPath(40, std::string("/usr/bin/python3")), standardizePath(tool));
    EXPECT_EQ(catalog.owningEntryPath(50, compositor), std::nullopt);
}

TEST(BundleCatalog, NewCatalogsSeeEntriesThatChangedOnDisk)
{
    ScratchFolder scratch;
    DesktopSources sources;
    sources.procRoot = scratch / "proc";
    sources.folders.dataDirectories = {scratch / "share"};
    auto file = scratch.write("share/applications/changing.desktop", testing::entryText("First", "true"));

    SystemBundleCatalog before(sources);
    EXPECT_EQ(before.open(file)->displayName, "First");
    ASSERT_TRUE(before.entries().withId("changing"));

    // Same size, and a modification time set apart explicitly so the test does not depend on
    // the file system's time resolution.
    scratch.write("share/applications/changing.desktop", testing::entryText("Later", "true"));
    timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    scratch.write("share/applications/added.desktop", testing::entryText("Added", "true"));

    SystemBundleCatalog after(sources);
    EXPECT_EQ(after.open(file)->displayName, "Later");
    EXPECT_TRUE(after.entries().withId("added"));
    // A catalog keeps the picture it started with: one capture sees one state of the disk.
    EXPECT_EQ(before.open(file)->displayName, "First");
    EXPECT_FALSE(before.entries().withId("added"));

    std::filesystem::remove(file);
    SystemBundleCatalog removed(sources);
    EXPECT_FALSE(removed.entries().withId("changing"));
    EXPECT_FALSE(removed.open(file));
}

TEST(BundleCatalog, WithoutADisplayWindowsPlaceNothing)
{
    ScratchFolder proc;
    for (std::optional<std::string> display : {std::optional<std::string>(),
             std::optional<std::string>(":4242"), std::optional<std::string>("garbage:display:name"),
             std::optional<std::string>(""), std::optional<std::string>("localhost:4242")}) {
        auto sources = fixtureSources(proc.path());
        sources.display = display;
        SystemBundleCatalog catalog(sources);
        EXPECT_EQ(catalog.owningEntryPath(400, std::nullopt), std::nullopt);
        EXPECT_TRUE(catalog.windowsByProcess().empty());
    }
}

} // namespace
} // namespace jm::platform
