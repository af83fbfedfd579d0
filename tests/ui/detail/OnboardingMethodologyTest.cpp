/*
 * Builds the explanatory views as real widgets and checks their wording, closing, layout and
 * symbols. The methodology view gets most of the attention; the welcome and setup views join in
 * where the symbols of all three are checked. Text can be read straight after construction, but
 * the layout and key tests show the view first, since they depend on real sizes or an active
 * window.
 */
#include "OnboardingTestSupport.h"
#include "ui/common/Symbols.h"
#include "ui/detail/EnhancedTelemetrySetup.h"
#include "ui/detail/MethodologyView.h"
#include "ui/detail/TruthSection.h"
#include "ui/detail/WelcomeView.h"

#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace jm {
namespace {

TEST(MethodologyView, NamesTheCurrentModelAndKeepsThePrivacySentencesInOrder)
{
    MethodologyView view({});
    EXPECT_EQ(view.footerText(), QStringLiteral("Current attribution model 7"));
    // A second number shows that the text is built from the argument and is not a fixed sentence.
    EXPECT_EQ(MethodologyView::modelVersionText(12), QStringLiteral("Current attribution model 12"));

    // Collects the titles in the order the view lists its sections, so a swapped, added or dropped
    // section fails the comparison.
    std::vector<QString> titles;
    for (auto* section : view.sections())
        titles.push_back(section->title());
    EXPECT_EQ(titles,
        (std::vector<QString> {QStringLiteral("Measured whole-Mac battery use"),
            QStringLiteral("Estimated app impact"), QStringLiteral("Unallocated system impact"),
            QStringLiteral("Battery life is a forecast"),
            QStringLiteral("Your diagnostic history stays local")}));
    // Guards the indexes below. The privacy section is compared word for word, while the estimate
    // section is tested only by how its two paragraphs begin.
    ASSERT_EQ(view.sections().size(), 5u);
    EXPECT_EQ(view.sections()[4]->text(),
        QStringLiteral(
            "Joulemarks has no account, analytics, or advertising. Export happens only when you choose a "
            "destination."));
    // A blank line separates paragraphs inside one section's text, so removing it would merge the
    // two and fail the count.
    QStringList paragraphs = view.sections()[1]->text().split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_TRUE(
        paragraphs[0].startsWith(QStringLiteral("Process activity is compared over your selected window.")));
    EXPECT_TRUE(
        paragraphs[1].startsWith(QStringLiteral("App CPU totals, charts, and trends require new readings")));
}

TEST(MethodologyView, DoneReturnAndEscapeClose)
{
    int dismissed = 0;
    MethodologyView view([&dismissed] { ++dismissed; });
    // The click goes straight to the button and is checked in either case; the keys need an active
    // window, which some platforms do not grant, so only they are skipped.
    bool active = testing::showActive(view);
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    if (!active)
        GTEST_SKIP() << "skipped the keys: the platform did not activate the window";
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Escape);
    // Three in total: one each for the click, Return and Escape. The callback only counts, so the
    // view lives on and can be closed again.
    EXPECT_EQ(dismissed, 3);
}

TEST(MethodologyView, LongSectionsWrapAndScrollBetweenAFixedHeaderAndFooter)
{
    MethodologyView view({});
    view.show();
    // Lets pending layout work finish, so that the heights below are the final ones.
    QCoreApplication::processEvents();
    for (auto* section : view.sections()) {
        SCOPED_TRACE(section->title().toStdString());
        // A section lower than the height its text needs at this width would cut off the last
        // wrapped lines.
        EXPECT_GE(section->height(), section->heightForWidth(section->width()));
    }
    QWidget* content = view.scrollArea()->widget();
    // The same rule for the whole page: the scrolled content must be as tall as its layout asks,
    // and not be squeezed into the visible area.
    EXPECT_GE(content->height(), content->layout()->totalHeightForWidth(content->width()));
    // Maps the button's lower left corner into the view's coordinates. In a view 640 high it may
    // lie at 621 at most, which leaves the bottom margin with one pixel of tolerance.
    QPoint done = view.doneButton()->mapTo(&view, QPoint(0, view.doneButton()->height()));
    EXPECT_LE(done.y(), view.height() - 20 + 1) << "the footer stays in place under the scrolling area";
}

// A symbol name without a drawing would leave an empty square beside its row.
TEST(OnboardingViews, EveryExplanationAndStatusSymbolHasADrawing)
{
    MethodologyView methodology({});
    WelcomeView welcome(false, std::nullopt, {});
    EnhancedTelemetrySetup setup({});
    std::vector<TruthSection*> sections;
    for (QWidget* view : std::initializer_list<QWidget*> {&methodology, &welcome, &setup})
        for (auto* section : view->findChildren<TruthSection*>())
            sections.push_back(section);
    // Five of these belong to the methodology view and six to the other two. The count keeps the
    // loop below from passing on an empty or incomplete list, and must change when a section is
    // added or removed.
    EXPECT_EQ(sections.size(), 11u);
    for (auto* section : sections)
        EXPECT_TRUE(hasSymbol(section->symbol())) << section->symbol();
    // One setup view goes through the four statuses in turn; the symbol is read after setInput, so
    // each pass tests the status just given.
    for (auto status : {EnhancedTelemetryStatus::disabled(), EnhancedTelemetryStatus::approvalRequired(),
             EnhancedTelemetryStatus::ready(), EnhancedTelemetryStatus::unavailable("reason")}) {
        EnhancedTelemetrySetupInput input;
        input.status = status;
        setup.setInput(input);
        EXPECT_TRUE(hasSymbol(setup.statusSymbol())) << setup.statusSymbol();
    }
}

TEST(MethodologyView, Screenshots)
{
    testing::inBothAppearances([](const QString& appearance) {
        MethodologyView view({});
        view.show();
        EXPECT_EQ(view.size(), QSize(640, 640));
        // The appearance is part of the name, so the picture of one does not replace that of the
        // other.
        testing::saveScreenshot(view, QStringLiteral("methodology-") + appearance);
    });
}

} // namespace
} // namespace jm
