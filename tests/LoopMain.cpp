// GoogleTest main for the suites that run the serial component without Qt.
#include "TestKit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    tarvik::testkit::InstallPolledLoop();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
