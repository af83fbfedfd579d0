/*
 * Builds the Qt application first, so that it exists while the GoogleTest tests run.
 */
#include "SettleAfterEachTest.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    jm::testing::settleAfterEachTest();
    return RUN_ALL_TESTS();
}
