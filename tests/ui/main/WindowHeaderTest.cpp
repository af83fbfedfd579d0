#include "ui/main/WindowHeader.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include <gtest/gtest.h>

namespace jm {
namespace {

// While the window loads, the coverage figure and its help button stand at half strength together;
// once it has loaded, at full strength again.
TEST(WindowHeaderTest, CoverageStandsAtHalfStrengthWhileTheWindowLoads)
{
    WindowHeader header;
    DetailColumnInput input;
    input.dashboardLoading = true;
    header.show(input);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(header.coverage()->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.5);
    header.show(input);
    EXPECT_EQ(header.coverage()->graphicsEffect(), dim) << "a quiet refresh keeps the effect it has";

    input.dashboardLoading = false;
    header.show(input);
    EXPECT_EQ(header.coverage()->graphicsEffect(), nullptr);
}

QAbstractButton* chipOf(const WindowHeader& header, const QString& name)
{
    for (auto* chip : header.findChildren<QAbstractButton*>())
        if (chip->accessibleName() == name)
            return chip;
    return nullptr;
}

// A screen reader's press of a chip does what a click does: it asks for that window, and the mark
// moves only once the window is shown, so only the shown window's chip ever reads checked.
TEST(WindowHeaderTest, AScreenReadersPressChoosesTheWindowAndOnlyTheShownOneReadsChecked)
{
    WindowHeader header;
    header.show(DetailColumnInput {});
    std::vector<AnalysisWindow> chosen;
    QObject::connect(
        &header, &WindowHeader::windowChosen, [&](AnalysisWindow window) { chosen.push_back(window); });
    QSignalSpy custom(&header, &WindowHeader::customWindowRequested);
    auto* hour = chipOf(header, QStringLiteral("1 hour analysis window"));
    ASSERT_TRUE(hour);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(hour);
    ASSERT_TRUE(element && element->actionInterface());
    EXPECT_EQ(element->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(
        element->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front(), AnalysisWindow::oneHour);
    EXPECT_FALSE(element->state().checked) << "not checked before the model shows the window";

    DetailColumnInput shown;
    shown.window = AnalysisWindow::oneHour;
    header.show(shown);
    int checked = 0;
    for (auto* button : header.findChildren<QAbstractButton*>()) {
        QAccessibleInterface* other = QAccessible::queryAccessibleInterface(button);
        if (other && other->state().checked) {
            ++checked;
            EXPECT_EQ(button, hour);
        }
    }
    EXPECT_EQ(checked, 1);

    QAbstractButton* customButton = nullptr;
    for (auto* button : header.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Custom window"))
            customButton = button;
    ASSERT_TRUE(customButton);
    QAccessible::queryAccessibleInterface(customButton)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(custom.size(), 1) << "pressing Custom window opens the sheet";
    EXPECT_FALSE(customButton->isChecked());
}

// Narrowing the header moves the second five chips to a strip of their own; the chip that has the
// keyboard keeps it.
TEST(WindowHeaderTest, TheFocusedChipKeepsTheKeyboardWhenTheHeaderTurnsCompact)
{
    WindowHeader header;
    header.show(DetailColumnInput {});
    header.resize(1100, 120);
    header.QWidget::show();
    QApplication::setActiveWindow(&header);
    auto* week = chipOf(header, QStringLiteral("Last week analysis window"));
    ASSERT_TRUE(week);
    week->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(week->hasFocus());
    header.resize(360, 160);
    QCoreApplication::processEvents();
    EXPECT_TRUE(week->hasFocus()) << "the focus went to "
                                  << (QApplication::focusWidget()
                                             ? QApplication::focusWidget()->accessibleName().toStdString()
                                             : std::string("nothing"));
}

} // namespace
} // namespace jm
