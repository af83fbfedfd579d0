#include "base/ApplicationFolder.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"
#include "platform/desktop/SwayWindows.h"
#include "platform/desktop/SystemBundleCatalog.h"
#include "platform/desktop/UserUnits.h"
#include "platform/desktop/WaylandToplevels.h"
#include "platform/desktop/Workspace.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>

namespace jm::platform {
namespace {

std::atomic<bool> ownWindowIsShown {false};
// The wake-up descriptor of the workspace that listens, raised when the own window opens or closes.
std::atomic<int> ownWindowWakeup {-1};

// What the windows of the display and the compositor say right now.
struct WindowPicture {
    std::vector<X11Display::Window> windows;
    // The owner of X11's active window, or of the activated toplevel when the compositor names it.
    std::optional<std::int32_t> activeOwner;
    // The compositor's toplevels, when it tells them.
    std::vector<WaylandToplevels::Toplevel> toplevels;
    bool focusKnown = false;
    std::set<std::int32_t> owners() const
    {
        std::set<std::int32_t> pids;
        for (const auto& window : windows) {
            if (window.pid)
                pids.insert(*window.pid);
        }
        for (const auto& toplevel : toplevels) {
            if (toplevel.pid)
                pids.insert(*toplevel.pid);
        }
        return pids;
    }
};

struct Candidate {
    bool hasWindow = false;
    std::string windowClass;
};

class SystemWorkspace final : public Workspace {
public:
    explicit SystemWorkspace(WorkspaceSources sources)
        : sources_(std::move(sources))
    {
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        wakeup_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!epoll_ || !wakeup_)
            return;
        if (sources_.desktop.display)
            display_ = X11Display::connect(*sources_.desktop.display);
        if (display_) {
            // Watch first, then look: a change between the two is noticed, never lost.
            display_->watchRootWindow();
            listen(display_->descriptor());
            auto picture = readWindows();
            windowOwners_ = picture.owners();
            activeOwner_ = picture.activeOwner;
        }
        if (sources_.desktop.waylandDisplay)
            wayland_ = WaylandToplevels::connect(*sources_.desktop.waylandDisplay);
        if (wayland_) {
            listen(wayland_->descriptor());
            wayland_->takeChanges();
            connectToSway();
        }
        focusKnown_ = focusIsKnown(activeOwner_);
        if (sources_.userUnitsRoot) {
            units_.emplace(*sources_.userUnitsRoot);
            if (units_->descriptor() >= 0)
                listen(units_->descriptor());
        }
        if (listening_) {
            listen(wakeup_.get());
            ownWindowWakeup = wakeup_.get();
        }
        ownWindowSeen_ = ownWindowShown();
        absorbQueuedNotices();
    }

    ~SystemWorkspace() override
    {
        int mine = wakeup_.get();
        ownWindowWakeup.compare_exchange_strong(mine, -1);
    }

    std::vector<WorkspaceApplication> runningApplications() override
    {
        SystemBundleCatalog catalog(sources_.desktop);
        WindowPicture picture = readWindows();
        if (display_)
            catalog.useWindows(picture.windows);
        auto compositor = wayland_ ? wayland_->compositorProcess() : std::nullopt;
        catalog.useToplevels(picture.toplevels, compositor);
        publishToplevels(picture.toplevels, compositor);
        std::map<std::int32_t, Candidate> candidates;
        auto addWindowOwner = [&](std::int32_t pid, const std::string& windowClass) {
            auto& candidate = candidates[pid];
            candidate.hasWindow = true;
            if (candidate.windowClass.empty())
                candidate.windowClass = windowClass;
        };
        for (const auto& window : picture.windows) {
            if (window.pid)
                addWindowOwner(*window.pid, window.className.empty() ? window.instance : window.className);
        }
        for (const auto& attributed : catalog.attributedToplevels()) {
            for (auto pid : attributed.pids)
                addWindowOwner(pid, attributed.toplevel.appId);
        }
        if (sources_.userUnitsRoot) {
            for (const auto& unit : applicationUnits(*sources_.userUnitsRoot)) {
                if (auto pid = oldestProcess(unit.processes, sources_.desktop.procRoot))
                    candidates.try_emplace(*pid);
            }
        }
        // The compositor's own windows (the frames of its X11 windows) are no application.
        if (compositor)
            candidates.erase(*compositor);
        // This program knows its own window where the desktop lists it to nobody.
        if (ownWindowShown())
            addWindowOwner(static_cast<std::int32_t>(::getpid()), std::string());
        auto focus = whoHasFocus(picture, catalog);
        std::vector<WorkspaceApplication> applications;
        for (const auto& [pid, candidate] : candidates) {
            if (auto application = describe(pid, candidate, catalog)) {
                application->focusKnown = focus.known;
                application->isActive = focus.known && focus.owners.count(pid) > 0;
                applications.push_back(std::move(*application));
            }
        }
        absorbQueuedNotices();
        return applications;
    }

    int changeDescriptor() const override { return listening_ ? epoll_.get() : -1; }

    WorkspaceChanges takeChanges() override
    {
        std::uint64_t count = 0;
        while (::read(wakeup_.get(), &count, sizeof count) > 0) { }
        WorkspaceChanges changes = std::exchange(pending_, {});
        if (units_) {
            auto units = units_->takeChanges();
            changes.launched = changes.launched || units.appeared;
            changes.terminated = changes.terminated || units.went;
        }
        if (display_)
            merge(changes, takeDisplayChanges());
        if (wayland_)
            merge(changes, takeCompositorChanges());
        if (bool shown = ownWindowShown(); shown != ownWindowSeen_) {
            ownWindowSeen_ = shown;
            (shown ? changes.launched : changes.terminated) = true;
        }
        noticeFocusKnowledge(changes);
        return changes;
    }

private:
    static void merge(WorkspaceChanges& into, const WorkspaceChanges& from)
    {
        into.launched = into.launched || from.launched;
        into.terminated = into.terminated || from.terminated;
        into.activated = into.activated || from.activated;
    }

    void listen(int descriptor)
    {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = descriptor;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event) == 0)
            listening_ = true;
    }

    WindowPicture readWindows()
    {
        WindowPicture picture;
        if (display_) {
            picture.windows = display_->clientWindows();
            if (auto active = display_->activeWindow()) {
                for (const auto& window : picture.windows) {
                    if (window.id == *active)
                        picture.activeOwner = window.pid;
                }
                if (!picture.activeOwner)
                    picture.activeOwner = display_->processOfWindow(*active);
            }
        }
        if (wayland_ && wayland_->tellsFocus()) {
            picture.toplevels = withProcesses(wayland_->toplevels());
            for (const auto& toplevel : picture.toplevels) {
                if (toplevel.activated && toplevel.pid && !picture.activeOwner)
                    picture.activeOwner = toplevel.pid;
            }
        }
        picture.focusKnown = focusIsKnown(picture.activeOwner);
        return picture;
    }

    // sway answers on its own socket as the compositor: a socket served by another process than the
    // one serving the Wayland display is not heard.
    void connectToSway()
    {
        if (!sources_.desktop.swaySocket)
            return;
        sway_ = SwayWindows::connect(*sources_.desktop.swaySocket);
        auto compositor = wayland_->compositorProcess();
        if (sway_ && compositor && *compositor != sway_->serverProcess())
            sway_.reset();
    }

    // The toplevels with the process of each, where the compositor names it on its own socket: its
    // windows, each focused when the toplevel list shows a window of its app id activated too, so
    // that the focus still moves as the toplevel list tells it (a locked screen activates none).
    // Without an answer the toplevels stay as told, and their processes are inferred.
    std::vector<WaylandToplevels::Toplevel> withProcesses(std::vector<WaylandToplevels::Toplevel> told)
    {
        if (!sway_)
            return told;
        auto windows = sway_->windows();
        if (!windows) {
            sway_.reset();
            return told;
        }
        std::set<std::string> activatedAppIds;
        for (const auto& toplevel : told) {
            if (toplevel.activated)
                activatedAppIds.insert(toplevel.appId);
        }
        std::vector<WaylandToplevels::Toplevel> toplevels;
        for (const auto& window : *windows)
            toplevels.push_back(
                {window.appId, window.focused && activatedAppIds.count(window.appId) > 0, window.pid});
        return toplevels;
    }

    struct Focus {
        bool known = false;
        std::set<std::int32_t> owners;
    };

    // The processes of the window with the focus. An X11 window's owner is exact; a toplevel that
    // names no process is its attributed processes'. An activated toplevel attributed to nobody
    // leaves the focus unknown for everyone: its time is not observed rather than given to a
    // guess, or counted as nobody's. No toplevel activated is a known focus that nobody holds.
    static Focus whoHasFocus(const WindowPicture& picture, SystemBundleCatalog& catalog)
    {
        Focus focus;
        focus.known = picture.focusKnown;
        if (!focus.known)
            return focus;
        if (picture.activeOwner) {
            focus.owners.insert(*picture.activeOwner);
            return focus;
        }
        for (const auto& attributed : catalog.attributedToplevels()) {
            if (!attributed.toplevel.activated)
                continue;
            if (attributed.pids.empty())
                return {};
            focus.owners.insert(attributed.pids.begin(), attributed.pids.end());
        }
        return focus;
    }

    // Who has the focus is known from a compositor that tells its toplevels' focus; from the X
    // server in an X11 session; and in a Wayland session without such a compositor only while an
    // X window has it, since the X server's active window is none whenever a native Wayland window
    // has it. Without either display nothing tells.
    bool focusIsKnown(const std::optional<std::int32_t>& activeWindowOwner) const
    {
        if (wayland_ && wayland_->tellsFocus())
            return true;
        if (!display_)
            return false;
        return !sources_.desktop.waylandDisplay || activeWindowOwner.has_value();
    }

    WorkspaceChanges takeCompositorChanges()
    {
        WorkspaceChanges changes;
        auto told = wayland_->takeChanges();
        changes.launched = told.appeared;
        changes.terminated = told.went;
        changes.activated = told.activation;
        if (wayland_->broken()) {
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, wayland_->descriptor(), nullptr);
            wayland_.reset();
            sway_.reset();
            changes.activated = true;
        }
        return changes;
    }

    // Whether the focus can be known is news of its own: the time until now and from now on are
    // counted apart.
    void noticeFocusKnowledge(WorkspaceChanges& changes)
    {
        bool known = focusIsKnown(activeOwner_);
        changes.activated = changes.activated || known != focusKnown_;
        focusKnown_ = known;
    }

    // The root window's notices, each answered by a fresh look at the windows. Looking waits for
    // replies, which can move further notices into the library's queue, so it repeats until none
    // is left (a few rounds at most: the notices come from people, not from a loop).
    WorkspaceChanges takeDisplayChanges()
    {
        WorkspaceChanges changes;
        for (int round = 0; round < 8 && display_ && !display_->broken(); ++round) {
            auto root = display_->takeRootChanges();
            if (!root.clientList && !root.activeWindow)
                break;
            merge(changes, lookAgain());
        }
        if (display_ && display_->broken())
            dropDisplay(changes);
        return changes;
    }

    WorkspaceChanges lookAgain()
    {
        WorkspaceChanges changes;
        auto picture = readWindows();
        auto owners = picture.owners();
        for (auto pid : owners)
            changes.launched = changes.launched || !windowOwners_.count(pid);
        for (auto pid : windowOwners_)
            changes.terminated = changes.terminated || !owners.count(pid);
        changes.activated = picture.activeOwner != activeOwner_;
        windowOwners_ = std::move(owners);
        activeOwner_ = picture.activeOwner;
        return changes;
    }

    // The server went away: its windows went with it, and its descriptor would stay readable.
    void dropDisplay(WorkspaceChanges& changes)
    {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, display_->descriptor(), nullptr);
        display_.reset();
        changes.terminated = changes.terminated || !windowOwners_.empty();
        changes.activated = changes.activated || activeOwner_.has_value();
        windowOwners_.clear();
        activeOwner_.reset();
    }

    // Waiting for a reply can move notices from the connection into the library's queue, where the
    // descriptor no longer shows them: they are taken now, kept, and the wake-up descriptor raised.
    void absorbQueuedNotices()
    {
        if (!display_)
            return;
        auto changes = takeDisplayChanges();
        if (!changes.any())
            return;
        merge(pending_, changes);
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeup_.get(), &one, sizeof one);
    }

    std::optional<WorkspaceApplication> describe(
        std::int32_t pid, const Candidate& candidate, SystemBundleCatalog& catalog)
    {
        const std::string processFolder = sources_.desktop.procRoot + "/" + formatInteger(pid);
        WorkspaceApplication application;
        application.pid = pid;
        struct stat status { };
        application.terminated = ::stat(processFolder.c_str(), &status) != 0 && errno == ENOENT;
        application.executablePath = readLink(processFolder + "/exe");

        auto entryPath = catalog.owningEntryPath(pid, application.executablePath);
        auto entry = entryPath ? catalog.open(*entryPath) : std::nullopt;
        bool entryIsUserFacing = entry && entry->entryIsUserFacing;
        auto folder = application.executablePath ? outermostApplicationFolder(*application.executablePath)
                                                 : std::nullopt;
        if (auto bundle = folder ? catalog.open(*folder) : std::nullopt) {
            application.bundlePath = bundle->path;
            application.bundleIdentifier = bundle->identifier;
            application.localizedName = bundle->displayName ? bundle->displayName : bundle->name;
        } else if (entry) {
            application.bundlePath = entry->path;
            application.bundleIdentifier = entry->identifier;
            application.localizedName = entry->displayName;
        } else if (!candidate.hasWindow) {
            return std::nullopt;
        }
        if (!application.localizedName && !candidate.windowClass.empty())
            application.localizedName = candidate.windowClass;
        application.regularActivationPolicy = candidate.hasWindow || entryIsUserFacing;
        return application;
    }

    WorkspaceSources sources_;
    UniqueFd epoll_;
    UniqueFd wakeup_;
    bool listening_ = false;
    std::unique_ptr<X11Display> display_;
    std::unique_ptr<WaylandToplevels> wayland_;
    std::unique_ptr<SwayWindows> sway_;
    bool focusKnown_ = false;
    std::optional<UnitWatcher> units_;
    std::set<std::int32_t> windowOwners_;
    std::optional<std::int32_t> activeOwner_;
    WorkspaceChanges pending_;
    bool ownWindowSeen_ = false;
};

} // namespace

void setOwnWindowShown(bool shown)
{
    if (ownWindowIsShown.exchange(shown) == shown)
        return;
    if (int wakeup = ownWindowWakeup; wakeup >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeup, &one, sizeof one);
    }
}

bool ownWindowShown()
{
    return ownWindowIsShown;
}

WorkspaceSources WorkspaceSources::fromEnvironment()
{
    WorkspaceSources sources;
    sources.desktop = DesktopSources::fromEnvironment();
    sources.userUnitsRoot = userUnitsRootOfThisUser();
    return sources;
}

std::unique_ptr<Workspace> makeWorkspace(WorkspaceSources sources)
{
    return std::make_unique<SystemWorkspace>(std::move(sources));
}

std::unique_ptr<Workspace> makeSystemWorkspace()
{
    return makeWorkspace(WorkspaceSources::fromEnvironment());
}

} // namespace jm::platform
