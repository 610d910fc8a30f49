// On Windows the port list is the registry's SERIALCOMM key, which the system rewrites as ports
// come and go: a change notification on it (an event the message loop's watch waits on) tells
// exactly when the list the dialog shows has changed. The key's parent is watched, since
// SERIALCOMM itself is missing while no port exists.

#include "PortListWatch.h"

#include "ComPort.h"

#include <windows.h>

namespace tarvik {

namespace {

class RegistryWatch : public TPortListWatch {
  public:
    RegistryWatch(HKEY key, HANDLE event, std::function<void()> changed)
        : key_(key), event_(event), changed_(std::move(changed)) {}
    ~RegistryWatch() override {
        watch_.reset();
        RegCloseKey(key_); // ends the notification
        CloseHandle(event_);
    }
    bool Start() {
        if (!Arm()) return false;
        watch_ = WatchHandle(reinterpret_cast<std::intptr_t>(event_), [this] { Ready(); });
        return watch_ != nullptr;
    }

  private:
    // A notification is given once: it is asked for again before the list is read anew.
    bool Arm() {
        return RegNotifyChangeKeyValue(key_, TRUE,
                                       REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_,
                                       TRUE) == ERROR_SUCCESS;
    }
    void Ready() {
        ResetEvent(event_);
        Arm();
        if (changed_) changed_();
    }

    HKEY key_;
    HANDLE event_;
    std::function<void()> changed_;
    std::unique_ptr<TLineWatch> watch_;
};

} // namespace

std::unique_ptr<TPortListWatch> WatchPortList(std::function<void()> changed,
                                              const std::string& root) {
    const std::string parent = root.substr(0, root.rfind('\\'));
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
        return nullptr;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        RegCloseKey(key);
        return nullptr;
    }
    auto watch = std::make_unique<RegistryWatch>(key, event, std::move(changed));
    if (!watch->Start()) return nullptr;
    return watch;
}

} // namespace tarvik
