/*
 * Turns a command line into one run of a command and its exit code. Run parses the words into an
 * Options, then settles help, version, the log check and the commands that need the log alone,
 * before a port object exists. After that it loads the settings file into a TComPort, opens the
 * trace if one is asked for, and lays the command line's values over the file's, except for find,
 * which builds its own lists of ports and rates. Wrong usage travels as exceptions that Run turns
 * into reports, so the steps must keep their order: cheap checks first, the line last.
 */
#include "Cli.h"

#include "AddressProtocol.h"
#include "ComPort.h"
#include "ComStrings.h"
#include "Console.h"
#include "Conversation.h"
#include "Cp1251.h"
#include "EnumComPorts.h"
#include "Find.h"
#include "Fold.h"
#include "LogFormat.h"
#include "Output.h"
#include "PortName.h"
#include "Provision.h"
#include "Trace.h"
#include "Units.h"
#include "Version.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::cli {

namespace {

namespace proto = protocol;

// The platform's words go in at @PORT@ and @STOP@, the settings file's name at @INI@.
constexpr const char* kUsageTemplate = R"(Usage: tarvik-cli COMMAND [options]

Commands:
  ports              list the serial ports (as the setup dialog lists them), each with what it
                     is: for USB adapters name, maker, vendor:product ids and serial number,
                     else the kind of port; and its driver
  read               send the read-address frame and print the address the sensor answers
  write C            write the one-character address C; with --verify read it back
  find               which port a sensor is on, and at which line settings: the read frame
                     at the settings of @INI@, then 9600 8N1, then 1200 ... 115200, on
                     every port at once; stops at the first sensor (--all: every port)
  provision LIST     give the addresses of LIST (1-9, A-F,X: characters and ranges) to sensors
                     plugged in one after another: wait for a sensor to answer, write the next
                     address, read it back, wait for the sensor to be unplugged; Ctrl+C ends
  units LOG          the units a provisioning log names (--units), one a line: unit, address,
                     result, station, time; those in doubt first; exit 1 when a unit has two
                     addresses or an address is on two units

Options:
  --port NAME        the port (default: Port in @INI@, else @PORT@),
                     or usb:VID:PID[:SERIAL], the one USB adapter with these ids (see ports),
                     or a device server's: rfc2217://HOST:PORT (the line set from here) or
                     socket://HOST:PORT (its bytes alone; the line set at the server);
                     for find, the ports to try (again for each; default: every port)
  --baud RATE        110 ... 256000, or any other rate in bit/s; for find, the rates to try
                     (again for each)
  --data-bits N      5, 6, 7 or 8
  --stop-bits N      @STOP@
  --parity P         None, Odd, Even, Mark or Space
  --flow F           None, Hardware, Software or Custom
  --timeout MS       how long to wait for an answer (default 1000; for find, how long a
                     sensor may take to answer beyond the wire time, default 150)
  --all              with find: every port to the end, not only until the first sensor
  --write-ini        with find: the first sensor's port and line settings into @INI@
  --verify           with write: read the address back and compare
  --poll MS          with provision: how often a sensor is looked for and watched for
                     leaving, 50 to 1000 (default 300; each poll listens its whole time)
  --log FILE         with provision: the CSV record (time, port, address found, address
                     written, result, detail, reservation): each address reserved ("writing")
                     on the disk before it is written, its outcome after; a run never gives an
                     address verified or in doubt there, and runs on one log (several stations,
                     a shared folder) give from one pool, under the file's lock; FILE.journal
                     beside it keeps the same lines whatever becomes of the log
  --trace FILE       with read, write, provision and find: every byte sent and heard, a line a
                     burst (milliseconds since the start, > sent or < heard, hex, text), and
                     the port with its settings at each open, written as it goes, after a
                     first line with the start's UTC date and time; - is standard error. Never
                     the log, its journal, the settings file, a port or a pipe
  --trace-time       with --trace: each line's time as the UTC time of day (to the
                     microsecond) rather than milliseconds since the start
  --units            with provision and --log: before each sensor, read the unit's serial
                     number as a line from standard input (a barcode scanner that types it
                     and Enter); the log's lines name the unit and the station; a unit that
                     has an address verified or in doubt in the log is not written
  --station NAME     with --units: the station's name in the log (default: this PC's name)
  --on-verified PROGRAM [ARG ...] [-- ARG ...]
                     with provision: run PROGRAM with its arguments (no shell) after each
                     address verified is on the disk, with the event as JSON on its standard
                     input (unit, address, station, time, log, line, mark); when it fails or
                     outlasts its time, the station rings twice and waits for Enter. Its
                     arguments run to the next option of tarvik-cli's own; after a -- every
                     word to the end of the line is its own (its options named as ours).
                     PROGRAM is looked for on PATH before the line is touched
  --on-verified-timeout S
                     how long PROGRAM may take, in seconds (default 30)
  --on-verified-failure wait|go-on
                     whether a failed PROGRAM holds the station until Enter (default wait)
  --release C        with provision and --log, instead of a list: free the address C in doubt
                     in the log (its sensor found not to hold it, or set aside), recorded there
                     as a "released" line; the stations may give it again
  --json             print one JSON object on standard output, for errors too, in plain
                     ASCII (other characters as \u escapes)
  --help             show this text
  --version          show the version

Line settings not given come from @INI@ as the window reads them; the file is never
written (but by find --write-ini). Addresses are Windows-1251 bytes on the wire, shown here as
Unicode text; what is printed is UTF-8, to a file or a pipe too.

Exit codes:
  0   done (for write --verify: the sensor answers the new address; for provision: every
      address written was verified)
  1   no answer within the time limit, or a wrong answer (find: no sensor found; provision:
      a sensor failed; provision --release: the address was verified, not in doubt)
  2   the port or the settings failed (the window's messages, with the system's reason)
  64  usage error
  74  the result could not be written to standard output, or the log could not be read or
      written (or was removed)
)";

// Works on a copy of the template, so the marks are replaced afresh at each call.
std::string UsageText() {
    std::string text = kUsageTemplate;
    // The inner loop searches from the start of the text after each replacement until the mark is
    // gone. The words put in must therefore not contain their own mark, or the loop would not end.
    // A mark added to the template needs a pair here, else it is printed as it stands.
    for (const auto& [mark, words] :
         {std::pair<std::string, std::string>{"@PORT@", kDefaultPortWords},
          {"@STOP@", kStopBitsWords},
          {"@INI@", kSettingsFile}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), words);
    return text;
}

// Carries the command along with the problem because Parse throws before its Options reach Run:
// the catching side has no command of its own to name. The command is empty when the failure comes
// before the command word.
struct UsageError {
    std::string command, problem;
};
// A failure that is a usage error only when `code` says so.
struct UsageOr {
    // The exit code to end with. With kUsage the error is reported like any UsageError, with
    // another value it goes out under that code.
    int code;
    UsageError error;
};

// What Parse read, before it is applied to anything. An empty optional means "not given", which
// must stay distinct from a given value: it leaves the settings file's value or a later default in
// force.
struct Options {
    std::string command;
    // Talk converts it to Windows-1251 and checks it there; Parse only makes sure that there is
    // exactly one.
    std::string newAddress; // UTF-8 as typed
    std::string addresses;  // provision's list, as typed
    std::optional<std::string> log;
    std::optional<std::string> release; // provision --release C, as typed
    std::optional<std::string> trace;   // --trace FILE
    bool traceTime = false;             // --trace-time
    // Kept as text, since their checks come later, in ApplyOverrides or FindSensor. Given twice,
    // the last one stands.
    std::optional<std::string> port, baud, dataBits, stopBits, parity, flow;
    // Filled along with port and baud above, in the order given. The other commands read the
    // single values, so a repeated --port means "the last" to them and "each of these" to find.
    std::vector<std::string> ports, bauds; // every --port and --baud given, for find
    bool all = false, writeIni = false;    // find's
    // In milliseconds. The 1000 is not meant for find, which takes this value only when
    // timeoutGiven is set.
    int timeoutMs = 1000;
    bool timeoutGiven = false;
    // Run puts kPollMs in when this is empty; being empty also tells Parse that no --poll was used
    // with a wrong command.
    std::optional<int> pollMs;
    Print print = Print::kText;
    bool verify = false;
    bool units = false;
    std::optional<std::string> station;
    // The program first, then its arguments, with the separating "--" already taken out. Empty
    // means that nothing is to be run.
    std::vector<std::string> onVerified;
    // Run takes 30 when this is empty.
    std::optional<int> onVerifiedSeconds;
    std::optional<std::string> onVerifiedFailure;
    bool help = false;
    bool version = false;
    // Set by Run after Parse has returned, so it is still empty while the options are being
    // checked.
    std::string portListRoot; // the machine's, not an option
};

// A number as a script writes it (milliseconds, a bit rate): decimal digits only.
std::optional<int> Digits(std::string_view text) {
    // Nine digits at most keeps the sum below within an int: 999999999 fits in 32 bits, while ten
    // digits might not. An empty text is refused, not read as 0.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : text) {
        // This turns away signs, spaces and decimal points too, so "-5" and "1.5" give nullopt. A
        // zero passes; callers that can't use it refuse it themselves.
        if (c < '0' || c > '9') return std::nullopt;
        // For "250" n goes 2, 25, 250. Leading zeros change nothing: "0250" gives 250 as well.
        n = n * 10 + (c - '0');
    }
    return n;
}

// tarvik-cli's own options: a word among them after --on-verified PROGRAM ends the program's
// words, unless they were given after a "--".
constexpr std::string_view kOwnOptions[] = {"--help",
                                            "-h",
                                            "--version",
                                            "--port",
                                            "--baud",
                                            "--all",
                                            "--write-ini",
                                            "--data-bits",
                                            "--stop-bits",
                                            "--parity",
                                            "--flow",
                                            "--timeout",
                                            "--poll",
                                            "--log",
                                            "--trace",
                                            "--trace-time",
                                            "--release",
                                            "--verify",
                                            "--units",
                                            "--station",
                                            "--on-verified",
                                            "--on-verified-timeout",
                                            "--on-verified-failure",
                                            "--json"};
bool OwnOption(std::string_view word) {
    // Whole words are compared, so "--port=X" is not one of ours and stays with the program's
    // words. An option added to Parse must be added to the list too, or it would be swallowed as
    // an argument of the program.
    return std::find(std::begin(kOwnOptions), std::end(kOwnOptions), word) != std::end(kOwnOptions);
}

// Where the words of the program --on-verified runs end: at the next of tarvik-cli's own
// options, or, once a "--" came among them, at the end of the line. `at` is the program's.
std::size_t ProgramWordsEnd(const std::vector<std::string>& args, std::size_t at, bool& dashes) {
    // The result is the index one past the last of the program's words. With the words tarvik-cli
    // provision 1-9 --on-verified prog x --log f, `at` is 4 and the result is 6, the place of
    // --log.
    dashes = false;
    // Starts after the program itself, so its name is never taken for an option and the result is
    // at least at + 1.
    for (std::size_t i = at + 1; i < args.size(); ++i) {
        if (args[i] == "--") {
            // Tells the caller that a "--" is among the words and has to be removed. The rest of
            // the line is then not searched for options at all.
            dashes = true;
            return args.size();
        }
        if (OwnOption(args[i])) return i;
    }
    return args.size();
}

// --json anywhere on the line applies to everything, a usage error before it included; but
// not among the words of the program --on-verified runs.
Print PrintAsAsked(const std::vector<std::string>& args) {
    // Runs separately from Parse and ahead of it, so that an error in the first word is already
    // printed in the form asked for by the last. Word 0 is the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") return Print::kJson;
        if (args[i] == "--on-verified" && i + 1 < args.size()) {
            bool dashes = false;
            // Jumps over the program's words by the same rule as Parse uses; the two must agree,
            // or a --json meant for the program would change our output. The minus one is made up
            // for by the loop's ++i, which lands on the first word after them.
            i = ProgramWordsEnd(args, i + 1, dashes) - 1;
        }
    }
    return Print::kText;
}

// Works in two passes: the loop collects the words in whatever order they come, then the checks
// below it judge which of them go together. They can't be merged, since an option may stand before
// the command it belongs to. Throws UsageError at the first problem found.
Options Parse(const std::vector<std::string>& args) {
    Options o;
    o.print = PrintAsAsked(args);
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word as the value whatever it looks like, and moves i on so that the loop
        // does not read it again. It must be called once per option. `a` stays good after the
        // move, as it refers to the word in args and not to i.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError{o.command, a + " needs a value"};
            return args[++i];
        };
        // Does not return at once: the words after it are still read, so an unknown option beside
        // --help is still an error.
        if (a == "--help" || a == "-h" || IsHelpWord(a)) {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--port") {
            o.port = value();
            if (o.port->empty()) throw UsageError{o.command, "--port takes a port name"};
            o.ports.push_back(*o.port);
        } else if (a == "--baud") {
            o.baud = value();
            o.bauds.push_back(*o.baud);
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--write-ini") {
            o.writeIni = true;
        } else if (a == "--data-bits") {
            o.dataBits = value();
        } else if (a == "--stop-bits") {
            o.stopBits = value();
        } else if (a == "--parity") {
            o.parity = value();
        } else if (a == "--flow") {
            o.flow = value();
        } else if (a == "--timeout") {
            const auto ms = Digits(value());
            // Digits lets 0 through, so it is refused here. A text longer than nine digits is
            // caught by the same test, as it comes back empty.
            if (!ms || *ms == 0)
                throw UsageError{o.command,
                                 "--timeout takes a whole number of milliseconds, 1 or more"};
            o.timeoutMs = *ms;
            o.timeoutGiven = true;
        } else if (a == "--poll") {
            const auto ms = Digits(value());
            if (!ms || *ms < 50 || *ms > 1000)
                throw UsageError{o.command,
                                 "--poll takes a whole number of milliseconds, 50 to 1000"};
            o.pollMs = *ms;
        } else if (a == "--log") {
            o.log = value();
            if (o.log->empty()) throw UsageError{o.command, "--log takes a file name"};
        } else if (a == "--trace") {
            // A lone "-" is a value like any other here; it is not mistaken for an option because
            // value() does not look at it.
            o.trace = value();
            if (o.trace->empty()) throw UsageError{o.command, "--trace takes a file name, or -"};
        } else if (a == "--trace-time") {
            o.traceTime = true;
        } else if (a == "--release") {
            o.release = value();
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--units") {
            o.units = true;
        } else if (a == "--station") {
            o.station = value();
        } else if (a == "--on-verified") {
            // (the program and its words, each as given: up to the next option of ours, or
            // after a "--" to the end of the line)
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1] == "--")
                throw UsageError{o.command, "--on-verified takes a program, and its arguments "
                                            "after it"};
            // The test above has made sure of a non-empty program at i + 1 that is not "--", which
            // the lines below count on.
            bool dashes = false;
            const std::size_t end = ProgramWordsEnd(args, i + 1, dashes);
            // Replaces what an earlier --on-verified gave, so with two of them the last one stands
            // whole.
            o.onVerified.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                args.begin() + static_cast<std::ptrdiff_t>(end));
            // Only the first "--" is dropped; a later one belongs to the program. From prog a --
            // --json b, the words kept are prog a --json b. The search can start after the
            // program, and it finds something because `dashes` was set by that very word.
            if (dashes)
                o.onVerified.erase(std::find(o.onVerified.begin() + 1, o.onVerified.end(), "--"));
            // One short of the end, for the loop's ++i. With the end at the line's length this
            // also ends the loop.
            i = end - 1;
        } else if (a == "--on-verified-timeout") {
            const auto seconds = Digits(value());
            if (!seconds || *seconds == 0 || *seconds > 3600)
                throw UsageError{o.command,
                                 "--on-verified-timeout takes a whole number of seconds, 1 to "
                                 "3600"};
            o.onVerifiedSeconds = *seconds;
        } else if (a == "--on-verified-failure") {
            o.onVerifiedFailure = value();
            if (*o.onVerifiedFailure != "wait" && *o.onVerifiedFailure != "go-on")
                throw UsageError{o.command, "--on-verified-failure takes wait or go-on"};
        } else if (a == "--json") {
            // (taken above)
        } else if (a.starts_with("--")) {
            // Words with a single dash don't come here but count as positional, so "write -" can
            // name the address "-". A bare "--" outside the program's words is an unknown option.
            throw UsageError{o.command, "unknown option " + a};
        } else {
            positional.push_back(a);
            // Set as soon as the word is met, so that errors from here on can name the command.
            // The count taken later includes this word.
            if (positional.size() == 1) o.command = a;
        }
    }
    // Help and version need no command and skip the checks of what goes together, so "--verify
    // --help" shows the help.
    if (o.help || o.version) return o;
    if (positional.empty()) throw UsageError{"", "no command given"};
    if (o.command != "ports" && o.command != "read" && o.command != "write" &&
        o.command != "provision" && o.command != "find" && o.command != "units")
        throw UsageError{o.command, "unknown command " + o.command};
    if (o.trace && o.command != "read" && o.command != "write" && o.command != "provision" &&
        o.command != "find")
        throw UsageError{o.command, "--trace goes with read, write, provision and find"};
    if ((o.all || o.writeIni) && o.command != "find")
        throw UsageError{o.command,
                         std::string(o.all ? "--all" : "--write-ini") + " goes with find"};
    // find's settings come from SettingsToTry, and ApplyOverrides is not run for it; accepted
    // here, these options would have no effect.
    if (o.command == "find" && (o.dataBits || o.stopBits || o.parity || o.flow))
        throw UsageError{o.command, "find tries the line settings itself; --baud narrows its "
                                    "rates"};
    if (o.trace && o.release) throw UsageError{o.command, "--release talks to no line to trace"};
    if (o.traceTime && !o.trace) throw UsageError{o.command, "--trace-time goes with --trace"};
    if (o.release && o.command != "provision")
        throw UsageError{o.command, "--release goes with provision"};
    if (o.release && !o.log) throw UsageError{o.command, "--release needs the --log it frees in"};
    // The commands with one argument after their name. provision loses its list with --release,
    // where the address comes as that option's value.
    const bool takesOne =
        o.command == "write" || o.command == "units" || (o.command == "provision" && !o.release);
    // The command itself is counted: "write 5" makes two, "read" makes one. A missing argument and
    // one too many fail alike.
    if (positional.size() != (takesOne ? 2 : 1))
        throw UsageError{o.command, o.command == "write"   ? "write takes exactly one address"
                                    : o.command == "units" ? "units takes the log's file name"
                                    : o.command == "provision"
                                        ? (o.release ? "provision --release takes no list"
                                                     : "provision takes one list")
                                        : o.command + " takes no argument"};
    if (o.command == "write") o.newAddress = positional[1];
    if (o.command == "provision" && !o.release) o.addresses = positional[1];
    // The file name goes into the same field as --log, so that CheckLogPath covers both.
    if (o.command == "units") o.log = positional[1];
    if ((o.units || o.station || !o.onVerified.empty() || o.onVerifiedSeconds ||
         o.onVerifiedFailure) &&
        (o.command != "provision" || o.release))
        throw UsageError{o.command, "--units, --station and --on-verified go with provision "
                                    "and a list"};
    if (o.units && !o.log) throw UsageError{o.command, "--units needs the --log it records in"};
    if (o.station && !o.units) throw UsageError{o.command, "--station goes with --units"};
    if ((o.onVerifiedSeconds || o.onVerifiedFailure) && o.onVerified.empty())
        throw UsageError{o.command, "--on-verified-timeout and --on-verified-failure go with "
                                    "--on-verified"};
    // A result other than 0 is the reason why the program can't be used. Looking here means that
    // the user learns of it before a sensor has been written, not after the first address.
    if (!o.onVerified.empty())
        if (const int err = FindProgram(o.onVerified.front()))
            throw UsageError{o.command, "--on-verified " + Shown(o.onVerified.front()) + ": " +
                                            ProgramReason(err)};
    // Checked only when given; an empty text from UnitProblem means that the name will do.
    if (o.station)
        if (const std::string problem = record::UnitProblem(*o.station); !problem.empty())
            throw UsageError{o.command, "--station " + Shown(*o.station) + ": " + problem};
    if (o.verify && o.command != "write") throw UsageError{o.command, "--verify goes with write"};
    // units has to be let through because its own argument was put into o.log above.
    if (o.log && o.command != "provision" && o.command != "units")
        throw UsageError{o.command, "--log goes with provision"};
    // Telling "not given" from the default needs pollMs to be still empty here, so the default
    // must not be filled in before this line.
    if (o.pollMs && o.command != "provision")
        throw UsageError{o.command, "--poll goes with provision"};
    return o;
}

// The command line's text forms are checked, not silently replaced as a hand-edited file's are.
template <class E>
E Checked(const Options& o, const std::string& text, std::span<const std::string_view> texts,
          const char* option) {
    // The position in the list becomes the enum's value below, so each list of texts must keep the
    // order of its enum, starting from 0.
    const auto index = FindText(texts, text);
    if (!index)
        throw UsageError{o.command, std::string("unknown value for ") + option + ": " + text};
    return static_cast<E>(*index);
}

// A well-formed adapter name for which no port could be chosen. It is kept apart from UsageError
// because it ends with kPortFailure: the command line was right.
struct PortChoiceError {
    std::string message;
};

// A rate as --baud gives it, in bit/s.
int RateGiven(const Options& o, const std::string& text) {
    // Digits only, as for the times: "9600" passes, "9600.5" and "0" are usage errors.
    const auto rate = Digits(text);
    if (!rate || *rate == 0) throw UsageError{o.command, "--baud takes a rate in bit/s: " + text};
    return *rate;
}

// A --port that names an adapter by its ids; nullopt for a port named as it is.
std::optional<UsbSelector> UsbPortGiven(const Options& o, const std::string& text) {
    // Only the first four characters decide, whatever their case. Once they match, the text is
    // held to be an adapter: bad ids are an error and do not fall back to a port of that name.
    if (text.size() < 4 || !text::SameFolded(text.substr(0, 4), "usb:")) return std::nullopt;
    const auto selector = ParseUsbSelector(text);
    if (!selector)
        throw UsageError{o.command, "--port " + text +
                                        ": an adapter is usb:VID:PID or usb:VID:PID:SERIAL, the "
                                        "ids in four hexadecimal digits"};
    return selector;
}

// A --port that names a device server must name it whole: a name that cannot be connected to
// is the user's to mend, before any port is touched.
void CheckNetPortGiven(const Options& o, const std::string& text) {
    // Other names pass unchecked here; whether such a port exists shows when it is opened.
    if (!netport::IsNetworkPort(text)) return;
    std::string problem;
    if (!netport::ParseNetPort(text, problem))
        throw UsageError{o.command, "--port " + text + ": " + problem};
}

// Line settings given for a socket:// port reach nobody: the device server sets its line.
void NoteServerSettings(const Options& o, const std::string& port) {
    // The problem text is not used, since this function only asks for the kind. A name that does
    // not parse as a network port simply gets no note.
    std::string problem;
    const auto net = netport::ParseNetPort(port, problem);
    if (!net || net->kind != netport::Kind::kSocket) return;
    std::string given;
    // Looks at what was typed and not at the port object, which holds the settings file's values
    // too: those would otherwise bring up the note on every run.
    for (const auto& [set, name] : {std::pair{o.baud.has_value() || !o.bauds.empty(), "--baud"},
                                    {o.dataBits.has_value(), "--data-bits"},
                                    {o.stopBits.has_value(), "--stop-bits"},
                                    {o.parity.has_value(), "--parity"},
                                    {o.flow.has_value(), "--flow"}})
        if (set) given += (given.empty() ? "" : ", ") + std::string(name);
    // The texts are joined as in "--baud, --parity". With none given there is nothing to tell.
    if (given.empty()) return;
    // Goes to standard error, so that standard output keeps its single JSON object under --json.
    Emit(stderr,
         "tarvik-cli: " + Shown(port) + ": the line's settings are the device server's to set; " +
             given + " not sent (rfc2217:// sends them)\n",
         0);
}

// What the line found worth telling once, as it is found.
void TellLineNote(TComPort& port) {
    // Asked for right after the port is opened. An empty text means that there is nothing to tell.
    const std::string note = port.TakeLineNote();
    if (!note.empty()) Emit(stderr, "tarvik-cli: " + Shown(note) + "\n", 0);
}

// Lays the typed values over those the port already holds, so it must come after LoadSettings,
// which would otherwise overwrite them. What was not given is left alone. Throws UsageError for a
// bad text and PortChoiceError when no adapter can be chosen.
void ApplyOverrides(const Options& o, TComPort& port) {
    if (o.port) CheckNetPortGiven(o, *o.port);
    if (o.port) port.Port = *o.port;
    // The port holds the text as typed until this replaces it with the chosen device. When nothing
    // can be chosen, the exception leaves before anything could open a port under the "usb:" text.
    if (const auto selector = o.port ? UsbPortGiven(o, *o.port) : std::nullopt) {
        std::string problem;
        const auto chosen = SelectUsbPort(*selector, problem, o.portListRoot);
        if (!chosen) throw PortChoiceError{problem};
        port.Port = *chosen;
    }
    if (o.baud) {
        // Checked before the list is consulted, so that a text which is no number can't end up as
        // some listed rate.
        const int rate = RateGiven(o, *o.baud);
        const TBaudRate listed = StrToBaudRate(*o.baud);
        // A listed rate must come back from the conversion exactly as typed; anything else is set
        // as a custom rate with its number. So a text like "09600", if it does not come back the
        // same, still sets 9600, by way of CustomBaudRate.
        if (BaudRateToStr(listed) == *o.baud && listed != brCustom) {
            port.BaudRate = listed;
        } else {
            port.BaudRate = brCustom;
            port.CustomBaudRate = rate;
        }
    }
    if (o.dataBits)
        port.DataBits = Checked<TDataBits>(o, *o.dataBits, DataBitsTexts(), "--data-bits");
    if (o.stopBits)
        port.StopBits = Checked<TStopBits>(o, *o.stopBits, StopBitsTexts(), "--stop-bits");
    if (o.parity) port.Parity.Bits = Checked<TParityBits>(o, *o.parity, ParityTexts(), "--parity");
    if (o.flow)
        port.FlowControl.SetFlowControl(
            Checked<TFlowControl>(o, *o.flow, FlowControlTexts(), "--flow"));
}

// Adds the address to the report in both forms and returns the readable one, which read prints as
// its result.
std::string AddressFields(Report& report, char address) {
    const std::string text = text::Cp1251ToUtf8(std::string_view(&address, 1));
    report.Add("address", JsonString(text));
    // By way of unsigned char, as char may be signed: the Cyrillic capital А is byte 0xC0 in
    // Windows-1251 and must show as 192, not as -64.
    report.Add("byte", std::to_string(static_cast<unsigned char>(address)));
    return text;
}

int UsageFailure(const Options& o, const UsageError& e) {
    // Takes the command from the error and only the output form from the options, which are
    // otherwise still at their defaults when Parse was what failed.
    return Report(e.command, o.print).Fail(kUsage, e.problem);
}

// The log is a regular file of its own: never a device, a pipe or a folder (whose reading
// would hang on a line or fail later, after the port was touched), never the settings file.
void CheckLogPath(const Options& o) {
    // Needs o.log to be set; Run calls it only then.
    const PathKind log = KindOfPath(*o.log);
    // For units the file is a plain argument, so the message does not speak of a --log that the
    // user never typed.
    const std::string named = (o.command == "units" ? "" : "--log ") + Shown(*o.log) + ": ";
    if (log.what == PathKind::kFolder)
        throw UsageError{o.command, named + "a folder; the log is a file (sensors.csv)"};
    if (log.what == PathKind::kOther)
        throw UsageError{o.command, named + "a device or a pipe; the log is a regular file"};
    // Compared by id and not by the text of the path. The test for an empty id comes first because
    // two empty ids would be equal and be taken for the same file.
    if (!log.id.empty() && log.id == KindOfPath(kSettingsFile).id)
        throw UsageError{o.command, named + "that is the settings file " +
                                        std::string(kSettingsFile) +
                                        "; the log is a file of its own"};
}

// Builds the JSON list and the plain text side by side in one pass, then hands both to the report.
// With no ports the list is "[]" and the text is empty.
int Ports(const Options& o, TComPort& port) {
    Report report(o.command, o.print);
    std::string list, text;
    // The port from the settings file or --port is passed along, which is why this command runs
    // after ApplyOverrides.
    for (const auto& device : EnumComPorts(o.portListRoot, port.Port)) {
        const PortDetails d = DescribeComPort(device, o.portListRoot);
        JsonObject entry;
        const std::string description = PortDescription(d);
        entry.Add("device", JsonString(device));
        entry.Add("description", JsonString(description));
        entry.Add("driver", JsonString(d.driver));
        entry.Add("vendor_id", JsonString(d.vendorId));
        entry.Add("product_id", JsonString(d.productId));
        entry.Add("manufacturer", JsonString(d.manufacturer));
        entry.Add("product", JsonString(d.product));
        entry.Add("serial", JsonString(d.serial));
        const std::string trouble = PortTrouble(device);
        // The key is there only when there is trouble, while the others are added for each port,
        // empty or not.
        if (!trouble.empty()) entry.Add("trouble", JsonString(trouble));
        if (!list.empty()) list += ',';
        list += entry.Text();
        if (!text.empty()) text += '\n';
        text += Shown(device);
        if (!description.empty()) text += "  " + Shown(description);
        // Left out when it would only repeat the description.
        if (!d.driver.empty() && d.driver != description) text += "  [" + Shown(d.driver) + "]";
        if (!trouble.empty()) text += "\n    cannot be opened now: " + Shown(trouble);
    }
    report.Add("ports", "[" + list + "]");
    return report.Done(text);
}

// Turns the typed ports and rates into a request for Find. `fromIni` must still be as the settings
// file left it, because its settings are among those handed over to be tried.
int FindSensor(const Options& o, TComPort& fromIni, LineTrace* trace) {
    FindRequest request;
    // Without a --port the machine's ports are taken; with one or more, only those given.
    if (o.ports.empty()) request.ports = EnumComPorts(o.portListRoot, "");
    // A pass of its own, so that a bad network name given last is reported before any adapter is
    // looked up.
    for (const std::string& given : o.ports)
        CheckNetPortGiven(o, given);
    for (const std::string& given : o.ports) {
        if (const auto selector = UsbPortGiven(o, given)) {
            std::string problem;
            if (const auto chosen = SelectUsbPort(*selector, problem, o.portListRoot))
                request.ports.push_back(*chosen);
            else
                request.failed.emplace_back(given, problem);
        } else if (std::find(request.ports.begin(), request.ports.end(), given) ==
                   request.ports.end()) {
            // A plain name that is already in the list is not added again, so naming a port twice
            // does not have it tried twice.
            request.ports.push_back(given);
        }
    }
    // Stays empty without --baud, which leaves the choice of rates to SettingsToTry.
    std::vector<int> rates;
    for (const std::string& b : o.bauds)
        rates.push_back(RateGiven(o, b));
    request.tries = SettingsToTry(SettingsOf(fromIni), rates);
    // Left alone otherwise, so that the request's own margin holds and not the 1000 ms that are
    // the default for read and write.
    if (o.timeoutGiven) request.marginMs = o.timeoutMs;
    request.all = o.all;
    request.writeIni = o.writeIni;
    request.print = o.print;
    request.trace = trace;
    // With a single port the names would tell nothing new.
    if (trace && request.ports.size() > 1) trace->NamePorts();
    // Set up before the search begins, so that an interrupt in the middle of it is already
    // covered.
    CatchInterrupt();
    return Find(request, fromIni);
}

// Carries out read and write on a port that is set but not yet open. The new address is checked in
// full before the port is opened, so a usage error never touches the line.
int Talk(const Options& o, TComPort& port, LineTrace* trace) {
    Report report(o.command, o.print);
    std::optional<std::string> address;
    if (o.command == "write") {
        // Empty when the text can't be put into Windows-1251, as with a Chinese character. A
        // Cyrillic letter typed as two UTF-8 bytes becomes the one byte that is sent.
        address = text::Utf8ToCp1251(o.newAddress);
        if (!address)
            return report.Fail(kUsage,
                               "the address must be a Windows-1251 character: " + o.newAddress);
        // A result other than zero means a bad address. It has to come before the lines that use
        // byte 0, which rely on the text having been judged here as a whole.
        if (proto::CheckNewAddress(*address))
            return report.Fail(kUsage, text::Cp1251ToUtf8(proto::kBadAddressMessage));
        // A sensor given one of these could no longer be read back.
        if (!proto::AddressReadsBack((*address)[0]))
            return report.Fail(kUsage, UnreadableAddress((*address)[0]));
    }
    // Added before the port is opened, so that a report of failure names the port too.
    report.Add("port", JsonString(port.Port));
    const std::string limit = " within " + std::to_string(o.timeoutMs) + " ms";
    try {
        // Before Open, so that the trace has the port and its settings even when opening fails.
        if (trace) trace->Opening(port);
        NoteServerSettings(o, port.Port);
        port.Open();
        TellLineNote(port);
        // Made only once the port is open; it passes the bytes to the trace, which may be null.
        Conversation talk(port, trace);
        if (o.command == "read") {
            bool crowded = false;
            const auto reply = ReadAddress(talk, o.timeoutMs, &crowded);
            if (!reply) return report.Fail(kNoAnswer, port.Port + ": no address reply" + limit);
            // An answer did come, but it can't be trusted to be one sensor's, so it ends as a
            // failure and the address is not reported.
            if (crowded)
                return report.Fail(kNoAnswer, port.Port +
                                                  ": more than one sensor answers (or the line "
                                                  "is noisy); leave one sensor on the line");
            return report.Done(AddressFields(report, *reply));
        }
        // Set only with --verify, since only then does a read-back follow that the user has to
        // wait for. The function refers to `port` and `limit`, which both outlive the
        // conversation.
        if (o.verify)
            talk.OnNoAnswerToWrite = [&] {
                Emit(stderr,
                     "tarvik-cli: " + Shown(port.Port) + ": no answer to the write" + limit +
                         "; the read-back waits for the line to go quiet\n",
                     0);
            };
        const Written w = WriteAddress(talk, (*address)[0], o.verify, o.timeoutMs);
        // Before the outcome is judged, so that a failed verification still reports which address
        // was sent.
        AddressFields(report, (*address)[0]);
        // Without --verify a missing answer is no failure: the write was sent, and nothing more
        // was asked for.
        if (!o.verify) return report.Done(text::Cp1251ToUtf8(*address));
        // Kept apart from "verified": a sensor may leave the write unanswered and still read back
        // right, giving false here and true below.
        report.Add("write_answered", w.answered ? "true" : "false");
        report.Add("verified", w.problem.empty() ? "true" : "false");
        if (!w.problem.empty()) return report.Fail(kNoAnswer, port.Port + ": " + w.problem);
        return report.Done(text::Cp1251ToUtf8(*address));
    } catch (const EComPort& e) {
        // Catches failures from opening as well as from the talk after it, so both end with the
        // same exit code.
        return report.Fail(kPortFailure, PortFailure(port, e));
    }
}

} // namespace

int Run(const std::vector<std::string>& args, const Machine& machine) {
    Options o;
    // Set ahead of Parse because a throw from it leaves `o` unassigned; the handlers below would
    // otherwise answer in plain text where JSON was asked for.
    o.print = PrintAsAsked(args);
    try {
        o = Parse(args);
        // Must follow the assignment above, which replaces the whole of `o`.
        o.portListRoot = machine.portListRoot;
        if (o.help) {
            if (o.print == Print::kText) return Emit(stdout, UsageText(), kDone);
            // In JSON the text becomes a single string in the object, so the plain text handed to
            // Done is empty.
            Report help("help", Print::kJson);
            help.Add("usage", JsonString(UsageText()));
            return help.Done({});
        }
        if (o.version) {
            Report version("version", o.print);
            version.Add("version", JsonString(TARVIK_VERSION));
            return version.Done(std::string("tarvik-cli ") + TARVIK_VERSION);
        }
        // Before the settings are loaded and the trace is opened, so a log that can't be used ends
        // the run with nothing opened.
        if (o.log) CheckLogPath(o);
        // (no port and no line settings: the log alone)
        if (o.release) return ProvisionRelease(*o.release, *o.log, o.print);
        if (o.command == "units") return ListUnits(*o.log, o.print);
        TComPort port;
        try {
            // Fills the port with the values that the options then override. A failure here ends
            // the run even when the command line gives all settings.
            port.LoadSettings(stIniFile, kSettingsFile);
        } catch (const EComPort& e) {
            return Report(o.command, o.print)
                .Fail(kPortFailure, std::string(kSettingsFile) + ": " + e.Message());
        }
        // Stays null without --trace. The functions below get the bare pointer, so this owner has
        // to live until they return, which it does to the end of the block.
        std::unique_ptr<LineTrace> trace;
        if (o.trace) {
            // The files that a trace must not be written over. The log and its journal join them
            // when there is a log.
            std::vector<KeptFile> keepOff = {{kSettingsFile, "the settings file"}};
            if (o.log)
                keepOff.insert(keepOff.end(), {{*o.log, "the provisioning log"},
                                               {*o.log + ".journal", "the log's journal"}});
            std::string problem;
            int code = 0;
            trace = OpenTrace(*o.trace, keepOff, problem, code);
            // The code may stand for wrong usage or for a file that could not be opened, so the
            // handler decides how it is told.
            if (!trace) throw UsageOr{code, UsageError{o.command, problem}};
            // Chosen before Started, so that the whole trace keeps one form of time.
            if (o.traceTime) trace->WallClock();
            trace->Started();
        }
        // Ahead of ApplyOverrides: find takes all of its ports and rates as lists, and needs the
        // port with the file's settings untouched.
        if (o.command == "find") return FindSensor(o, port, trace.get());
        try {
            ApplyOverrides(o, port);
        } catch (const PortChoiceError& e) {
            // Handled here and not with the usage errors, which pass through this inner block to
            // the handlers at the end.
            return Report(o.command, o.print).Fail(kPortFailure, e.message);
        }
        if (o.command == "ports") return Ports(o, port);
        if (o.command == "provision") {
            ProvisionRequest request;
            request.addresses = o.addresses;
            request.log = o.log.value_or("");
            request.timeoutMs = o.timeoutMs;
            request.pollMs = o.pollMs.value_or(kPollMs);
            // The port already holds the device chosen for the adapter; the ids are passed as well
            // so that they are not lost behind its name.
            if (o.port) request.adapter = ParseUsbSelector(*o.port);
            request.portListRoot = o.portListRoot;
            request.print = o.print;
            request.trace = trace.get();
            request.units = o.units;
            // Left empty without --units. The PC's name is asked for only when no station was
            // given.
            if (o.units) request.station = o.station ? *o.station : HostName();
            request.onVerified = o.onVerified;
            // In milliseconds. Parse allows 3600 seconds at most, so the product is at most
            // 3600000 and fits in an int.
            request.onVerifiedLimitMs = o.onVerifiedSeconds.value_or(30) * 1000;
            // An empty optional is not equal to the text, so the default without the option is to
            // wait.
            request.goOnAfterFailure = o.onVerifiedFailure == "go-on";
            return Provision(request, port);
        }
        return Talk(o, port, trace.get());
    } catch (const UsageError& e) {
        return UsageFailure(o, e);
    } catch (const UsageOr& e) {
        // Only a usage code goes by way of UsageFailure; any other is reported under its own
        // number, with the same command and text.
        if (e.code == kUsage) return UsageFailure(o, e.error);
        return Report(e.error.command, o.print).Fail(e.code, e.error.problem);
    }
}

} // namespace tarvik::cli
