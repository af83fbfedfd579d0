#include "platform/desktop/DesktopEntry.h"

#include "base/Paths.h"
#include "platform/Files.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

namespace jm::platform {
namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoHandle = std::unique_ptr<GDesktopAppInfo, GObjectRelease>;

struct GFreeRelease {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Real entries are a few kilobytes, translations included, and their values a line each. The
// bounds keep a hostile entry from costing memory or reaching the history with a name that no
// view could show: a larger file is no entry, a longer value is absent.
constexpr std::size_t longestEntryFile = 1 << 20;
constexpr std::size_t longestEntryValue = 4096;

struct KeyFileRelease {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};

std::optional<std::string> nonEmpty(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    std::string_view value(text);
    if (value.size() > longestEntryValue)
        return std::nullopt;
    return std::string(value);
}

// Parsed from bytes read here, so that only a regular file of bounded size is ever read: the
// library's own loader would wait forever on a named pipe and take a file of any size.
AppInfoHandle loadAppInfo(const std::string& path)
{
    auto bytes = readRegularFile(path, longestEntryFile);
    if (!bytes)
        return nullptr;
    const std::string& text = *bytes;
    const gsize length = text.size();
    std::unique_ptr<GKeyFile, KeyFileRelease> keys(g_key_file_new());
    if (!g_key_file_load_from_data(keys.get(), text.data(), length, G_KEY_FILE_NONE, nullptr))
        return nullptr;
    return AppInfoHandle(g_desktop_app_info_new_from_keyfile(keys.get()));
}

std::optional<std::string> takeNonEmpty(char* text)
{
    std::unique_ptr<char, GFreeRelease> owned(text);
    return nonEmpty(owned.get());
}

bool isAssignment(std::string_view word)
{
    auto equals = word.find('=');
    return equals != std::string_view::npos && equals > 0;
}

} // namespace

std::optional<std::string> programOfExecLine(const std::string& exec)
{
    gint count = 0;
    gchar** words = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &count, &words, nullptr))
        return std::nullopt;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(words, &g_strfreev);
    std::size_t index = 0;
    auto size = static_cast<std::size_t>(count);
    if (index < size && lastPathComponent(words[index]) == "env") {
        ++index;
        while (index < size && isAssignment(words[index]))
            ++index;
        // Options of env change what follows in ways not worth guessing at.
        if (index < size && words[index][0] == '-')
            return std::nullopt;
    }
    if (index >= size || !*words[index])
        return std::nullopt;
    return std::string(words[index]);
}

bool isInterpreterOrLauncher(const std::string& programPath)
{
    static constexpr std::string_view names[] = {// shells
        "sh", "bash", "dash", "zsh", "ksh", "mksh", "csh", "tcsh", "fish", "busybox",
        // programs that run a command under changed conditions
        "env", "nohup", "setsid", "nice", "ionice", "taskset", "chrt", "stdbuf", "timeout", "sudo", "doas",
        "pkexec", "su", "runuser", "xargs", "unshare", "nsenter", "firejail", "bwrap", "catchsegv",
        // interpreters and runtimes
        "python", "pypy", "perl", "ruby", "node", "nodejs", "deno", "bun", "lua", "luajit", "php", "tclsh",
        "wish", "gjs", "gjs-console", "java", "mono", "dotnet", "qml", "qmlscene", "Rscript", "guile",
        "electron", "wine", "wine-preloader", "wine64-preloader",
        // launchers
        "flatpak", "flatpak-spawn", "snap", "snap-confine", "gio", "gio-launch-desktop", "gtk-launch",
        "xdg-open", "exo-open", "kde-open", "kioclient", "kstart", "dbus-launch", "dbus-run-session",
        "systemd-run", "xdg-desktop-portal", "desktop-launch", "AppRun", "appimagelauncher", "steam-runtime"};
    std::string_view name = programPath;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // "python3.11", "perl5.36.0", "kstart5", "wine64": the version does not make another program.
    auto kept = name.find_last_not_of("0123456789.");
    if (kept != std::string_view::npos)
        name = name.substr(0, kept + 1);
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::optional<std::string> id)
{
    AppInfoHandle info = loadAppInfo(path);
    if (!info)
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.id = std::move(id);
    // Read as written: the library's own name getter makes up "Unnamed" for a missing or
    // undecodable Name, and nothing here may make up a name.
    entry.name = takeNonEmpty(g_desktop_app_info_get_locale_string(info.get(), "Name"));
    entry.icon = takeNonEmpty(g_desktop_app_info_get_string(info.get(), "Icon"));
    entry.startupWindowClass = nonEmpty(g_desktop_app_info_get_startup_wm_class(info.get()));
    if (auto exec = takeNonEmpty(g_desktop_app_info_get_string(info.get(), "Exec")))
        entry.program = programOfExecLine(*exec);
    entry.hidden = g_desktop_app_info_get_is_hidden(info.get());
    entry.noDisplay = g_desktop_app_info_get_nodisplay(info.get());
    entry.terminal = g_desktop_app_info_get_boolean(info.get(), "Terminal");
    return entry;
}

} // namespace jm::platform
