#pragma once

// A child process of a whole-program test whose standard output the test reads line by line;
// ended (SIGTERM, then reaped) when the test is done with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace jm::testing {

constexpr auto patience = std::chrono::seconds(20);

// A child process whose standard output the test reads; ended when the test is done with it.
class SpawnedChild {
public:
    explicit SpawnedChild(std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        output_ = pipeEnds[0];
        if (failed)
            throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~SpawnedChild()
    {
        end();
        ::close(output_);
    }
    pid_t pid() const { return pid_; }

    // The next line it prints, waiting at most the test's patience.
    std::string nextLine()
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait {output_, POLLIN, 0};
            if (::poll(&wait, 1, 100) != 1)
                continue;
            char character = 0;
            if (::read(output_, &character, 1) != 1)
                break;
            if (character == '\n')
                return line;
            line += character;
        }
        return line;
    }

    // For a child the test reaped itself.
    void forget() { pid_ = -1; }

    void end()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace jm::testing
