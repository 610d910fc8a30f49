/*
 * Drives the real window through its widgets while the test plays the sensor at the far end of a
 * pseudo-terminal. A click is checked by the bytes that arrive there; a reply written there shows
 * in the label and the title once the event loop has run. Failures land in a list, and a dialog
 * blocks the click that opened it, so a ModalAnswerer has to exist before that click. Form1,
 * rxChar and rxBuffer are globals that the fixture resets, and the settings come from tarvik.ini
 * in the current folder.
 */
#include "AddressProtocol.h"
#include "Forms.h"
#include "QtText.h"
#include "QtWidgets.h"
#include "TestKit.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvik;
using namespace tarvik::testkit;
using namespace std::string_literals;

namespace {

const QString kTitle = QString::fromUtf8(" Конфигуратор адресов ВЕЛТОН 2014 V1.1");
const QString kBadAddress = QString::fromUtf8("Адрес может быть только из 1 символа!");
// Takes the address as Windows-1251 bytes, as it travels on the wire: "\xC4" gives a text ending
// in Д.
QString Label(const std::string& address) {
    return QString::fromUtf8("Адрес устройства №") + FromCp1251(address);
}

QString Caption(const TLabel* l) {
    return FromCp1251(l->Caption());
}
void SetCaption(TLabel* l, const QString& text) {
    l->SetCaption(ToCp1251(text).value());
}

// The real window, in a scratch folder, with its port on a pseudo-terminal.
class Window : public testing::Test {
  protected:
    // The folder changes before the window exists, because creation reads tarvik.ini by its
    // relative name. Port is set last, on the new window; a test that calls Create again loses
    // this value and names the port in the file instead.
    void SetUp() override {
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
        rxChar.clear();
        rxBuffer.clear();
        Create();
        Form1->ComPort->Port = pty.path;
    }
    // Also replaces a living window, which is how a test starts over with a new tarvik.ini.
    // TearDown sets Form1 to null so that the delete here does not meet a stale pointer in the
    // next test.
    void Create() {
        delete Form1;
        Form1 = new TForm1;
        Form1->DoCreate();
        Form1->Show();
    }
    void TearDown() override {
        delete Form1;
        Form1 = nullptr;
        // dir_ is destroyed after TearDown, so the process has to leave the scratch folder first.
        ASSERT_EQ(chdir("/"), 0);
    }
    // The click opens the port settings dialog and returns once it has been answered with OK, so
    // the connection can be checked right away.
    void Open() {
        ModalAnswerer setup;
        Q(Form1->btnOpen)->click();
        ASSERT_TRUE(Form1->ComPort->Connected());
    }
    // Replies are handled in the event loop, so the label is polled while the loop runs, for at
    // most PumpUntil's default of 2000 ms.
    bool LabelShows(const QString& text) {
        return PumpUntil([&] { return Caption(Form1->lblAdr) == text; });
    }

    // These are built before SetUp and destroyed after TearDown, so they outlast the window: the
    // failure handler is in place while the window is created, and the terminal is still there
    // when its port goes.
    TempDir dir_;
    CaughtFailures failures;
    Pty pty;
};

TEST_F(Window, StartsWithOnlyTheOpenButton) {
    EXPECT_EQ(Q(Form1)->windowTitle(), kTitle);
    EXPECT_TRUE(Q(Form1->btnOpen)->isEnabled());
    EXPECT_FALSE(Q(Form1->btnGetAdr)->isEnabled());
    EXPECT_FALSE(Q(Form1->btnSetAdr)->isEnabled());
    EXPECT_EQ(Caption(Form1->lblAdr), "");
    EXPECT_EQ(Q(Form1->txtAdr)->text(), "");
    EXPECT_FALSE(Form1->ComPort->Connected());
    // A widget has the focus only in the active window, and activation arrives as an event, hence
    // the wait.
    QApplication::setActiveWindow(Q(Form1));
    ASSERT_TRUE(PumpUntil([] { return Q(Form1->btnOpen)->hasFocus(); }));
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(Window, LayoutAsDesigned) {
    EXPECT_EQ(Q(Form1)->size(), QSize(396, 169));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(Q(Form1)->minimumSize(), Q(Form1)->maximumSize());
    EXPECT_EQ(Q(Form1)->pos(), QPoint(338, 121));
    EXPECT_TRUE(Q(Form1)->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Q(Form1)->windowFlags() & Qt::WindowMaximizeButtonHint);
    struct Case {
        TControl* c;
        QRect bounds;
    } fixed[] = {
        {Form1->StatusBar1, {0, 152, 396, 17}}, {Form1->GroupBox1, {4, 4, 389, 145}},
        {Form1->btnGetAdr, {272, 72, 109, 25}}, {Form1->btnSetAdr, {272, 104, 109, 25}},
        {Form1->btnOpen, {272, 40, 109, 25}},   {Form1->txtAdr, {196, 108, 29, 21}},
    };
    for (const auto& c : fixed)
        EXPECT_EQ(Q(c.c)->geometry(), c.bounds) << Q(c.c)->metaObject()->className();
    // Labels keep their designed place and fit their text; the warning fits its 341 pixels.
    struct Label {
        QLabel* l;
        QPoint at;
        int pixels, maxWidth;
    } labels[] = {{Q(Form1->Label1), {24, 12}, 11, 341},
                  {Q(Form1->lblAdr), {24, 72}, 19, 7},
                  {Q(Form1->Label2), {24, 112}, 11, 160}};
    // The width is bounded from both sides: at least what the font needs for the text, at most the
    // designed room. The empty address label may still take up to 7 pixels.
    for (const auto& c : labels) {
        EXPECT_EQ(c.l->pos(), c.at);
        EXPECT_EQ(c.l->font().pixelSize(), c.pixels);
        EXPECT_TRUE(c.l->font().bold());
        EXPECT_LE(c.l->width(), c.maxWidth) << c.l->text().toStdString();
        EXPECT_GE(c.l->width(), QFontMetrics(c.l->font()).horizontalAdvance(c.l->text()));
    }
    EXPECT_EQ(Q(Form1->Label1)->palette().color(QPalette::WindowText), QColor(Qt::red));
    // the one panel spans the bar, and its text is not clipped
    const QLabel* panel = Q(Form1->StatusBar1)->findChild<QLabel*>();
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 396, 17));
    EXPECT_GE(panel->contentsRect().height(), QFontMetrics(panel->font()).height());
    EXPECT_TRUE(panel->text().endsWith(QString::fromUtf8("   01.10.2014  Дорогу осилит идущий!")));
    // tab order: the address buttons, the open button, the edit box
    EXPECT_EQ(Q(Form1->btnGetAdr)->nextInFocusChain(), Q(Form1->btnSetAdr));
    EXPECT_EQ(Q(Form1->btnSetAdr)->nextInFocusChain(), Q(Form1->btnOpen));
    EXPECT_EQ(Q(Form1->btnOpen)->nextInFocusChain(), Q(Form1->txtAdr));
}

TEST_F(Window, LabelGrowsAndShrinksWithItsText) {
    // The width of the empty label is measured, not assumed to be 0, and has to come back exactly
    // once the text is removed.
    const int empty = Q(Form1->lblAdr)->width();
    SetCaption(Form1->lblAdr, Label("5"));
    EXPECT_GT(Q(Form1->lblAdr)->width(), 150);
    EXPECT_EQ(Q(Form1->lblAdr)->x(), 24);
    SetCaption(Form1->lblAdr, QString());
    EXPECT_EQ(Q(Form1->lblAdr)->width(), empty);
}

TEST_F(Window, LabelsTakeAnAmpersandAsMnemonicPrefix) {
    // The label measures what it draws: "&" before a character underlines it, "&&" is one
    // "&", and the "&" that a sensor at address "&" puts last draws nothing.
    const QFontMetrics m(Q(Form1->lblAdr)->font());
    struct Case {
        QString caption, drawn;
    } cases[] = {
        {Label("&"), Label("")}, {"a&&b", "a&b"}, {"&x", "x"}, {"&", " "}, {"a&b&&", "ab&"}};
    // The caption reads back with its ampersands, while the width follows the drawn text: "a&b&&"
    // is kept as it is but measures like "ab&". A lone "&" measures like one space.
    for (const auto& c : cases) {
        SetCaption(Form1->lblAdr, c.caption);
        EXPECT_EQ(Caption(Form1->lblAdr), c.caption);
        EXPECT_EQ(Q(Form1->lblAdr)->width(), m.horizontalAdvance(c.drawn))
            << c.caption.toStdString();
    }
}

TEST_F(Window, OpenClickOpensAndSwapsTheButtons) {
    QApplication::setActiveWindow(Q(Form1));
    // Qt moves the focus on when the focused widget is disabled, and the edit box follows btnOpen
    // in the tab order. Starting with the focus on btnOpen makes the later check on txtAdr mean
    // something.
    Q(Form1->btnOpen)->setFocus();
    Open();
    EXPECT_FALSE(Q(Form1->btnOpen)->isEnabled());
    EXPECT_TRUE(Q(Form1->btnGetAdr)->isEnabled());
    EXPECT_TRUE(Q(Form1->btnSetAdr)->isEnabled());
    EXPECT_FALSE(Q(Form1->txtAdr)->hasFocus()); // the window keeps the focus
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(Window, AnOpenThatFailsLeavesTheWindowAsItWas) {
    Form1->ComPort->Port = dir_.File("nothing-here");
    {
        // Cancelling the dialog does not cancel the open: the port set above is still tried, and
        // error 2 is ENOENT for the missing path. The block ends this answerer before Open creates
        // its own.
        ModalAnswerer cancel({}, [](QWidget* d) { FormOf(d)->SetModalResult(mrCancel); });
        Q(Form1->btnOpen)->click();
        EXPECT_EQ(cancel.dialogs, 1);
    }
    ASSERT_EQ(failures.messages, std::vector<std::string>{"Unable to open com port (Error: 2)"});
    EXPECT_TRUE(Q(Form1->btnOpen)->isEnabled());
    EXPECT_FALSE(Q(Form1->btnGetAdr)->isEnabled());
    // the user can try again
    Form1->ComPort->Port = pty.path;
    Open();
    EXPECT_FALSE(Q(Form1->btnOpen)->isEnabled());
}

TEST_F(Window, SettingsAreLoadedAtCreationAndStoredOnEveryOpenClick) {
    EXPECT_NE(access("tarvik.ini", F_OK), 0); // creating the window wrote nothing
    // Written before Create, which loads it. StopBits, DataBits, Parity and FlowControl are left
    // out, so the file compared after Open shows the defaults filled in beside the kept 19200.
    WriteFile("tarvik.ini", "[ComPort]\nPort=" + pty.path + "\nBaudRate=19200\n");
    Create();
    EXPECT_EQ(Form1->ComPort->Port, pty.path);
    EXPECT_EQ(Form1->ComPort->BaudRate, br19200);
    Open();
    EXPECT_EQ(ReadFile("tarvik.ini"), "[ComPort]\nPort=" + pty.path +
                                          "\nBaudRate=19200\nStopBits=1\nDataBits=8\n"
                                          "Parity=None\nFlowControl=None\n");
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(Window, AReadOnlySettingsFileKeepsThePortClosed) {
    WriteFile("tarvik.ini", "[ComPort]\nPort=" + pty.path + "\n");
    // Mode 0444 still lets Create read the file, but storing on the click fails. Open() is not
    // used below because it asserts a connection.
    ASSERT_EQ(chmod("tarvik.ini", 0444), 0);
    Create();
    ModalAnswerer setup;
    Q(Form1->btnOpen)->click();
    EXPECT_EQ(failures.messages, std::vector<std::string>{"Failed to store settings"});
    EXPECT_FALSE(Form1->ComPort->Connected());
    EXPECT_TRUE(Q(Form1->btnOpen)->isEnabled());
}

// Needs no window, hence TEST without the fixture. The vectors hold the boxes in the order they
// were shown, the error box first.
TEST(Boxes, CaptionedWithTheApplicationTitleWithOnePlainOkButton) {
    ModalAnswerer answer;
    ShowErrorBox("Unable to open com port (Error: 2)");
    ShowMessage(protocol::kBadAddressMessage);
    const std::string title = QApplication::applicationName().toStdString();
    EXPECT_EQ(answer.captions, (std::vector<std::string>{title, title}));
    EXPECT_EQ(answer.icons, (std::vector<int>{QMessageBox::Critical, QMessageBox::NoIcon}));
    EXPECT_EQ(answer.texts, (std::vector<std::string>{"Unable to open com port (Error: 2)",
                                                      kBadAddress.toStdString()}));
    // the platform theme gives standard buttons an icon on some desktops; ours have none
    EXPECT_EQ(answer.buttonsWithIcons, 0);
}

TEST_F(Window, ReadClickWritesTheFrameAndNothingElse) {
    Open();
    // The "x" is a marker: a read request leaves the label alone, while a write request clears it.
    // Two frames of 12 bytes make the 24 read below.
    SetCaption(Form1->lblAdr, "x");
    Q(Form1->btnGetAdr)->click();
    Q(Form1->btnGetAdr)->click();
    EXPECT_EQ(pty.Read(24), "!GetAddress\r!GetAddress\r");
    EXPECT_EQ(Caption(Form1->lblAdr), "x");
    EXPECT_EQ(Q(Form1)->windowTitle(), kTitle);
}

// An address is accepted when it is exactly one character with a Windows-1251 byte. Accepted or
// refused, the click clears the label; a refusal also empties the edit box, shows the message and
// sends nothing.
TEST_F(Window, WriteClickTable) {
    Open();
    struct Case {
        QString typed;
        std::string wire;  // what reaches the sensor
        QString editAfter; // the edit box afterwards
        bool refused;
    } cases[] = {
        {"", "", "", true},
        {"55", "", "", true},
        {" 5", "", "", true},
        {"5", "!SetAddress5\r", "5", false},
        {" ", "!SetAddress \r", " ", false},
        {"!", "!SetAddress!\r", "!", false},
        {QString::fromUtf8("Ж"), "!SetAddress\xC6\r", QString::fromUtf8("Ж"), false},
        {QString::fromUtf8("ä"), "", "", true}, // no Windows-1251 byte: never sent as "?"
        {QString::fromUtf8("😀"), "", "", true},
    };
    for (const auto& c : cases) {
        ModalAnswerer answer;
        SetCaption(Form1->lblAdr, "old");
        Q(Form1->txtAdr)->setText(c.typed);
        Q(Form1->btnSetAdr)->click();
        EXPECT_EQ(Caption(Form1->lblAdr), "");
        EXPECT_EQ(Q(Form1->txtAdr)->text(), c.editAfter);
        EXPECT_EQ(answer.texts, c.refused ? std::vector<std::string>{kBadAddress.toStdString()}
                                          : std::vector<std::string>{});
        // Asks for one byte more than expected, so a surplus byte would show: "5" gives a frame of
        // 13 bytes and 14 are requested. Where nothing should come, the wait is shorter.
        EXPECT_EQ(pty.Read(c.wire.size() + 1, c.wire.empty() ? 50 : 300), c.wire)
            << c.typed.toStdString();
    }
}

TEST_F(Window, RepliesShowTheAddressWhetherBurstOrByteByByte) {
    Open();
    // The s suffix keeps the leading zero byte, which would otherwise end the string. Both bytes
    // before "!" are noise that must not spoil the reply.
    pty.Write("\x00\xFF!adr5\r"s);
    ASSERT_TRUE(LabelShows(Label("5")));
    EXPECT_EQ(Q(Form1)->windowTitle(), "adr5");
    for (char c : "!adr&\r"s.substr(0, 6)) {
        // Running the loop between bytes lets the window see the reply in pieces, so it has to be
        // put together across several reads.
        pty.Write(std::string(1, c));
        Pump(5);
    }
    ASSERT_TRUE(LabelShows(Label("&")));
    EXPECT_EQ(Q(Form1)->windowTitle(), "adr&");
    // a wrong-case reply changes nothing
    pty.Write("!ADR7\r");
    // Nothing is expected to change, so there is no condition to wait for, just a fixed time in
    // which a wrong change could appear.
    Pump(100);
    EXPECT_EQ(Caption(Form1->lblAdr), Label("&"));
    // a Cyrillic address is shown as the letter
    pty.Write("!adr\xC4\r");
    ASSERT_TRUE(LabelShows(Label("\xC4")));
}

TEST_F(Window, AReplyWhileTheMessageIsOpenIsShownAtOnce) {
    Open();
    QString seenDuring;
    ModalAnswerer answer([&] {
        // No "\r" is sent: the five bytes "!adr9" are enough for the address to show. The label is
        // copied here, inside the dialog's loop, because the click below returns after the box has
        // closed.
        pty.Write("!adr9");
        PumpUntil([] { return Q(Form1)->windowTitle() == "adr9"; });
        seenDuring = Caption(Form1->lblAdr);
    });
    // Two characters are refused, which is what opens the message box.
    Q(Form1->txtAdr)->setText("12");
    Q(Form1->btnSetAdr)->click();
    EXPECT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(seenDuring, Label("9"));
}

TEST_F(Window, AHangUpIsShownOnceAndTheProgramGoesOn) {
    Open();
    pty.Write("!adr5\r");
    ASSERT_TRUE(LabelShows(Label("5")));
    pty.Write("!ad"); // half a reply when the adapter goes
    Pump(100);
    pty.DropSlave();
    pty.HangUp();
    ASSERT_TRUE(PumpUntil([&] { return !failures.messages.empty(); }));
    // Gives a repeated report time to arrive before the count is checked.
    Pump(200);
    EXPECT_EQ(failures.messages.size(), 1u);
    EXPECT_EQ(Caption(Form1->lblAdr), "") << "the old sensor's address stays on show";
    // The half reply "!ad" is dropped with the connection; left in the buffer, it would run into
    // the first bytes of the next one.
    EXPECT_EQ(rxBuffer, "");
    EXPECT_TRUE(Q(Form1->btnGetAdr)->isEnabled());
    EXPECT_FALSE(Q(Form1->btnOpen)->isEnabled());
    // a pseudo-terminal's name goes to the next terminal opened: the port is not opened again
    // under it, and the press says the device is gone; nothing hangs
    Q(Form1->btnGetAdr)->click();
    EXPECT_EQ(failures.messages.size(), 2u);
    EXPECT_EQ(failures.messages[1], "WriteFile function failed (Error: 5)");
}

TEST_F(Window, TheAdapterBackBehindItsLinkIsReadWithoutARestart) {
    const std::string link = dir_.File("adapter");
    // symlink refuses a name that exists, so the new link is made beside the old one and renamed
    // over it. The rename replaces it in one step, and the name is at no moment missing.
    const auto point = [&](const std::string& to) {
        ASSERT_EQ(symlink(to.c_str(), (link + ".new").c_str()), 0);
        ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    };
    point(pty.path);
    Form1->ComPort->Port = link;
    WriteFile("tarvik.ini", "[ComPort]\nPort=" + link + "\n");
    Form1->ComPort->LoadSettings(stIniFile, "./tarvik.ini");
    Open();
    pty.DropSlave();
    pty.HangUp();
    ASSERT_TRUE(PumpUntil([&] { return Form1->ComPort->Lost(); }));
    Pty back; // another sensor, on the adapter plugged back
    back.DropSlave();
    point(back.path);
    // No click comes before this: the port finds the device behind the link again while the event
    // loop runs.
    ASSERT_TRUE(PumpUntil([&] { return !Form1->ComPort->Lost(); }));
    Q(Form1->btnGetAdr)->click();
    EXPECT_EQ(back.Read(12), "!GetAddress\r");
    back.Write("!adr8\r");
    EXPECT_TRUE(LabelShows(Label("8")));
    EXPECT_EQ(failures.messages.size(), 1u) << "the loss is told once; the return not at all";
    EXPECT_FALSE(Q(Form1->btnOpen)->isEnabled());
}

} // namespace

namespace {

TEST_F(Window, EightMebibytesOfNoiseThenARealReply) {
    Open();
    // The far end writes the noise and the reply in one go; it waits whenever the terminal is
    // full, and only the window's reading lets it go on.
    std::thread sensor([&] { pty.Write(std::string(8 << 20, 'x') + "!adr4\r"); });
    // The result is kept and checked after the join, because an ASSERT returning early would
    // destroy a thread that is still joinable, which ends the program. The limit is two minutes.
    const bool shown = PumpUntil([&] { return Caption(Form1->lblAdr) == Label("4"); }, 120000);
    sensor.join();
    EXPECT_TRUE(shown);
    // Noise must not pile up: what stays buffered is no longer than "!adr4".
    EXPECT_LE(rxBuffer.size(), 5u);
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(Window, APortHeldByAnotherProgramIsRefused) {
    // flock locks belong to the open file, not to the process, so a second open here stands in for
    // another program. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    {
        ModalAnswerer setup;
        Q(Form1->btnOpen)->click();
    }
    EXPECT_EQ(failures.messages, std::vector<std::string>{"Unable to open com port (Error: " +
                                                          std::to_string(EWOULDBLOCK) + ")"});
    EXPECT_TRUE(Q(Form1->btnOpen)->isEnabled());
    close(other);
}

TEST_F(Window, AWriteHeldByFlowControlFailsInTimeAndTheWindowGoesOn) {
    WriteFile("tarvik.ini", "[ComPort]\nPort=" + pty.path + "\nFlowControl=Software\n");
    Create();
    Open();
    pty.Write("\x13"); // XOFF: the far end holds our output
    // The XOFF has to take effect before the click, or the frame would go out at once.
    Pump(50);
    Q(Form1->btnGetAdr)->click(); // 12 bytes: 1000 + 100 x 12 ms at most
    ASSERT_EQ(failures.messages.size(), 1u);
    EXPECT_EQ(failures.messages[0],
              "WriteFile function failed (Error: " + std::to_string(ETIMEDOUT) + ")");
    pty.Write("\x11"); // XON: released
    Pump(50);
    Q(Form1->btnGetAdr)->click();
    // Asks for 13 bytes where one frame has 12, so a remnant of the held frame would show up.
    EXPECT_EQ(pty.Read(13, 300), "!GetAddress\r"); // the held frame was never taken
    EXPECT_EQ(failures.messages.size(), 1u);
}

TEST_F(Window, ClicksWhileRepliesStreamIn) {
    Open();
    std::atomic<bool> stop{false};
    // Replies keep coming from a second thread while this one clicks, so reading and writing
    // overlap on the same port.
    std::thread sensor([&] {
        while (!stop) {
            WriteAll(pty.master, "!adr8\r");
            usleep(200);
        }
    });
    std::string wire;
    for (int i = 0; i < 50; ++i) {
        Q(Form1->btnGetAdr)->click();
        Pump(2);
        // The short wait may return less than a whole frame; the rest is collected after the loop,
        // up to 12 x 50 = 600 bytes in all. Comparing the joined text shows that no frame is lost,
        // torn or doubled.
        wire += pty.Read(12, 5);
    }
    stop = true;
    sensor.join();
    wire += pty.Read(12 * 50 - wire.size(), 1000);
    std::string expect;
    for (int i = 0; i < 50; ++i)
        expect += "!GetAddress\r";
    EXPECT_EQ(wire, expect);
    ASSERT_TRUE(LabelShows(Label("8")));
    EXPECT_TRUE(failures.messages.empty());
}

} // namespace

namespace {
TEST_F(Window, EnterPressesTheFocusedButtonButNothingFromTheEditBox) {
    QApplication::setActiveWindow(Q(Form1));
    Q(Form1->txtAdr)->setFocus();
    QTest::keyClick(Q(Form1->txtAdr), Qt::Key_Return);
    Pump(20);
    EXPECT_FALSE(Form1->ComPort->Connected()); // no button is the default
    Q(Form1->btnOpen)->setFocus();
    // Has to exist before the key press, which returns only after the settings dialog has closed.
    ModalAnswerer setup;
    QTest::keyClick(Q(Form1->btnOpen), Qt::Key_Return);
    EXPECT_EQ(setup.dialogs, 1);
    EXPECT_TRUE(Form1->ComPort->Connected());
}
} // namespace
