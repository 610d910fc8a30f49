/*
 * Gives the tests their surroundings: a sensor run as a child process, a recorder for exceptions
 * that reach the program's handler, a server that offers a serial device on two TCP ports, and a
 * proxy that delays, splits and cuts a TCP connection. Each is an object whose constructor starts
 * or installs it and whose destructor undoes that. The proxy runs on a thread of its own, which
 * its destructor wakes through a pipe and joins before anything it uses is released. All sockets
 * made here use the loopback address.
 */
#include "TestKit.h"

#include "Exceptions.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>

namespace tarvik::testkit {

SensorProcess::SensorProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all{TARVIK_SENSOR};
    all.insert(all.end(), args.begin(), args.end());
    // The child's first line is the path tests connect to, and its pid is filled in by the same
    // call. An empty line means it gave no path.
    path = SpawnForLine(all, &pid);
    if (path.empty()) throw std::runtime_error("tarvik-sensor printed no path");
}

SensorProcess::~SensorProcess() {
    // The guard matters because kill treats 0 and negative numbers as whole groups of processes.
    // Waiting afterwards reaps the child, so it has ended before the next test starts.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// Static because the handler is a plain function without an object to write to.
std::vector<std::string> CaughtFailures::messages;

namespace {
// There is one slot for the earlier handler, so only one CaughtFailures may be alive at a time; a
// second would overwrite what the first has to restore.
ExceptionHandler g_previous = nullptr;
void Record(std::exception_ptr failure) {
    try {
        // Rethrowing is how the text behind an exception_ptr is reached.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        CaughtFailures::messages.push_back(e.what());
    }
}
} // namespace

CaughtFailures::CaughtFailures() {
    // Cleared here and not in the destructor, so each test starts with an empty list.
    messages.clear();
    g_previous = SetExceptionHandler(Record);
}

CaughtFailures::~CaughtFailures() {
    SetExceptionHandler(g_previous);
}

} // namespace tarvik::testkit

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarvik::testkit {

namespace {

// Port 0 lets the kernel choose one, which PortOf then reads back. A port already in use ends in
// the exception that FreeTcpPort catches to draw again.
int ListenOnLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int on = 1;
    // Without it, a port with connections still in TIME_WAIT could not be bound again.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Below the kernel's range for a connection's own end (32768 and up), so that no client's
// connection, the program's under test among them, takes the port before its server listens
// on it; drawn at random, so that suites side by side seldom draw the same.
int FreeTcpPort() {
    static std::mt19937 draw(
        static_cast<unsigned>(getpid()) * 2654435761u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (;;) {
        // Gives 20000 to 31999, which stays below 32768.
        const int port = 20000 + static_cast<int>(draw() % 12000);
        try {
            // Listening for a moment proves that the port can be had. It is closed again at once,
            // so the number is free but not reserved.
            close(ListenOnLoopback(port));
            return port;
        } catch (const std::runtime_error&) {
        }
    }
}

DeviceServer::DeviceServer(std::string device, std::string rawLine)
    : telnetPort(FreeTcpPort()), rawPort(FreeTcpPort()), device_(std::move(device)),
      rawLine_(std::move(rawLine)) {
    // The terminal's own line on the Telnet port is 9600n81 until a client sets it.
    WriteFile(dir_.File("ser2net.yaml"),
              "connection: &telnet\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                  std::to_string(telnetPort) + "\n  connector: serialdev," + device_ +
                  ",9600n81,local\n"
                  "connection: &raw\n  accepter: tcp,127.0.0.1," +
                  std::to_string(rawPort) + "\n  connector: serialdev," + device_ + "," + rawLine_ +
                  ",local\n");
    Start();
}

DeviceServer::~DeviceServer() {
    Stop();
}

// Can be called again after Stop: the configuration file and both port numbers stay the same, and
// the error log is appended to.
void DeviceServer::Start() {
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err =
        open(dir_.File("ser2net.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = Spawn({"/usr/sbin/ser2net", "-n", "-d", "-c", dir_.File("ser2net.yaml")}, out, err);
    // Listening on both ports, within 10 s.
    for (int waited = 0; waited < 10000; waited += 10) {
        // The second port is tried only once the first answers; until then b stays -1 and the wait
        // goes on.
        const int a = ConnectLoopback(telnetPort), b = a < 0 ? -1 : ConnectLoopback(rawPort);
        if (a >= 0) close(a);
        if (b >= 0) close(b);
        if (a >= 0 && b >= 0) {
            // (the probes' own connections let go of the terminal before a test's comes)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("ser2net does not listen: " + ReadFile(dir_.File("ser2net.err")));
}

void DeviceServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second Stop do nothing, so a test may stop the server itself before the destructor
    // does.
    pid_ = -1;
}

struct LinkProxy::Impl {
    int listener = -1, serverPort = 0, delayMs = 0, jitterMs = 0;
    // Counts bytes from the server to the client only; 0 means no cut.
    std::size_t cutAfter = 0;
    std::mt19937 random;
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};
    std::thread thread;

    using Clock = std::chrono::steady_clock;
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };

    // One connection at a time, both ways, until either end closes.
    void Serve(int client) {
        const int server = ConnectLoopback(serverPort);
        if (server < 0) {
            close(client);
            return;
        }
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::deque<Piece> toServer, toClient;
        std::size_t fromServer = 0;
        bool open = true;
        // Splits what was read into pieces of one to three bytes, each with its own due time, so
        // the receiver can't count on a message arriving whole.
        const auto queue = [&](std::deque<Piece>& q, const char* data, std::size_t n) {
            for (std::size_t at = 0; at < n;) {
                const std::size_t size = std::min<std::size_t>(n - at, 1 + random() % 3);
                Clock::time_point due =
                    Clock::now() +
                    std::chrono::milliseconds(delayMs + (jitterMs ? random() % jitterMs : 0));
                // No piece may be due before the one ahead of it, or jitter would reorder the
                // stream. If one is due at 25 ms and the next draws 12, the next waits until 25 as
                // well.
                if (!q.empty() && q.back().due > due) due = q.back().due;
                q.push_back({due, std::string(data + at, size)});
                at += size;
            }
        };
        while (open && !stop) {
            int wait = -1;
            const auto now = Clock::now();
            for (auto* q : {&toServer, &toClient})
                if (!q->empty()) {
                    const int ms = static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(q->front().due - now).count());
                    // The earlier of the two queues' front pieces decides; with both empty the
                    // wait stays -1 and poll sleeps until something arrives.
                    wait = wait < 0 ? std::max(ms, 0) : std::min(wait, std::max(ms, 0));
                }
            pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake[0], POLLIN, 0}};
            poll(p, 3, wait);
            char buffer[4096];
            for (int side = 0; side < 2; ++side) {
                // Hang-up and error are let through too, so that read returns 0 or fails and ends
                // the connection.
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(p[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (side == 1 && cutAfter) {
                    // With a cut after 10 bytes and 8 already passed, a read of 5 keeps 2 and ends
                    // the loop. The difference can't go below zero, because reaching the limit
                    // ends the loop before another read.
                    const std::size_t keep =
                        std::min<std::size_t>(static_cast<std::size_t>(n), cutAfter - fromServer);
                    fromServer += keep;
                    queue(toClient, buffer, keep);
                    if (fromServer >= cutAfter) open = false;
                } else {
                    queue(side == 0 ? toServer : toClient, buffer, static_cast<std::size_t>(n));
                }
            }
            for (auto [q, fd] : {std::pair{&toServer, server}, std::pair{&toClient, client}})
                while (!q->empty() && q->front().due <= Clock::now()) {
                    if (send(fd, q->front().bytes.data(), q->front().bytes.size(), MSG_NOSIGNAL) <
                        0)
                        open = false;
                    q->pop_front();
                }
        }
        // What was under way when the cut came is handed on first, as the network would.
        for (auto& piece : toClient)
            if (send(client, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
        close(client);
        close(server);
    }
};

LinkProxy::LinkProxy(int serverPort, int delayMs, int jitterMs, unsigned seed, std::size_t cutAfter)
    : impl_(new Impl) {
    // Everything is filled in before the thread starts, so it needs no lock; afterwards only the
    // atomic stop is written from outside.
    impl_->serverPort = serverPort;
    impl_->delayMs = delayMs;
    impl_->jitterMs = jitterMs;
    impl_->cutAfter = cutAfter;
    impl_->random.seed(seed);
    impl_->listener = ListenOnLoopback(0);
    port = PortOf(impl_->listener);
    if (pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    impl_->thread = std::thread([impl = impl_] {
        while (!impl->stop) {
            pollfd p[2] = {{impl->listener, POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
            // The byte in the pipe is never read, so it stays visible to this poll and to the one
            // in Serve; either one leads back to the check of stop.
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
            const int client = accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Runs until that connection ends, so a second client waits in the listen queue
            // meanwhile.
            if (client >= 0) impl->Serve(client);
        }
    });
}

LinkProxy::~LinkProxy() {
    // Set before the byte is written, so the thread finds it true when it wakes.
    impl_->stop = true;
    if (write(impl_->wake[1], "x", 1) < 0) {
    }
    // The thread uses the descriptors and the Impl until it returns, so closing and deleting have
    // to come after this.
    impl_->thread.join();
    close(impl_->listener);
    close(impl_->wake[0]);
    close(impl_->wake[1]);
    delete impl_;
}

} // namespace tarvik::testkit
