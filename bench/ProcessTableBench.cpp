// What the diagnosis's process table costs the main thread with 5,000 retained process lifetimes
// loaded: showing them, a quiet refresh that changes their counters, and scrolling through them a
// page at a time with each page drawn. Every step must fit in one frame (16 ms) on its own: the
// worst of several runs in a warm program. The program's very first load, which also makes the
// locale's formats, is printed beside them for comparison.
//
//   ProcessTableBench
#include "BenchSupport.h"
#include "ui/common/Theme.h"
#include "ui/detail/ProcessEvidenceTable.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include <chrono>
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

// Milliseconds of the main thread's wall time that one step takes, events it posts included.
double millisecondsOf(const std::function<void()>& step)
{
    auto start = std::chrono::steady_clock::now();
    step();
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::instance().install(application);

    double firstShow = 0, show = 0, refresh = 0, scroll = 0;
    for (int run = 0; run < 6; ++run) {
        ProcessEvidenceTable table;
        table.resize(860, 700);
        table.QWidget::show();
        QCoreApplication::processEvents();
        ProcessEvidenceTable::Input input;
        input.totalProcessCount = rowCount;
        input.processes = processes(0);
        double shown = millisecondsOf([&] { table.show(input); });
        if (run == 0)
            firstShow = shown;
        else
            show = std::max(show, shown);
        input.processes = processes(1);
        refresh = std::max(refresh, millisecondsOf([&] { table.show(input); }));
        QScrollBar* bar = table.view()->verticalScrollBar();
        for (int page = 0; page < 20; ++page) {
            scroll = std::max(scroll, millisecondsOf([&] {
                bar->setValue(bar->value() + bar->pageStep() * 13);
                table.view()->viewport()->repaint();
            }));
        }
    }
    std::printf("%-52s %10.3f ms (the program's first, for comparison)\n",
        "process table: first show of 5,000 rows", firstShow);
    bool met = true;
    met &= bench::report("process table: show 5,000 rows (ms)", show, 16, "ms");
    met &= bench::report("process table: quiet refresh of 5,000 rows (ms)", refresh, 16, "ms");
    met &= bench::report("process table: scroll a page and draw it (ms)", scroll, 16, "ms");
    return met ? 0 : 1;
}
