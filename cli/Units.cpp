/*
 * Lists the units found in a provisioning log and its journal, as text or JSON, together with the
 * faults found in them. ReadInto feeds both files into one UnitList, the log first, and ListUnits
 * words its rows and faults. Faults end the listing with kNoAnswer, a file that cannot be read
 * with kOutputFailure.
 */
#include "Units.h"

#include "Console.h"
#include "ProvisionLog.h"
#include "SharedFile.h"
#include "UnitList.h"
#include "Units.h"

namespace tarvik::cli {

namespace {

// Reads `path` whole, without its lock (the stations go on meanwhile; a line they are writing
// is not whole yet, and waits for the next look), into `units`. The system's error, or 0.
provision::FileStatus ReadInto(const std::string& path, record::UnitList& units,
                               provision::SharedFile& file, bool journal) {
    // kFail, so that looking at a log does not make an empty one; a missing file comes back as an
    // error.
    if (const auto failed = file.Open(path, provision::LogFile::IfMissing::kFail)) return failed;
    record::LogReader reader;
    std::string bytes;
    // Reads up to 1 MiB at a time from where the reader has taken the file to, so bytes it left
    // are read again with what follows them. A round that takes nothing more ends the loop.
    for (;;) {
        const unsigned long long before = reader.Taken();
        if (const auto failed = file.ReadAt(before, 1 << 20, bytes)) return failed;
        reader.Feed(bytes, [&](const record::LogLine& line) {
            record::LogLine read = line;
            if (journal) read.number = 0; // (the line told is the log's)
            units.Take(read, reader.LineFields());
        });
        if (reader.Taken() == before) return {};
    }
}

} // namespace

int ListUnits(const std::string& log, Print print) {
    Report report("units", print);
    record::UnitList units;
    // Declared here, not in ReadInto, because the failure's words are asked of the same object
    // afterwards.
    provision::SharedFile logFile(FileReason, Interrupted), journal(FileReason, Interrupted);
    if (const auto failed = ReadInto(log, units, logFile, false))
        return report.Fail(kOutputFailure, "the log " + log + ": " + logFile.Reason(failed));
    // (a log saved over by another program may lack lines its journal keeps)
    const std::string journalPath = provision::JournalPath(log);
    // A missing journal is no failure: the log's own lines are listed alone.
    if (const auto failed = ReadInto(journalPath, units, journal, true);
        failed && failed.kind != provision::FileError::kNotFound)
        return report.Fail(kOutputFailure,
                           "the journal " + journalPath + ": " + journal.Reason(failed));
    std::string text, list;
    for (const record::UnitRow& row : units.Rows()) {
        JsonObject entry;
        entry.Add("unit", JsonString(row.unit));
        entry.Add("address", JsonString(AddressUtf8(row.address)));
        entry.Add("result", JsonString(row.result));
        entry.Add("in_doubt", row.inDoubt() ? "true" : "false");
        entry.Add("station", JsonString(row.station));
        entry.Add("time", JsonString(row.time));
        // Rows from the journal have number 0 and so get no `line`.
        if (row.line) entry.Add("line", std::to_string(row.line));
        entry.Add("mark", JsonString(row.mark));
        if (!list.empty()) list += ',';
        list += entry.Text();
        if (!text.empty()) text += '\n';
        text += Shown(row.unit) + "  " + Shown(AddressUtf8(row.address)) + "  " + row.result +
                "  " + Shown(row.station) + "  " + row.time;
    }
    report.Add("units", "[" + list + "]");
    std::string faults, message;
    for (const std::string& fault : units.Faults()) {
        if (!faults.empty()) {
            faults += ',';
            message += "; ";
        }
        faults += JsonString(fault);
        message += fault;
    }
    report.Add("faults", "[" + faults + "]");
    if (message.empty()) return report.Done(text);
    // Fail is given only the faults, so the text rows are printed before it; in JSON they are in
    // the report already. Rows that cannot be written outweigh the faults in the exit code.
    if (print == Print::kText && !text.empty() && Emit(stdout, text + "\n", kDone) != kDone)
        return kOutputFailure;
    return report.Fail(kNoAnswer, message);
}

} // namespace tarvik::cli
