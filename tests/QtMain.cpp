// GoogleTest main for the suites that need Qt's event loop; windows go to the offscreen platform.
#include "ComSetup.h"
#include "LoopWatch.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tarvik::InstallQtLayer();
    tarvik::SetSetupDialog([](tarvik::TComPort& port) { tarvik::EditComPort(port); });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
