// What the diagnosis's process table costs the main thread with 5,000 retained process lifetimes
// loaded: showing them in a table just made, a quiet refresh that changes their counters, and
// scrolling through them a page at a time with each page drawn. Each figure is the main thread's CPU
// time from the step until the event loop is quiet (layout and drawing included), so that what else
// the machine runs does not count, and every step must fit in one frame (16 ms) on its own: the
// worst of several runs in a warm program. The program's very first show, which also loads the
// fonts and makes the locale's formats, is printed beside them for comparison, and so is the wall
// time of each figure, which a busy machine stretches.
//
//   ProcessTableBench
#include "BenchSupport.h"
#include "ui/common/Theme.h"
#include "ui/detail/ProcessEvidenceTable.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>

using namespace jm;

namespace {

constexpr int rowCount = 5000;

std::vector<ProcessSummary> processes(int generation)
{
    std::vector<ProcessSummary> rows;
    rows.reserve(rowCount);
    for (int index = 0; index < rowCount; ++index) {
        ProcessSummary row;
        row.pid = 1000 + index;
        row.startAbsoluteTime = 900'000 + std::uint64_t(index);
        row.name = "worker-" + std::to_string(index);
        row.executablePath = "/usr/lib/example/worker-" + std::to_string(index);
        row.cpuSeconds = 1.5 + index * 0.01 + generation;
        row.wakeups = std::uint64_t(100 + index + generation);
        row.bytesRead = std::uint64_t(4096) * index;
        row.activeSeconds = 60;
        row.hasVerifiedCPUTime = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

double threadCPUMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The worst of a step's runs, in the main thread's CPU time and in wall time.
struct Cost {
    double cpu = 0;
    double wall = 0;

    void add(const Cost& run)
    {
        cpu = std::max(cpu, run.cpu);
        wall = std::max(wall, run.wall);
    }
};

// What one step costs the main thread, events it posts included.
Cost costOf(const std::function<void()>& step)
{
    auto start = std::chrono::steady_clock::now();
    double cpu = threadCPUMilliseconds();
    step();
    QCoreApplication::processEvents();
    return {threadCPUMilliseconds() - cpu,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::instance().install(application);

    Cost firstShow, show, refresh, scroll;
    for (int run = 0; run < 6; ++run) {
        ProcessEvidenceTable table;
        table.resize(860, 700);
        table.QWidget::show();
        QCoreApplication::processEvents();
        ProcessEvidenceTable::Input input;
        input.totalProcessCount = rowCount;
        input.processes = processes(0);
        Cost shown = costOf([&] { table.show(input); });
        (run == 0 ? firstShow : show).add(shown);
        input.processes = processes(1);
        refresh.add(costOf([&] { table.show(input); }));
        QScrollBar* bar = table.view()->verticalScrollBar();
        for (int page = 0; page < 20; ++page) {
            scroll.add(costOf([&] {
                bar->setValue(bar->value() + bar->pageStep() * 13);
                table.view()->viewport()->repaint();
            }));
        }
    }
    std::printf("%-52s %10.3f ms (the program's first, for comparison)\n",
        "process table: first show of 5,000 rows, CPU", firstShow.cpu);
    bool met = true;
    met &= bench::report("process table: show 5,000 rows, CPU", show.cpu, 16, "ms");
    met &= bench::report("process table: quiet refresh of 5,000 rows, CPU", refresh.cpu, 16, "ms");
    met &= bench::report("process table: scroll a page and draw it, CPU", scroll.cpu, 16, "ms");
    std::printf(
        "wall time, for comparison: first show %.3f ms, show %.3f ms, refresh %.3f ms, scroll %.3f ms\n",
        firstShow.wall, show.wall, refresh.wall, scroll.wall);
    return met ? 0 : 1;
}
