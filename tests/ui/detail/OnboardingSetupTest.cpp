/*
 * Drives the enhanced-detail setup sheet, mostly by handing it a hand-built input and reading back
 * its texts, buttons and notice, while clicks are counted through callbacks into a log. One test
 * binds the sheet to a model and a helper registration over a scripted service instead, so a click
 * passes through the registration's own thread and comes back to the main thread before the sheet
 * shows the outcome. Key presses need an activated window: where the platform refuses, they are
 * left out or replaced by a click. The last test saves pictures of the sheet in both appearances.
 */
#include "OnboardingTestSupport.h"
#include "enhanced/HelperRegistration.h"
#include "model/JoulemarksModel.h"
#include "platform/TimerQueue.h"
#include "ui/common/NoticeBanner.h"
#include "ui/detail/EnhancedTelemetrySetup.h"
#include "ui/detail/TruthSection.h"

#include <QAccessible>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace jm {
namespace {

using Kind = EnhancedTelemetryStatus::Kind;

// How often each action was asked for.
struct ActionLog {
    // Nothing resets these, so a test that reuses one log across several inputs compares
    // differences or running totals.
    int enable = 0, remove = 0, prepare = 0, openSettings = 0, dismiss = 0;

    // The callbacks capture this log by pointer, so it has to outlive the sheet and stay where it
    // is; the tests declare the log before the sheet for that reason. The list is positional and
    // must follow the field order of the actions struct, or a click would be counted under another
    // action.
    EnhancedTelemetrySetupActions actions()
    {
        return {[this] { ++enable; }, [this] { ++remove; }, [this] { ++prepare; }, [this] { ++openSettings; },
            [this] { ++dismiss; }};
    }
    // Compares all five counters, so matching a whole log also proves that no other action was
    // asked for.
    bool operator==(const ActionLog&) const = default;
};

// The defaults describe an idle sheet without a message. The approval prompt's fields keep their
// own defaults; a test that needs them sets them on the result.
EnhancedTelemetrySetupInput inputFor(
    EnhancedTelemetryStatus status, std::optional<std::string> message = std::nullopt, bool busy = false)
{
    EnhancedTelemetrySetupInput input;
    input.status = std::move(status);
    input.message = std::move(message);
    input.actionInProgress = busy;
    return input;
}

// Keeps the order of the buttons, so comparing the result with a list checks their sequence and
// number as well as their titles.
std::vector<QString> titles(const std::vector<QPushButton*>& buttons)
{
    std::vector<QString> result;
    for (auto* button : buttons)
        result.push_back(button->text());
    return result;
}

// One status and what the sheet must show for it. The text is given only by its beginning, and the
// default button by its title, which the test translates into the counter that has to move.
struct StateCase {
    const char* name;
    EnhancedTelemetryStatus status;
    QString title;
    QString textStart;
    std::string symbol;
    std::vector<QString> buttons; // left to right
    QString returnClicks; // the default button
};

// The unavailable case expects its own reason as the card's text, while the other three have fixed
// texts.
std::vector<StateCase> stateCases()
{
    return {
        {"disabled", EnhancedTelemetryStatus::disabled(), QStringLiteral("Standard detail is ready to use"),
            QStringLiteral("Your current view works without extra access."), "circle",
            {QStringLiteral("Use standard detail"), QStringLiteral("Enable enhanced detail")},
            QStringLiteral("Enable enhanced detail")},
        {"approvalRequired", EnhancedTelemetryStatus::approvalRequired(),
            QStringLiteral("Finish approval in System Settings"),
            QStringLiteral("Allow Joulemarks’s background component in the Login Items section"),
            "person.badge.key",
            {QStringLiteral("Remove access"), QStringLiteral("Check again"),
                QStringLiteral("Open System Settings")},
            QStringLiteral("Open System Settings")},
        {"ready", EnhancedTelemetryStatus::ready(), QStringLiteral("Enhanced access is approved"),
            QStringLiteral("Joulemarks reconnects automatically while open."), "checkmark.seal.fill",
            {QStringLiteral("Remove access"), QStringLiteral("Done")}, QStringLiteral("Done")},
        {"unavailable", EnhancedTelemetryStatus::unavailable(notInstalledReason),
            QStringLiteral("Standard detail remains available"), QString::fromUtf8(notInstalledReason),
            "exclamationmark.triangle", {QStringLiteral("Done")}, QStringLiteral("Done")},
    };
}

// One sheet goes through all four statuses in turn, so a title or button left over from the status
// before would fail the next comparison.
TEST(EnhancedTelemetrySetup, EachStatusShowsItsCardAndExactlyItsButtons)
{
    ActionLog log;
    EnhancedTelemetrySetup setup(log.actions());
    // The outcome is kept rather than acted on at once, so that texts and buttons are still
    // checked when the window could not be activated.
    bool active = testing::showActive(setup);
    for (const auto& state : stateCases()) {
        SCOPED_TRACE(state.name);
        setup.setInput(inputFor(state.status));
        EXPECT_EQ(setup.statusTitle(), state.title);
        EXPECT_TRUE(setup.statusText().startsWith(state.textStart)) << setup.statusText().toStdString();
        EXPECT_EQ(setup.statusSymbol(), state.symbol);
        EXPECT_EQ(titles(setup.visibleButtons()), state.buttons);
        // isVisibleTo asks whether the widget would show if the sheet did, so the answer does not
        // depend on the sheet itself being on screen.
        EXPECT_FALSE(setup.notice()->isVisibleTo(&setup));
        EXPECT_FALSE(setup.progress()->isVisibleTo(&setup));

        // Return clicks the state's default button, and only that.
        if (active) {
            // The log keeps counting across the statuses, so each key press is measured against a
            // copy. "Done" is the default for both ready and unavailable: dismiss goes from 0 to 1
            // in the first and from 1 to 2 in the second.
            ActionLog before = log;
            QTest::keyClick(&setup, Qt::Key_Return);
            if (state.returnClicks == QStringLiteral("Enable enhanced detail"))
                EXPECT_EQ(log.enable, before.enable + 1);
            else if (state.returnClicks == QStringLiteral("Open System Settings"))
                EXPECT_EQ(log.openSettings, before.openSettings + 1);
            else
                EXPECT_EQ(log.dismiss, before.dismiss + 1);
        }
    }
    // Skipping comes last because it returns from the test; a failure recorded in the loop is
    // still reported as a failure.
    if (!active)
        GTEST_SKIP() << "skipped the Return key: the platform did not activate the window";
}

TEST(EnhancedTelemetrySetup, TheExplanationRowsAreTheThreeOfTheSheet)
{
    EnhancedTelemetrySetup setup({});
    std::vector<QString> rows;
    for (auto* section : setup.findChildren<TruthSection*>())
        rows.push_back(section->title());
    // The comparison is ordered, so the rows must come back in this sequence and with no fourth
    // among them.
    EXPECT_EQ(rows,
        (std::vector<QString> {QStringLiteral("More detail from Apple"),
            QStringLiteral("Read-only access, local history"),
            QStringLiteral("Short captures while Joulemarks is open")}));
}

// A message earns a notice only if it adds something: an absent one, an empty one and one that
// repeats the unavailable reason already on the card are all left out.
TEST(EnhancedTelemetrySetup, TheNoticeShowsAnOutcomeOnceAndUnderTheExplanations)
{
    EnhancedTelemetrySetup setup({});
    testing::showActive(setup);
    struct Case {
        const char* name;
        EnhancedTelemetrySetupInput input;
        bool shows;
    };
    // Used both as the status's reason and as the message in the first case; the equal text is
    // what keeps the notice hidden there.
    std::string reason = "The enhanced detail helper is missing from this build.";
    std::vector<Case> cases {
        {"unavailable, message is its reason", inputFor(EnhancedTelemetryStatus::unavailable(reason), reason),
            false},
        {"unavailable, another message",
            inputFor(EnhancedTelemetryStatus::unavailable(reason),
                "macOS could not register enhanced detail for this build."),
            true},
        {"empty message", inputFor(EnhancedTelemetryStatus::approvalRequired(), ""), false},
        {"no message", inputFor(EnhancedTelemetryStatus::approvalRequired()), false},
        {"approval pending",
            inputFor(EnhancedTelemetryStatus::approvalRequired(),
                "macOS is waiting for administrator approval in Login Items."),
            true},
    };
    // The cases share one sheet and their order matters: the second shows the notice, so the third
    // also proves that an empty message hides it again.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        setup.setInput(entry.input);
        // Lets pending layout work run, since the positions compared below are settled only
        // afterwards.
        QCoreApplication::processEvents();
        EXPECT_EQ(setup.notice()->isVisibleTo(&setup), entry.shows);
        // Also keeps the checks below from dereferencing the message of the "no message" case,
        // which holds none.
        if (!entry.shows)
            continue;
        EXPECT_EQ(setup.notice()->message(), QString::fromStdString(*entry.input.message));
        EXPECT_EQ(setup.notice()->symbol(), "info.circle");
        EXPECT_EQ(setup.notice()->tint(), ThemeColour::accent);
        EXPECT_EQ(setup.notice()->objectName(), QStringLiteral("enhanced.notice"));
        auto sections = setup.findChildren<TruthSection*>();
        // Stops the test here on an empty list, because back() needs at least one element.
        ASSERT_FALSE(sections.empty());
        // Measures the container of the rows rather than the last row, whose own geometry is
        // relative to that container.
        EXPECT_GT(setup.notice()->y(), sections.back()->parentWidget()->geometry().bottom());
    }
}

// Goes through the three statuses that offer something to start while the input says an action is
// running, then releases the sheet and checks that the same buttons work again.
TEST(EnhancedTelemetrySetup, WhileAnActionRunsOnlyClosingStaysAvailable)
{
    ActionLog log;
    EnhancedTelemetrySetup setup(log.actions());
    testing::showActive(setup);
    for (auto status : {EnhancedTelemetryStatus::disabled(), EnhancedTelemetryStatus::approvalRequired(),
             EnhancedTelemetryStatus::ready()}) {
        setup.setInput(inputFor(status, std::nullopt, true));
        EXPECT_TRUE(setup.progress()->isVisibleTo(&setup));
        // All four are checked under each status, including those the status does not show: being
        // enabled is independent of being visible.
        for (auto* locked : {setup.enableButton(), setup.removeButton(), setup.checkAgainButton(),
                 setup.openSettingsButton()})
            EXPECT_FALSE(locked->isEnabled()) << locked->text().toStdString();
        for (auto* open : {setup.useStandardButton(), setup.doneButton(), setup.closeButton()})
            EXPECT_TRUE(open->isEnabled()) << open->text().toStdString();
        // Clicks whatever the status shows, locked or not. The locked buttons must swallow the
        // click, while the closing ones add to dismiss.
        for (auto* button : setup.visibleButtons())
            QTest::mouseClick(button, Qt::LeftButton);
        // Even a click that reaches a locked button starts nothing.
        setup.removeButton()->click();
        // QAbstractButton::click() reaches hidden buttons too and does nothing on a disabled one,
        // so this covers the actions that the current status keeps out of view.
        setup.checkAgainButton()->click();
        setup.enableButton()->click();
        setup.openSettingsButton()->click();
    }
    EXPECT_EQ(log.enable + log.remove + log.prepare + log.openSettings, 0);
    // Disabled offers "Use standard detail" and ready offers "Done", one click each. Approval
    // required shows no closing button among its three, so it adds nothing: 1 + 0 + 1 = 2.
    EXPECT_EQ(log.dismiss, 2) << "\"Use standard detail\" and \"Done\" still close the sheet";

    // The same sheet must recover from the busy state. The counters are still 0 here, so one click
    // each has to bring them to exactly 1.
    setup.setInput(inputFor(EnhancedTelemetryStatus::approvalRequired()));
    EXPECT_FALSE(setup.progress()->isVisibleTo(&setup));
    QTest::mouseClick(setup.checkAgainButton(), Qt::LeftButton);
    QTest::mouseClick(setup.openSettingsButton(), Qt::LeftButton);
    QTest::mouseClick(setup.removeButton(), Qt::LeftButton);
    EXPECT_EQ(log.prepare, 1);
    EXPECT_EQ(log.openSettings, 1);
    EXPECT_EQ(log.remove, 1);

    // An administrator's prompt already on screen is not opened twice.
    auto prompting = inputFor(EnhancedTelemetryStatus::approvalRequired());
    prompting.approvalPromptOpen = true;
    setup.setInput(prompting);
    EXPECT_FALSE(setup.openSettingsButton()->isEnabled());
    setup.openSettingsButton()->click();
    // Still the 1 from the click before the prompt was open.
    EXPECT_EQ(log.openSettings, 1);
}

TEST(EnhancedTelemetrySetup, EscapeTheCloseButtonAndDoneOnlyDismiss)
{
    ActionLog log;
    EnhancedTelemetrySetup setup(log.actions());
    // Ready is the status that shows "Done", which the test needs in view to click.
    setup.setInput(inputFor(EnhancedTelemetryStatus::ready()));
    bool active = testing::showActive(setup);
    QTest::mouseClick(setup.closeButton(), Qt::LeftButton);
    QTest::mouseClick(setup.doneButton(), Qt::LeftButton);
    // Comparing the whole log makes a stray enable, remove, prepare or settings request fail the
    // test too. Dismiss is 2 for the two clicks, and 3 once Escape could be sent.
    ActionLog expected;
    expected.dismiss = 2;
    if (active) {
        QTest::keyClick(&setup, Qt::Key_Escape);
        expected.dismiss = 3;
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(setup.closeButton()->accessibleName(), QStringLiteral("Close enhanced detail"));
    if (!active)
        GTEST_SKIP() << "skipped the Escape key: the platform did not activate the window";
}

TEST(EnhancedTelemetrySetup, ControlsCarryTheirIdentifiersAndHints)
{
    EnhancedTelemetrySetup setup({});
    EXPECT_EQ(setup.enableButton()->objectName(), QStringLiteral("enhanced.enable"));
    EXPECT_EQ(setup.openSettingsButton()->objectName(), QStringLiteral("enhanced.settings"));
    // The interface belongs to Qt, so the test does not delete it; it can be null, hence the check
    // before use.
    QAccessibleInterface* settings = QAccessible::queryAccessibleInterface(setup.openSettingsButton());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->text(QAccessible::Description),
        QStringLiteral("Opens macOS approval settings for Joulemarks’s background component"));
    QAccessibleInterface* enable = QAccessible::queryAccessibleInterface(setup.enableButton());
    ASSERT_TRUE(enable);
    // An identifier is a name for tools, never something a screen reader speaks.
    EXPECT_EQ(enable->text(QAccessible::Name), QStringLiteral("Enable enhanced detail"));
    EXPECT_TRUE(enable->text(QAccessible::Description).isEmpty());
}

// A screen reader meets the sheet's two dividers as separators, not as unnamed elements.
TEST(EnhancedTelemetrySetup, ItsDividersAreSeparatorsToScreenReaders)
{
    EnhancedTelemetrySetup setup({});
    // Shown first so that the elements have their laid-out sizes, which the walk below relies on.
    setup.show();
    // A stack of elements still to visit, for a depth-first walk over the whole accessible tree.
    // The order of visits does not matter, since the walk only counts.
    std::vector<QAccessibleInterface*> pending {QAccessible::queryAccessibleInterface(&setup)};
    int separators = 0;
    while (!pending.empty()) {
        QAccessibleInterface* element = pending.back();
        pending.pop_back();
        ASSERT_TRUE(element);
        // Dividers are recognised by being one pixel tall and not by their role, so a divider with
        // another role fails here instead of being passed over.
        if (element->rect().height() == 1) {
            EXPECT_EQ(element->role(), QAccessible::Separator);
            ++separators;
        }
        for (int index = 0; index < element->childCount(); ++index)
            pending.push_back(element->child(index));
    }
    EXPECT_EQ(separators, 2);
}

// Service management whose state the test sets; the registration calls it from a thread of its own.
class ScriptedService final : public platform::DaemonServiceControl {
public:
    // The registration's thread and the test both reach the status, so each access takes the
    // mutex.
    platform::DaemonServiceStatus status() const override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Waits, on the registration's own thread, until the test lets it finish.
    void registerService() override
    {
        // A unique_lock because the wait has to give the mutex up while it sleeps; otherwise
        // status() and letRegistrationFinish() would block for as long as the registration does.
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping and after each wake-up, so a release that came
        // before the registration started is not lost and a spurious wake-up does not end the
        // wait.
        released_.wait(lock, [this] { return registrationMayFinish_; });
        // Registering leads only as far as waiting for approval; approve() is the one step that
        // reaches enabled.
        status_ = platform::DaemonServiceStatus::requiresApproval;
    }
    // The flag is never cleared: a second call changes nothing, and a later registration would
    // pass without waiting.
    void letRegistrationFinish()
    {
        std::lock_guard lock(mutex_);
        registrationMayFinish_ = true;
        released_.notify_all();
    }
    // Takes effect at once, with no hold like the one on registering, so the test needs no release
    // for removal.
    void unregisterService() override
    {
        std::lock_guard lock(mutex_);
        status_ = platform::DaemonServiceStatus::notRegistered;
    }
    // Leaves the status alone; unregisterService() is what returns it to notRegistered.
    void withdrawApproval() override { }
    void approve()
    {
        std::lock_guard lock(mutex_);
        status_ = platform::DaemonServiceStatus::enabled;
    }

private:
    // Mutable because status() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Read and written only under the mutex, as the condition variable requires for its predicate.
    bool registrationMayFinish_ = false;
    platform::DaemonServiceStatus status_ = platform::DaemonServiceStatus::notRegistered;
};

// Tests the condition before the first wait, so one that already holds costs nothing, and once
// more at the end. It gives up after 2000 turns of 5 ms, about 10 seconds. qWait runs the event
// loop, which is what delivers work queued for the main thread; a plain sleep would leave that
// work undelivered.
bool spinUntil(const std::function<bool()>& condition)
{
    for (int turn = 0; turn < 2000 && !condition(); ++turn)
        QTest::qWait(5);
    return condition();
}

// With the application object as context and a queued connection, the work runs on the main thread
// from its event loop, even if posted from that thread. Nothing posted here runs until the test
// spins.
void postToMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The sheet on the real model, whose helper registration works against a service the test
// approves: enabling asks for approval, "Check again" after approval finds it ready, removing
// returns to standard detail, and Escape clears the model's sheet flag.
TEST(EnhancedTelemetrySetup, FollowsTheModelFromEnablingToRemoval)
{
    // Declared before the defaults stored inside it, so the folder is removed only after they are
    // gone.
    QTemporaryDir folder;
    platform::UserDefaults defaults((folder.path() + QStringLiteral("/defaults.plist")).toStdString());
    // Shared with the registration; the test keeps its own pointer to release and approve through.
    auto service = std::make_shared<ScriptedService>();
    // The rules want an installed location; with the service scripted its files are never read.
    auto registration = std::make_shared<HelperRegistration>("/opt/Joulemarks-onboarding-test.app", service,
        defaults, postToMainThread, platform::TimerQueue::shared());
    JoulemarksModel model;
    // Handed over before the sheet is made, so that the sheet starts from a model that already has
    // its registration and defaults. The two other services stay null.
    model.useServices({nullptr, registration, defaults, nullptr});
    model.setShowsEnhancedTelemetry(true);
    // Made without a parent, so the unique_ptr is its sole owner. Declared after the model, the
    // sheet is destroyed before the model it follows.
    std::unique_ptr<EnhancedTelemetrySetup> setup(EnhancedTelemetrySetup::forModel(model, nullptr));
    // Destroyed first, so a failed check never leaves the registration's thread waiting forever.
    struct Release {
        ScriptedService& held;
        // A failed ASSERT returns from the test and so runs this as well. After a full run the
        // flag is already set and the call has no further effect.
        ~Release() { held.letRegistrationFinish(); }
    } release {*service};
    bool active = testing::showActive(*setup);
    EXPECT_EQ(setup->statusTitle(), QStringLiteral("Standard detail is ready to use"));

    QTest::mouseClick(setup->enableButton(), Qt::LeftButton);
    // The busy state can be observed reliably because registerService() is still being held;
    // otherwise it could be over before the first look.
    ASSERT_TRUE(spinUntil([&] { return setup->input().actionInProgress; }));
    EXPECT_FALSE(setup->enableButton()->isEnabled());
    EXPECT_TRUE(setup->progress()->isVisibleTo(setup.get()));
    service->letRegistrationFinish();
    // Waits for the new status and for the end of the action together, as the checks below expect
    // the idle sheet of that status.
    ASSERT_TRUE(spinUntil([&] {
        return setup->input().status.kind() == Kind::approvalRequired && !setup->input().actionInProgress;
    }));
    EXPECT_EQ(titles(setup->visibleButtons()),
        (std::vector<QString> {QStringLiteral("Remove access"), QStringLiteral("Check again"),
            QStringLiteral("Open System Settings")}));
    EXPECT_TRUE(setup->notice()->isVisibleTo(setup.get()));
    EXPECT_EQ(setup->notice()->message(),
        QStringLiteral("macOS is waiting for administrator approval in Login Items."));
    // The wish for enhanced detail is stored as soon as it is requested, while approval is still
    // pending.
    EXPECT_EQ(defaults.boolean(enhancedTelemetryRequestedKey), std::optional<bool>(true));

    // Changes only the scripted service; the click on "Check again" is what asks for the new
    // state.
    service->approve();
    QTest::mouseClick(setup->checkAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return setup->input().status.kind() == Kind::ready; }));
    EXPECT_EQ(setup->statusTitle(), QStringLiteral("Enhanced access is approved"));
    EXPECT_EQ(titles(setup->visibleButtons()),
        (std::vector<QString> {QStringLiteral("Remove access"), QStringLiteral("Done")}));

    QTest::mouseClick(setup->removeButton(), Qt::LeftButton);
    // Disabled was the first status too, but the sheet was seen as ready just before, so reaching
    // it again means the removal went through.
    ASSERT_TRUE(spinUntil(
        [&] { return setup->input().status.kind() == Kind::disabled && !setup->input().actionInProgress; }));
    EXPECT_EQ(setup->notice()->message(),
        QStringLiteral("Enhanced detail was removed. Standard detail remains active."));
    // Removal stores an explicit false; a missing value would read as nullopt and fail.
    EXPECT_EQ(defaults.boolean(enhancedTelemetryRequestedKey), std::optional<bool>(false));

    // Enabling, checking and removing have left the sheet flag set, so the closing step below is
    // what clears it.
    EXPECT_TRUE(model.published().showsEnhancedTelemetry);
    // Both ways close the sheet, so without an active window the test can go on to its last checks
    // instead of being skipped.
    if (active)
        QTest::keyClick(setup.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(setup->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(model.published().showsEnhancedTelemetry);
    EXPECT_EQ(model.published().enhancedStatus, EnhancedTelemetryStatus::disabled())
        << "dismissing changes no setting";
}

TEST(EnhancedTelemetrySetup, Screenshots)
{
    // Stress text for the layout: something that looks like markup, a run of 60 letters with no
    // place to break, wide Japanese characters and a long line of short words.
    std::string outside = "<img src=x> " + std::string(60, 'X') + " 日本語のアプリケーション名前 "
        + "Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ Ξ";
    struct Shot {
        const char* name;
        EnhancedTelemetrySetupInput input;
    };
    auto prompting = inputFor(EnhancedTelemetryStatus::approvalRequired(),
        "macOS is waiting for administrator approval in Login Items.");
    // The longest message of the set, with line breaks of its own and a path, shown below approval
    // required.
    prompting.approvalPromptMessage
        = "No administrator approval was given. If no password prompt appeared, no approval "
          "agent is running on this desktop; an administrator can approve you from a terminal "
          "instead:\n"
          "sudo '/opt/Joulemarks.app/Contents/Library/HelperTools/JoulemarksApproval' grant 'alice'\n"
          "Then choose Check again.";
    // Ready and the first unavailable shot carry a message of their own so that the notice appears
    // in the picture. The last one passes the same text as reason and message, so only the card
    // shows it.
    std::vector<Shot> shots {
        {"disabled", inputFor(EnhancedTelemetryStatus::disabled())},
        {"disabled-updating", inputFor(EnhancedTelemetryStatus::disabled(), std::nullopt, true)},
        {"approval-required", prompting},
        {"ready", inputFor(EnhancedTelemetryStatus::ready(), "Enhanced detail is starting.")},
        {"unavailable",
            inputFor(EnhancedTelemetryStatus::unavailable(notInstalledReason),
                "macOS could not register enhanced detail for this build.")},
        {"unavailable-outside-text", inputFor(EnhancedTelemetryStatus::unavailable(outside), outside)},
    };
    testing::inBothAppearances([&](const QString& appearance) {
        for (const auto& shot : shots) {
            // A new sheet for each picture, built while the appearance is already switched, so
            // nothing carries over from the shot before.
            EnhancedTelemetrySetup setup({});
            setup.setInput(shot.input);
            setup.show();
            // The sheet keeps this size whatever it shows, even with the longest texts above.
            EXPECT_EQ(setup.size(), QSize(680, 640));
            // Six shots in two appearances give twelve files, the first being
            // enhanced-setup-disabled-light.png.
            testing::saveScreenshot(
                setup, QStringLiteral("enhanced-setup-%1-%2").arg(QString::fromUtf8(shot.name), appearance));
        }
    });
}

} // namespace
} // namespace jm
