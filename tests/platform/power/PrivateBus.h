#pragma once

// A bus daemon of the test's own, with services from python3-dbusmock on it, so the readers talk to
// a real bus without touching the machine's.

#include "SpawnWithEnvironment.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace jm::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `arguments` with `extraEnvironment` added; standard output goes to `outputFd` when given.
    bool start(const std::vector<std::string>& arguments,
        const std::vector<std::string>& extraEnvironment = {}, int outputFd = -1)
    {
        pid_ = spawnWithEnvironment(arguments, extraEnvironment, outputFd);
        return pid_ > 0;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end with its output discarded; true when it exits 0.
inline bool runCommand(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool commandExists(const std::string& command)
{
    return runCommand({"sh", "-c", "command -v " + command + " >/dev/null"});
}

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // The daemon removes its socket when it ends as asked; one that a test killed leaves it behind
    // in the shared temporary folder, so it goes here.
    ~PrivateBus()
    {
        mocks_.clear();
        daemon_.stop();
        const std::string prefix = "unix:path=";
        if (address_.rfind(prefix, 0) == 0)
            ::unlink(address_.substr(prefix.size(), address_.find(',') - prefix.size()).c_str());
    }

    // Starts the daemon; false (and a reason) when the tools are missing or it does not come up.
    bool start(std::string& reason)
    {
        python_ = pythonWithDbusmock();
        if (!commandExists("dbus-daemon") || python_.empty()) {
            reason = "needs dbus-daemon and python3-dbusmock";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            reason = "no pipe";
            return false;
        }
        bool started = daemon_.start(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, fds[1]);
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (started && ::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        if (line.empty()) {
            reason = "dbus-daemon did not start";
            return false;
        }
        address_ = line;
        return true;
    }

    const std::string& address() const { return address_; }

    // Starts a dbusmock service that takes the bus for the system bus, and waits until its name is
    // owned.
    bool startMock(const std::vector<std::string>& mockArguments, const std::string& busName)
    {
        std::vector<std::string> arguments {python_, "-m", "dbusmock", "--system"};
        arguments.insert(arguments.end(), mockArguments.begin(), mockArguments.end());
        mocks_.emplace_back(std::make_unique<ChildProcess>());
        if (!mocks_.back()->start(arguments, {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}))
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetNameOwner", "string:" + busName}))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // dbus-send on this bus, waiting for the reply.
    bool send(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command {"dbus-send", "--bus=" + address_, "--print-reply=literal"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runCommand(command);
    }

private:
    // The packaged dbusmock belongs to the distribution's interpreter, which another python3 on the
    // path may hide.
    static std::string pythonWithDbusmock()
    {
        for (std::string python : {"python3", "/usr/bin/python3"}) {
            if (runCommand({python, "-c", "import dbusmock"}))
                return python;
        }
        return {};
    }

    std::string python_;
    ChildProcess daemon_;
    std::vector<std::unique_ptr<ChildProcess>> mocks_;
    std::string address_;
};

} // namespace jm::testing
