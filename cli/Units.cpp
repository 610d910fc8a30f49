/*
 * Lists which unit holds which address by replaying a provisioning log, and then its journal, into
 * one shared UnitList. The log must be read first and found sound before the journal is tried, and
 * a failure in either ends the run before a row is printed. The merged rows are built twice side
 * by side, as JSON entries for the report and as plain text lines. Faults found among the rows do
 * not hide them: the rows still go out, and the exit code tells of the faults.
 */
#include "Units.h"

#include "Console.h"
#include "ProvisionLog.h"
#include "SharedFile.h"
#include "UnitList.h"
#include "Units.h"

namespace tarvik::cli {

namespace {

// Reads `path` whole, without its lock (the stations go on meanwhile), into `units`, by the
// rules a station reads a log by. The system's error, or what makes the file no log.
provision::FileStatus ReadInto(const std::string& path, record::UnitList& units,
                               provision::SharedFile& file, bool journal, std::string& notALog) {
    if (const auto failed = file.Open(path, provision::LogFile::IfMissing::kFail)) return failed;
    unsigned long long size = 0;
    if (const auto failed = file.Size(size)) return failed;
    record::LogReader reader;
    provision::FileStatus failed;
    notALog = record::ReadWholeLog(
        size,
        [&](unsigned long long offset, std::size_t max, std::string& bytes) {
            // The callback can only answer yes or no, so the error itself is kept outside it for
            // ReadInto to return. Callers look at that status before notALog.
            failed = file.ReadAt(offset, max, bytes);
            return !failed;
        },
        reader,
        [&](const record::LogLine& line, const record::Fields& fields) {
            record::LogLine read = line;
            if (journal) read.number = 0; // (the line told is the log's)
            units.Take(read, fields);
        });
    return failed;
}

} // namespace

int ListUnits(const std::string& log, Print print) {
    Report report("units", print);
    record::UnitList units;
    provision::SharedFile logFile(FileReason), journal(FileReason);
    std::string notALog;
    if (const auto failed = ReadInto(log, units, logFile, false, notALog))
        return report.Fail(kOutputFailure, "the log " + log + ": " + logFile.Reason(failed));
    if (!notALog.empty()) return report.Fail(kOutputFailure, "the log " + log + notALog);
    // (a log saved over by another program may lack lines its journal keeps)
    const std::string journalPath = provision::JournalPath(log);
    // A journal that is not there is no failure. ReadInto then returns before it sets notALog,
    // which is still empty from the check on the log, so the test below passes.
    if (const auto failed = ReadInto(journalPath, units, journal, true, notALog);
        failed && failed.kind != provision::FileError::kNotFound)
        return report.Fail(kOutputFailure,
                           "the journal " + journalPath + ": " + journal.Reason(failed));
    if (!notALog.empty())
        return report.Fail(kOutputFailure, "the journal " + journalPath + notALog);
    std::string text, list;
    for (const record::UnitRow& row : units.Rows()) {
        JsonObject entry;
        entry.Add("unit", JsonString(row.unit));
        entry.Add("address", JsonString(AddressUtf8(row.address)));
        entry.Add("result", JsonString(row.result));
        entry.Add("in_doubt", row.inDoubt() ? "true" : "false");
        entry.Add("station", JsonString(row.station));
        entry.Add("time", JsonString(row.time));
        // Zero means there is no log line to point to, so the key is left out.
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
        // Two faults a and b become "a","b" for the JSON array and a; b for the message.
        if (!faults.empty()) {
            faults += ',';
            message += "; ";
        }
        faults += JsonString(fault);
        message += fault;
    }
    report.Add("faults", "[" + faults + "]");
    // (a log of runs without --units names no unit: said, and nothing printed as a row)
    if (text.empty() && print == Print::kText && message.empty())
        return Emit(stderr,
                    "tarvik-cli: the log " + Shown(log) +
                        " names no unit (only runs with --units record them)\n",
                    kDone);
    if (message.empty()) return report.Done(text);
    // In text mode the rows are printed here, ahead of the faults; if that write fails,
    // kOutputFailure is returned in place of kNoAnswer.
    if (print == Print::kText && !text.empty() && Emit(stdout, text + "\n", kDone) != kDone)
        return kOutputFailure;
    return report.Fail(kNoAnswer, message);
}

} // namespace tarvik::cli
