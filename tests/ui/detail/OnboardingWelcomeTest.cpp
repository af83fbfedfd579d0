/*
 * Checks the welcome view against defaults kept in a temporary folder: when it is shown, what its
 * start button stores, and in which order the storing and the acceptance callback happen. The
 * fixture's callback reads the stored flag at the moment it is called, which makes that order
 * visible. The other tests measure the laid-out view, walk its accessible elements and save
 * pictures.
 */
#include "OnboardingTestSupport.h"
#include "ui/detail/TruthSection.h"
#include "ui/detail/WelcomeView.h"

#include <QAccessible>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace jm {
namespace {

using platform::UserDefaults;

// Each fixture has a folder of its own and so begins as a first launch. The folder must stay
// declared before the defaults, whose path is built from it.
struct WelcomeFixture {
    QTemporaryDir folder;
    UserDefaults defaults {
        (folder.path() + QStringLiteral("/config/Joulemarks/defaults.plist")).toStdString()};
    int accepted = 0;
    // What the defaults held when the window heard of the acceptance.
    std::optional<bool> storedWhenAccepted;

    // The callback captures the fixture and reads its defaults at the time of the call, so the
    // fixture has to outlive the view; the tests declare it first.
    std::unique_ptr<WelcomeView> view(bool recordsAcceptance)
    {
        return std::make_unique<WelcomeView>(recordsAcceptance, defaults, [this] {
            ++accepted;
            storedWhenAccepted = defaults.boolean(hasSeenJoulemarksWelcomeKey);
        });
    }
};

TEST(WelcomeView, StartMeasuringRecordsTheAcceptanceOnlyForAWindowThatMeasures)
{
    // A new fixture in each turn keeps the flag stored by the recording view from reaching the one
    // that does not record.
    for (bool records : {true, false}) {
        SCOPED_TRACE(records ? "records acceptance" : "does not record acceptance");
        WelcomeFixture fixture;
        ASSERT_TRUE(WelcomeView::showsWelcome(fixture.defaults)) << "a first launch shows the welcome";
        auto view = fixture.view(records);
        ASSERT_EQ(view->startButton()->objectName(), QStringLiteral("welcome.start"));
        QTest::mouseClick(view->startButton(), Qt::LeftButton);

        EXPECT_EQ(fixture.accepted, 1);
        if (records) {
            EXPECT_EQ(fixture.storedWhenAccepted, std::optional<bool>(true))
                << "the flag is stored before the window hears of the acceptance";
            EXPECT_FALSE(WelcomeView::showsWelcome(fixture.defaults))
                << "the next launch goes straight to the window";
        } else {
            // The field also starts out as nullopt; the accepted count of 1 above is what shows
            // that the callback ran and found no flag.
            EXPECT_EQ(fixture.storedWhenAccepted, std::nullopt);
            EXPECT_TRUE(WelcomeView::showsWelcome(fixture.defaults));
        }
    }
}

TEST(WelcomeView, WhetherItShowsFollowsTheStoredFlag)
{
    WelcomeFixture fixture;
    EXPECT_TRUE(WelcomeView::showsWelcome(std::nullopt)) << "without defaults nothing was ever accepted";
    fixture.defaults.set(hasSeenJoulemarksWelcomeKey, false);
    EXPECT_TRUE(WelcomeView::showsWelcome(fixture.defaults));
    // A number is not a Boolean: the flag reads as absent.
    fixture.defaults.set(hasSeenJoulemarksWelcomeKey, 1);
    // The 1 replaced the stored false, so this reads a value of the wrong type and not the earlier
    // one.
    EXPECT_TRUE(WelcomeView::showsWelcome(fixture.defaults));
    fixture.defaults.set(hasSeenJoulemarksWelcomeKey, true);
    EXPECT_FALSE(WelcomeView::showsWelcome(fixture.defaults));
}

TEST(WelcomeView, ReturnStartsMeasuring)
{
    WelcomeFixture fixture;
    auto view = fixture.view(true);
    if (!testing::showActive(*view))
        GTEST_SKIP() << "skipped: the platform did not activate the window, so its keys cannot reach it";
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(fixture.accepted, 1);
    EXPECT_FALSE(WelcomeView::showsWelcome(fixture.defaults));
}

TEST(WelcomeView, ItsTextsFitTheFixedFrameWithTheButtonAlwaysInView)
{
    WelcomeFixture fixture;
    auto view = fixture.view(true);
    testing::showActive(*view);
    EXPECT_EQ(view->size(), QSize(WelcomeView::contentWidth, WelcomeView::contentHeight));

    // Every explanation row is as tall as its wrapped text needs.
    for (auto* section : view->findChildren<TruthSection*>()) {
        SCOPED_TRACE(section->title().toStdString());
        // heightForWidth gives the height the wrapped text needs at the row's actual width;
        // anything less would cut off its last line.
        EXPECT_GE(section->height(), section->heightForWidth(section->width()));
        // A squeezed row could pass the height check by growing very tall, so the width has a
        // floor as well.
        EXPECT_GT(section->width(), 400);
    }
    QRect button = view->startButton()->geometry();
    // geometry() is relative to the button's parent. Mapping the corner into the view makes the
    // rectangle comparable with the view's own, while the size stays the same.
    button.moveTopLeft(view->startButton()->mapTo(view.get(), QPoint(0, 0)));
    EXPECT_TRUE(view->rect().contains(button)) << "the footer with its button stays visible";
    EXPECT_GE(view->startButton()->height(), 28);
    // QRect::bottom() is top + height - 1. A button ending exactly 28 above the view's edge
    // therefore has its bottom at height - 29, two below this limit.
    EXPECT_LE(button.bottom(), view->height() - 28 + 1);

    // Content taller than the area scrolls rather than being cut.
    QWidget* content = view->scrollArea()->widget();
    EXPECT_GE(content->height(), content->layout()->totalHeightForWidth(content->width()));
}

TEST(WelcomeView, AScreenReaderMeetsEachRowAsOneElementAndTheButtonByItsIdentifier)
{
    WelcomeFixture fixture;
    auto view = fixture.view(true);
    auto sections = view->findChildren<TruthSection*>();
    // Guards the use of front() below as well as fixing the number of rows.
    ASSERT_EQ(sections.size(), 3);
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(sections.front());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::StaticText);
    // The heading and its text are read together, and as text, which a screen reader reads when it
    // reads the view's texts.
    QString spoken = row->text(QAccessible::Name);
    EXPECT_TRUE(spoken.startsWith(QStringLiteral("Choose a time window\nCompare recent minutes")))
        << spoken.toStdString();
    EXPECT_TRUE(row->text(QAccessible::Description).isEmpty()) << "the text is not read twice";
    ASSERT_TRUE(row->textInterface());
    // Both ways of reading the row, its name and its text interface, must give the same words.
    EXPECT_EQ(row->textInterface()->text(0, -1), spoken);
    EXPECT_EQ(row->textInterface()->characterCount(), spoken.size());
    EXPECT_EQ(row->childCount(), 0) << "the symbol and the texts are not separate elements";

    QAccessibleInterface* start = QAccessible::queryAccessibleInterface(view->startButton());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text(QAccessible::Name), QStringLiteral("Start measuring"));
    EXPECT_TRUE(start->text(QAccessible::Description).isEmpty()) << "the identifier is never spoken";

    // Looks for the heading by role and name among all child widgets, so the test does not depend
    // on where it sits. A widget may have no accessible interface, hence the null check.
    bool hasHeading = false;
    for (auto* child : view->findChildren<QWidget*>()) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(child);
        if (element && element->role() == QAccessible::Heading
            && element->text(QAccessible::Name) == QStringLiteral("Understand your Mac’s battery use."))
            hasHeading = true;
    }
    EXPECT_TRUE(hasHeading);
}

TEST(WelcomeView, Screenshots)
{
    testing::inBothAppearances([](const QString& appearance) {
        WelcomeFixture fixture;
        // Passed on to the window content as a plain pointer; the test itself does not delete it.
        auto* view = new WelcomeView(true, fixture.defaults, [] {});
        WelcomeWindowContent window(view);
        window.resize(WelcomeWindowContent::minimumWindowWidth, WelcomeWindowContent::minimumWindowHeight);
        window.show();
        // Content that needed more room than the minimum would have forced the window to grow
        // beyond this size.
        EXPECT_EQ(window.size(), QSize(1050, 680));
        testing::saveScreenshot(*view, QStringLiteral("welcome-") + appearance);
        testing::saveScreenshot(window, QStringLiteral("welcome-window-minimum-") + appearance);
    });
}

} // namespace
} // namespace jm
