#pragma once

// A bus daemon of the test's own, and a client that talks to the helper on it through sd-bus
// directly, so that a test can send many calls at once, or vanish in the middle of one.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace jm::testing {

// Runs a command to its end; its standard error is returned, its exit status stored.
inline std::string runForErrorOutput(std::vector<std::string> arguments, int* status = nullptr)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    ssize_t count = 0;
    while (failed == 0 && (count = ::read(ends[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(count));
    ::close(ends[0]);
    int exitStatus = -1;
    if (failed == 0)
        ::waitpid(pid, &exitStatus, 0);
    if (status)
        *status = exitStatus;
    return output;
}

// A bus daemon with the system bus's limits (the daemon's defaults: the session configuration
// raises them), so the largest sample is tried against the limits it will meet; anyone may own and
// call anything, as the helper does its own checks.
class PrivateBusDaemon {
public:
    // `address()` is empty when it did not start.
    explicit PrivateBusDaemon(const std::string& folder)
    {
        std::string config = folder + "/bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               "  \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:dir="
            << folder
            // Also an abstract socket, which another user reaches where the folder lies in a
            // closed home; clients try the addresses in turn.
            << "</listen><listen>unix:abstract=" << folder
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::string configOption = "--config-file=" + config;
        const char* argv[]
            = {"dbus-daemon", configOption.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
        int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        char c = 0;
        while (failed == 0 && ::read(ends[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(ends[0]);
        if (failed != 0)
            pid_ = -1;
    }
    ~PrivateBusDaemon()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

    const std::string& address() const { return address_; }

    // The daemon stands still, reading and writing nothing, until it is resumed.
    void suspend() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// One client connection to the helper.
class TestBusClient {
public:
    struct Reply {
        std::string errorName; // empty for a method return
        std::string sample;
        std::string text;
        bool arrived = false;
    };

    explicit TestBusClient(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0
            || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            throw std::runtime_error("cannot connect to the test bus");
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) < 0)
            throw std::runtime_error("no unique name");
        uniqueName_ = unique;
    }
    ~TestBusClient() { close(); }
    TestBusClient(const TestBusClient&) = delete;
    TestBusClient& operator=(const TestBusClient&) = delete;

    // Sends `count` calls without waiting between them and waits for every reply.
    std::vector<Reply> call(int count, const char* member = "captureTelemetryWithReply",
        const char* interface = "com.velm.joulemarks.telemetry")
    {
        std::vector<Reply> replies(static_cast<std::size_t>(count));
        std::vector<sd_bus_slot*> slots;
        for (auto& reply : replies) {
            sd_bus_slot* slot = nullptr;
            if (sd_bus_call_method_async(bus_, &slot, "com.velm.joulemarks.telemetry",
                    "/com/velm/joulemarks/telemetry", interface, member, &TestBusClient::collect, &reply, "")
                < 0)
                throw std::runtime_error("cannot send");
            slots.push_back(slot);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto allArrived = [&] {
            for (const auto& reply : replies)
                if (!reply.arrived)
                    return false;
            return true;
        };
        while (!allArrived() && std::chrono::steady_clock::now() < deadline) {
            if (sd_bus_process(bus_, nullptr) > 0)
                continue;
            sd_bus_wait(bus_, 100'000);
        }
        for (auto* slot : slots)
            sd_bus_slot_unref(slot);
        return replies;
    }

    // Sends one capture call and does not wait for it.
    void send()
    {
        if (sd_bus_call_method_async(bus_, nullptr, "com.velm.joulemarks.telemetry",
                "/com/velm/joulemarks/telemetry", "com.velm.joulemarks.telemetry",
                "captureTelemetryWithReply", nullptr, nullptr, "")
            < 0)
            throw std::runtime_error("cannot send");
        sd_bus_flush(bus_);
    }

    const std::string& uniqueName() const { return uniqueName_; }

    // Sends the helper, from this connection, what looks like the bus daemon's notice that `name`
    // has gone.
    void forgeDeparture(const std::string& name)
    {
        sd_bus_message* signal = nullptr;
        bool sent = sd_bus_message_new_signal(
                        bus_, &signal, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged")
                >= 0
            && sd_bus_message_set_destination(signal, "com.velm.joulemarks.telemetry") >= 0
            && sd_bus_message_append(signal, "sss", name.c_str(), name.c_str(), "") >= 0
            && sd_bus_send(bus_, signal, nullptr) >= 0 && sd_bus_flush(bus_) >= 0;
        sd_bus_message_unref(signal);
        if (!sent)
            throw std::runtime_error("cannot send the signal");
    }

    // The connection goes, as when its process dies.
    void close()
    {
        if (bus_)
            sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }

private:
    static int collect(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto& reply = *static_cast<Reply*>(userdata);
        reply.arrived = true;
        if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
            reply.errorName = error->name ? error->name : "?";
            return 0;
        }
        const void* bytes = nullptr;
        std::size_t size = 0;
        const char* text = nullptr;
        if (sd_bus_message_read_array(message, 'y', &bytes, &size) >= 0
            && sd_bus_message_read(message, "s", &text) >= 0) {
            if (size > 0)
                reply.sample.assign(static_cast<const char*>(bytes), size);
            reply.text = text;
        } else {
            reply.errorName = "unreadable reply";
        }
        return 0;
    }

    sd_bus* bus_ = nullptr;
    std::string uniqueName_;
};

// Calls of another user, keeping `inFlight` going on each of `connections` connections until it is
// destroyed; refused, unless the test approves that user.
class OtherUsersFlood {
public:
    OtherUsersFlood(const std::string& floodProgram, const std::string& address, int inFlight, uid_t user,
        int connections = 1)
    {
        // A copy the user can run, wherever the build folder lies.
        std::string folder = "/tmp/joulemarks-flood-XXXXXX";
        if (!::mkdtemp(folder.data()) || ::chmod(folder.c_str(), 0755) != 0)
            return;
        folder_ = folder;
        std::string program = folder_ + "/flood";
        std::error_code error;
        std::filesystem::copy_file(floodProgram, program, error);
        if (error || ::chmod(program.c_str(), 0755) != 0)
            return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::string id = std::to_string(user), count = std::to_string(inFlight);
        std::string connectionCount = std::to_string(connections);
        std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
        const char* argv[] = {"setpriv", reuid.c_str(), regid.c_str(), "--clear-groups", program.c_str(),
            address.c_str(), count.c_str(), connectionCount.c_str(), nullptr};
        // Without the thread sanitizer's options: their suppressions file lies in the source
        // folder, which the user may not reach, and a sanitizer that cannot read it stops the run.
        std::vector<char*> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "TSAN_OPTIONS=", 13) != 0)
                environment.push_back(*entry);
        environment.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environment.data())
            != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
    }
    ~OtherUsersFlood()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close(output_);
        if (!folder_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
        }
    }
    OtherUsersFlood(const OtherUsersFlood&) = delete;
    OtherUsersFlood& operator=(const OtherUsersFlood&) = delete;

    // Whether its first refusal came back within `patience`.
    bool awaitRefusal(std::chrono::milliseconds patience) { return readLine(patience) == "refused"; }

    // How many answers it has had so far; -1 when it did not say within a few seconds.
    long answers()
    {
        ::kill(pid_, SIGUSR1);
        auto line = readLine(std::chrono::seconds(5));
        return line.starts_with("answers ") ? std::stol(line.substr(8)) : -1;
    }

private:
    std::string readLine(std::chrono::milliseconds patience)
    {
        pollfd wait {output_, POLLIN, 0};
        std::string line;
        char c = 0;
        while (::poll(&wait, 1, static_cast<int>(patience.count())) == 1 && ::read(output_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    std::string folder_;
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace jm::testing
