/*
 * Checks a serial port component against pseudo-terminals: how names map to devices, what opening
 * refuses, which line settings reach the kernel, how bytes are written, read and announced, and
 * what happens when the line hangs up. Most tests open a port on one end, act on the other end
 * through the Pty, and pump the event loop until a callback has left its trace in a shared record.
 * Conditions that must come about are awaited with PumpUntil, while a fixed Pump gives something
 * that must not happen the time to show itself. Idle cost is measured as context switches and CPU
 * time before and after such a pump.
 */
#include "ComPort.h"
#include "PosixLine.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvik;
using namespace tarvik::testkit;
using namespace std::string_literals;

namespace {

// The error number is part of the text, so comparing against this pins both the wording and the
// errno; ENOENT gives "Unable to open com port (Error: 2)".
std::string OpenFailure(int err) {
    return "Unable to open com port (Error: " + std::to_string(err) + ")";
}

// A port on a fresh pseudo-terminal that counts its notifications.
struct PortOnPty {
    // Declared before the port and so destroyed after it: a port still open at the end of a test
    // closes while its terminal exists.
    Pty pty;
    TComPort port;
    std::vector<int> counts; // Count of every OnRxChar
    std::function<void()> onRx;

    PortOnPty() {
        port.Port = pty.path;
        // The lambda holds this, so the fixture must stay where it was built. The count is stored
        // before onRx runs, which lets a handler tell from counts.size() which notification it is
        // in.
        port.OnRxChar = [this](TObject* sender, int count) {
            EXPECT_EQ(sender, &port);
            counts.push_back(count);
            if (onRx) onRx();
        };
    }
};

// Settings belong to the terminal and not to a descriptor, so the test's own slave descriptor
// shows what the port set through another one. The termios2 form carries the speed as a plain
// number, which is needed for rates such as 250000 that have no B constant.
termios2 KernelSettings(int fd) {
    termios2 t{};
    EXPECT_EQ(ioctl(fd, TCGETS2, &t), 0);
    return t;
}

} // namespace

TEST(PortNames, MapToDevices) {
    // COMn in either case becomes ttyS(n-1), so com10 gives ttyS9. COM0 would give -1 and
    // therefore counts as an ordinary name, put under /dev/ like COMx. A name that starts with a
    // slash is kept whole. An empty name has no path, nor has one with a zero byte inside; the s
    // suffix keeps the part after that zero, which a plain literal would lose.
    struct Case {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com10", "/dev/ttyS9"},
        {"Com3", "/dev/ttyS2"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/4", "/dev/pts/4"},
        {"COM0", "/dev/COM0"},
        {"COMx", "/dev/COMx"},
        {"COM", "/dev/COM"},
        {"", std::nullopt},
        {"COM1\0/x"s, std::nullopt},
        {"serial/by-id/usb-1", "/dev/serial/by-id/usb-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevicePathFor(c.name), c.path) << c.name;
}

TEST(Open, RefusesWhatIsNotATerminal) {
    TempDir dir;
    // Opening one end of a FIFO can block until the other end is opened, so this case also shows
    // that Open comes back by itself.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir.File("plain"), "x");
    struct Case {
        std::string port;
        int err;
    } cases[] = {
        {"", ENOENT},       {dir.File("missing"), ENOENT},
        {fifo, ENOTTY},     {dir.File("plain"), ENOTTY},
        {dir.path, ENOTTY}, {"/dev/null", ENOTTY}, // a character device, but no terminal
    };
    for (const auto& c : cases) {
        TComPort port;
        port.Port = c.port;
        try {
            port.Open();
            // Records the failure without leaving the test, so the remaining cases still run; FAIL
            // would return here.
            ADD_FAILURE() << c.port << " opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), OpenFailure(c.err)) << c.port;
            EXPECT_EQ(e.Code(), CE_OpenFailed);
            EXPECT_EQ(e.SystemError(), c.err);
        }
        // A refused Open must leave the port closed, whichever step refused it.
        EXPECT_FALSE(port.Connected());
    }
}

TEST(Open, APortHeldElsewhereIsRefused) {
    Pty pty;
    // Both ports live in one process, so the refusal can't rest on a lock that is owned per
    // process.
    TComPort first, second;
    first.Port = second.Port = pty.path;
    first.Open();
    EXPECT_TRUE(first.Connected());
    first.Open(); // already open: nothing happens
    try {
        second.Open();
        FAIL() << "a held port opened twice";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(), OpenFailure(EWOULDBLOCK));
    }
    EXPECT_FALSE(second.Connected());
    first.Close();
    first.Close(); // already closed: nothing happens
    second.Open(); // and once released it can be had
    EXPECT_TRUE(second.Connected());

    // another program's lock is honoured too
    TComPort third;
    third.Port = pty.path;
    // The lock has to be given up first, or the non-blocking flock two lines on would fail and the
    // test would stop there.
    second.Close();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    // A flock belongs to the open file description, so this separate open conflicts with the
    // port's just as another program's would.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_THROW(third.Open(), EComPort);
    close(other);
}

TEST(Open, ConfiguresTheLineRawAsTheRecordSays) {
    PortOnPty p;
    p.port.Open();
    termios2 t = KernelSettings(p.pty.slave);
    EXPECT_EQ(t.c_cflag & CSIZE, unsigned(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_TRUE(t.c_cflag & CREAD);
    // Any of these would change or swallow bytes: ICRNL turns CR into LF, ISTRIP clears the eighth
    // bit, and IXON takes 0x11 and 0x13 out of the stream.
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_ospeed, 9600u);
    // a standard rate by its own code, as other tools (stty) read it
    EXPECT_EQ(t.c_cflag & CBAUD, unsigned(B9600));
    p.port.Close();

    // cflagOn lists bits that must be set and cflagOff bits that must be clear, while iflagOn is
    // the exact state of IXON and IXOFF together. Mark and space parity both use CMSPAR and differ
    // in PARODD: set for mark, clear for space.
    struct Case {
        TBaudRate rate;
        int custom;
        TDataBits data;
        TStopBits stop;
        TParityBits parity;
        TFlowControl flow;
        unsigned speed, cflagOn, cflagOff, iflagOn;
    } cases[] = {
        {br115200, 0, dbSeven, sbTwoStopBits, prEven, fcHardware, 115200, PARENB | CSTOPB | CRTSCTS,
         PARODD | CMSPAR, 0},
        {brCustom, 250000, dbFive, sbOneStopBit, prMark, fcSoftware, 250000,
         PARENB | PARODD | CMSPAR, CSTOPB | CRTSCTS, IXON | IXOFF},
        {br110, 0, dbSix, sbOneStopBit, prSpace, fcNone, 110, PARENB | CMSPAR, PARODD, 0},
        {br300, 0, dbEight, sbOneStopBit, prOdd, fcNone, 300, PARENB | PARODD, CMSPAR, 0},
    };
    for (const auto& c : cases) {
        // The same port object is used for each case: the fields are changed while it is closed
        // and take effect at the next Open.
        p.port.BaudRate = c.rate;
        p.port.CustomBaudRate = c.custom;
        p.port.DataBits = c.data;
        p.port.StopBits = c.stop;
        p.port.Parity.Bits = c.parity;
        p.port.FlowControl.SetFlowControl(c.flow);
        p.port.Open();
        t = KernelSettings(p.pty.slave);
        EXPECT_EQ(t.c_ospeed, c.speed);
        // A pseudo-terminal forces 8 bits without parity; the rest of what we set stays.
        const unsigned forced = CSIZE | PARENB;
        // For the first case the mask takes PARENB away and leaves CSTOPB and CRTSCTS to be
        // checked; for odd parity PARODD is what remains.
        EXPECT_EQ(t.c_cflag & c.cflagOn & ~forced, c.cflagOn & ~forced) << c.speed;
        EXPECT_EQ(t.c_cflag & c.cflagOff, 0u) << c.speed;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflagOn);
        p.port.Close();
    }
}

TEST(Open, RefusedLineSettingsCloseThePortAgain) {
    // Each case has one bad value: 1.5 stop bits at a good rate, then a zero and a negative rate
    // with good stop bits. Error 22 in the expected message is EINVAL.
    struct Case {
        TStopBits stop;
        int custom;
    } cases[] = {{sbOne5StopBits, 9600}, {sbOneStopBit, 0}, {sbOneStopBit, -5}};
    for (const auto& c : cases) {
        PortOnPty p;
        p.port.StopBits = c.stop;
        p.port.BaudRate = brCustom;
        p.port.CustomBaudRate = c.custom;
        try {
            p.port.Open();
            ADD_FAILURE() << "opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), "SetCommState function failed (Error: 22)");
        }
        EXPECT_FALSE(p.port.Connected());
        // With good values the same port must open. That works only if the refused attempt gave
        // back its hold on the terminal.
        p.port.StopBits = sbOneStopBit;
        p.port.CustomBaudRate = 9600;
        EXPECT_NO_THROW(p.port.Open()); // nothing was left held
    }
}

TEST(Open, ARateTheDriverDidNotTakeIsRefused) {
    // What the driver reads back after it has been asked for a rate: hardware runs the nearest
    // rate its divisor gives, or clamps to its range.
    struct Case {
        int asked;
        std::uint32_t running;
        bool taken;
    } cases[] = {
        {9600, 9600, true},
        {115200, 115385, true},
        {256000, 251000, true},
        {256000, 230400, false},
        {1200, 9600, false},
        {3, 0, false},
        {2147483647, 2147483647, true},
        {250000, 256000, false},
        {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::RateTaken(c.asked, c.running), c.taken) << c.asked << " " << c.running;
    // a pseudo-terminal runs whatever it is asked for, so every rate opens there
    for (int rate : {110, 14400, 256000, 3000000}) {
        // A new terminal for each rate, so no rate can pass on what an earlier one left behind.
        // Neither 14400 nor 256000 has a B constant, so they need the numeric way of setting a
        // speed.
        PortOnPty p;
        p.port.BaudRate = brCustom;
        p.port.CustomBaudRate = rate;
        EXPECT_NO_THROW(p.port.Open()) << rate;
    }
}

TEST(WriteStr, HandsTheExactBytesOver) {
    PortOnPty p;
    // An empty write returns 0 even on a closed port; a single byte is enough to raise the error.
    EXPECT_EQ(p.port.WriteStr(""), 0);
    try {
        p.port.WriteStr("x");
        FAIL();
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(), "Port Not Open");
    }
    p.port.Open();
    // Holds the bytes a terminal in its usual mode would alter or act on: zero, 0xFF, the flow
    // control characters 0x11 and 0x13, and CR and LF in both orders. The s suffix keeps the zero
    // from ending the literal.
    const std::string frame = "!SetAddress\0\r"s + "\xFF\x11\x13\n\r";
    EXPECT_EQ(p.port.WriteStr(frame), int(frame.size()));
    EXPECT_EQ(p.pty.Read(frame.size()), frame);
}

TEST(WriteStr, AWriteTheDeviceNeverTakesFailsAfterItsLimit) {
    PortOnPty p;
    p.port.Timeouts.WriteTotalConstant = 200;
    // With no share per byte the limit stays at the constant and does not grow with the size of
    // the write.
    p.port.Timeouts.WriteTotalMultiplier = 0;
    p.port.Open();
    // nobody reads the far end, so the terminal's queue fills up and stays full
    try {
        // 1 << 20 is 1048576 bytes, far more than a terminal queues, so the write must stall part
        // of the way through.
        p.port.WriteStr(std::string(1 << 20, 'x'));
        FAIL() << "the write never ended";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(),
                  "WriteFile function failed (Error: " + std::to_string(ETIMEDOUT) + ")");
    }
    // Running out of time fails the one write but does not count as losing the line, so the port
    // stays open.
    EXPECT_TRUE(p.port.Connected());
}

TEST(ReadStr, TakesAtMostWhatWaitsWithoutWaiting) {
    PortOnPty p;
    std::string text = "old";
    // Asking for zero bytes is allowed on a closed port and still empties the text, so old content
    // can't be taken for data. Asking for one byte there throws.
    EXPECT_EQ(p.port.ReadStr(text, 0), 0);
    EXPECT_EQ(text, "");
    EXPECT_THROW(p.port.ReadStr(text, 1), EComPort);
    p.port.Open();
    EXPECT_EQ(p.port.ReadStr(text, 1), 0); // nothing waits: at once, empty
    EXPECT_EQ(text, "");
    p.pty.Write("ab\0"s);
    // The notification is the sign that the bytes have crossed the terminal; reading straight
    // after the write could find nothing yet.
    ASSERT_TRUE(PumpUntil([&] { return !p.counts.empty(); }));
    EXPECT_EQ(p.port.ReadStr(text, 1), 1);
    EXPECT_EQ(text, "a");
    // Five are asked for but only two of the three bytes are left, so the result is cut to what
    // waits.
    EXPECT_EQ(p.port.ReadStr(text, 5), 2);
    EXPECT_EQ(text, "b\0"s); // zero bytes pass like any other
}

TEST(OnRxChar, OneNotificationPerBatchAndNoneForLeftovers) {
    PortOnPty p;
    std::string byte;
    // Reads one byte of each batch on purpose, so that bytes are left over after the handler
    // returns.
    p.onRx = [&] { p.port.ReadStr(byte, 1); };
    p.port.Open();
    p.pty.Write("12345");
    ASSERT_TRUE(PumpUntil([&] { return !p.counts.empty(); }));
    // Keeps the loop running with four bytes unread; a port that announced leftovers again would
    // add more counts here.
    Pump(150);
    EXPECT_EQ(p.counts, std::vector<int>{5});
    p.pty.Write("6");
    ASSERT_TRUE(PumpUntil([&] { return p.counts.size() == 2; }));
    Pump(100);
    // The count is all that waits and not just what is new: four left from the first batch and the
    // "6" make the second 5.
    EXPECT_EQ(p.counts, (std::vector<int>{5, 5}));
}

TEST(OnRxChar, BytesArrivingDuringAHandlerAreAnnouncedAfterIt) {
    PortOnPty p;
    std::string byte;
    p.onRx = [&] {
        p.port.ReadStr(byte, 1);
        // Only the first notification writes. Without this test each one would cause the next,
        // without end.
        if (p.counts.size() == 1) {
            p.pty.Write("xy");
            usleep(20000); // let them land while we are still inside the handler
        }
    };
    p.port.Open();
    p.pty.Write("a");
    ASSERT_TRUE(PumpUntil([&] { return p.counts.size() == 2; }));
    // The "a" was read in the first handler, so just "x" and "y" are waiting when the second one
    // is called.
    EXPECT_EQ(p.counts[1], 2);
}

TEST(Close, DiscardsUnreadBytesAndStopsNotifications) {
    PortOnPty p;
    p.port.Open();
    p.pty.Write("abc");
    ASSERT_TRUE(PumpUntil([&] { return !p.counts.empty(); }));
    p.port.Close();
    EXPECT_FALSE(p.port.Connected());
    // Written while the port is closed. The fixture's terminal stays open, so the byte waits in
    // its input queue.
    p.pty.Write("d");
    Pump(100);
    EXPECT_EQ(p.counts.size(), 1u); // nothing after Close
    p.port.Open();
    std::string text;
    // Ten are asked for and one comes: Close throws away what is unread, whereas Open must not
    // flush, or the "d" would be gone too.
    EXPECT_EQ(p.port.ReadStr(text, 10), 1);
    EXPECT_EQ(text, "d"); // abc was discarded; d came while closed and waited in the terminal
}

TEST(HangUp, IsReportedOnceAndNothingSpins) {
    CaughtFailures failures;
    PortOnPty p;
    p.pty.DropSlave();
    p.port.Open();
    p.pty.HangUp();
    ASSERT_TRUE(PumpUntil([&] { return !failures.messages.empty(); }));
    // A descriptor that has hung up stays ready for poll for good, so a watch left on it would
    // wake the loop without pause. Both figures are taken after the report, so they cover only the
    // time that should be idle.
    const long before = ContextSwitches(), cpu = CpuMs();
    Pump(300);
    EXPECT_LT(ContextSwitches() - before, 20);
    EXPECT_LT(CpuMs() - cpu, 50);
    ASSERT_EQ(failures.messages.size(), 1u);
    // Error 5 is EIO, which a terminal returns once its other side is gone.
    EXPECT_EQ(failures.messages[0], "ClearCommError function failed (Error: 5)");
    EXPECT_TRUE(p.port.Connected());
    EXPECT_NO_THROW(p.port.Close());
    EXPECT_FALSE(p.port.Connected());
}

// An adapter behind a link, as /dev/serial/by-id names one: the terminal closed is the adapter
// pulled out, a new terminal behind the same link the adapter plugged back in.
struct AdapterBehindALink {
    TempDir dir;
    // Uses dir in its initializer, so it must stay declared after it.
    std::string link = dir.File("usb-FTDI_FT232R_A10K1ABC-if00-port0");
    // Held by pointer so that PlugBack can put another terminal, with another path, in its place.
    std::unique_ptr<Pty> pty = std::make_unique<Pty>();
    TComPort port;
    std::string received;

    AdapterBehindALink() {
        // The link has to exist before a test opens the port, since the port is given the link and
        // not the terminal's own path.
        Point();
        port.Port = link;
        port.OnRxChar = [this](TObject*, int count) {
            std::string batch;
            // Takes the whole announced count, so nothing is left over and received grows by
            // complete batches.
            port.ReadStr(batch, count);
            received += batch;
        };
        pty->DropSlave();
    }
    // As udev does: a new link renamed over the old one.
    void Point() const {
        // symlink fails if the name exists, so the new link is made beside the old one. The rename
        // then replaces it in one step, and the path is never missing in between.
        const std::string next = link + ".new";
        EXPECT_EQ(symlink(pty->path.c_str(), next.c_str()), 0);
        EXPECT_EQ(rename(next.c_str(), link.c_str()), 0);
    }
    void Pull() { pty->HangUp(); }
    // What udev does next: the link goes too.
    void Unlink() const { EXPECT_EQ(unlink(link.c_str()), 0); }
    void PlugBack() {
        pty = std::make_unique<Pty>();
        pty->DropSlave();
        // Comes last, so that a port which reacts to the link finds a finished terminal behind it.
        Point();
    }
};

// Whether this process still has the terminal of that name open. (Its name tells nothing: once
// free, its number may be another test's terminal the next moment.)
bool HoldsOpen(const std::string& path) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code err;
        // With an error code, a descriptor that was closed since it was listed gives an empty
        // target, which matches no path, where the other overload would throw.
        const std::string target = std::filesystem::read_symlink(fd.path(), err).string();
        // (" (deleted)" once the terminal is gone from /dev/pts)
        if (target == path || target == path + " (deleted)") return true;
    }
    return false;
}

TEST(HangUp, ThePortIsLetGoAtOnceAndOpenedAgainWhenTheAdapterReturns) {
    CaughtFailures failures;
    AdapterBehindALink a;
    int lost = 0;
    a.port.OnLost = [&](TObject*) { ++lost; };
    a.port.Open();
    const std::string oldName = a.pty->path;
    EXPECT_TRUE(HoldsOpen(oldName));
    a.Pull();
    // Lost becomes true without a call from the test: the event loop notices the hang-up.
    ASSERT_TRUE(PumpUntil([&] { return a.port.Lost(); }));
    EXPECT_EQ(failures.messages,
              std::vector<std::string>{"ClearCommError function failed (Error: 5)"});
    EXPECT_EQ(lost, 1);
    // nothing holds the old terminal: its name is free for the adapter to come back under
    EXPECT_FALSE(HoldsOpen(oldName));
    // waiting for it costs nothing
    const long before = ContextSwitches(), cpu = CpuMs();
    Pump(500);
    EXPECT_LT(ContextSwitches() - before, 10);
    EXPECT_LT(CpuMs() - cpu, 50);
    a.PlugBack();
    // Nobody calls Open here. The port finds the new terminal by itself under the name it was
    // given, although the path behind the link may differ.
    ASSERT_TRUE(PumpUntil([&] { return !a.port.Lost(); }));
    a.pty->Write("!adr7\r");
    ASSERT_TRUE(PumpUntil([&] { return a.received == "!adr7\r"; }));
    a.port.WriteStr("!GetAddress\r");
    EXPECT_EQ(a.pty->Read(12), "!GetAddress\r");
    EXPECT_EQ(failures.messages.size(), 1u);
    // Coming back is no loss, so the count stands until the second Pull raises it to 2.
    EXPECT_EQ(lost, 1);
    // and again
    a.Pull();
    ASSERT_TRUE(PumpUntil([&] { return a.port.Lost(); }));
    a.PlugBack();
    ASSERT_TRUE(PumpUntil([&] { return !a.port.Lost(); }));
    EXPECT_EQ(lost, 2);
}

TEST(HangUp, WithoutAnEventLoopTheNextWriteTriesThePortOnce) {
    // The earlier factory is kept and put back at the end, because the setting outlives this test
    // and later ones depend on notifications.
    const HandleWatchFactory loop = SetHandleWatchFactory(nullptr); // as tarvik-cli runs
    AdapterBehindALink a;
    a.port.Open();
    a.Pull();
    // (else the terminal's number, free again, may be another test's pty when the write tries it)
    a.Unlink();
    // With nothing watching the descriptor, the hang-up comes to light only when the port is used,
    // here by waiting for input.
    EXPECT_THROW(a.port.WaitForLine(1000), EComPort);
    EXPECT_TRUE(a.port.Lost());
    // A lost port still counts as open: Lost and Connected are true together until Close is
    // called.
    EXPECT_TRUE(a.port.Connected());
    try {
        a.port.WriteStr("!GetAddress\r");
        // Must not be FAIL, which would return before the factory is restored and the adapter
        // plugged back in.
        ADD_FAILURE() << "a write to a port that is not back succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(), OpenFailure(ENOENT));
    }
    a.PlugBack();
    // One call does both: it opens the port again and sends the 12 bytes, so the caller need not
    // repeat it.
    EXPECT_EQ(a.port.WriteStr("!GetAddress\r"), 12);
    EXPECT_FALSE(a.port.Lost());
    EXPECT_EQ(a.pty->Read(12), "!GetAddress\r");
    SetHandleWatchFactory(loop);
}

TEST(Quiet, AnOpenPortWithNothingArrivingCostsNoWakeUps) {
    PortOnPty p;
    p.port.Open();
    // Lets the wake-ups caused by opening pass before the figures are taken.
    Pump(50);
    const long before = ContextSwitches(), cpu = CpuMs();
    Pump(500);
    EXPECT_LT(ContextSwitches() - before, 10);
    EXPECT_LT(CpuMs() - cpu, 50);
    EXPECT_TRUE(p.counts.empty());
}

TEST(Settings, CompositeFlowControl) {
    // Hardware needs RTS handshake with CTS and no XON/XOFF either way; software needs RTS
    // disabled, no CTS and XON/XOFF both ways; none needs everything off. A mixture such as
    // XON/XOFF in one direction only reads as custom.
    struct Read {
        TRTSFlowControl rts;
        bool cts, xin, xout;
        TFlowControl expect;
    } reads[] = {
        {rtsHandshake, true, false, false, fcHardware}, {rtsDisable, false, true, true, fcSoftware},
        {rtsDisable, false, false, false, fcNone},      {rtsEnable, false, false, false, fcCustom},
        {rtsHandshake, false, false, false, fcCustom},  {rtsDisable, true, false, false, fcCustom},
        {rtsDisable, false, true, false, fcCustom},     {rtsHandshake, true, true, true, fcCustom},
        {rtsToggle, false, true, true, fcCustom},
    };
    for (const auto& r : reads) {
        TComFlowControl f;
        f.ControlRTS = r.rts;
        f.OutCTSFlow = r.cts;
        f.XonXoffIn = r.xin;
        f.XonXoffOut = r.xout;
        f.ControlDTR = dtrEnable;
        f.OutDSRFlow = true; // play no part
        EXPECT_EQ(f.FlowControl(), r.expect);
    }
    // Matches none of the named modes, so each change SetFlowControl makes can be seen, as can
    // each field it should leave alone.
    TComFlowControl messy;
    messy.ControlRTS = rtsToggle;
    messy.OutCTSFlow = true;
    messy.XonXoffIn = true;
    messy.ControlDTR = dtrHandshake;
    messy.OutDSRFlow = true;
    messy.XonChar = 1;
    for (TFlowControl v : {fcHardware, fcSoftware, fcNone, fcCustom}) {
        // Starts from a fresh copy, so no value profits from what the one before it set.
        TComFlowControl f = messy;
        f.SetFlowControl(v);
        EXPECT_EQ(f.FlowControl(), v == fcCustom ? fcCustom : v);
        EXPECT_EQ(f.ControlDTR, dtrHandshake);
        EXPECT_TRUE(f.OutDSRFlow);
        EXPECT_EQ(f.XonChar, 1);
        // Setting custom changes nothing, since it names no particular combination; the RTS, CTS
        // and XON/XOFF fields keep their mixture.
        if (v == fcCustom) {
            EXPECT_EQ(f.ControlRTS, rtsToggle);
            EXPECT_TRUE(f.OutCTSFlow && f.XonXoffIn && !f.XonXoffOut);
        }
    }
}

TEST(Settings, DesignValuesAndBufferSizes) {
    TComPort port;
    EXPECT_EQ(port.Name, "ComPort");
    EXPECT_EQ(port.Port, "COM1");
    EXPECT_EQ(port.BaudRate, br9600);
    EXPECT_EQ(port.CustomBaudRate, 9600);
    EXPECT_EQ(port.FlowControl.FlowControl(), fcNone);
    EXPECT_EQ(port.Timeouts.ReadInterval, -1);
    EXPECT_EQ(port.Timeouts.WriteTotalConstant, 1000);
    EXPECT_EQ(port.Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Buffer.InputSize(), 1024);
    EXPECT_TRUE(port.Events.Contains(evRx80Full));
    EXPECT_TRUE(port.StoredProps.Contains(spBasic));
    EXPECT_FALSE(port.StoredProps.Contains(spOthers));
    EXPECT_FALSE(port.Connected());
    // Odd sizes go down to the next even number, so 1025 becomes 1024 and 1 becomes 0. Even sizes
    // stay as they are, and a negative one is kept unrounded.
    for (auto [in, kept] : {std::pair{1025, 1024}, {7, 6}, {8, 8}, {1, 0}, {0, 0}, {-3, -3}}) {
        port.Buffer.SetInputSize(in);
        port.Buffer.SetOutputSize(in);
        EXPECT_EQ(port.Buffer.InputSize(), kept);
        EXPECT_EQ(port.Buffer.OutputSize(), kept);
    }
}

TEST(Settings, EndUpdateAppliesToAnOpenPort) {
    PortOnPty p;
    p.port.Open();
    // Updates nest: two calls here need two EndUpdate calls, and only the second brings the new
    // rate to the terminal.
    p.port.BeginUpdate();
    p.port.BeginUpdate();
    p.port.BaudRate = br19200;
    p.port.EndUpdate();
    EXPECT_EQ(KernelSettings(p.pty.slave).c_ospeed, 9600u); // still inside the outer update
    p.port.EndUpdate();
    EXPECT_EQ(KernelSettings(p.pty.slave).c_ospeed, 19200u);
}

TEST(OnRxChar, ANestedEventLoopInsideTheHandlerNeitherReentersNorSpins) {
    PortOnPty p;
    std::string byte;
    int depth = 0, deepest = 0;
    p.onRx = [&] {
        ++depth;
        // Would reach 2 if the nested loop called the handler while it is still running.
        deepest = std::max(deepest, depth);
        p.port.ReadStr(byte, 1);
        if (p.counts.size() == 1) {
            p.pty.Write("more");
            // The four unread bytes keep the descriptor readable all this time, so a watch still
            // active during the handler would wake the nested loop over and over.
            const long before = ContextSwitches(), cpu = CpuMs();
            Pump(200); // a modal box would spin this loop
            EXPECT_LT(ContextSwitches() - before, 20);
            EXPECT_LT(CpuMs() - cpu, 50);
        }
        --depth;
    };
    p.port.Open();
    p.pty.Write("a");
    ASSERT_TRUE(PumpUntil([&] { return p.counts.size() >= 2; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(p.counts[1], 4); // the bytes that came meanwhile, announced once afterwards
}

TEST(Close, DestroyingAnOpenPortDiscardsAndReleasesIt) {
    Pty pty;
    {
        TComPort port;
        port.Port = pty.path;
        port.Open();
        pty.Write("stale");
        // Waits until all five bytes are in the terminal's queue. If the port went away sooner,
        // the later zero could just mean that they had not arrived.
        ASSERT_TRUE(PumpUntil([&] {
            int n = 0;
            return ioctl(pty.slave, FIONREAD, &n) == 0 && n == 5;
        }));
    }
    // Starts at -1, so the zero checked below must have come from the kernel.
    int waiting = -1;
    ASSERT_EQ(ioctl(pty.slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    TComPort again; // and the device is free again
    again.Port = pty.path;
    EXPECT_NO_THROW(again.Open());
}
