// Handles watched for the Windows message loop (the serial line's, the port list's). A small
// thread per watch waits on the handle and hands each batch to the user-interface thread with a
// posted message, then waits until it has been handled before it waits again: so the handler
// runs on the user-interface thread, inside any message loop (a modal form's, a message box's),
// never twice at once; and closing the port only stops a thread that is waiting, so it cannot
// deadlock against a hand-over.

#include "HandleWatch.h"
#include "Win32Native.h"

#include <map>
#include <thread>

namespace tarvik {

namespace {

constexpr UINT kLineReady = WM_APP + 1;
HWND g_messages = nullptr; // a message-only window of the user-interface thread

class Watch;
std::map<int, Watch*> g_watches;
int g_nextWatch = 1;

class Watch : public THandleWatch {
  public:
    Watch(HANDLE line, std::function<void()> onReady)
        : id_(g_nextWatch++), line_(line), onReady_(std::move(onReady)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          handled_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        g_watches[id_] = this;
        thread_ = std::thread([this] { Run(); });
    }
    ~Watch() override {
        g_watches.erase(id_);
        SetEvent(stop_);
        thread_.join();
        CloseHandle(stop_);
        CloseHandle(handled_);
    }
    void Stop() override { SetEvent(stop_); }

    // On the user-interface thread, for each hand-over.
    static void Handle(int id) {
        auto it = g_watches.find(id);
        if (it == g_watches.end()) return; // stopped and gone meanwhile
        Watch* w = it->second;
        if (WaitForSingleObject(w->stop_, 0) != WAIT_OBJECT_0) Guarded([w] { w->onReady_(); });
        // The handler may have closed the port and destroyed the watch.
        if (auto again = g_watches.find(id); again != g_watches.end())
            SetEvent(again->second->handled_);
    }

  private:
    void Run() {
        for (;;) {
            HANDLE ready[] = {stop_, line_};
            if (WaitForMultipleObjects(2, ready, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            PostMessageW(g_messages, kLineReady, WPARAM(id_), 0);
            HANDLE done[] = {stop_, handled_};
            if (WaitForMultipleObjects(2, done, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        }
    }

    int id_;
    HANDLE line_;
    std::function<void()> onReady_;
    HANDLE stop_;
    HANDLE handled_;
    std::thread thread_;
};

LRESULT CALLBACK MessagesProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kLineReady) {
        Watch::Handle(int(wp));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

void InstallWin32Layer() {
    if (!g_messages) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MessagesProc;
        wc.hInstance = Instance();
        wc.lpszClassName = L"TarvikLineWatch";
        RegisterClassExW(&wc);
        g_messages = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     Instance(), nullptr);
    }
    SetHandleWatchFactory(
        [](std::intptr_t handle, std::function<void()> onReady) -> std::unique_ptr<THandleWatch> {
            return std::make_unique<Watch>(reinterpret_cast<HANDLE>(handle), std::move(onReady));
        });
}

} // namespace tarvik
