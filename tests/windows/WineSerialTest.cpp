// The serial component on Windows for real, under Wine: the port named by TARVIK_TEST_PORT is
// tarvik-sensor's pseudo-terminal, which Wine maps to a COM port (tests/windows/cli.sh sets it
// up, with the sensor delivering each reply in one piece as a USB adapter does).

#include "AddressProtocol.h"
#include "ComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tarvik;

namespace {

// Handles line events until `done` holds or `ms` passed.
bool PumpUntil(TComPort& port, const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        port.WaitForLine(static_cast<int>(left));
    }
    return true;
}

std::string TestPort() {
    const char* port = std::getenv("TARVIK_TEST_PORT");
    return port ? port : "";
}

} // namespace

TEST(WineSerial, ReadsTheAddressAndLeavesUnreadBytesForTheNextNotification) {
    ASSERT_FALSE(TestPort().empty()) << "run by tests/windows/cli.sh";
    TComPort port;
    port.Port = TestPort();
    std::vector<int> counts;
    std::string taken;
    port.OnRxChar = [&](TObject*, int count) {
        counts.push_back(count);
        std::string one;
        port.ReadStr(one, 1);
        taken += one;
    };
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(port.WriteStr(protocol::ReadAddressFrame()), 12);
    // the whole reply "!adr1" CR arrives at once: one notification for six bytes
    ASSERT_TRUE(PumpUntil(port, [&] { return !counts.empty(); }));
    EXPECT_EQ(counts, std::vector<int>{6});
    EXPECT_EQ(taken, "!");
    // the five left are not announced again by themselves
    PumpUntil(
        port, [] { return false; }, 300);
    EXPECT_EQ(counts.size(), 1u);
    // the next reply's bytes come with them
    port.WriteStr(protocol::ReadAddressFrame());
    ASSERT_TRUE(PumpUntil(port, [&] { return counts.size() == 2; }));
    EXPECT_EQ(counts[1], 11);
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_NO_THROW(port.Open()); // released: it opens again
}
