// A sensor on a pseudo-terminal: answers "!GetAddress" CR with "!adr" + address + CR and
// "!SetAddress" + byte + CR by storing the byte and answering like a read. Pacing follows the
// wire: a byte takes 10 bit times in each direction.

#include "AddressProtocol.h"
#include "Pty.h"
#include "Version.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvik::sensor {
// Defined in tools/LineRate.cpp and declared here by hand, so the two signatures must be kept the
// same. It gives 0 when the rate cannot be read.
long LineRate(int fd);
} // namespace tarvik::sensor

namespace {

using Clock = std::chrono::steady_clock;
namespace proto = tarvik::protocol;

// Printed on standard output for --help and on standard error after a usage problem. The defaults
// it names are written by hand and have to follow those in Options.
constexpr const char* kUsage =
    R"(Usage: tarvik-sensor [options]
A virtual sensor for tarvik. Opens a pseudo-terminal, prints the path of its terminal end
(for example /dev/pts/4) as the first line of standard output, and answers on it:
  "!GetAddress" CR        -> "!adr" + address + CR
  "!SetAddress" + C + CR  -> stores C as the address, then answers like a read
Point tarvik at the printed path (Port=/dev/pts/4 in tarvik.ini). Ends on Ctrl+C or SIGTERM.

Options:
  --address C   the address to start with (one byte; default 1)
  --baud N      pace both directions at N bit/s, 10 bits a byte (default 9600; 0: no pacing);
                given, the sensor on its own pseudo-terminal runs at N only: while the
                port is set to another rate it hears no frame, and the far end hears what
                a real line gives then (mis-framed bytes, a zero byte). (A pseudo-terminal
                keeps 8 data bits and no parity whatever is asked: only the rate tells.)
  --burst       send each reply in one write once it has fully "arrived"
                (as a USB adapter delivers it); otherwise byte by byte as paced
  --silent      never answer
  --echo        send every byte back as it arrives, plugged or not, as a two-wire RS-485
                adapter with its receiver left on does
  --stray       send two stray bytes (00 FF) before every reply
  --upper       answer "!ADR" + address instead of "!adr" (a firmware fault)
  --no-bang     answer without the leading "!"
  --write-delay MS  answer a write only MS milliseconds after it arrived
  --late MS     answer every frame MS milliseconds late (a slow sensor: its answer lands
                in the time the program gives the next frame)
  --drip MS     send every byte of a reply in a write of its own, MS milliseconds apart (a
                line whose bytes come in one by one, however the reader's calls fall)
  --crlf        frame every reply with CR LF before and after it ("\r\n!adr1\r\n")
  --forget      answer a write with the address it was sent, but keep the old one
                (a firmware fault)
  --control F   take lines from F (a file or named pipe; - for standard input) that plug
                and unplug sensors on the line, as on a bench where one adapter stays put:
                  plug [C] [forget] [also D [late N]] [pull write|read]
                                      a new sensor with address C (default: --address)
                                      that with "forget" does not keep a written address;
                                      with "also D" a second one with address D answers
                                      every frame after it, as two sensors on one line do;
                                      with "late N" only from the Nth frame on (plugged in
                                      while the first one is being talked to);
                                      with "pull write" it is pulled out as a write
                                      reaches it (it keeps the address, never answers),
                                      with "pull read" as the read after a write does
                                      (it prints "pulled C" then)
                  unplug              the sensor is gone: nothing answers; prints
                                      "held C" with the address it leaves with
  --unplugged   start with no sensor on the line
  --line PATH   answer on this terminal instead of a pseudo-terminal of its own (the far end
                of a real adapter, such as a USB gadget's /dev/ttyGS0); it is opened again
                after each hang-up, as the adapter is pulled out and plugged back in
  --help        show this text
  --version     show the version
)";

// What the command line asked for. Sensor keeps a copy of its own in which `address` and `forget`
// change as sensors are written to or plugged in, so main's copy does not show the present state.
struct Options {
    char address = '1';
    long baud = 9600;
    bool ownRate = false; // --baud given: heard only at that rate
    bool burst = false;
    bool silent = false;
    bool echo = false;
    bool stray = false;
    bool upper = false;
    bool noBang = false;
    long writeDelayMs = 0;
    long lateMs = 0;
    long dripMs = 0;
    bool crlf = false;
    bool forget = false;
    std::string control;
    bool unplugged = false;
    std::string line;
};

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "tarvik-sensor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr, "tarvik-sensor: %s\n%s", problem, kUsage);
    std::exit(64);
}

// Usage does not return, so a value that comes back is in range. `*end` refuses trailing text such
// as "9600x", and errno a number too large for long.
long WholeNumber(const std::string& v, const char* problem) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < 0) Usage(problem);
    return n;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves `i` on to the value, so the loop does not take it for an option. The next argument
        // is taken whatever it looks like, even if it begins with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("tarvik-sensor %s\n", TARVIK_VERSION);
            std::exit(0);
        } else if (a == "--address") {
            const std::string v = value();
            if (v.size() != 1) Usage("--address takes exactly one byte");
            o.address = v[0];
        } else if (a == "--baud") {
            o.baud = WholeNumber(value(), "--baud takes a whole number of bit/s, 0 or more");
            // Set only by an explicit rate above 0. The default 9600 paces the bytes but does not
            // make the sensor deaf to other rates.
            o.ownRate = o.baud > 0;
        } else if (a == "--burst") {
            o.burst = true;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--stray") {
            o.stray = true;
        } else if (a == "--upper") {
            o.upper = true;
        } else if (a == "--no-bang") {
            o.noBang = true;
        } else if (a == "--forget") {
            o.forget = true;
        } else if (a == "--control") {
            o.control = value();
        } else if (a == "--unplugged") {
            o.unplugged = true;
        } else if (a == "--line") {
            o.line = value();
        } else if (a == "--late") {
            o.lateMs =
                WholeNumber(value(), "--late takes a whole number of milliseconds, 0 or more");
        } else if (a == "--drip") {
            o.dripMs =
                WholeNumber(value(), "--drip takes a whole number of milliseconds, 0 or more");
        } else if (a == "--crlf") {
            o.crlf = true;
        } else if (a == "--write-delay") {
            o.writeDelayMs = WholeNumber(
                value(), "--write-delay takes a whole number of milliseconds, 0 or more");
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

// Bytes to go out in one write, no earlier than `due`: a whole reply with --burst, otherwise a
// single byte, or the pair sent for a wrong rate.
struct Pending {
    Clock::time_point due;
    std::string bytes;
};

// The sensor as a state machine without any input or output on the line. Received feeds bytes to
// Byte, which gathers a frame and calls Answer; Answer puts the reply into the queue with the
// times its bytes are due, and main sends them. Control changes what is plugged in between frames.
// Nothing here locks, so all calls must come from one thread.
class Sensor {
  public:
    // `lineRate`: the rate the far end set the line to now; 0 when it cannot be told.
    Sensor(const Options& o, std::function<long()> lineRate)
        : opt_(o), lineRate_(std::move(lineRate)), plugged_(!o.unplugged) {
        // Ten bit times make a byte: at 9600 bit/s about 1.04 ms. With --baud 0 the byte time
        // stays zero and the division is avoided.
        if (o.baud > 0)
            byteTime_ = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(10.0 / static_cast<double>(o.baud)));
    }

    // Takes what the far end wrote, in arrival order.
    void Received(const char* data, std::size_t n, Clock::time_point now) {
        // Checked once for each chunk read, before any byte is taken, so a chunk at the wrong rate
        // is neither echoed nor parsed.
        if (WrongRate(now)) return;
        for (std::size_t i = 0; i < n; ++i) {
            // The bytes come in one read but are treated as arriving one after another. Twelve
            // bytes at 9600 bit/s, read at once on an idle line, end 12.5 ms after `now`.
            rxFree_ = std::max(rxFree_, now) + byteTime_;
            // The echo is queued before the byte is parsed, so the echo of a frame's last byte
            // goes out ahead of the reply to it.
            if (opt_.echo) {
                txFree_ = std::max(txFree_, rxFree_);
                out_.push_back({txFree_, std::string(1, data[i])});
            }
            // Tested again for each byte, because a frame may pull the sensor out and the rest of
            // the chunk must then go unheard.
            if (plugged_) Byte(data[i]);
        }
    }

    // The times in the queue never decrease, since nothing is queued earlier than txFree_. Main
    // relies on this when it looks at the front alone; it removes the entries it has sent.
    std::deque<Pending>& Queue() { return out_; }

    // A line of the control input; gives the problem with it, if any.
    std::string Control(const std::string& line) {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < line.size();) {
            // A last word without a blank after it ends at the end of the line. Runs of blanks
            // give no empty words, and a CR counts as a blank, so lines ending in CR LF work as
            // well.
            const std::size_t end = std::min(line.find_first_of(" \t\r", i), line.size());
            if (end > i) words.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        if (words.empty()) return {};
        if (words[0] == "unplug" && words.size() == 1) {
            // What the sensor leaves with, for a soak's checker to compare with the log.
            if (onBench_) {
                std::printf("held %c\n", opt_.address);
                std::fflush(stdout);
            }
            onBench_ = false;
            plugged_ = false;
            second_.reset();
            line_.clear();
            out_.clear(); // what was on its way leaves with the sensor
            return {};
        }
        // Nine words is the longest full form, such as "plug 5 forget also 7 late 3 pull read".
        if (words[0] != "plug" || words.size() > 9) return "unknown control line: " + line;
        // Without an address the new sensor gets the one from the command line, not the one the
        // previous sensor was last given.
        char address = startAddress_;
        bool forget = false;
        Pull pull = Pull::kNever;
        second_.reset();
        secondFrom_ = 1;
        frames_ = 0;
        // The keywords are tried before the one-letter address. "late" counts only after "also",
        // because it needs second_ to be set.
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "forget")
                forget = true;
            else if (words[i] == "also" && i + 1 < words.size() && words[i + 1].size() == 1)
                second_ = words[++i][0];
            else if (words[i] == "late" && second_ && i + 1 < words.size())
                secondFrom_ = std::atoi(words[++i].c_str());
            else if (words[i] == "pull" && i + 1 < words.size() &&
                     (words[i + 1] == "write" || words[i + 1] == "read"))
                pull = words[++i] == "write" ? Pull::kAtWrite : Pull::kAtReadBack;
            else if (words[i].size() == 1)
                address = words[i][0];
            else
                return "unknown control line: " + line;
        }
        plugged_ = true;
        onBench_ = true;
        pull_ = pull;
        written_ = false;
        line_.clear();
        opt_.address = address;
        // Replaces the --forget of the command line too, which thus holds only until the first
        // plug.
        opt_.forget = forget;
        return {};
    }

  private:
    // Sent at another rate than the sensor's, a frame is heard as garbage: no frame at all; and
    // the sensor's line, started by the bytes it could not make out, gives the far end a
    // mis-framed byte and a zero byte (a break's) back.
    bool WrongRate(Clock::time_point now) {
        if (!opt_.ownRate || !plugged_) return false;
        const long rate = lineRate_();
        // A rate of 0 means it could not be told and passes as the right one, so with --line no
        // frame is refused for its rate.
        if (rate == 0 || rate == opt_.baud) return false;
        line_.clear();
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end.
        out_.push_back({std::max(now, txFree_) + byteTime_, std::string("\xF0\x00", 2)});
        txFree_ = out_.back().due;
        return true;
    }

    void Byte(char c) {
        // After "!SetAddress" the next byte is the address, whatever it is (a CR or "!" too).
        if (line_ == proto::kWriteHead) {
            line_ += c;
            return;
        }
        // A start byte drops whatever was gathered, so a frame is still recognised after noise or
        // a broken one.
        if (c == proto::kReplyStart) {
            line_.assign(1, c);
            return;
        }
        if (c != proto::kFrameEnd) {
            // Caps the memory that endless input without a frame end can take; a line that long
            // matches no command anyway.
            if (line_.size() < 64) line_ += c;
            return;
        }
        // Frames are counted only while a second sensor is there, and any line that ends counts,
        // known or not. With "late 3" the first two are answered by the first sensor alone and the
        // third by both.
        const bool both = second_ && ++frames_ >= secondFrom_;
        if (line_ == proto::kReadHead && pull_ == Pull::kAtReadBack && written_) {
            Pulled();
        } else if (line_ == proto::kReadHead) {
            Answer(opt_.address);
            if (both) Answer(*second_);
        } else if (line_.size() == proto::kWriteHead.size() + 1 &&
                   line_.starts_with(proto::kWriteHead)) {
            // The address is stored before a pull at the write is handled, so that "pulled" and a
            // later "held" print the new one.
            if (!opt_.forget) opt_.address = line_.back();
            written_ = true;
            if (pull_ == Pull::kAtWrite) {
                Pulled();
                line_.clear();
                return;
            }
            // Answers with the byte just sent and not the stored address; with `forget` the two
            // differ, and only a later read shows it.
            Answer(line_.back(), std::chrono::milliseconds(opt_.writeDelayMs));
            if (both) {
                // The second sensor hears the same write and takes the address too, with `forget`
                // or without. Its reply needs no delay of its own, as it is queued behind the
                // first.
                second_ = line_.back();
                Answer(*second_);
            }
        }
        line_.clear();
    }

    // Leaves onBench_ set, so that a later "unplug" still prints "held". Replies already queued
    // are still sent. The flush lets a reader on a pipe see the line at once.
    void Pulled() {
        plugged_ = false;
        pull_ = Pull::kNever;
        std::printf("pulled %c\n", opt_.address);
        std::fflush(stdout);
    }

    void Answer(char address, Clock::duration delay = {}) {
        if (opt_.silent) return;
        const std::string_view lineEnd = opt_.crlf ? "\r\n" : "\r";
        std::string reply;
        if (opt_.crlf) reply += lineEnd;
        if (opt_.stray) reply.append("\x00\xFF", 2);
        if (!opt_.noBang) reply += proto::kReplyStart;
        reply += opt_.upper ? "ADR" : "adr";
        reply += address;
        reply += lineEnd;
        delay += std::chrono::milliseconds(opt_.lateMs);
        // A reply starts once the frame is fully in and any delay is over, but never before what
        // is already queued has gone out.
        Clock::time_point t = std::max(rxFree_ + delay, txFree_);
        if (opt_.burst) {
            // At 9600 bit/s the six bytes of "!adr1" CR take 6.25 ms. After a twelve-byte frame on
            // an idle line the reply is thus due 18.75 ms after the frame was read.
            t += byteTime_ * static_cast<long>(reply.size());
            out_.push_back({t, reply});
        } else {
            // The longer of the two wins: --drip 50 at 9600 bit/s puts 50 ms before each byte, the
            // first included, while --drip 0 leaves the byte time.
            const Clock::duration gap =
                std::max<Clock::duration>(byteTime_, std::chrono::milliseconds(opt_.dripMs));
            for (char c : reply) {
                t += gap;
                out_.push_back({t, std::string(1, c)});
            }
        }
        txFree_ = t;
    }

    enum class Pull { kNever, kAtWrite, kAtReadBack };
    Options opt_;
    std::function<long()> lineRate_;
    bool plugged_;
    bool onBench_ = plugged_; // plugged since the last unplug, even if pulled by itself since
    Pull pull_ = Pull::kNever;
    // A write has reached this sensor since it was plugged in. Without it a read does not set off
    // kAtReadBack.
    bool written_ = false;
    std::optional<char> second_;
    int secondFrom_ = 1, frames_ = 0;
    // Initialised from opt_, so it has to stay declared after it; the same holds for onBench_ and
    // plugged_.
    const char startAddress_ = opt_.address;
    Clock::duration byteTime_{0};
    // When the last byte received is fully in and, for txFree_, when the last one queued is fully
    // out. Both only move forward and are kept across an unplug.
    Clock::time_point rxFree_{};
    Clock::time_point txFree_{};
    std::string line_;
    std::deque<Pending> out_;
};

// A real terminal, raw and without echo; -1 with errno set when it cannot be opened.
int OpenLine(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads from blocking; O_NOCTTY
    // keeps the line from becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

} // namespace

// Opens the line, prints its path and then serves the line, the signals and the control input from
// a single poll loop. The timeout of that loop is set by the first reply still to be sent. A stop
// signal ends it with status 0, and replies not yet sent are dropped.
int main(int argc, char** argv) {
    const Options opt = Parse(argc, argv);

    // The terminal end starts raw, so a carriage return is not turned into a line feed before
    // the program under test has configured the line itself. Our own copy of it stays open:
    // with it, the far end's closing and reopening never turns into a hang-up of our side.
    std::unique_ptr<tarvik::pty::Pty> pty;
    int master = -1;
    if (opt.line.empty()) {
        try {
            pty = std::make_unique<tarvik::pty::Pty>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarvik-sensor: %s\n", e.what());
            return 1;
        }
        master = pty->master;
        std::printf("%s\n", pty->path.c_str());
    } else {
        master = OpenLine(opt.line);
        if (master < 0) Die(opt.line.c_str());
        std::printf("%s\n", opt.line.c_str());
    }
    // Standard output is buffered when it is a pipe, so without the flush a script waiting for the
    // path would not get it.
    std::fflush(stdout);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The signals must be blocked for signalfd to receive them; otherwise their default action
    // would end the process first.
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) Die("sigprocmask");
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigFd < 0) Die("signalfd");
    std::signal(SIGPIPE, SIG_IGN);

    // A named pipe is opened for writing too, so that a writer closing it is no end of input
    // (which would wake the poll for ever).
    int control = -1;
    if (opt.control == "-") {
        control = 0;
    } else if (!opt.control.empty()) {
        control = open(opt.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // A file that may only be read fails the first open and is tried again for reading alone.
        if (control < 0) control = open(opt.control.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (control < 0) Die(opt.control.c_str());
    }
    std::string controlLine;

    // (the terminal end's own settings, as the program under test set them; on a real adapter's
    // far end they say nothing of the host's)
    const int ownEnd = pty ? pty->slave : -1;
    Sensor sensor(opt, [ownEnd] { return ownEnd >= 0 ? tarvik::sensor::LineRate(ownEnd) : 0L; });
    auto& queue = sensor.Queue();
    char buf[4096];
    for (;;) {
        int timeout = -1;
        if (!queue.empty()) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - Clock::now());
            // A time already past must give 0, because poll takes a negative timeout as no limit.
            // That is what the -1 above is for while nothing is queued.
            timeout = static_cast<int>(std::max<long>(0, wait.count()));
        }
        pollfd fds[3] = {{master, POLLIN, 0}, {sigFd, POLLIN, 0}, {control, POLLIN, 0}};
        if (poll(fds, control >= 0 ? 3 : 2, timeout) < 0) {
            if (errno == EINTR) continue;
            Die("poll");
        }
        if (fds[1].revents & POLLIN) break;
        // Handled before the line's own bytes, so a plug or unplug applies to data that became
        // readable in the same round. Any event counts, so a hang-up is read as well and found to
        // be the end.
        if (control >= 0 && fds[2].revents != 0) {
            const ssize_t n = read(control, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                control = -1; // the end of the control input: the sensor stays as it is
            } else if (n > 0) {
                controlLine.append(buf, static_cast<std::size_t>(n));
                // Only complete lines are run; a part of one stays in controlLine until the rest
                // of it arrives.
                for (std::size_t nl; (nl = controlLine.find('\n')) != std::string::npos;) {
                    const std::string problem = sensor.Control(controlLine.substr(0, nl));
                    if (!problem.empty())
                        std::fprintf(stderr, "tarvik-sensor: %s\n", problem.c_str());
                    controlLine.erase(0, nl + 1);
                }
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) Die("read");
            if (n > 0) sensor.Received(buf, static_cast<std::size_t>(n), Clock::now());
            if (!opt.line.empty() && (n == 0 || (n < 0 && errno == EIO))) {
                // The adapter was pulled out: our end hung up. It is opened again, and answers
                // once the adapter is back.
                close(master);
                // Replies meant for the lost connection must not go out on the new one. The sensor
                // itself is kept, with its address.
                queue.clear();
                do
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                while ((master = OpenLine(opt.line)) < 0);
                continue;
            }
        }
        // Sub-millisecond pacing: sleep off the rest instead of rounding the poll up.
        while (!queue.empty() && queue.front().due <= Clock::now() + std::chrono::milliseconds(1)) {
            const auto due = queue.front().due;
            std::this_thread::sleep_until(due);
            try {
                tarvik::pty::WriteAll(master, queue.front().bytes);
            } catch (const std::exception&) {
                Die("write");
            }
            queue.pop_front();
        }
    }
    return 0;
}
