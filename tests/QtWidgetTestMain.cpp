// Widget tests run on Qt's offscreen platform unless a display is asked for, with a private home
// so that nothing here reads or writes the user's own files.
#include "SettleAfterEachTest.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    jm::Theme::instance().install(application);
    ::testing::InitGoogleTest(&argc, argv);
    jm::testing::settleAfterEachTest();
    return RUN_ALL_TESTS();
}
