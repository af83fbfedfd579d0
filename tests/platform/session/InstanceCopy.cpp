// One copy of the program's windowed start, as far as the single-instance rule goes. It secures the
// history as the entry does and prints one line: "first" when it holds the lock, "second" when
// another copy holds it (after asking that copy to raise), or "unavailable", a tab and the sentence
// the window would show. The first copy then waits up to the number of seconds given as its
// argument for a raise request and prints "raised" when one comes. It always exits 0, as the
// program does.

#include "platform/session/HistoryAccess.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    int patienceSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!jm::platform::acquireHistoryAccess()) {
        std::puts("second");
        return 0;
    }
    if (const auto& failure = jm::platform::historyAccessFailureMessage()) {
        std::printf("unavailable\t%s\n", failure->c_str());
        return 0;
    }
    std::puts("first");
    std::fflush(stdout);
    auto* listener = jm::platform::historyRaiseListener();
    if (!listener) {
        std::puts("no raise channel");
        return 0;
    }
    pollfd watched {listener->descriptor(), POLLIN, 0};
    while (::poll(&watched, 1, patienceSeconds * 1000) > 0) {
        if (listener->drainRequests()) {
            std::puts("raised");
            return 0;
        }
    }
    std::puts("not raised");
    return 0;
}
