// On Windows the port list is the registry's SERIALCOMM key, which the system rewrites as ports
// come and go: a change notification on it (an event to wait on) tells exactly when the list
// has changed. The key's parent is watched, since SERIALCOMM itself is missing while no port
// exists.

#include "PortListWatch.h"

#include <windows.h>

namespace tarvik {

namespace {

class RegistryNotice : public TPortListNotice {
  public:
    RegistryNotice(HKEY key, HANDLE event) : key_(key), event_(event) {}
    ~RegistryNotice() override {
        RegCloseKey(key_); // ends the notification
        CloseHandle(event_);
    }

    // A notification is given once: it is asked for again before the list is read anew.
    bool Arm() {
        return RegNotifyChangeKeyValue(key_, TRUE,
                                       REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_,
                                       TRUE) == ERROR_SUCCESS;
    }

    std::intptr_t Handle() const override { return reinterpret_cast<std::intptr_t>(event_); }

    bool Take() override {
        if (WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) return false;
        ResetEvent(event_);
        Arm();
        return true;
    }

    bool Wait(int ms) override {
        return WaitForSingleObject(event_, ms < 0 ? INFINITE : DWORD(ms)) == WAIT_OBJECT_0;
    }

  private:
    HKEY key_;
    HANDLE event_;
};

// A waitable timer that signals once after each delay, the delay doubling up to its bound.
class RetryNotice : public TPortListNotice {
  public:
    RetryNotice(HANDLE timer, int firstMs, int maxMs)
        : timer_(timer), nextMs_(firstMs), maxMs_(maxMs) {}
    ~RetryNotice() override { CloseHandle(timer_); }

    bool Arm() {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(nextMs_) * 10000; // relative, in 100 ns
        nextMs_ = nextMs_ * 2 < maxMs_ ? nextMs_ * 2 : maxMs_;
        return SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) != 0;
    }

    std::intptr_t Handle() const override { return reinterpret_cast<std::intptr_t>(timer_); }

    bool Take() override {
        if (WaitForSingleObject(timer_, 0) != WAIT_OBJECT_0) return false;
        Arm(); // (setting it again resets it)
        return true;
    }

    bool Wait(int ms) override {
        return WaitForSingleObject(timer_, ms < 0 ? INFINITE : DWORD(ms)) == WAIT_OBJECT_0;
    }

  private:
    HANDLE timer_;
    int nextMs_, maxMs_;
};

} // namespace

std::unique_ptr<TPortListNotice> NoticeRetries(int firstMs, int maxMs) {
    // (manual reset: it stays signalled until Take sets it again, as the watch expects)
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) return nullptr;
    auto notice = std::make_unique<RetryNotice>(timer, firstMs, maxMs);
    if (!notice->Arm()) return nullptr;
    return notice;
}

std::unique_ptr<TPortListNotice> NoticePortList(const std::string& root, const std::string&) {
    const std::string parent = root.substr(0, root.rfind('\\'));
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
        return nullptr;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        RegCloseKey(key);
        return nullptr;
    }
    auto notice = std::make_unique<RegistryNotice>(key, event);
    if (!notice->Arm()) return nullptr;
    return notice;
}

} // namespace tarvik
