#include "ui/main/WindowHeader.h"

#include <QGraphicsOpacityEffect>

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

} // namespace
} // namespace jm
