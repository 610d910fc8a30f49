#include "Fiber.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TARVIK_ASAN 1
#else
#define TARVIK_ASAN 0
#endif

namespace tarvik::sim {

namespace {
// AddressSanitizer keeps a shadow of each stack: a switch it is not told of looks to it like a
// stack overflow or a use after return.
void StartSwitch(void** fake, const void* bottom, std::size_t size) {
#if TARVIK_ASAN
    __sanitizer_start_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
void FinishSwitch(void* fake, const void** bottom, std::size_t* size) {
#if TARVIK_ASAN
    __sanitizer_finish_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
} // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), size_(stackBytes * (TARVIK_ASAN ? 4 : 1)),
      stack_(new char[size_]) {
    if (getcontext(&self_) != 0) std::abort();
    self_.uc_stack.ss_sp = stack_.get();
    self_.uc_stack.ss_size = size_;
    self_.uc_link = nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::Enter), 2,
                static_cast<unsigned>(p >> 32), static_cast<unsigned>(p & 0xffffffffu));
}

Fiber::~Fiber() = default;

void Fiber::Enter(unsigned high, unsigned low) {
    auto* f = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
    FinishSwitch(nullptr, &f->callerBottom_, &f->callerSize_);
    f->body_();
    f->done_ = true;
    // (the fiber's stack is left for good: nothing of it is kept)
    StartSwitch(nullptr, f->callerBottom_, f->callerSize_);
    setcontext(&f->caller_);
}

void Fiber::Resume() {
    if (done_) return;
    void* fake = nullptr;
    StartSwitch(&fake, stack_.get(), size_);
    swapcontext(&caller_, &self_);
    FinishSwitch(fake, nullptr, nullptr);
}

void Fiber::Yield() {
    StartSwitch(&fakeStack_, callerBottom_, callerSize_);
    swapcontext(&self_, &caller_);
    FinishSwitch(fakeStack_, &callerBottom_, &callerSize_);
}

} // namespace tarvik::sim
