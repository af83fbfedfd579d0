#include "ui/common/ExplanationHelp.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"

#include <QApplication>
#include <QFrame>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace jm {
namespace {

// A long title wraps within the popover's 350 points and is shown whole; asking for the explanation
// again with its question mark, while it is open, keeps it open; its close button closes it.
TEST(ExplanationHelpTest, ALongTitleWrapsAndTheQuestionMarkKeepsThePopoverOpen)
{
    QWidget window;
    window.resize(600, 400);
    auto* help = new ExplanationHelp(QStringLiteral("Running, foreground, and activity time"),
        QStringLiteral("Running means the app was confirmed open."), 40, &window);
    help->move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(help->isPresented());
    QFrame* popover = help->popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    TextLabel* title = nullptr;
    for (auto* label : popover->findChildren<TextLabel*>())
        if (label->text() == QStringLiteral("Running, foreground, and activity time"))
            title = label;
    ASSERT_TRUE(title);
    EXPECT_LE(title->geometry().right(), popover->width());
    EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the title is not cut";
    EXPECT_GT(title->heightForWidth(title->width()), title->fontMetrics().height())
        << "a title this long takes two lines";

    // The press outside the popup lands on its own question mark.
    QPoint atHelp = popover->mapFromGlobal(help->mapToGlobal(help->rect().center()));
    QTest::mouseClick(popover, Qt::LeftButton, {}, atHelp);
    QCoreApplication::processEvents();
    EXPECT_TRUE(help->isPresented()) << "the question mark closed its open explanation";
    EXPECT_EQ(help->popover(), popover);

    QToolButton* close = nullptr;
    for (auto* button : popover->findChildren<QToolButton*>())
        if (button->accessibleName() == QStringLiteral("Close explanation"))
            close = button;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(help->isPresented());
}

// The popover shows the message as written and gives a screen reader its spoken form: a coverage
// explanation's durations in words.
TEST(ExplanationHelpTest, TheReaderHearsTheSpokenMessageAndTheEyeSeesTheShownOne)
{
    QWidget window;
    window.resize(600, 400);
    auto* help = new ExplanationHelp(QStringLiteral("Observation coverage"), QString(), 40, &window);
    const std::string shown = "Joulemarks observed " + compactDuration(531) + " of this window.";
    const std::string spoken = "Joulemarks observed " + spokenDuration(531) + " of this window.";
    help->setExplanation(QStringLiteral("Observation coverage"), QString::fromStdString(shown),
        QString::fromStdString(spoken));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    help->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help->popover()));
    TextLabel* body = nullptr;
    for (auto* label : help->popover()->findChildren<TextLabel*>())
        if (label->text() == QString::fromStdString(shown))
            body = label;
    ASSERT_TRUE(body) << "the popover shows the written message";
    EXPECT_EQ(
        body->accessibleName().toStdString(), "Joulemarks observed 8 minutes, 51 seconds of this window.");
    EXPECT_EQ(shown, "Joulemarks observed 8m 51s of this window.");
    help->dismiss();
}

} // namespace
} // namespace jm
