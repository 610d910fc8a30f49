/*
 * Checks the list of serial ports and the setup dialog built on it, using a made-up sysfs folder
 * in place of the machine's own. FakeSysfs creates, adds and removes entries, EnumComPorts turns
 * them into /dev paths, and TComSetupFrm offers those in its first combo box. Some tests build the
 * form directly and call Apply to copy the picks into the TComPort; others run it through
 * EditComPort, with a ModalAnswerer acting as the user while that call blocks. The plug tests
 * change the folder under an open dialog and pump events until its list follows.
 */
#include "ComSetup.h"
#include "QtWidgets.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <unistd.h>

using namespace tarvik;
using namespace tarvik::testkit;
namespace fs = std::filesystem;

namespace {

// A made-up /sys/class/tty.
class FakeSysfs {
  public:
    // `type` for on-board ports; "" for others. Without a driver a terminal is no port.
    void Add(const std::string& name, bool driver = true, const std::string& type = "") {
        // Plain folders stand in for the links of the real sysfs. The type file is written only
        // when a type is given.
        const fs::path entry = fs::path(dir.path) / name;
        fs::create_directories(entry);
        if (driver) fs::create_directories(entry / "device" / "driver");
        if (!type.empty()) WriteFile((entry / "type").string(), type + "\n");
    }
    // Comes into the list folder at once, as a device's entry does.
    void Plug(const std::string& name) {
        // The entry is built beside the list folder and then renamed into it, so a watching dialog
        // cannot catch it half made, without its driver. Sharing a parent folder keeps both on one
        // file system, which the rename needs.
        const fs::path staging = fs::path(dir.path).parent_path() /
                                 (fs::path(dir.path).filename().string() + "-" + name);
        fs::create_directories(staging / "device" / "driver");
        fs::rename(staging, fs::path(dir.path) / name);
    }
    void Unplug(const std::string& name) { fs::remove_all(fs::path(dir.path) / name); }
    std::string Root() const { return dir.path; }
    TempDir dir;
};

QStringList Entries(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace

// Names are compared character by character, not by number, so ttyS10 comes before ttyS2.
TEST(EnumComPorts, ListsRealPortsSortedAsPlainText) {
    FakeSysfs sys;
    sys.Add("ttyUSB0");
    sys.Add("ttyACM1");
    sys.Add("ttyS1", true, "4");
    sys.Add("ttyS10", true, "4");
    sys.Add("ttyS2", true, "4");
    sys.Add("ttyS3", true, "0"); // registered, but no UART
    sys.Add("tty0", false);      // a virtual console
    sys.Add("ptmx", false);
    const std::vector<std::string> expect{"/dev/ttyACM1", "/dev/ttyS1", "/dev/ttyS10", "/dev/ttyS2",
                                          "/dev/ttyUSB0"};
    EXPECT_EQ(EnumComPorts(sys.Root()), expect);
    // A root that does not exist gives an empty list, not an error.
    EXPECT_TRUE(EnumComPorts(sys.dir.File("missing")).empty());
}

// The second argument is the port currently set. The pseudo-terminal has no entry in the fake
// folder, so it can enter the list only through that argument.
TEST(EnumComPorts, KeepsTheCurrentPortWhenItIsAnUnlistedTerminal) {
    FakeSysfs sys;
    sys.Add("ttyUSB0");
    Pty pty;
    auto ports = EnumComPorts(sys.Root(), pty.path);
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_NE(std::find(ports.begin(), ports.end(), pty.path), ports.end());
    // In each of these calls the one entry is ttyUSB0: the current port adds nothing if it is
    // already listed, is not a device, or does not exist.
    EXPECT_EQ(EnumComPorts(sys.Root(), "/dev/ttyUSB0").size(), 1u);          // listed already
    EXPECT_EQ(EnumComPorts(sys.Root(), sys.dir.File("ttyUSB0")).size(), 1u); // no device
    EXPECT_EQ(EnumComPorts(sys.Root(), "/dev/ttyNothing9").size(), 1u);
    // a device that sysfs knows and turned down (no UART) is not brought back
    sys.Add("null", false);
    EXPECT_EQ(EnumComPorts(sys.Root(), "/dev/null").size(), 1u);
}

TEST(EnumComPorts, KeepsALinkToAListedPortUnderItsOwnName) {
    // /dev/serial/by-id/... names an adapter whichever socket it is in; its target is listed
    // too, and the dialog must not drop the link for it.
    FakeSysfs sys;
    sys.Add("null"); // the link's target stands for the adapter: listed as /dev/null
    const std::string link = sys.dir.File("usb-FTDI_FT232R_A10K1ABC-if00-port0");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    const std::vector<std::string> both{"/dev/null", link};
    auto ports = EnumComPorts(sys.Root(), link);
    // Sorting makes the check independent of where the current port was inserted. The expected
    // order relies on the temporary path sorting after /dev/null, as one under /tmp does.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, both);
    TComPort port;
    port.Port = link;
    TComSetupFrm f(port, sys.Root());
    EXPECT_EQ(Q(f.Combo1)->currentText(), QString::fromStdString(link));
    // Apply must write the link's own name and not the device it resolves to, or the setting would
    // no longer follow the adapter.
    f.Apply();
    EXPECT_EQ(port.Port, link);
}

// GoogleTest builds a new fixture for each test, so changes to the port or to the folder do not
// carry over. The sorted list starts as ttyS0, ttyS1, ttyUSB0, and tests that pick by index depend
// on that.
class Setup : public testing::Test {
  protected:
    void SetUp() override {
        sys.Add("ttyUSB0");
        sys.Add("ttyS0", true, "4");
        sys.Add("ttyS1", true, "4");
    }
    FakeSysfs sys;
    TComPort port;
};

TEST_F(Setup, LayoutAsDesigned) {
    TComSetupFrm f(port, sys.Root());
    EXPECT_EQ(Q(&f)->windowTitle(), "Setup");
    EXPECT_EQ(Q(&f)->size(), QSize(231, 216));
    EXPECT_EQ(Q(f.GroupBox1)->geometry(), QRect(8, 8, 217, 169));
    EXPECT_EQ(Q(f.GroupBox1)->title(), " Settings ");
    QLabel* labels[] = {Q(f.Label1), Q(f.Label2), Q(f.Label3),
                        Q(f.Label4), Q(f.Label5), Q(f.Label6)};
    TComComboBox* combos[] = {f.Combo1, f.Combo2, f.Combo3, f.Combo4, f.Combo5, f.Combo6};
    const char* captions[] = {"Port",      "Baud rate", "Data bits",
                              "Stop bits", "Parity",    "Flow control"};
    // Label, caption, combo box and property are matched by index, so the TComProperty values must
    // run in the dialog's order from cpPort. Rows are 24 pixels apart: for i = 5 the label is at y
    // = 144 and the combo box at 136.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i]->pos(), QPoint(8, 24 + 24 * i));
        EXPECT_EQ(labels[i]->text(), captions[i]);
        EXPECT_EQ(Q(combos[i])->geometry(), QRect(80, 16 + 24 * i, 129, 21));
        EXPECT_EQ(combos[i]->ComProperty(), TComProperty(cpPort + i));
        EXPECT_FALSE(Q(combos[i])->isEditable());
        EXPECT_EQ(Q(combos[i])->maxVisibleItems(), 8);
        // Tab goes down the combo boxes and on to the OK button. The cast gives both branches of
        // the conditional a common type.
        EXPECT_EQ(Q(combos[i])->nextInFocusChain(),
                  i < 5 ? static_cast<QWidget*>(Q(combos[i + 1])) : Q(f.Button1));
    }
    EXPECT_EQ(Q(f.Button1)->geometry(), QRect(70, 184, 75, 25));
    EXPECT_EQ(Q(f.Button2)->geometry(), QRect(150, 184, 75, 25));
    EXPECT_TRUE(Q(f.Button1)->isDefault());
    EXPECT_EQ(Q(f.Button1)->nextInFocusChain(), Q(f.Button2));
    EXPECT_EQ(Entries(Q(f.Combo2)).size(), 16);
    EXPECT_EQ(Entries(Q(f.Combo2)).front(), "Custom");
    EXPECT_EQ(Entries(Q(f.Combo4)), QStringList({"1", "1.5", "2"}));
    EXPECT_EQ(Entries(Q(f.Combo6)), QStringList({"Hardware", "Software", "None", "Custom"}));
}

// Apply writes back what the first combo box shows, not what the port held, so opening the dialog
// and pressing OK can change the name. COM numbers start at 1 and ttyS numbers at 0: COM2 is
// ttyS1, while COM7 would be ttyS6, which is not listed.
TEST_F(Setup, OpensOnTheCurrentValues) {
    struct Case {
        std::string current;
        QString shown;
        std::string afterOk;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/TTYusb0", "/dev/ttyUSB0", "/dev/ttyUSB0"}, // the list's own letter case wins
        {"COM2", "/dev/ttyS1", "/dev/ttyS1"},             // a Windows name finds its device
        {"COM7", "", ""},                                 // not listed: nothing picked, emptied
        {"", "", ""},
    };
    for (const auto& c : cases) {
        port.Port = c.current;
        TComSetupFrm f(port, sys.Root());
        EXPECT_EQ(Q(f.Combo1)->currentText(), c.shown) << c.current;
        EXPECT_EQ(Q(f.Combo2)->currentText(), "9600");
        EXPECT_EQ(Q(f.Combo3)->currentText(), "8");
        EXPECT_EQ(Q(f.Combo4)->currentText(), "1");
        EXPECT_EQ(Q(f.Combo5)->currentText(), "None");
        EXPECT_EQ(Q(f.Combo6)->currentText(), "None");
        f.Apply();
        EXPECT_EQ(port.Port, c.afterOk) << c.current;
        EXPECT_EQ(port.BaudRate, br9600);
    }
}

TEST_F(Setup, OkAppliesThePicksInOneUpdate) {
    port.Port = "COM7";
    // The answerer must exist before EditComPort is called, because that call does not return
    // until the dialog closes.
    ModalAnswerer answer({}, [](QWidget* d) {
        auto* f = dynamic_cast<TComSetupFrm*>(FormOf(d));
        // The port is picked by its text, since its position depends on what else is listed; the
        // other lists are fixed and can be picked by index.
        Q(f->Combo1)->setCurrentIndex(Q(f->Combo1)->findText("/dev/ttyS0"));
        Q(f->Combo2)->setCurrentIndex(0); // Custom
        Q(f->Combo3)->setCurrentIndex(1);
        Q(f->Combo4)->setCurrentIndex(2);
        Q(f->Combo5)->setCurrentIndex(3);
        Q(f->Combo6)->setCurrentIndex(0);
        Q(f->Button1)->click();
    });
    EXPECT_TRUE(EditComPort(port, sys.Root()));
    EXPECT_EQ(port.Port, "/dev/ttyS0");
    EXPECT_EQ(port.BaudRate, brCustom);
    // The dialog has no field for the custom rate, so picking Custom leaves the port's value as it
    // was.
    EXPECT_EQ(port.CustomBaudRate, 9600);
    EXPECT_EQ(port.DataBits, dbSix);
    EXPECT_EQ(port.StopBits, sbTwoStopBits);
    EXPECT_EQ(port.Parity.Bits, prMark);
    EXPECT_EQ(port.FlowControl.FlowControl(), fcHardware);
}

// XonXoffIn without XonXoffOut matches no preset. Custom stands for any such mix and names no
// field values of its own, so applying it has to leave the fields alone.
TEST_F(Setup, CustomFlowControlChangesNoField) {
    port.FlowControl.XonXoffIn = true; // reads as Custom
    TComSetupFrm f(port, sys.Root());
    EXPECT_EQ(Q(f.Combo6)->currentText(), "Custom");
    f.Apply();
    EXPECT_TRUE(port.FlowControl.XonXoffIn);
    EXPECT_FALSE(port.FlowControl.XonXoffOut);
}

TEST_F(Setup, CancelCloseAndEscApplyNothing) {
    port.Port = "/dev/ttyUSB0";
    // Index 0 is /dev/ttyS0, while the port is set to /dev/ttyUSB0, so a pick applied by mistake
    // would show.
    auto pickAll = [](TComSetupFrm* f) {
        Q(f->Combo1)->setCurrentIndex(0);
        Q(f->Combo2)->setCurrentIndex(1);
        Q(f->Combo5)->setCurrentIndex(2);
    };
    std::function<void(QWidget*)> closers[] = {
        [&](QWidget* d) {
            pickAll(dynamic_cast<TComSetupFrm*>(FormOf(d)));
            Q(dynamic_cast<TComSetupFrm*>(FormOf(d))->Button2)->click();
        },
        [&](QWidget* d) {
            pickAll(dynamic_cast<TComSetupFrm*>(FormOf(d)));
            d->close();
        },
        [&](QWidget* d) {
            pickAll(dynamic_cast<TComSetupFrm*>(FormOf(d)));
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible()); // Esc does not close it
            // The dialog has to be closed after all, or EditComPort would not return and the test
            // would hang.
            d->close();
        },
    };
    for (auto& closer : closers) {
        ModalAnswerer answer({}, closer);
        EXPECT_FALSE(EditComPort(port, sys.Root()));
        EXPECT_EQ(port.Port, "/dev/ttyUSB0");
        EXPECT_EQ(port.BaudRate, br9600);
        EXPECT_EQ(port.Parity.Bits, prNone);
    }
}

// With nothing listed and the current port not present in /dev, the combo box stays empty, and
// Apply clears the port's name.
TEST_F(Setup, NoPortsAtAll) {
    FakeSysfs empty;
    port.Port = "/dev/ttyNothing9";
    TComSetupFrm f(port, empty.Root());
    EXPECT_EQ(Q(f.Combo1)->count(), 0);
    f.Apply();
    EXPECT_EQ(port.Port, "");
}

TEST_F(Setup, EachPortShowsWhatItIsInTheOpenedListOnly) {
    TComSetupFrm dialog(port, sys.Root());
    auto* combo = Q(dialog.Combo1);
    const int uart = combo->findText("/dev/ttyS0");
    // This has to be an ASSERT: findText gives -1 when there is no match, and the index is used
    // below.
    ASSERT_GE(uart, 0);
    // The detail is kept in a separate item role, so the item's text remains the bare path, which
    // is what Apply puts into the port.
    EXPECT_EQ(combo->itemData(uart, Qt::UserRole + 1).toString(), "16550A UART");
    combo->setCurrentIndex(uart);
    EXPECT_EQ(combo->currentText(), "/dev/ttyS0");
    EXPECT_EQ(dialog.Combo1->Item(uart), "/dev/ttyS0");
    // the opened list is wide enough for the entry and its detail
    const QFontMetrics metrics(combo->view()->font());
    EXPECT_GE(combo->view()->minimumWidth(),
              metrics.horizontalAdvance("/dev/ttyS0") + metrics.horizontalAdvance("16550A UART"));
}

TEST_F(Setup, TheListFollowsThePlugAndKeepsThePick) {
    port.Port = "/dev/ttyS1";
    TComSetupFrm dialog(port, sys.Root());
    auto* combo = Q(dialog.Combo1);
    // The pick lives in the widget alone; port.Port is still /dev/ttyS1. A refresh that selected
    // the port's value again would lose the pick.
    combo->setCurrentIndex(combo->findText("/dev/ttyUSB0")); // the user's pick
    sys.Plug("ttyUSB1");
    // The dialog learns of the change through the event loop, so the test has to pump events, here
    // for up to 1000 ms.
    ASSERT_TRUE(PumpUntil([&] { return Entries(combo).contains("/dev/ttyUSB1"); }, 1000));
    EXPECT_EQ(combo->currentText(), "/dev/ttyUSB0");
    // the picked adapter pulled out: no selection, and OK would apply no port
    sys.Unplug("ttyUSB0");
    ASSERT_TRUE(PumpUntil([&] { return !Entries(combo).contains("/dev/ttyUSB0"); }, 1000));
    EXPECT_EQ(combo->currentIndex(), -1);
    // This also empties port.Port, so when the adapter returns below, the selection can only come
    // from a pick the dialog itself remembered.
    dialog.Apply();
    EXPECT_EQ(port.Port, "");
    // plugged back in: picked again
    sys.Plug("ttyUSB0");
    ASSERT_TRUE(PumpUntil([&] { return Entries(combo).contains("/dev/ttyUSB0"); }, 1000));
    EXPECT_EQ(combo->currentText(), "/dev/ttyUSB0");
    dialog.Apply();
    EXPECT_EQ(port.Port, "/dev/ttyUSB0");
    // Rebuilding the list several times must leave it sorted and free of duplicates.
    EXPECT_EQ(Entries(combo),
              QStringList({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

TEST_F(Setup, APseudoTerminalInTheListGoesWhenItCloses) {
    // Held by pointer so that the terminal can be closed while the dialog is still open.
    auto pty = std::make_unique<Pty>();
    pty->DropSlave();
    // Copied now because the Pty object no longer exists when the last check needs its path.
    const QString path = QString::fromStdString(pty->path);
    port.Port = pty->path;
    TComSetupFrm dialog(port, sys.Root());
    auto* combo = Q(dialog.Combo1);
    // The terminal is listed only as the current port, with no entry in the fake folder. Its end
    // therefore changes nothing there, and the dialog has to notice the loss of the device itself.
    ASSERT_TRUE(Entries(combo).contains(path));
    pty.reset(); // the virtual sensor ended: its terminal is gone from /dev/pts
    EXPECT_TRUE(PumpUntil([&] { return !Entries(combo).contains(path); }, 1000));
}
