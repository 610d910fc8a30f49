// The network line's socket on Windows: a non-blocking Winsock TCP socket, connected within a
// time limit, Nagle's delay off, watched through an event that WSAEventSelect sets when bytes
// come or the far end closes (a handle the message loop's watch waits on as on a COM port's).
// Winsock is a system library (ws2_32.dll); its numbers are the system's (WSAGetLastError).

#include "Socket.h"

// (winsock2.h first: the others build on its types)
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>

namespace tarvik::serial {

namespace {

using Clock = std::chrono::steady_clock;

// TCP_MAXRT (Windows Vista and later), which mingw-w64's headers lack.
constexpr int kTcpMaxRt = 5;

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Winsock is started once for the process and left running to its end, as its guide allows.
int StartWinsock() {
    static int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

// Waits until the socket is writable (connected), failed, or `ms` ran out: 0, the error, or
// WSAETIMEDOUT.
int WaitConnected(SOCKET s, int ms) {
    fd_set write, failed;
    FD_ZERO(&write);
    FD_ZERO(&failed);
    FD_SET(s, &write);
    FD_SET(s, &failed);
    timeval t{ms / 1000, (ms % 1000) * 1000};
    const int r = select(0, nullptr, &write, &failed, &t);
    if (r == SOCKET_ERROR) return WSAGetLastError();
    if (r == 0) return WSAETIMEDOUT;
    if (FD_ISSET(s, &failed)) {
        int err = 0;
        int size = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size);
        return err ? err : WSAECONNREFUSED;
    }
    return 0;
}

class Win32Socket : public TSocket {
  public:
    ~Win32Socket() override { Close(); }

    int Connect(const std::string& host, std::uint16_t port, int limitMs,
                std::string& words) override {
        Close();
        if (int err = StartWinsock()) return err;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
            const int err = WSAGetLastError();
            (void)words; // the system's words for the number say it
            return err == WSAHOST_NOT_FOUND || err == WSANO_DATA ? NetErrorNumbers().hostUnknown
                                                                 : err;
        }
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        int err = WSAEHOSTUNREACH;
        for (addrinfo* a = found; a; a = a->ai_next) {
            SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) {
                err = WSAGetLastError();
                continue;
            }
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            BOOL on = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            // A connection whose far end went silent (a cable pulled, the server's power cut:
            // no reset comes) is found dead by the system's probes after 5 s of quiet, probed
            // every 2 s (Windows tries ten times before it gives up).
            tcp_keepalive keep{1, 5000, 2000};
            DWORD size = 0;
            WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &size, nullptr,
                     nullptr);
            // (and unacknowledged bytes give up after 11 s, not the system's minutes)
            DWORD maxRetransmitS = 11;
            setsockopt(s, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&maxRetransmitS),
                       sizeof maxRetransmitS);
            // (not inherited by the programs that provisioning runs)
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            err = 0;
            if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
                err = WSAGetLastError();
                if (err == WSAEWOULDBLOCK) err = WaitConnected(s, MsLeft(end));
            }
            if (err == 0) {
                socket_ = s;
                break;
            }
            closesocket(s);
            if (MsLeft(end) == 0) break;
        }
        freeaddrinfo(found);
        return err;
    }

    int Send(std::string_view bytes, int limitMs) override {
        if (socket_ == INVALID_SOCKET) return NetErrorNumbers().notOpen;
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n =
                send(socket_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            const int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) return err;
            fd_set write;
            FD_ZERO(&write);
            FD_SET(socket_, &write);
            const int ms = limitMs > 0 ? MsLeft(end) : 1000;
            if (limitMs > 0 && ms == 0) return WSAETIMEDOUT;
            timeval t{ms / 1000, (ms % 1000) * 1000};
            if (select(0, nullptr, &write, nullptr, &t) == SOCKET_ERROR) return WSAGetLastError();
        }
        return 0;
    }

    int Receive(char* buffer, std::size_t max, std::size_t* got) override {
        *got = 0;
        if (socket_ == INVALID_SOCKET) return NetErrorNumbers().notOpen;
        const int n = recv(socket_, buffer, static_cast<int>(max), 0);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0) return NetErrorNumbers().closedByPeer;
        const int err = WSAGetLastError();
        return err == WSAEWOULDBLOCK ? 0 : err;
    }

    int Wait(int ms) override {
        if (socket_ == INVALID_SOCKET) return -NetErrorNumbers().notOpen;
        fd_set read;
        FD_ZERO(&read);
        FD_SET(socket_, &read);
        timeval t{ms / 1000, (ms % 1000) * 1000};
        const int r = select(0, &read, nullptr, nullptr, ms < 0 ? nullptr : &t);
        if (r == SOCKET_ERROR) return -WSAGetLastError();
        return r > 0 ? 1 : 0;
    }

    int StartWatch() override {
        StopWatch();
        event_ = WSACreateEvent();
        if (event_ == WSA_INVALID_EVENT) return WSAGetLastError();
        if (WSAEventSelect(socket_, event_, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            StopWatch();
            return err;
        }
        return 0;
    }

    void StopWatch() override {
        if (event_ == WSA_INVALID_EVENT) return;
        if (socket_ != INVALID_SOCKET) WSAEventSelect(socket_, nullptr, 0);
        WSACloseEvent(event_);
        event_ = WSA_INVALID_EVENT;
    }

    std::intptr_t WaitHandle() const override {
        return event_ == WSA_INVALID_EVENT ? -1 : reinterpret_cast<std::intptr_t>(event_);
    }

    // The event is reset here; Winsock sets it again for bytes that come after the next recv.
    bool TakeSignal() override {
        if (event_ == WSA_INVALID_EVENT) return false;
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(socket_, event_, &events) == SOCKET_ERROR) return false;
        return events.lNetworkEvents != 0;
    }

    void Close() override {
        StopWatch();
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    WSAEVENT event_ = WSA_INVALID_EVENT;
};

} // namespace

std::unique_ptr<TSocket> MakeSocket() {
    return std::make_unique<Win32Socket>();
}

// (ERROR_BAD_NET_RESP: "The specified server cannot perform the requested operation.")
const NetErrors& NetErrorNumbers() {
    static const NetErrors numbers{WSAHOST_NOT_FOUND,   WSAECONNRESET, ERROR_BAD_NET_RESP,
                                   WSAECONNREFUSED,     WSAETIMEDOUT,  ERROR_INVALID_PARAMETER,
                                   ERROR_INVALID_HANDLE};
    return numbers;
}

} // namespace tarvik::serial
