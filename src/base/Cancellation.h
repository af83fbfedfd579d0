#pragma once

#include <exception>
#include <stop_token>

namespace jm {

// Raised by work that stops because its task was cancelled. Callers tell it apart from failures:
// a cancelled request is not an error to show.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "the task was cancelled"; }
};

// The task the current thread is running, if any. A task carries its own stop token; whoever runs
// the task (a serial executor, a coroutine runner) installs it for the duration with a scope, and
// the work deep inside asks here whether it should stop.
class CurrentTask {
public:
    class Scope {
    public:
        explicit Scope(std::stop_token token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::stop_token token_;
        const std::stop_token* outer_;
    };

    static bool isInTask();
    // False outside a task.
    static bool isCancelled();
    // Raises CancellationError when the current task was cancelled.
    static void checkCancellation();
};

} // namespace jm
