/*
 * Each check starts a sensor of its own with the given options, sends it raw bytes and compares
 * the first part of the reply, so no address set in one check carries over to the next.
 */
#include "TestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarvik::testkit;

namespace {
std::string Ask(const std::vector<std::string>& args, const std::string& frame, std::size_t n,
                int ms = 3000) {
    SensorProcess sensor(args);
    const int fd = OpenRaw(sensor.path);
    WriteAll(fd, frame);
    std::string reply = ReadFor(fd, n, ms);
    close(fd);
    return reply;
}
} // namespace

TEST(VirtualSensor, AnswersReadsAndWrites) {
    EXPECT_EQ(Ask({"--address", "7", "--baud", "0"}, "!GetAddress\r", 6), "!adr7\r");
    EXPECT_EQ(Ask({"--baud", "0"}, "!SetAddress!\r!GetAddress\r", 12), "!adr!\r!adr!\r");
    EXPECT_EQ(Ask({"--baud", "0"}, "!SetAddress\r\r", 6), "!adr\r\r");
}

TEST(VirtualSensor, FaultModes) {
    EXPECT_EQ(Ask({"--baud", "0", "--upper"}, "!GetAddress\r", 6), "!ADR1\r");
    EXPECT_EQ(Ask({"--baud", "0", "--no-bang"}, "!GetAddress\r", 5), "adr1\r");
    // The explicit length of 8 keeps the leading zero byte, which would otherwise end the string
    // before its first character.
    EXPECT_EQ(Ask({"--baud", "0", "--stray"}, "!GetAddress\r", 8), std::string("\0\xFF!adr1\r", 8));
    EXPECT_EQ(Ask({"--baud", "0", "--silent"}, "!GetAddress\r", 1, 300), "");
    // paced at 9600 bit/s and delivered in one burst, as a USB adapter does
    EXPECT_EQ(Ask({"--burst"}, "junk\r!GetAddress\r", 6), "!adr1\r");
}
