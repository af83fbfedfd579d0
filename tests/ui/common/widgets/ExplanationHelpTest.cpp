#include "ui/common/ExplanationHelp.h"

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

} // namespace
} // namespace jm
