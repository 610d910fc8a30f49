/*
 * Checks how port settings travel between a TComPort and an INI file. Load tests pass text to
 * LoadFrom, which writes it to a temporary folder, loads it into a fresh port and returns the
 * result through Of as a comparable Loaded. Store tests compare the file's bytes after
 * StoreSettings, along with its mode, links and the way it was replaced. Further tests call
 * IniLookup, IniUpdate, ParseInteger and the text conversions directly, without a port. Tests that
 * touch files make their own TempDir, so they share nothing on disk and can run in any order.
 */
#include "ComPort.h"
#include "ComStrings.h"
#include "IniFile.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvik;
using namespace tarvik::testkit;
using namespace std::string_literals;

namespace {

// TARVIK_TEST_DATA has to be a string literal macro: it is joined to "/" by literal concatenation.
std::string Fixture(const std::string& name) {
    return ReadFile(TARVIK_TEST_DATA "/" + name);
}

// A plain copy of a port's settings, so one EXPECT_EQ covers them together. A field added here
// must also be added to Of and operator<<; at the end of the struct, a value missing from Of would
// be zero without a compile error.
struct Loaded {
    std::string port;
    TBaudRate baud;
    int custom;
    TStopBits stop;
    TDataBits data;
    TParityBits parity;
    TFlowControl flow;
    bool operator==(const Loaded&) const = default;
};

// The values are matched to Loaded by position. The flow control is the preset that the port
// derives from its separate flow fields, and the custom rate is copied even while a listed rate is
// in use.
Loaded Of(const TComPort& p) {
    return {p.Port,     p.BaudRate,    p.CustomBaudRate,           p.StopBits,
            p.DataBits, p.Parity.Bits, p.FlowControl.FlowControl()};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Loaded's namespace.
// Without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& o, const Loaded& l) {
    return o << l.port << " " << l.baud << " " << l.custom << " " << l.stop << " " << l.data << " "
             << l.parity << " " << l.flow;
}

// The settings of a port that has loaded nothing. A key that is missing from a file leaves its
// value from here in place.
const Loaded kDesign{"COM1", br9600, 9600, sbOneStopBit, dbEight, prNone, fcNone};

// The port is new for each call, so a result that differs from kDesign can come from the content
// alone. Reading the file back afterwards shows that a load does not write.
Loaded LoadFrom(const std::string& content) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    WriteFile(path, content);
    TComPort port;
    port.LoadSettings(stIniFile, path);
    EXPECT_EQ(ReadFile(path), content) << "loading changed the file";
    return Of(port);
}

} // namespace

// Each row spells out all seven values, so a setting that changes when it should not fails the row
// as well.
TEST(SettingsFile, FixturesLoadAsTheRulesSay) {
    struct Case {
        const char* file;
        Loaded expect;
    } cases[] = {
        {"windows-crlf.ini", {"COM3", br19200, 9600, sbTwoStopBits, dbSeven, prOdd, fcSoftware}},
        {"mixed-case.ini", {"com4", br115200, 9600, sbOne5StopBits, dbSix, prEven, fcHardware}},
        {"custom-hex.ini", {"COM1", brCustom, 19200, sbOneStopBit, dbEight, prNone, fcNone}},
        {"custom-dollar.ini", {"COM1", brCustom, 19200, sbOneStopBit, dbEight, prNone, fcNone}},
        {"custom-missing.ini", {"COM1", brCustom, 9600, sbOneStopBit, dbEight, prNone, fcNone}},
        {"custom-not-read.ini", {"COM1", br57600, 9600, sbOneStopBit, dbEight, prNone, fcNone}},
        {"fallbacks.ini", {"", br9600, 9600, sbOneStopBit, dbEight, prNone, fcNone}},
        {"odd-lines.ini", {"COM5", br9600, 9600, sbOneStopBit, dbEight, prNone, fcNone}},
        {"junk.bin", kDesign},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadFrom(Fixture(c.file)), c.expect) << c.file;
}

// The content is damaged or huge, and the main demand is that loading does not throw. LoadFrom
// also checks for each one that the file is left as it was.
TEST(SettingsFile, HostileFilesLoadWithoutHarm) {
    const std::string longLine(100000, 'x');
    // The checks after the loop pick entries by index (1, 2 and 4), so a new entry belongs at the
    // end.
    const std::string cases[] = {
        std::string(10 << 20, '\0'),          "[ComPort]\n" + longLine + "\nPort=COM2\n",
        "[ComPort]\nPort=" + longLine + "\n", "[ComPort\nPort=COM2\n",
        "\r\r\r\n[ComPort]\r\nPort=COM2\r",   "[ComPort]\n=\n==\n[]\n[\n]\n",
    };
    for (const auto& content : cases)
        EXPECT_NO_THROW(LoadFrom(content));
    // A line of 100000 characters without "=" is passed over, and the key after it still counts.
    EXPECT_EQ(LoadFrom(cases[1]).port, "COM2");
    // An overlong value is cut to its first kIniValueMax characters instead of being refused.
    EXPECT_EQ(LoadFrom(cases[2]).port, std::string(kIniValueMax, 'x'));
    // The last line ends in a lone CR with no LF, which must not become part of the port name.
    EXPECT_EQ(LoadFrom(cases[4]).port, "COM2");
}

TEST(SettingsFile, NoFileKeepsTheDesignAndTheFirstStoreWritesSixKeys) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    TComPort port;
    port.LoadSettings(stIniFile, path);
    EXPECT_EQ(Of(port), kDesign);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "loading created the file";
    port.StoreSettings(stIniFile, path);
    // CustomBaudRate is absent because the rate is a listed one; RoundTripsEverySetting covers the
    // custom case, where it follows BaudRate.
    EXPECT_EQ(ReadFile(path), "[ComPort]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\n"
                              "Parity=None\nFlowControl=None\n");
}

// The load before the store matters: a store writes the port's whole set of settings, so without
// it design values would replace those in the file.
TEST(SettingsFile, AStoreKeepsEveryOtherByte) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    WriteFile(path, Fixture("store-before.ini"));
    TComPort port;
    port.LoadSettings(stIniFile, path);
    port.Port = "COM5";
    port.StoreSettings(stIniFile, path);
    EXPECT_EQ(ReadFile(path), Fixture("store-after.ini"));
}

TEST(SettingsFile, RoundTripsEverySetting) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    TComPort out;
    // Each value from here on differs from kDesign, so a setting that was not stored, or not read
    // back, shows up in the comparison.
    out.Port = "/dev/serial/by-id/usb-FTDI_x";
    out.BaudRate = brCustom;
    // A negative rate makes the trip unchanged, so neither the store nor the load may limit the
    // range.
    out.CustomBaudRate = -250000;
    out.StopBits = sbOne5StopBits;
    out.DataBits = dbFive;
    out.Parity.Bits = prSpace;
    out.FlowControl.SetFlowControl(fcHardware);
    out.StoreSettings(stIniFile, path);
    EXPECT_NE(ReadFile(path).find("BaudRate=Custom\nCustomBaudRate=-250000\nStopBits=1.5\n"),
              std::string::npos);
    TComPort in;
    in.LoadSettings(stIniFile, path);
    EXPECT_EQ(Of(in), Of(out));
    // back to a listed rate: the old custom key stays in the file, unread
    in.BaudRate = br4800;
    in.StoreSettings(stIniFile, path);
    EXPECT_NE(ReadFile(path).find("CustomBaudRate=-250000"), std::string::npos);
}

// Three different obstacles: a read-only file, a missing parent folder and a path that is itself a
// folder. All must give the same message, code and system error, and leave the port's own settings
// alone.
TEST(SettingsFile, AStoreThatCannotWriteIsRefusedAndChangesNothing) {
    TempDir dir;
    const std::string readOnly = dir.File("tarvik.ini");
    WriteFile(readOnly, "[ComPort]\nPort=COM2\n");
    // The folder stays writable, so renaming a new file over this one would succeed. The store has
    // to respect the mode of the file itself.
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::string targets[] = {readOnly, dir.File("no-such-folder/tarvik.ini"), dir.path};
    for (const auto& target : targets) {
        TComPort port;
        port.Port = "COM7";
        try {
            port.StoreSettings(stIniFile, target);
            // ADD_FAILURE does not leave the test, so the remaining targets are still tried.
            ADD_FAILURE() << target << " was written";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(), "Failed to store settings");
            EXPECT_EQ(e.Code(), CE_StoreFailed);
            EXPECT_EQ(e.SystemError(), -1);
        }
        EXPECT_EQ(port.Port, "COM7");
    }
    EXPECT_EQ(ReadFile(readOnly), "[ComPort]\nPort=COM2\n");
    TComPort port;
    port.LoadSettings(stIniFile, readOnly); // reading a read-only file works
    EXPECT_EQ(port.Port, "COM2");
}

// Replacing a file by rename could go wrong in two ways: the new file brings its own mode, and a
// rename onto the link's path turns the link into a regular file.
TEST(SettingsFile, AStoreKeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string real = dir.File("real.ini");
    const std::string link = dir.File("tarvik.ini");
    WriteFile(real, "[ComPort]\nPort=COM2\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    TComPort port;
    port.StoreSettings(stIniFile, link);
    struct stat st {};
    // lstat looks at the link itself; stat below follows it to the real file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // rfind with position 0 tests a prefix. COM1 replaces COM2 because this port never loaded the
    // file.
    EXPECT_EQ(ReadFile(real).rfind("[ComPort]\nPort=COM1\nBaudRate=9600\n", 0), 0u);
    // and no temporary file is left behind
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST(SettingsFile, AStoreReplacesTheFileOnceAndFollowsEvenADanglingLink) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    WriteFile(path, "[ComPort]\nPort=COM2\n");
    // Every key of a store reaches the file in one replace, so no failure can leave it half
    // updated.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is added after WriteFile, so the preparation does not count. The rename is queued
    // by the time StoreSettings returns, and with IN_NONBLOCK the read gives up instead of hanging
    // if there was no event.
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    TComPort port;
    port.StoreSettings(stIniFile, path);
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    close(watch);
    int moves = 0;
    // Records vary in length: a fixed header followed by len bytes of padded name. If the read
    // failed, n is -1, the loop is skipped and the count of 0 fails the check.
    for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + off);
        moves += (e->mask & IN_MOVED_TO) != 0;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    EXPECT_EQ(moves, 1);

    // A link whose target does not exist yet is stored through, never replaced by a file.
    const std::string link = dir.File("link.ini");
    // A relative target is resolved against the link's folder, not the working directory, so
    // target.ini must appear beside the link.
    ASSERT_EQ(symlink("target.ini", link.c_str()), 0);
    port.StoreSettings(stIniFile, link);
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir.File("target.ini")).rfind("[ComPort]\nPort=COM1\n", 0), 0u);
    // ... and one whose target cannot be made is refused, the link left as it is.
    const std::string nowhere = dir.File("nowhere.ini");
    ASSERT_EQ(symlink("no-such-folder/tarvik.ini", nowhere.c_str()), 0);
    EXPECT_THROW(port.StoreSettings(stIniFile, nowhere), EComPort);
    ASSERT_EQ(lstat(nowhere.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

namespace {
// A folder that refuses new files while the files in it stay writable: permissions for a user,
// the immutable flag for root, whom permissions do not stop.
class SealedFolder {
  public:
    // If the seal cannot be set, sealed_ stays false and the caller is expected to skip its test.
    explicit SealedFolder(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            // fd_ stays -1 on this path, which tells the destructor to restore permissions instead
            // of clearing the flag.
            sealed_ = chmod(path.c_str(), 0555) == 0;
            return;
        }
        fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // The current flags are read first so that setting the immutable bit keeps the others.
        if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            sealed_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // Undoes the seal, without which the files inside could not be deleted. The object must
    // therefore be declared after the TempDir it seals, so that it is destroyed first.
    ~SealedFolder() {
        if (fd_ >= 0) {
            int flags = 0;
            if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            close(fd_);
        } else {
            chmod(path_.c_str(), 0700);
        }
    }
    bool sealed() const { return sealed_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool sealed_ = false;
};
} // namespace

// With no new file allowed in the folder, a temporary file and a rename are impossible, so the
// store has to write into the existing file.
TEST(SettingsFile, AWritableFileInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    TempDir dir;
    const std::string path = dir.File("tarvik.ini");
    const std::string before = "; mine\n[ComPort]\nPort=COM2\nBaudRate=115200\n[Tail]\nx=y\n";
    WriteFile(path, before);
    // Sealing comes after WriteFile, which has to create the file first.
    SealedFolder seal(dir.path);
    if (!seal.sealed()) GTEST_SKIP() << "this file system cannot seal a folder";
    TComPort port;
    port.LoadSettings(stIniFile, path);
    port.Port = "COM4";
    port.StoreSettings(stIniFile, path);
    // Existing lines keep their place, and the missing keys go at the end of [ComPort], ahead of
    // [Tail].
    EXPECT_EQ(ReadFile(path), "; mine\n[ComPort]\nPort=COM4\nBaudRate=115200\nStopBits=1\n"
                              "DataBits=8\nParity=None\nFlowControl=None\n[Tail]\nx=y\n");
    // with no file to rewrite there is nothing to fall back on
    EXPECT_THROW(port.StoreSettings(stIniFile, dir.File("new.ini")), EComPort);
}

TEST(SettingsFile, AByteOrderMarkHidesNoSection) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(LoadFrom(bom + "[ComPort]\r\nPort=COM3\r\nParity=Odd\r\n").port, "COM3");
    // The mark stays at the front, and the added line takes the CRLF ending of its neighbours.
    EXPECT_EQ(IniUpdate(bom + "[ComPort]\r\nPort=COM3\r\n", "ComPort", "Parity", "Odd"),
              bom + "[ComPort]\r\nPort=COM3\r\nParity=Odd\r\n");
    // a mark alone is an empty file: the section follows it without a blank line
    EXPECT_EQ(IniUpdate(bom, "ComPort", "Port", "COM1"), bom + "[ComPort]\nPort=COM1\n");
    // only at the very start: elsewhere the bytes belong to their line
    EXPECT_EQ(LoadFrom("\n" + bom + "[ComPort]\nPort=COM3\n").port, "COM1");
}

// The CR and the outer spaces go before the quotes are looked at, as the row with spaces after
// 'COM6' shows. A single quote character is not a pair and stays as the value.
TEST(IniFile, OnePairOfEnclosingQuotesIsDropped) {
    struct Case {
        std::string line;
        std::optional<std::string> value;
    } cases[] = {
        {"Port=\"COM6\"", "COM6"},   {"Port = 'COM6'  ", "COM6"},
        {"Port=\"\"", ""},           {"Port=\"\"COM6\"\"", "\"COM6\""}, // one pair only
        {"Port=\"COM6'", "\"COM6'"},                                    // a pair is two of the same
        {"Port=\"", "\""},           {"Port=COM\"6\"", "COM\"6\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniLookup("[ComPort]\r\n" + c.line + "\r\n", "ComPort", "Port"), c.value)
            << c.line;
    // and so every setting reads, the port as the window and tarvik-cli open it
    const Loaded quoted = LoadFrom("[ComPort]\r\nPort=\"/dev/pts/4\"\r\nBaudRate='19200'\r\n"
                                   "Parity=\"Odd\"\r\n");
    EXPECT_EQ(quoted.port, "/dev/pts/4");
    EXPECT_EQ(quoted.baud, br19200);
    EXPECT_EQ(quoted.parity, prOdd);
}

// An update replaces the value and keeps the key's spelling and the spaces around "=". A new key
// goes before the blank lines that end its section, a new section is set off by a blank line, and
// of two sections with the same name the first is changed. The last row uses the s suffix so that
// its NUL byte counts as part of the text.
TEST(IniFile, UpdatesTable) {
    struct Case {
        std::string before, section, key, value, after;
    } cases[] = {
        {"", "S", "k", "v", "[S]\nk=v\n"},
        {"[S]\nk=old  \n", "S", "K", "new", "[S]\nk=new\n"},
        {"[s]\r\nk = 1\r\n", "S", "k", "2", "[s]\r\nk = 2\r\n"},
        {"[S]\nk=1", "S", "j", "2", "[S]\nk=1\nj=2\n"},
        {"[S]\nk=1\r", "S", "j", "2", "[S]\nk=1\r\nj=2\n"}, // found by fuzzing
        {"[S]\nk=1\n\n[T]\n", "S", "j", "2", "[S]\nk=1\nj=2\n\n[T]\n"},
        {"[T]\nx=1", "S", "k", "v", "[T]\nx=1\n\n[S]\nk=v\n"},
        {"[S]\nk=1\n[S]\nk=2\n", "S", "k", "3", "[S]\nk=3\n[S]\nk=2\n"},
        {"k=0\n[S]\n", "S", "k", "1", "k=0\n[S]\nk=1\n"},
        {"[S]\n", "S", "k", "\xC4\0"s, "[S]\nk=\xC4\0\n"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniUpdate(c.before, c.section, c.key, c.value), c.after) << c.before;
}

// Decimal text must fit an int, while hex may fill 32 bits and wraps: $FFFFFFFF gives -1, yet
// 2147483648 gives nothing. $4B00 is 4 * 4096 + 11 * 256 = 19200. Leading spaces are accepted, but
// not a space after the sign or between digits.
TEST(IniFile, IntegerRule) {
    struct Case {
        std::string text;
        std::optional<int> value;
    } cases[] = {
        {"9600", 9600},
        {"  19200", 19200},
        {"-5", -5},
        {"+7", 7},
        {"0x4B00", 19200},
        {"0X4b00", 19200},
        {"$4B00", 19200},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"$1FFFFFFFF", std::nullopt},
        {"- 5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.value) << c.text;
}

// Unknown text gives the design value, except for flow control, where it gives fcCustom. Nothing
// is trimmed or rounded: "Even " falls back to prNone, and "9601" gives br9600 as the fallback,
// not as the nearest rate.
TEST(TextForms, FoldLatinLettersOnlyAndFallBack) {
    EXPECT_EQ(StrToParity("nOnE"), prNone);
    EXPECT_EQ(StrToParity("even"), prEven);
    EXPECT_EQ(StrToParity("Even "), prNone);
    EXPECT_EQ(StrToFlowControl("HARDWARE"), fcHardware);
    EXPECT_EQ(StrToFlowControl("xon"), fcCustom);
    EXPECT_EQ(StrToBaudRate("custom"), brCustom);
    EXPECT_EQ(StrToBaudRate("9601"), br9600);
    EXPECT_EQ(StrToBaudRate("256000"), br256000);
    EXPECT_EQ(StrToStopBits("1.5"), sbOne5StopBits);
    EXPECT_EQ(StrToStopBits("1,5"), sbOneStopBit);
    EXPECT_EQ(StrToDataBits("9"), dbEight);
    // every text reads back as its own member
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(StrToBaudRate(BaudRateToStr(TBaudRate(i))), TBaudRate(i));
    // The loop bounds are the member counts of the enums, so a member added to one needs its bound
    // raised.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(StrToParity(ParityToStr(TParityBits(i))), TParityBits(i));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StrToFlowControl(FlowControlToStr(TFlowControl(i))), TFlowControl(i));
}

namespace {
// UTF-8 (of the Basic Multilingual Plane) as UTF-16LE, as Notepad saves "Unicode", or as
// UTF-16BE ("Unicode big endian").
std::string Utf16(const std::string& utf8, bool bigEndian = false) {
    std::string out;
    // The input must consist of whole, valid sequences, since the following bytes are read without
    // a length check.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length. Ж is D0 96: two bytes, 0x10 from the first and 0x16 from
        // the second, so c = 0x10 << 6 | 0x16 = 0x416, written as 16 04 or, big endian, 04 16.
        const std::size_t n = b < 0x80 ? 1 : b >= 0xE0 ? 3 : 2;
        unsigned c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += static_cast<char>(bigEndian ? c >> 8 : c & 0xFF);
        out += static_cast<char>(bigEndian ? c & 0xFF : c >> 8);
        i += n;
    }
    return out;
}
} // namespace

// The port holds Windows-1251 bytes while the file is UTF-16. The Chinese characters in the
// comment line have no place in Windows-1251, so a store that passed the whole file through that
// encoding would lose them.
TEST(SettingsFile, AUnicodeFileIsReadAndStoredBackInUnicode) {
    for (const bool bigEndian : {false, true}) {
        TempDir dir;
        const std::string path = dir.File("tarvik.ini");
        const std::string mark = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        WriteFile(path,
                  mark + Utf16("; стенд 3, 中文\r\n[ComPort]\r\nPort=/dev/ttyЖ\r\nParity=Odd\r\n",
                               bigEndian));
        TComPort port;
        port.LoadSettings(stIniFile, path);
        EXPECT_EQ(port.Port, "/dev/tty\xC6") << bigEndian; // Ж in Windows-1251
        EXPECT_EQ(port.Parity.Bits, prOdd);
        // Parity is already in the file and changes in place; the four keys the file lacks are
        // added after it, in UTF-16 and with CRLF.
        port.Parity.Bits = prEven;
        port.StoreSettings(stIniFile, path);
        // one encoding in the file, every other character kept, no second section
        EXPECT_EQ(ReadFile(path),
                  mark + Utf16("; стенд 3, 中文\r\n[ComPort]\r\nPort=/dev/ttyЖ\r\nParity=Even\r\n"
                               "BaudRate=9600\r\nStopBits=1\r\nDataBits=8\r\nFlowControl=None\r\n",
                               bigEndian))
            << bigEndian;
        TComPort again;
        again.LoadSettings(stIniFile, path);
        EXPECT_EQ(again.Parity.Bits, prEven);
    }
}
