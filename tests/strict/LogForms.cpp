// Writes a log of every form the stations write, with every kind of line, into a folder, for
// the strict readers (tests/strict/readers.py) to take.

#include "LogFormat.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace tarvik::record;

namespace {

using Runs = std::vector<std::vector<Fields>>;

// The lines a line's runs add: without units, with them, a release. (A line a crash cut short
// is as wide as the crash left it: no reader takes that line, whatever the others.)
const Runs kRuns = {
    {{"2026-12-18T06:00:00Z", "COM3", "0", "1", "writing", "", "0123456789ab-1"},
     {"2026-12-18T06:00:01Z", "COM3", "0", "1", "verified", "", "0123456789ab-1"}},
    {{"2026-12-18T06:01:00Z", "/dev/ttyUSB0", "0", "\xD0\xAF", "writing", "GTIN 04012345678901",
      "0123456789ab-2", "SN-1", "L1"},
     {"2026-12-18T06:01:01Z", "/dev/ttyUSB0", "0", "\xD0\xAF", "unknown",
      "no address reply; the sensor may hold \xD0\xAF", "0123456789ab-2", "SN-1", "L1"}},
    {{"2026-12-18T06:02:00Z", "", "", "\xD0\xAF", "released", "released by hand",
      "0123456789ab-2"}},
};
// (a log from before units grows by runs without them)
const Runs kRunsWithoutUnits = {
    {{"2026-12-18T06:00:00Z", "COM3", "0", "1", "writing", "", "0123456789ab-1"}},
    {{"2026-12-18T06:05:00Z", "", "", "1", "released", "released by hand", "0123456789ab-1"}},
};

std::string Grown(std::string file, const Runs& runs) {
    for (const auto& lines : runs) {
        LogReader reader;
        reader.Feed(file, [](const LogLine&) {});
        file += reader.Appending(lines, "2026-12-18T06:03:00Z");
    }
    return file;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvik-log-forms FOLDER\n");
        return 64;
    }
    const std::string dir = argv[1];
    LogForm utf16;
    utf16.unit = 2;
    LogForm utf16be = utf16;
    utf16be.bigEndian = true;
    LogForm lf;
    lf.lineEnd = "\n";
    LogForm tabs;
    tabs.separator = '\t';
    const struct {
        const char* name;
        std::string start;
    } forms[] = {
        {"new.csv", LogForm{}.Start()},
        {"utf16le.csv", utf16.Start()},
        {"utf16be.csv", utf16be.Start()},
        {"lf.csv", lf.Start()},
        {"tabs.csv", tabs.Start()},
        // saved again by a Russian spreadsheet: Windows-1251 and semicolons
        {"cp1251.csv", "time;port;found;written;result;detail;reservation;unit;station\r\n"
                       "2026-12-17T06:00:00Z;COM3;0;\xC0;verified;;0123456789ab-0;;\r\n"},
        // a log from before units: seven columns it keeps
        {"seven.csv", "time,port,found,written,result,detail,reservation\r\n"
                      "2026-12-17T06:00:00Z,COM3,0,4,verified,,0123456789ab-0\r\n"},
    };
    for (const auto& f : forms) {
        const std::string file =
            Grown(f.start, std::string(f.name) == "seven.csv" ? kRunsWithoutUnits : kRuns);
        if (!Write(dir + "/" + f.name, file)) {
            std::perror(f.name);
            return 73;
        }
    }
    return 0;
}
