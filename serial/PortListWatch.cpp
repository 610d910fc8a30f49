/*
 * Joins a port-list notice to the installed event loop: when the notice's handle signals, the
 * pending word is taken, and the caller's function runs only if it may concern a port.
 */
#include "PortListWatch.h"

#include "ComPort.h"

namespace tarvik {

namespace {

class NoticeWatch : public TPortListWatch {
  public:
    NoticeWatch(std::unique_ptr<TPortListNotice> notice, std::function<void()> changed)
        : notice_(std::move(notice)), changed_(std::move(changed)) {
        watch_ = MakeHandleWatch(notice_->Handle(), [this] {
            // Take comes first, so pending events are drained even when there is no callback to
            // run.
            if (notice_->Take() && changed_) changed_();
        });
    }
    // The handle watch goes before the notice that owns the handle it waits on.
    ~NoticeWatch() override { watch_.reset(); }
    bool Watching() const { return watch_ != nullptr; }

  private:
    std::unique_ptr<TPortListNotice> notice_;
    std::function<void()> changed_;
    std::unique_ptr<THandleWatch> watch_;
};

} // namespace

std::unique_ptr<TPortListWatch> WatchPortList(std::function<void()> changed,
                                              const std::string& root, const std::string& port) {
    auto notice = NoticePortList(root, port);
    if (!notice) return nullptr;
    auto watch = std::make_unique<NoticeWatch>(std::move(notice), std::move(changed));
    if (!watch->Watching()) return nullptr;
    return watch;
}

} // namespace tarvik
