#include "LoopWatch.h"

#include "Exceptions.h"

#include <QObject>
#include <QSocketNotifier>

namespace tarvik::classlib {

namespace {
// Shared with the notifier's slot, so that the slot stays sound when the watch is destroyed
// from inside its own callback.
struct State {
    std::function<void()> onReady;
    bool running = false;
    bool deferred = false; // disabled while a nested loop ran inside the callback
    bool stopped = false;
    bool alive = true;
};
} // namespace

struct LoopWatch::Impl {
    QSocketNotifier* notifier = nullptr;
    std::shared_ptr<State> state = std::make_shared<State>();
};

LoopWatch::LoopWatch(int fd, std::function<void()> onReady) : impl_(std::make_unique<Impl>()) {
    impl_->state->onReady = std::move(onReady);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    impl_->notifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, state = impl_->state] {
                         if (!state->alive || state->stopped) return;
                         if (state->running) {
                             // Called again from a nested event loop inside the callback: the
                             // descriptor stays readable until the outer call takes its
                             // events, so rest until then instead of spinning.
                             notifier->setEnabled(false);
                             state->deferred = true;
                             return;
                         }
                         state->running = true;
                         // Qt must never see a failure: it goes to the user instead.
                         Guarded([&] { state->onReady(); });
                         state->running = false;
                         if (state->deferred && state->alive && !state->stopped) {
                             state->deferred = false;
                             notifier->setEnabled(true);
                         }
                     });
}

LoopWatch::~LoopWatch() {
    impl_->state->alive = false;
    impl_->notifier->setEnabled(false);
    if (impl_->state->running)
        impl_->notifier->deleteLater(); // we are inside its signal: it must outlive this call
    else
        delete impl_->notifier;
}

void LoopWatch::Stop() {
    impl_->state->stopped = true;
    impl_->notifier->setEnabled(false);
}

} // namespace tarvik::classlib

namespace tarvik {
void InstallQtLayer() {
    SetHandleWatchFactory(
        [](std::intptr_t fd, std::function<void()> onReady) -> std::unique_ptr<THandleWatch> {
            return std::make_unique<classlib::LoopWatch>(static_cast<int>(fd), std::move(onReady));
        });
}
} // namespace tarvik
