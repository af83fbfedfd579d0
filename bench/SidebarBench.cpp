// The sidebar's main-thread cost with 500 applications, measured inside one process on a real
// display: the time from handing the sidebar a snapshot, or from one key press in its search field,
// until the event loop is quiet again (layout, drawing and the flush to the screen included). The
// snapshots alternate between two analysis windows whose shares, and so whose order, differ; the
// key presses alternate between typing a digit (the list shrinks to the matches) and erasing it
// (every row returns). Each figure is the median of its runs, beside the 16 ms of one frame.
//
//   SidebarBench            (needs a display; window.sh runs it on a private desktop)

#include "BenchSupport.h"

#include "model/ModelClock.h"
#include "ui/common/Theme.h"
#include "ui/main/ContentViewState.h"
#include "ui/main/SidebarView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace jm;

constexpr int applicationCount = 500;
constexpr int runs = 21;
constexpr double frameMilliseconds = 16;

// One analysis window's applications: shares fall with the rank, which `shift` rotates so that the
// two windows order the same applications differently.
std::vector<AppSummary> applications(int shift)
{
    std::vector<AppSummary> apps;
    apps.reserve(applicationCount);
    for (int index = 0; index < applicationCount; ++index) {
        AppSummary app;
        app.key = "org.example.app" + std::to_string(index);
        app.name = "Example Application " + std::to_string(index);
        int rank = (index + shift) % applicationCount;
        app.attributedShare = 0.5 / (rank + 1);
        app.impactScore = app.attributedShare * 10;
        app.confidenceScore = 0.6 + 0.3 * (index % 3) / 2;
        app.dominantDriver = index % 2 ? ImpactDriver::wakeups : ImpactDriver::cpu;
        app.activeSeconds = 60.0 * (index % 90 + 1);
        app.cpuSeconds = 1.0 + index % 17;
        app.trend = (index % 5 - 2) / 10.0;
        app.modelVersion = 7;
        apps.push_back(std::move(app));
    }
    return apps;
}

// Runs the event loop until nothing is left to do: posted events, due timers, drawing and flush.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

double millisecondsUntilQuiet(const std::function<void()>& action)
{
    settle();
    QElapsedTimer timer;
    timer.start();
    action();
    settle();
    return double(timer.nsecsElapsed()) / 1e6;
}

void press(QWidget* target, Qt::Key key, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &down);
    QCoreApplication::sendEvent(target, &up);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Theme::instance();
    ContentViewState state(false);
    SidebarView sidebar(state, ModelClock::boottime());
    sidebar.resize(320, 760);

    SidebarView::Input windows[2];
    for (int which = 0; which < 2; ++which) {
        auto& input = windows[which];
        input.dashboard.apps = applications(which * 7);
        input.dashboard.sampleCount = 2880;
        input.collectionState = CollectionState::collecting();
        input.uptime = ModelClock::boottime()->uptime();
    }
    sidebar.show(windows[0]);
    sidebar.QWidget::show();
    settle();
    if (sidebar.list()->model()->rowCount() < applicationCount) {
        std::fprintf(stderr, "SidebarBench: the sidebar lists %d rows, not %d applications\n",
            sidebar.list()->model()->rowCount(), applicationCount);
        return 1;
    }

    int shown = 0;
    double snapshot = bench::median(runs, [&] {
        shown = 1 - shown;
        return millisecondsUntilQuiet([&] { sidebar.show(windows[shown]); });
    });

    QLineEdit* field = sidebar.searchField();
    field->setFocus(Qt::OtherFocusReason);
    settle();
    std::size_t matches = 0;
    double typing = bench::median(runs, [&] {
        double elapsed = millisecondsUntilQuiet([&] { press(field, Qt::Key_1, QStringLiteral("1")); });
        matches = sidebar.ranked().size();
        press(field, Qt::Key_Backspace, {});
        settle();
        return elapsed;
    });
    double erasing = bench::median(runs, [&] {
        press(field, Qt::Key_1, QStringLiteral("1"));
        settle();
        return millisecondsUntilQuiet([&] { press(field, Qt::Key_Backspace, {}); });
    });
    if (matches == 0 || matches >= std::size_t(applicationCount)
        || sidebar.ranked().size() != std::size_t(applicationCount)) {
        std::fprintf(stderr, "SidebarBench: the search did not narrow the list (%zu matches)\n", matches);
        return 1;
    }

    std::printf("%d applications, median of %d runs; typing \"1\" leaves %zu rows\n", applicationCount, runs,
        matches);
    bool met
        = bench::report("500 apps, applying another window's snapshot", snapshot, frameMilliseconds, "ms");
    met = bench::report("500 apps, one search keystroke (typing)", typing, frameMilliseconds, "ms") && met;
    met = bench::report("500 apps, one search keystroke (erasing)", erasing, frameMilliseconds, "ms") && met;
    return met ? 0 : 1;
}
