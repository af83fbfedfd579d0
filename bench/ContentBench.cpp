// The main window's content with 500 applications, measured inside one process on a real display:
// the real ContentView on a real history file (a day of samples, 500 applications), in a window of
// the size the application opens with, collecting as the application does (its readings of this
// machine join the history, and every row has its live state). Each figure is the main thread's
// CPU time from the input until the model has applied its result and the event loop is quiet
// (layout, drawing and the flush to the screen included), the median of its runs, beside the 16 ms
// of one frame:
//   - another analysis window: clicking its chip (the loading state), the store's read on its own
//     thread, and applying the snapshot; the windows alternate between 12 and 24 hours, whose
//     shares and so whose order differ;
//   - one key press in the search field: typing a digit (the list shrinks) and erasing it;
//   - a quiet refresh of the window on screen.
// With --paints it also prints, for one run of each, what was drawn: the paint events by widget
// class with the area they covered and their own time, the times the window was flushed, the
// layout passes, and the time spent in the content's refresh.
//
//   ContentBench [--paints]   (needs a display; window.sh runs it on a private desktop)

#include "BenchSupport.h"
#include "HistoryGenerator.h"

#include "model/JoulemarksModel.h"
#include "ui/common/Theme.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/SidebarView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace jm;

constexpr int applicationCount = 500;
constexpr int runs = 11;
constexpr double frameMilliseconds = 16;

double threadCPUMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// What was drawn while it records: paint events by the receiver's class, with the area of their
// regions and their own time (a widget's children are drawn inside its paint event's delivery, so
// their time is taken off the parent's), and the flushes of the window.
class PaintRecord {
public:
    struct Entry {
        int count = 0;
        double pixels = 0;
        double milliseconds = 0;
    };

    bool recording = false;
    std::map<std::string, Entry> byClass;
    // The outermost deliveries by event type: where the main thread's time went.
    std::map<int, Entry> byEvent;
    int flushes = 0;
    int layouts = 0;
    // Each flush: its time and the outermost widgets it drew, with their regions' bounds.
    struct Flush {
        double milliseconds = 0;
        std::vector<std::string> roots;
    };
    std::vector<Flush> flushLog;

    void clear()
    {
        flushLog.clear();
        byClass.clear();
        byEvent.clear();
        flushes = 0;
        layouts = 0;
    }

    bool deliver(QObject* receiver, QEvent* event, const std::function<bool()>& send)
    {
        if (!recording)
            return send();
        if (depth_ > 0)
            return paint(receiver, event, send);
        QElapsedTimer timer;
        timer.start();
        int type = event->type();
        ++depth_;
        bool handled = paint(receiver, event, send);
        --depth_;
        auto& entry = byEvent[type];
        ++entry.count;
        entry.milliseconds += double(timer.nsecsElapsed()) / 1e6;
        return handled;
    }

    bool paint(QObject* receiver, QEvent* event, const std::function<bool()>& send)
    {
        if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType()
            && static_cast<QWidget*>(receiver)->isWindow()) {
            ++flushes;
            QElapsedTimer timer;
            timer.start();
            flushLog.emplace_back();
            std::size_t at = flushLog.size() - 1;
            bool handled = send();
            flushLog[at].milliseconds = double(timer.nsecsElapsed()) / 1e6;
            return handled;
        }
        if (event->type() == QEvent::LayoutRequest)
            ++layouts;
        if (event->type() != QEvent::Paint)
            return send();
        if (children_.empty() && !flushLog.empty()) {
            QRect bounds = static_cast<QPaintEvent*>(event)->region().boundingRect();
            flushLog.back().roots.push_back(std::string(receiver->metaObject()->className()) + " "
                + std::to_string(bounds.width()) + "x" + std::to_string(bounds.height()));
        }
        QElapsedTimer timer;
        timer.start();
        children_.push_back(0);
        bool handled = send();
        double inner = children_.back();
        children_.pop_back();
        double total = double(timer.nsecsElapsed()) / 1e6;
        if (!children_.empty())
            children_.back() += total;
        auto& entry = byClass[receiver->metaObject()->className()];
        ++entry.count;
        for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
            entry.pixels += double(rect.width()) * rect.height();
        entry.milliseconds += total - inner;
        return handled;
    }

    void print(const char* what) const
    {
        int count = 0;
        double pixels = 0, milliseconds = 0;
        for (const auto& [name, entry] : byClass) {
            count += entry.count;
            pixels += entry.pixels;
            milliseconds += entry.milliseconds;
        }
        std::printf("  %s: %d flushes, %d layout passes, %d paint events over %.0f kpx in %.2f ms\n", what,
            flushes, layouts, count, pixels / 1e3, milliseconds);
        for (const auto& [name, entry] : byClass)
            std::printf("    %-34s %4d  %9.0f px  %6.2f ms\n", name.c_str(), entry.count, entry.pixels,
                entry.milliseconds);
        for (const auto& flush : flushLog) {
            std::printf("    flush %.2f ms:", flush.milliseconds);
            for (const auto& root : flush.roots)
                std::printf(" %s;", root.c_str());
            std::printf("\n");
        }
        std::printf("    outermost deliveries by event type:");
        for (const auto& [type, entry] : byEvent)
            std::printf(" %d: %d in %.2f ms;", type, entry.count, entry.milliseconds);
        std::printf("\n");
    }

private:
    std::vector<double> children_;
    int depth_ = 0;
};

PaintRecord paints;

// Also marks where the application of a snapshot began: while `marks` is set, the main thread's CPU
// time at the start of the first outermost event delivery after which it holds.
class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    std::function<bool()> marks;
    std::optional<double> markedAt;

    bool notify(QObject* receiver, QEvent* event) override
    {
        auto send = [&] {
            return paints.deliver(receiver, event, [&] { return QApplication::notify(receiver, event); });
        };
        if (depth_ > 0 || !marks || markedAt)
            return send();
        double start = threadCPUMilliseconds();
        ++depth_;
        bool handled = send();
        --depth_;
        if (marks())
            markedAt = start;
        return handled;
    }

private:
    int depth_ = 0;
};

// Runs the event loop until nothing is left to do: posted events, due timers, drawing and flush.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Waits in the event loop, without spinning, until `done` holds after one of the model's changes
// (or 20 s have passed), then runs it until it is quiet.
bool settleUntil(JoulemarksModel& model, const std::function<bool()>& done)
{
    if (!done()) {
        QEventLoop loop;
        QObject::connect(&model, &JoulemarksModel::changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!done())
            return false;
    }
    settle();
    return true;
}

void press(QWidget* target, Qt::Key key, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &down);
    QCoreApplication::sendEvent(target, &up);
}

// The content in a window of its own, as the application shows it, with its toolbar.
struct Window {
    QMainWindow frame;
    ContentView* content;
    JoulemarksModel* model;
    int refreshes = 0;
    double refreshMilliseconds = 0;

    explicit Window(std::unique_ptr<JoulemarksModel> owned)
    {
        model = owned.get();
        content = new ContentView(std::move(owned), true, false);
        frame.setCentralWidget(content);
        frame.addToolBar(content->toolbar());
        frame.resize(1180, 760);
        frame.show();
    }

    bool loaded() const { return !model->published().dashboardLoading; }
};

QAbstractButton* findButton(QWidget& root, const char* accessibleName)
{
    for (auto* button : root.findChildren<QAbstractButton*>())
        if (button->accessibleName() == QLatin1String(accessibleName) && button->isVisible())
            return button;
    return nullptr;
}

// Whether a snapshot read after `before` is on screen.
bool shows(Window& window, Date before)
{
    return window.loaded() && window.model->published().dashboard.generatedAt != before;
}

// Until a snapshot read after the input is on screen.
bool applied(Window& window, const std::function<void()>& input)
{
    Date before = window.model->published().dashboard.generatedAt;
    input();
    return settleUntil(*window.model, [&] { return shows(window, before); });
}

double appliedMilliseconds(Window& window, const std::function<void()>& input)
{
    settle();
    double start = threadCPUMilliseconds();
    if (!applied(window, input))
        return -1;
    return threadCPUMilliseconds() - start;
}

// Choosing another window, in the main thread's CPU time: the loading state until it is drawn;
// from the delivery that brought the store's snapshot until the window is quiet; and all of it,
// the busy indicator's frames while the store reads included.
struct WindowChange {
    double loading = -1;
    double applying = -1;
    double whole = -1;
};

WindowChange changeWindow(
    RecordingApplication& application, Window& window, const std::function<void()>& choose)
{
    WindowChange change;
    settle();
    Date before = window.model->published().dashboard.generatedAt;
    double start = threadCPUMilliseconds();
    choose();
    settle();
    change.loading = threadCPUMilliseconds() - start;
    application.markedAt.reset();
    application.marks = [&] { return shows(window, before); };
    bool done = settleUntil(*window.model, [&] { return shows(window, before); });
    double end = threadCPUMilliseconds();
    application.marks = nullptr;
    if (!done || !application.markedAt)
        return {};
    change.applying = end - *application.markedAt;
    change.whole = end - start;
    return change;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double keystrokeMilliseconds(QWidget* field, Qt::Key key, const QString& text)
{
    settle();
    double start = threadCPUMilliseconds();
    press(field, key, text);
    settle();
    return threadCPUMilliseconds() - start;
}

// Runs `input` once more while recording what it drew.
void describe(const char* what, const std::function<void()>& input)
{
    settle();
    paints.clear();
    paints.recording = true;
    input();
    paints.recording = false;
    paints.print(what);
}

} // namespace

int main(int argc, char** argv)
{
    bool describes = argc > 1 && std::strcmp(argv[1], "--paints") == 0;
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    RecordingApplication application(argc, argv);
    Theme::instance().install(application);

    std::filesystem::path path = home.path().toStdString() + "/Joulemarks.sqlite";
    bench::HistoryShape shape;
    shape.samples = 2880;
    shape.applications = applicationCount;
    shape.variedNames = true;
    bench::generateHistory(path, shape);
    auto store = std::make_shared<Actor<TelemetryStore>>();
    store->make([path] { return std::make_unique<TelemetryStore>(path); });
    Window window(std::make_unique<JoulemarksModel>(store));
    JoulemarksModel& model = *window.model;
    QObject::connect(&model, &JoulemarksModel::changed, &window.frame, [&] { ++window.refreshes; });

    AnalysisWindow windows[2] = {AnalysisWindow::twelveHours, AnalysisWindow::twentyFourHours};
    if (!applied(window, [&] { model.selectWindow(windows[0]); })) {
        std::fprintf(stderr, "ContentBench: the first window did not load\n");
        return 1;
    }
    SidebarView* sidebar = window.content->sidebar();
    int rows = sidebar->list()->model()->rowCount();
    if (model.published().dashboard.apps.size() < std::size_t(applicationCount)) {
        std::fprintf(stderr, "ContentBench: the window holds %zu applications, not %d\n",
            model.published().dashboard.apps.size(), applicationCount);
        return 1;
    }

    // The other window is chosen as a user does: a click on its chip in the window's header.
    QAbstractButton* chips[2] = {findButton(window.frame, "12 hours analysis window"),
        findButton(window.frame, "24 hours analysis window")};
    if (!chips[0] || !chips[1]) {
        std::fprintf(stderr, "ContentBench: the header shows no chips for the 12- and 24-hour windows\n");
        return 1;
    }
    int shown = 0;
    auto otherWindow = [&] {
        shown = 1 - shown;
        QTest::mouseClick(chips[shown], Qt::LeftButton, Qt::NoModifier, chips[shown]->rect().center());
    };
    int refreshesBefore = window.refreshes;
    std::vector<double> loading, applying, whole;
    for (int run = 0; run < runs; ++run) {
        WindowChange change = changeWindow(application, window, otherWindow);
        if (change.whole < 0) {
            std::fprintf(stderr, "ContentBench: another window did not load within 20 s\n");
            return 1;
        }
        loading.push_back(change.loading);
        applying.push_back(change.applying);
        whole.push_back(change.whole);
    }
    double refreshesPerSnapshot = double(window.refreshes - refreshesBefore) / runs;
    double quiet = bench::median(
        runs, [&] { return appliedMilliseconds(window, [&] { model.refreshDashboard(0); }); });

    QLineEdit* field = sidebar->searchField();
    field->setFocus(Qt::OtherFocusReason);
    // The first key into a field loads the keyboard's compose table, once per program.
    press(field, Qt::Key_X, QStringLiteral("x"));
    press(field, Qt::Key_Backspace, {});
    settle();
    std::size_t matches = 0;
    double typing = bench::median(runs, [&] {
        double elapsed = keystrokeMilliseconds(field, Qt::Key_1, QStringLiteral("1"));
        matches = sidebar->ranked().size();
        press(field, Qt::Key_Backspace, {});
        settle();
        return elapsed;
    });
    double erasing = bench::median(runs, [&] {
        press(field, Qt::Key_1, QStringLiteral("1"));
        settle();
        return keystrokeMilliseconds(field, Qt::Key_Backspace, {});
    });
    if (matches == 0 || matches >= std::size_t(applicationCount)
        || sidebar->ranked().size() < std::size_t(applicationCount)) {
        std::fprintf(stderr, "ContentBench: the search did not narrow the list (%zu matches)\n", matches);
        return 1;
    }
    if (quiet < 0) {
        std::fprintf(stderr, "ContentBench: a window did not load within 20 s\n");
        return 1;
    }

    std::printf("the whole content, %d list rows, median of %d runs; %.1f model changes per window change; "
                "typing \"1\" leaves %zu rows\n",
        rows, runs, refreshesPerSnapshot, matches);
    std::printf("choosing another window, all of it (the busy indicator's frames while the store reads "
                "included): %.1f ms\n",
        medianOf(whole));
    bool met = bench::report(
        "500 apps, content, another window: loading state", medianOf(loading), frameMilliseconds, "ms");
    met = bench::report(
              "500 apps, content, another window: its snapshot", medianOf(applying), frameMilliseconds, "ms")
        && met;
    met = bench::report("500 apps, content, quiet refresh", quiet, frameMilliseconds, "ms") && met;
    met = bench::report("500 apps, content, one search keystroke (typing)", typing, frameMilliseconds, "ms")
        && met;
    met = bench::report("500 apps, content, one search keystroke (erasing)", erasing, frameMilliseconds, "ms")
        && met;

    if (describes) {
        field->clearFocus();
        describe("another window's snapshot", [&] { applied(window, otherWindow); });
        describe("quiet refresh", [&] { applied(window, [&] { model.refreshDashboard(0); }); });
        field->setFocus(Qt::OtherFocusReason);
        describe("typing a digit", [&] {
            press(field, Qt::Key_1, QStringLiteral("1"));
            settle();
        });
        describe("erasing it", [&] {
            press(field, Qt::Key_Backspace, {});
            settle();
        });
    }
    return met ? 0 : 1;
}
